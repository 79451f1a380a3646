// Every pair of the datum engine against gcoord 1.0.7 on Node.js, forward and inverse, on the same
// points in the same run; then the batch form on one thread against two.
//
//   bench_datum_pairs [POINTS [ROUNDS]]      (defaults: 200000 points, 5 rounds)
//
// Both sides are timed by one rule: per pair a warm-up round (for gcoord, so that the timed rounds
// run compiled code), then the best of ROUNDS rounds; and the whole set twice, the engine's pass,
// gcoord's, the engine's again and gcoord's again, each side's figure being its best over both
// passes. Load from elsewhere on the machine during one pass then decides neither side's figure.
//
// gcoord is looked for in bench/offline/node_modules; bench/offline/run.sh installs it there.
#include "BenchPoints.h"
#include "Datum.h"
#include "GcoordScript.h"
#include "Region.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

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

// The rule of both sides (see above): a warm-up round, then the best of `rounds`.
template <typename Body> double bestSeconds(int rounds, Body body) {
    body();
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
    const QJsonObject reply = corlune::bench::runGcoordScript(CORLUNE_GCOORD_PAIRS_SCRIPT, points,
                                                              {QString::number(rounds)}, why);
    if (!why.isEmpty())
        return {};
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

    // Conversions per second through the entry point, one call per position as a caller would
    // make them, and through the batch form; per pair, over both passes.
    struct Rates {
        double calls = 0;
        double batch = 0;
    };
    std::map<std::pair<Datum, Datum>, Rates> engine;
    double checksum = 0;
    std::vector<Position> out(wgs.size());
    const auto enginePass = [&] {
        for (Datum from : kAll) {
            std::vector<Position> in(wgs.size());
            convertBatch(Datum::Wgs84, from, Model::Service, wgs, in);
            for (Datum to : kAll) {
                if (to == from)
                    continue;
                const double callSeconds = bestSeconds(rounds, [&] {
                    for (const Position& p : in)
                        if (const DatumResult r = convert(from, to, Model::Service, p))
                            checksum += r->x + r->y;
                });
                const double batchSeconds =
                    bestSeconds(rounds, [&] { convertBatch(from, to, Model::Service, in, out); });
                checksum += out.front().x;
                Rates& rates = engine[{from, to}];
                rates.calls = std::max(rates.calls, static_cast<double>(in.size()) / callSeconds);
                rates.batch = std::max(rates.batch, static_cast<double>(in.size()) / batchSeconds);
            }
        }
    };
    QString why;
    Reference gcoord;
    const auto gcoordPass = [&] {
        if (!why.isEmpty())
            return;
        const Reference pass = runGcoord(wgs, rounds, why);
        gcoord.version = pass.version;
        for (const auto& [pair, perSecond] : pass.perSecond)
            gcoord.perSecond[pair] = std::max(gcoord.perSecond[pair], perSecond);
    };
    enginePass();
    gcoordPass();
    enginePass();
    gcoordPass();

    std::printf("Every pair, %zu points anywhere in mainland China, one thread, each side the best"
                " of two passes of %d rounds after a warm-up round\n",
                wgs.size(), rounds);
    if (!why.isEmpty())
        std::printf("gcoord: not measured (%s)\n  Install it with bench/offline/run.sh.\n",
                    qPrintable(why));
    else
        std::printf("gcoord %s on Node.js, gcoord.transform per point\n",
                    qPrintable(gcoord.version));
    std::printf("  %-26s %8s %8s  %10s %10s %8s\n", "pair (service model)", "kind", "calls",
                "batch", "gcoord", "ratio");
    double worstRatio = 1e300;
    for (Datum from : kAll) {
        for (Datum to : kAll) {
            if (to == from)
                continue;
            const Rates& rates = engine[{from, to}];
            const auto ref = gcoord.perSecond.find({gcoordName(from), gcoordName(to)});
            const std::string name =
                std::string(datumName(from)) + " -> " + std::string(datumName(to));
            if (!why.isEmpty() || ref == gcoord.perSecond.end()) {
                std::printf("  %-26s %8s %6.2f M  %8.2f M %10s\n", name.c_str(),
                            inverts(from, to) ? "inverse" : "forward", rates.calls / 1e6,
                            rates.batch / 1e6, "-");
                continue;
            }
            const double ratio = rates.calls / ref->second;
            worstRatio = std::min(worstRatio, ratio);
            std::printf("  %-26s %8s %6.2f M  %8.2f M %8.2f M %7.1fx\n", name.c_str(),
                        inverts(from, to) ? "inverse" : "forward", rates.calls / 1e6,
                        rates.batch / 1e6, ref->second / 1e6, ratio);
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
