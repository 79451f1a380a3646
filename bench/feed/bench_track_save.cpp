// What keeping the live track costs and what saving it takes: a recording filled to its limit
// (100,000 fixes of 10 Hz epochs, the raw log at 64 MiB), its resident memory, and the time to
// write it in each format (median of the rounds, one core).
#include "FeedRecording.h"
#include "TrackSaving.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Reads the second field of /proc/self/statm, the resident page count, and converts it: 25,600
// pages of 4,096 bytes give 100 MiB.
double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    using corlune::feed::FeedRecording;
    using namespace corlune::formats;

    // Baseline before the recording exists, so the two differences below count only the fixes and
    // then only the raw log.
    const double before = residentMiB();
    FeedRecording recording;
    const std::int64_t t0 = 1797510425100;
    // Fixes 100 ms apart, as at 10 Hz, with the height cycling through 30.0 to 39.9 and the
    // satellite count through 9 to 28.
    for (std::size_t i = 0; i < recording.fixLimit(); ++i)
        recording.addFix({113.9511 + double(i) * 1e-6, 22.5413 + double(i) * 1e-6,
                          t0 + std::int64_t(i) * 100, 30.0 + double(i % 100) / 10, FixKind::Fix3D,
                          int(9 + i % 20), 0.8});
    const double withFixes = residentMiB();
    // Epochs of ten sentences as a receiver sends them, about 700 bytes each, each its own
    // copy as each read is.
    QByteArray sentence(68, 'x');
    // 68 bytes plus CR LF make a 70-byte sentence, so ten of them make a 700-byte epoch.
    sentence += "\r\n";
    // Stops at the first epoch the recording reports as dropped, which is when the raw log has
    // reached its limit.
    for (std::uint32_t i = 0; recording.droppedBytes() == 0; ++i) {
        QByteArray epoch = sentence.repeated(10);
        // The digit cycles 0 to 9, so neighbouring epochs are not byte for byte the same.
        epoch[1] = char('0' + i % 10);
        recording.addBytes(epoch);
    }
    const double withRaw = residentMiB();
    std::printf("fixes kept            %zu (an hour at 10 Hz is 36000)\n", recording.fixCount());
    // Bytes a fix are the MiB difference scaled back to bytes: 3.0 MiB over 100,000 fixes is about
    // 31 bytes.
    std::printf("memory of the fixes   %.1f MiB (%.0f bytes a fix)\n", withFixes - before,
                (withFixes - before) * (1 << 20) / double(recording.fixCount()));
    std::printf("memory of the raw log %.1f MiB (limit %zu MiB)\n", withRaw - withFixes,
                recording.rawLimit() >> 20);

    QTemporaryDir dir;
    const auto track = recording.track("bench");
    const struct {
        const char* name;
        corlune::SavedFormat format;
        bool bd09;
    } cases[] = {{"GPX 1.1", corlune::SavedFormat::Gpx, false},
                 {"GPX 1.1, BD-09", corlune::SavedFormat::Gpx, true},
                 {"CSV", corlune::SavedFormat::Csv, false},
                 {"KML", corlune::SavedFormat::Kml, false},
                 {"GeoJSON", corlune::SavedFormat::GeoJson, false},
                 {"raw NMEA", corlune::SavedFormat::RawNmea, false}};
    for (const auto& c : cases) {
        std::vector<double> ms;
        const QString path = dir.filePath("t");
        for (int r = 0; r < rounds; ++r) {
            const auto start = std::chrono::steady_clock::now();
            // The raw log is fetched inside the timed span, so its cost counts for the raw NMEA
            // format.
            const QByteArray raw =
                c.format == corlune::SavedFormat::RawNmea ? recording.raw() : QByteArray();
            const auto written =
                corlune::writeTrackFile({true, c.format, c.bd09, path}, track, raw);
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
            // The round's time is kept before the check, but a failed write ends the program with
            // exit code 1.
            if (!written) {
                std::fprintf(stderr, "%s\n", qPrintable(written.error()));
                return 1;
            }
        }
        std::sort(ms.begin(), ms.end());
        // After sorting, index size/2 is the median for odd counts: with 5 rounds it is the third.
        // The size is that of the last round's file, because every round writes the same path.
        std::printf("save %-16s %8.1f ms  %6.1f MiB\n", c.name, ms[ms.size() / 2],
                    double(QFileInfo(path).size()) / (1 << 20));
    }
    std::printf("peak resident         %.1f MiB\n", residentMiB());
    return 0;
}
