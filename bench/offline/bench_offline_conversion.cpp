// Throughput of the datum engine's WGS-84 -> BD-09 against gcoord 1.0.7 on Node.js, on the same
// points in the same run, with both results side by side and the distance to Baidu's answers.
//
//   bench_offline_conversion [POINTS [ROUNDS]]      (defaults: 1000000 points, 7 rounds)
//
// gcoord is looked for in bench/offline/node_modules; bench/offline/run.sh installs it there.
#include "BenchPoints.h"
#include "Datum.h"
#include "GcoordScript.h"
#include "Region.h"
#include "ServiceAnswers.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

using namespace corlune::geodesy;

namespace {
// A labelled WGS-84 input, printed by name in the side-by-side table.
struct Named {
    const char* name;
    Position wgs;
};

// First in the points file, so that both sides report these as their samples.
constexpr Named kSamples[] = {
    {"service worked pair", {113.804955, 22.677628}},
    {"Beijing", {116.397428, 39.90923}},
    {"Shanghai", {121.4737, 31.2304}},
    {"Urumqi", {87.6168, 43.8256}},
    {"Haikou", {110.3312, 20.0311}},
    {"Hong Kong", {114.1722, 22.2975}},
    {"Taipei", {121.5654, 25.0330}},
    {"Osaka", {135.5023, 34.6937}},
};

// Centres (longitude, latitude) for the near-city half of the points; makePoints cycles through
// them by point index, so each city gets about the same share.
constexpr Position kCities[] = {
    {116.40, 39.90}, {121.47, 31.23}, {113.26, 23.13}, {114.06, 22.54},
    {104.07, 30.67}, {106.55, 29.56}, {114.30, 30.59}, {108.94, 34.34},
    {120.16, 30.27}, {118.80, 32.06}, {117.20, 39.08}, {120.38, 36.07},
    {118.09, 24.48}, {121.61, 38.91}, {126.53, 45.80}, {87.62, 43.83},
};

// Half anywhere in mainland China, half within a quarter degree of one of 16 large cities (many
// on the coast, so some of these fall at sea or near a border).
std::vector<Position> makePoints(std::size_t count) {
    // The samples go first so that the gcoord script, told their count, can return its results for
    // exactly these points, in the same order as kSamples.
    std::vector<Position> points;
    points.reserve(count);
    for (const Named& s : kSamples)
        points.push_back(s.wgs);
    corlune::bench::Random random;
    while (points.size() < count) {
        // Parity of the current size picks the kind of point. A rejected mainland draw leaves the
        // size even, so the next pass draws another mainland point; the two kinds therefore stay
        // near half and half.
        if (points.size() % 2 == 0) {
            const Position p{random.uniform(73.5, 135.1), random.uniform(18.1, 53.6)};
            if (gcj02ShiftsAt(Model::Service, p.x, p.y))
                points.push_back(p);
        } else {
            // Index by pairs of points: at size 9, 9 / 2 = 4, and 4 % 16 = 4, giving the centre
            // (104.07, 30.67), offset by up to a quarter degree each way.
            const Position& c = kCities[points.size() / 2 % std::size(kCities)];
            points.push_back(
                {c.x + random.uniform(-0.25, 0.25), c.y + random.uniform(-0.25, 0.25)});
        }
    }
    return points;
}

// A flat-plane approximation on a sphere of mean radius 6371008.8 m, with east scaled by the
// cosine of a's latitude; it is good for the metre-scale gaps measured here. One degree is about
// 111195 m, so 1e-5 degrees north is about 1.11 m.
double metresApart(Position a, Position b) {
    constexpr double metresPerDeg = 6371008.8 * std::numbers::pi / 180.0;
    const double east = (b.x - a.x) * metresPerDeg * std::cos(a.y * std::numbers::pi / 180.0);
    const double north = (b.y - a.y) * metresPerDeg;
    return std::hypot(east, north);
}

// A warm-up pass, then the best of `rounds` passes over all points, in conversions per second.
template <typename Convert>
double perSecond(const std::vector<Position>& points, int rounds, Convert convert,
                 double& checksum) {
    // The warm-up results are added to the checksum, and so are the timed rounds' results. The
    // checksum is printed at the end, so every conversion's result feeds the output.
    for (const Position& p : points) // warm-up
        checksum += convert(p);
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (const Position& p : points)
            checksum += convert(p);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    // The rate comes from the fastest round: 1,000,000 points in a best round of 0.05 s gives 20 M
    // conversions/s.
    return static_cast<double>(points.size()) / best;
}

// A failed conversion adds 0, so points outside a model's region still cost a call but add
// nothing.
double sum(const DatumResult& r) {
    return r ? r->x + r->y : 0.0;
}

// gcoord's version, its best rate, and its BD-09 outputs for the kSamples points, indexed like
// kSamples.
struct Reference {
    QString version;
    double perSecond = 0;
    std::vector<Position> samples;
};

// Runs the gcoord side on the same points; an empty version means it could not be run.
Reference runGcoord(const std::vector<Position>& points, int rounds, QString& why) {
    // The rounds and the sample count are passed as arguments; the script reports its results for
    // the first std::size(kSamples) points.
    const QJsonObject reply = corlune::bench::runGcoordScript(
        CORLUNE_GCOORD_BENCH_SCRIPT, points,
        {QString::number(rounds), QString::number(std::size(kSamples))}, why);
    if (!why.isEmpty())
        return {};
    Reference ref;
    ref.version = reply.value(QStringLiteral("version")).toString();
    ref.perSecond = reply.value(QStringLiteral("perSecond")).toDouble();
    for (const QJsonValue& s : reply.value(QStringLiteral("samples")).toArray())
        ref.samples.push_back({s.toArray().at(0).toDouble(), s.toArray().at(1).toDouble()});
    // A missing version or a wrong sample count sets why, and the caller treats the run as
    // unmeasured even though ref is returned.
    if (ref.version.isEmpty() || ref.samples.size() != std::size(kSamples))
        why = QStringLiteral("unexpected reply from gcoord_bench.js");
    return ref;
}

// Returns whatever node prints for --version, trimmed; if node does not start, this is empty.
QString nodeVersion() {
    QProcess node;
    node.start(QStringLiteral("node"), {QStringLiteral("--version")});
    node.waitForFinished();
    return QString::fromLatin1(node.readAllStandardOutput()).trimmed();
}

// First the single worked pair under both models, then every fixture answer. sumEast and sumNorth
// are signed offsets of the answer from the formula model, so their means show a steady bias
// rather than scatter.
void printServiceDistances() {
    const DatumResult worked =
        convert(Datum::Wgs84, Datum::Bd09, Model::Service, {113.804955, 22.677628});
    const DatumResult workedPlain =
        convert(Datum::Wgs84, Datum::Bd09, Model::Formula, {113.804955, 22.677628});
    const Position service{113.816596, 22.680435};
    std::printf("\nDistance to Baidu's service\n");
    std::printf("  worked pair (113.804955, 22.677628) -> service (113.816596, 22.680435):\n");
    std::printf("    service model (%.6f, %.6f)  %.3f m  (the service pair is rounded to 1e-6 deg,"
                " about 0.1 m)\n",
                worked->x, worked->y, metresApart(*worked, service));
    std::printf("    formula model (%.6f, %.6f)  %.3f m\n", workedPlain->x, workedPlain->y,
                metresApart(*workedPlain, service));

    double sumCal = 0, maxCal = 0, sumPlain = 0, maxPlain = 0, sumEast = 0, sumNorth = 0;
    for (const testdata::ServiceAnswer& a : testdata::kServiceAnswers) {
        const Position answer{a.bdLon, a.bdLat};
        const DatumResult cal =
            convert(Datum::Wgs84, Datum::Bd09, Model::Service, {a.wgsLon, a.wgsLat});
        const DatumResult plain =
            convert(Datum::Wgs84, Datum::Bd09, Model::Formula, {a.wgsLon, a.wgsLat});
        const double dCal = metresApart(*cal, answer), dPlain = metresApart(*plain, answer);
        sumCal += dCal;
        maxCal = std::max(maxCal, dCal);
        sumPlain += dPlain;
        maxPlain = std::max(maxPlain, dPlain);
        constexpr double metresPerDeg = 6371008.8 * std::numbers::pi / 180.0;
        sumEast +=
            (answer.x - plain->x) * metresPerDeg * std::cos(a.wgsLat * std::numbers::pi / 180);
        sumNorth += (answer.y - plain->y) * metresPerDeg;
    }
    // The mean is over the fixture's entry count, since every answer contributes exactly once.
    const double n = static_cast<double>(std::size(testdata::kServiceAnswers));
    std::printf("  %zu cities with service answers (gcoord's fixture, BD-09 to 1e-7 deg):\n",
                std::size(testdata::kServiceAnswers));
    std::printf("    service model mean %.3f m, max %.3f m\n", sumCal / n, maxCal);
    std::printf("    formula model mean %.3f m, max %.3f m (service lies %.3f m east, %.3f m north"
                " of it on average)\n",
                sumPlain / n, maxPlain, sumEast / n, sumNorth / n);
}
} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const std::size_t count = argc > 1 ? std::stoul(argv[1]) : 1000000;
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 7;
    // At least the samples are always present: a count of 3 still yields 8 points.
    const std::vector<Position> points = makePoints(std::max(count, std::size(kSamples)));

    double checksum = 0;
    // A lambda, so the service-model rate can be measured a second time after gcoord's first run.
    // It is the same work both times.
    const auto engineRate = [&] {
        return perSecond(
            points, rounds,
            [](Position p) {
                return sum(convert(Datum::Wgs84, Datum::Bd09, Model::Service, {p.x, p.y}));
            },
            checksum);
    };
    // This is the engine's first measurement. The formula-model and region rates are measured once
    // only and are not compared with gcoord.
    const double engineBefore = engineRate();
    const double plain = perSecond(
        points, rounds,
        [](Position p) {
            return sum(convert(Datum::Wgs84, Datum::Bd09, Model::Formula, {p.x, p.y}));
        },
        checksum);
    // The region look-up alone: each point adds 1.0 or 0.0 to the checksum.
    const double region = perSecond(
        points, rounds,
        [](Position p) { return gcj02ShiftsAt(Model::Service, p.x, p.y) ? 1.0 : 0.0; }, checksum);

    // Both sides by one rule: each measured twice, in turns (the engine, gcoord, the engine,
    // gcoord), and each the best of its two, so that load from elsewhere on the machine during
    // one run decides neither figure. Each run is a warm-up round and the best of `rounds`.
    QString why;
    // The sequence is engine (above), gcoord, engine, gcoord. Each side keeps its best of two.
    Reference gcoord = runGcoord(points, rounds, why);
    const double engine = std::max(engineBefore, engineRate());
    if (why.isEmpty()) {
        const Reference again = runGcoord(points, rounds, why);
        // Only the rate takes the better of the two runs; the version and the samples stay from
        // the first run.
        gcoord.perSecond = std::max(gcoord.perSecond, again.perSecond);
    }

    std::printf(
        "WGS-84 -> BD-09, %zu points (half anywhere in mainland China, half near 16 cities),"
        " best of %d rounds, one thread\n",
        points.size(), rounds);
    std::printf("  service model               %8.2f M conversions/s\n", engine / 1e6);
    std::printf("  formula model               %8.2f M conversions/s\n", plain / 1e6);
    std::printf("  GCJ-02 region look-up       %8.2f M look-ups/s\n", region / 1e6);
    // Either no version from the first run or a failure reported in why means no gcoord rate is
    // printed.
    if (gcoord.version.isEmpty() || !why.isEmpty()) {
        std::printf("  gcoord: not measured (%s)\n  Install it with bench/offline/run.sh.\n",
                    qPrintable(why));
    } else {
        std::printf("  gcoord %s on Node.js %s  %8.2f M conversions/s\n",
                    qPrintable(gcoord.version), qPrintable(nodeVersion()), gcoord.perSecond / 1e6);
        std::printf("  ratio service model / gcoord: %.1fx (goal >= 10x)\n",
                    engine / gcoord.perSecond);

        std::printf("\nSide by side (BD-09)\n");
        std::printf("  %-20s %-24s %-24s %-24s %s\n", "", "WGS-84 in", "service model", "gcoord",
                    "apart");
        // Row i matches gcoord.samples[i] because the samples were written first in the points
        // file, in this order.
        for (std::size_t i = 0; i < std::size(kSamples); ++i) {
            const DatumResult ours = convert(Datum::Wgs84, Datum::Bd09, Model::Service,
                                             {kSamples[i].wgs.x, kSamples[i].wgs.y});
            const Position theirs = gcoord.samples[i];
            std::printf("  %-20s %10.6f, %10.6f   %10.6f, %10.6f   %10.6f, %10.6f   %7.3f m\n",
                        kSamples[i].name, kSamples[i].wgs.x, kSamples[i].wgs.y, ours->x, ours->y,
                        theirs.x, theirs.y, metresApart(*ours, theirs));
        }
        // The engine's shift applies only where gcj02ShiftsAt holds, while gcoord shifts its whole
        // box. So a point like Osaka differs by the full shift, and the other samples differ only
        // by the calibration.
        std::printf("  (gcoord shifts everything in its box 72-137.8 E, 0.8-55.8 N, Osaka "
                    "included, which the"
                    " service model leaves alone; elsewhere both differ by the calibration, about "
                    "0.67 m)\n");
    }
    printServiceDistances();
    std::printf("\n(checksum %.3f)\n", checksum);
    // Exits with 1 only when the first gcoord run gave no version.
    return gcoord.version.isEmpty() ? 1 : 0;
}
