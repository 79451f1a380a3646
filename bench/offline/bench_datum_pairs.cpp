// Every pair of the datum engine against gcoord 1.0.7 on Node.js, forward and inverse, on the same
// points in the same run; then the batch form on one thread against two.
//
//   bench_datum_pairs [POINTS [ROUNDS]]      (defaults: 200000 points, 5 rounds)
//
// gcoord is looked for in bench/offline/node_modules; bench/offline/run.sh installs it there.
#include "BenchPoints.h"
#include "Datum.h"
#include "Region.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryFile>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace corlune::geodesy;

namespace {
constexpr std::array kAll{Datum::Wgs84, Datum::Gcj02, Datum::Bd09, Datum::Bd09Mercator,
                          Datum::WebMercator};

// gcoord's names of the same systems.
const char* gcoordName(Datum d) {
    switch (d) {
    case Datum::Wgs84:
        return "WGS84";
    case Datum::Gcj02:
        return "GCJ02";
    case Datum::Bd09:
        return "BD09";
    case Datum::Bd09Mercator:
        return "BD09MC";
    case Datum::WebMercator:
        return "EPSG3857";
    }
    return "?";
}

// Whether the pair runs an inverse step: toward WGS-84 along WGS-84 -> GCJ-02 -> BD-09 -> grid.
bool inverts(Datum from, Datum to) {
    const auto rank = [](Datum d) {
        return d == Datum::Gcj02 ? 1 : d == Datum::Bd09 ? 2 : d == Datum::Bd09Mercator ? 3 : 0;
    };
    return rank(to) < rank(from);
}

template <typename Body> double bestSeconds(int rounds, Body body) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        body();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

struct Reference {
    QString version;
    std::map<std::pair<std::string, std::string>, double> perSecond;
};

Reference runGcoord(const std::vector<Position>& points, int rounds, QString& why) {
    QTemporaryFile file;
    if (!file.open()) {
        why = QStringLiteral("cannot create the points file: ") + file.errorString();
        return {};
    }
    const auto bytes = static_cast<qint64>(points.size() * sizeof(Position));
    static_assert(sizeof(Position) == 2 * sizeof(double));
    if (file.write(reinterpret_cast<const char*>(points.data()), bytes) != bytes || !file.flush()) {
        why = QStringLiteral("cannot write the points file: ") + file.errorString();
        return {};
    }
    QProcess node;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NODE_ENV"), QStringLiteral("production"));
    node.setProcessEnvironment(env);
    node.start(QStringLiteral("node"), {QStringLiteral(CORLUNE_GCOORD_PAIRS_SCRIPT),
                                        file.fileName(), QString::number(rounds)});
    if (!node.waitForFinished(-1) || node.exitStatus() != QProcess::NormalExit ||
        node.exitCode() != 0) {
        why = QStringLiteral("node failed: ") + node.errorString() + QLatin1Char('\n') +
              QString::fromLocal8Bit(node.readAllStandardError()).trimmed();
        return {};
    }
    const QJsonObject reply = QJsonDocument::fromJson(node.readAllStandardOutput()).object();
    Reference ref;
    ref.version = reply.value(QStringLiteral("version")).toString();
    for (const QJsonValue& v : reply.value(QStringLiteral("pairs")).toArray()) {
        const QJsonObject o = v.toObject();
        ref.perSecond[{o.value(QStringLiteral("from")).toString().toStdString(),
                       o.value(QStringLiteral("to")).toString().toStdString()}] =
            o.value(QStringLiteral("perSecond")).toDouble();
    }
    if (ref.version.isEmpty() || ref.perSecond.size() != 20)
        why = QStringLiteral("unexpected reply from gcoord_pairs.js");
    return ref;
}

// One thread per slice of the points, each converting its slice with convertBatch.
double batchPerSecond(Datum from, Datum to, const std::vector<Position>& in,
                      std::vector<Position>& out, int threads, int rounds) {
    const double seconds = bestSeconds(rounds, [&] {
        std::vector<std::jthread> workers;
        const std::size_t slice = in.size() / threads;
        for (int t = 0; t < threads; ++t) {
            const std::size_t first = t * slice;
            const std::size_t count = t + 1 == threads ? in.size() - first : slice;
            workers.emplace_back([&, first, count] {
                convertBatch(from, to, Model::Service, std::span(in).subspan(first, count),
                             std::span(out).subspan(first, count));
            });
        }
    });
    return static_cast<double>(in.size()) / seconds;
}
} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const std::size_t count = argc > 1 ? std::stoul(argv[1]) : 200000;
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
    const std::vector<Position> wgs = corlune::bench::mainlandPoints(count);

    QString why;
    const Reference gcoord = runGcoord(wgs, rounds, why);

    std::printf(
        "Every pair, %zu points anywhere in mainland China, best of %d rounds, one thread\n",
        wgs.size(), rounds);
    if (!why.isEmpty())
        std::printf("gcoord: not measured (%s)\n  Install it with bench/offline/run.sh.\n",
                    qPrintable(why));
    else
        std::printf("gcoord %s on Node.js, gcoord.transform per point\n",
                    qPrintable(gcoord.version));
    std::printf("  %-26s %8s %8s  %10s %10s %8s\n", "pair (service model)", "kind", "calls",
                "batch", "gcoord", "ratio");
    double checksum = 0;
    double worstRatio = 1e300;
    std::vector<Position> out(wgs.size());
    for (Datum from : kAll) {
        std::vector<Position> in(wgs.size());
        convertBatch(Datum::Wgs84, from, Model::Service, wgs, in);
        for (Datum to : kAll) {
            if (to == from)
                continue;
            // Through the entry point, one call per position, as a caller would.
            const double callSeconds = bestSeconds(rounds, [&] {
                for (const Position& p : in)
                    if (const DatumResult r = convert(from, to, Model::Service, p))
                        checksum += r->x + r->y;
            });
            const double batchSeconds =
                bestSeconds(rounds, [&] { convertBatch(from, to, Model::Service, in, out); });
            checksum += out.front().x;
            const double calls = static_cast<double>(in.size()) / callSeconds;
            const double batch = static_cast<double>(in.size()) / batchSeconds;
            const auto ref = gcoord.perSecond.find({gcoordName(from), gcoordName(to)});
            const std::string name =
                std::string(datumName(from)) + " -> " + std::string(datumName(to));
            if (ref == gcoord.perSecond.end()) {
                std::printf("  %-26s %8s %6.2f M  %8.2f M %10s\n", name.c_str(),
                            inverts(from, to) ? "inverse" : "forward", calls / 1e6, batch / 1e6,
                            "-");
                continue;
            }
            const double ratio = calls / ref->second;
            worstRatio = std::min(worstRatio, ratio);
            std::printf("  %-26s %8s %6.2f M  %8.2f M %8.2f M %7.1fx\n", name.c_str(),
                        inverts(from, to) ? "inverse" : "forward", calls / 1e6, batch / 1e6,
                        ref->second / 1e6, ratio);
        }
    }
    if (why.isEmpty())
        std::printf("  lowest ratio (calls / gcoord): %.1fx (goal >= 10x)\n", worstRatio);

    std::printf("\nBatch form, service model, one thread against two (%u hardware threads)\n",
                std::thread::hardware_concurrency());
    for (const auto& [from, to] :
         {std::pair{Datum::Wgs84, Datum::Bd09}, std::pair{Datum::Bd09, Datum::Wgs84},
          std::pair{Datum::Bd09Mercator, Datum::Wgs84}}) {
        std::vector<Position> in(wgs.size());
        convertBatch(Datum::Wgs84, from, Model::Service, wgs, in);
        const double one = batchPerSecond(from, to, in, out, 1, rounds);
        const double two = batchPerSecond(from, to, in, out, 2, rounds);
        std::printf("  %-26s %8.2f M/s  %8.2f M/s  %.2fx (goal >= 1.8x)\n",
                    (std::string(datumName(from)) + " -> " + std::string(datumName(to))).c_str(),
                    one / 1e6, two / 1e6, two / one);
    }
    std::printf("\n(checksum %.3f)\n", checksum);
    return why.isEmpty() ? 0 : 1;
}
