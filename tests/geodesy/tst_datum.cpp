// The datum engine's entry points: names, the pairs it converts, and the batch form.
#include "Datum.h"
#include "TestMain.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

using namespace corlune::geodesy;

namespace {
QString sixDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return QString::fromLatin1(text);
}
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
} // namespace

class DatumTest : public QObject {
    Q_OBJECT
private slots:
    void namesRoundTrip() {
        for (Datum d :
             {Datum::Wgs84, Datum::Gcj02, Datum::Bd09, Datum::Bd09Mercator, Datum::WebMercator})
            QCOMPARE(datumFromName(datumName(d)), std::optional<Datum>(d));
        QCOMPARE(datumName(Datum::Bd09Mercator), std::string_view("bd09mc"));
        QVERIFY(!datumFromName("WGS84"));
        QVERIFY(!datumFromName("bd09 "));
        QVERIFY(!datumFromName(""));
        QVERIFY(isProjected(Datum::WebMercator));
        QVERIFY(!isProjected(Datum::Gcj02));
    }

    // The service's worked pair through the entry point: the service model keeps the calibrated
    // answer, the formula model the plain one.
    void workedPairThroughEntryPoint() {
        const DatumResult service =
            convert(Datum::Wgs84, Datum::Bd09, Model::Service, {113.804955, 22.677628});
        QVERIFY(service);
        QCOMPARE(sixDecimals(service->x), QStringLiteral("113.816596"));
        QCOMPARE(sixDecimals(service->y), QStringLiteral("22.680435"));
        const DatumResult formula =
            convert(Datum::Wgs84, Datum::Bd09, Model::Formula, {113.804955, 22.677628});
        QVERIFY(formula);
        QCOMPARE(sixDecimals(formula->x), QStringLiteral("113.816591"));
        QCOMPARE(sixDecimals(formula->y), QStringLiteral("22.680431"));
    }

    void batchMatchesSingleAndMarksRefused() {
        const std::vector<Position> in{
            {116.397428, 39.90923}, {kNaN, 30.0}, {200.0, 0.0}, {121.4737, 31.2304}};
        std::vector<Position> out(in.size());
        QCOMPARE(convertBatch(Datum::Wgs84, Datum::Bd09, Model::Service, in, out), 2u);
        for (std::size_t i = 0; i < in.size(); ++i) {
            const DatumResult one = convert(Datum::Wgs84, Datum::Bd09, Model::Service, in[i]);
            if (one) {
                QCOMPARE(out[i].x, one->x);
                QCOMPARE(out[i].y, one->y);
            } else {
                QVERIFY(std::isnan(out[i].x) && std::isnan(out[i].y));
            }
        }
    }
};

CORLUNE_TEST_MAIN(DatumTest)
#include "tst_datum.moc"
