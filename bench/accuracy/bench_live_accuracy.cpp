// What the window's thread pays for the live device's accuracy: each device report joining the
// figures (LiveAccuracy::addFix, two reports an epoch as a receiver's RMC and GGA), and each
// update of the map page (the figures line and the script with the errors since the last
// update, at most five a second), with HELD fixes already held (default 100000). A page opened
// anew is sent the plot's 20,000 newest errors at once: that is timed too.
//
//   bench_live_accuracy [HELD [MEASURED]]     (defaults: 100000 held, 20000 measured)
#include "FeedPageScript.h"
#include "LiveAccuracy.h"

#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

using namespace corlune;

namespace {

using Clock = std::chrono::steady_clock;

struct Reports {
    std::mt19937 random{25};
    std::normal_distribution<double> metres{0, 3};
    int epoch = 0;

    // One epoch of a still receiver a few metres about the point: its two reports.
    std::pair<feed::FeedFix, feed::FeedFix> next() {
        feed::FeedFix fix;
        fix.fix.kind = formats::FixKind::Fix3D;
        fix.fix.utcMillis = (epoch++ * 1000) % 86400000;
        fix.fix.position = formats::NmeaPosition{39.909230 + metres(random) / 111320,
                                                 116.397428 + metres(random) / 85390};
        fix.newPoint = true;
        fix.receivedAtMs = QDateTime::currentMSecsSinceEpoch();
        auto second = fix;
        second.newPoint = false;
        return {fix, second};
    }
};

double micros(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

void summary(const char* what, std::vector<double> us) {
    std::sort(us.begin(), us.end());
    double total = 0;
    for (double u : us)
        total += u;
    std::printf("  %-44s mean %8.2f us, 99th percentile %8.2f us, max %9.1f us\n", what,
                total / double(us.size()), us[us.size() * 99 / 100], us.back());
}

AccuracyPageUpdate pageUpdate(const LiveAccuracy& live, qint64 first) {
    AccuracyPageUpdate u;
    u.line = live.lineText(QDateTime::currentMSecsSinceEpoch());
    const auto f = live.figures().value();
    u.cep50Metres = f.cep50Metres;
    u.cep95Metres = f.cep95Metres;
    const auto errors = live.errors();
    u.firstError = first;
    for (auto i = std::size_t(first); i < errors.size(); ++i)
        u.errors.emplace_back(errors[i].east, errors[i].north);
    return u;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t held = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    const std::size_t measured = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20000;
    LiveAccuracy live;
    (void)live.setReference({geodesy::Datum::Bd09, {116.409972, 39.915106}}, ReferenceOrigin::Map);
    live.sourceOpened(QDateTime::currentMSecsSinceEpoch());
    Reports reports;
    for (std::size_t i = 0; i < held; ++i) {
        auto [a, b] = reports.next();
        live.addFix(a);
        live.addFix(b);
    }
    std::printf("live accuracy on the window's thread, %zu fixes held:\n", held);
    std::vector<double> perReport, perUpdate;
    perReport.reserve(2 * measured);
    double sink = 0;
    qint64 sent = qint64(live.errors().size());
    for (std::size_t i = 0; i < measured; ++i) {
        auto [a, b] = reports.next();
        for (const auto* fix : {&a, &b}) {
            const auto start = Clock::now();
            live.addFix(*fix);
            perReport.push_back(micros(start, Clock::now()));
        }
        // A page update for every 20 epochs: a receiver at 100 Hz against five updates a second.
        if (i % 20 == 19) {
            const auto start = Clock::now();
            const QString script = accuracyUpdateScript(pageUpdate(live, sent));
            perUpdate.push_back(micros(start, Clock::now()));
            sent = qint64(live.errors().size());
            sink += double(script.size());
        }
    }
    summary("a device report joining the figures", perReport);
    summary("a page update (line, 20 new errors)", perUpdate);
    const auto start = Clock::now();
    // The plot's newest 20,000, as the window sends them.
    const QString whole = accuracyUpdateScript(
        pageUpdate(live, std::max<qint64>(0, qint64(live.errors().size()) - 20000)));
    std::printf("  %-44s %.1f ms, %.1f MB of script\n", "a page opened anew (20,000 errors)",
                micros(start, Clock::now()) / 1000, double(whole.size()) * 2 / 1e6);
    if (sink < 0)
        std::puts("");
    return 0;
}
