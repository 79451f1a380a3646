// Every seed and every input that a fuzzing run has found, through the same property checks as
// the fuzz targets, under the normal build: a finding stays a failing row until it is fixed.
#include "Properties.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <functional>

namespace {

using Check = std::function<std::optional<std::string>(std::string_view)>;

// Rows "seed/<name>" from corpus/<target>/ and "found/<name>" from found/<target>/.
void addInputRows(const QString& target) {
    QTest::addColumn<QString>("path");
    // The input root comes from the CORLUNE_FUZZ_INPUTS macro; each target has a folder of that
    // name under both corpus and found.
    const QDir root(QStringLiteral(CORLUNE_FUZZ_INPUTS));
    bool anySeed = false;
    // Seeds are listed before findings; a folder that does not exist lists no files and adds no
    // rows.
    for (const auto& [kind, folder] : {std::pair{"seed", "corpus"}, std::pair{"found", "found"}}) {
        const QDir dir(root.filePath(QStringLiteral("%1/%2").arg(QLatin1String(folder), target)));
        // Sorting by name keeps the row order the same from run to run.
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
            // Only rows from the corpus folder count as seeds, so findings alone still end in the
            // "no seeds" row.
            anySeed = anySeed || QLatin1String(kind) == QLatin1String("seed");
            QTest::newRow(qPrintable(QStringLiteral("%1/%2").arg(QLatin1String(kind), name)))
                << dir.filePath(name);
        }
    }
    // A target without seeds would start from nothing; that is a broken checkout, not a pass.
    if (!anySeed)
        QTest::newRow("no seeds") << QString();
}

void replay(const Check& check) {
    QFETCH(QString, path);
    // The "no seeds" row carries an empty path and fails here.
    QVERIFY2(!path.isEmpty(), "the target has no seed corpus");
    QFile file(path);
    // An unreadable file fails its row with Qt's error text.
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
    const QByteArray input = file.readAll();
    const std::optional<std::string> violation =
        check(std::string_view(input.constData(), static_cast<std::size_t>(input.size())));
    // A broken property fails the row with the check's own message.
    QVERIFY2(!violation, violation ? violation->c_str() : "");
}

} // namespace

// Each pair of slots replays one target: the _data slot lists rows from the folder it names, which
// must match the fuzz target's folder, and the test slot runs that target's property check on each
// row.
class FuzzRegression : public QObject {
    Q_OBJECT
private slots:
    void replyScanner_data() { addInputRows(QStringLiteral("reply_scanner")); }
    void replyScanner() { replay(corlune::fuzz::replyScannerViolation); }

    void decimalNumber_data() { addInputRows(QStringLiteral("decimal_number")); }
    void decimalNumber() { replay(corlune::fuzz::decimalNumberViolation); }

    void utf8_data() { addInputRows(QStringLiteral("utf8")); }
    void utf8() { replay(corlune::fuzz::utf8Violation); }

    void requestTarget_data() { addInputRows(QStringLiteral("request_target")); }
    void requestTarget() { replay(corlune::fuzz::requestTargetViolation); }

    void mapAddress_data() { addInputRows(QStringLiteral("map_address")); }
    void mapAddress() { replay(corlune::fuzz::mapAddressViolation); }

    void numberText_data() { addInputRows(QStringLiteral("number_text")); }
    void numberText() { replay(corlune::fuzz::numberTextViolation); }

    void csvRecords_data() { addInputRows(QStringLiteral("csv_records")); }
    void csvRecords() { replay(corlune::fuzz::csvRecordsViolation); }

    void geoJsonScanner_data() { addInputRows(QStringLiteral("geojson_scanner")); }
    void geoJsonScanner() { replay(corlune::fuzz::geoJsonScannerViolation); }

    void xmlTrack_data() { addInputRows(QStringLiteral("xml_track")); }
    void xmlTrack() { replay(corlune::fuzz::xmlTrackViolation); }

    void jt808Session_data() { addInputRows(QStringLiteral("jt808_session")); }
    void jt808Session() { replay(corlune::fuzz::jt808SessionViolation); }
};

CORLUNE_TEST_MAIN(FuzzRegression)
#include "tst_fuzz_regression.moc"
