// The JT/T 808 library on one core: a stream of 0x0200 frames with three additional items
// (mileage, signal, satellites), as a 2013 terminal sends them, cut, checked and read; the
// 0x8001 replies written; and the whole session path (read, report, reply) together.
//
//   bench_tracker_library [frames]     (default 2,000,000 per pass, best of 5 passes)
#include "Frame.h"
#include "Messages.h"
#include "Session.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace corlune::tracker;

namespace {

using Clock = std::chrono::steady_clock;

// Encodes one complete 0x0200 frame with a fixed body and phone number, varying only the serial.
std::vector<std::uint8_t> locationFrame(std::uint16_t serial) {
    const std::uint8_t body[] = {0x00, 0x00, 0x00, 0x00, // alarm
                                 0x00, 0x0c, 0x00, 0x03, // status: ACC, fix, GPS + BeiDou
                                 0x01, 0x57, 0x8a, 0x60, 0x06, 0xca,
                                 0x3c, 0x6c,                         // 22.514272 N, 113.916012 E
                                 0x00, 0x47, 0x01, 0x2c, 0x00, 0x5a, // 71 m, 30.0 km/h, 90 degrees
                                 0x26, 0x12, 0x17, 0x11, 0x48, 0x05, // 2026-12-17 11:48:05
                                 0x01, 0x04, 0x00, 0x00, 0x30, 0x39, // mileage 1234.5 km
                                 0x30, 0x01, 0x1c,                   // signal 28
                                 0x31, 0x01, 0x0b};                  // 11 satellites
    ReplyTo to;
    to.phone.size = 6;
    const std::uint8_t phone[] = {0x01, 0x35, 0x11, 0x22, 0x11, 0x22};
    std::copy(std::begin(phone), std::end(phone), to.phone.bytes.begin());
    std::vector<std::uint8_t> out;
    encodeFrame(message::kLocation, to, serial, body, out);
    return out;
}

// Runs f the given number of times and returns the fastest pass in seconds, which leaves out
// passes slowed by other load.
template <class F> double best(int passes, F&& f) {
    double bestSeconds = 1e30;
    for (int p = 0; p < passes; ++p) {
        const auto t0 = Clock::now();
        f();
        const std::chrono::duration<double> d = Clock::now() - t0;
        bestSeconds = std::min(bestSeconds, d.count());
    }
    return bestSeconds;
}

} // namespace

int main(int argc, char** argv) {
    const long frames = argc > 1 ? std::atol(argv[1]) : 2'000'000;
    if (frames <= 0) {
        std::fprintf(stderr, "usage: bench_tracker_library [frames]\n");
        return 2;
    }
    // A distinct serial per frame, so some frames carry escapes as real streams do.
    std::vector<std::uint8_t> stream;
    // One frame for every 16-bit serial value, so the stream holds 65536 frames and some serials
    // need escaping on the wire.
    for (long k = 0; k < 65536; ++k) {
        const auto f = locationFrame(static_cast<std::uint16_t>(k));
        stream.insert(stream.end(), f.begin(), f.end());
    }
    const double frameBytes = double(stream.size()) / 65536;
    // Rounds the requested count up to whole streams: 2,000,000 frames gives 31 rounds and
    // 2,031,616 frames a pass.
    const long rounds = (frames + 65535) / 65536;
    const double total = double(rounds) * 65536;

    // Written through volatile, so the decoded and encoded results have an observable use in every
    // pass.
    volatile double sink = 0;
    long decoded = 0;
    const double read = best(5, [&] {
        FrameSplitter splitter;
        std::vector<std::uint8_t> scratch;
        Location l;
        const LocationOptions options;
        decoded = 0;
        for (long r = 0; r < rounds; ++r)
            splitter.feed(stream, [&](std::span<const std::uint8_t> between) {
                const auto v = decodeFrame(between, scratch);
                // A frame counts only when decodeFrame yields a value and decodeLocationInto
                // returns a false value; the check below requires every frame of every round to
                // count.
                if (v && !decodeLocationInto(v->body, options, l)) {
                    sink = sink + l.latitude + double(l.items.size());
                    ++decoded;
                }
            });
    });
    if (decoded != long(total)) {
        std::fprintf(stderr, "read %ld of %.0f frames\n", decoded, total);
        return 1;
    }

    std::vector<std::uint8_t> out;
    ReplyTo to;
    to.phone.size = 6;
    const double write = best(5, [&] {
        for (long k = 0; k < long(total); ++k) {
            out.clear();
            encodeGeneralReply(to, static_cast<std::uint16_t>(k), static_cast<std::uint16_t>(k),
                               message::kLocation, ReplyResult::Ok, out);
            // Reads one byte of each reply so that writing it has an effect the loop depends on.
            sink = sink + out[1];
        }
    });

    // The key is set so that the session has an authentication key; the replies it writes are
    // counted below.
    SessionConfig config;
    config.authKey = {1, 2, 3, 4};
    std::size_t replies = 0;
    const double session = best(5, [&] {
        Session s(config);
        SessionOutput so;
        replies = 0;
        // Feeds the stream in 4096-byte pieces, so any frame that straddles a piece boundary
        // reaches the session over two receive calls, as from a socket.
        constexpr std::size_t kChunk = 4096; // a socket read's worth
        for (long r = 0; r < rounds; ++r)
            for (std::size_t at = 0; at < stream.size(); at += kChunk) {
                so.clear();
                s.receive(std::span(stream).subspan(at, std::min(kChunk, stream.size() - at)), 0,
                          so);
                // Sums so.replies.size() over every call of the last pass, since replies is reset
                // when each pass starts.
                replies += so.replies.size();
                sink = sink + double(so.reports.size());
            }
    });

    std::printf("0x0200 with three items, %.1f bytes a frame on the wire, %.0f frames a pass, "
                "best of 5, one core\n",
                frameBytes, total);
    std::printf(
        "  cut, check and read:          %6.2f million frames/s  (%.0f ns a frame, %.0f MB/s)\n",
        total / read / 1e6, read / total * 1e9, total * frameBytes / read / 1e6);
    std::printf("  0x8001 reply written:         %6.2f million replies/s (%.0f ns a reply)\n",
                total / write / 1e6, write / total * 1e9);
    std::printf("  session (read, report, reply): %5.2f million frames/s  (%.0f ns a frame, %zu "
                "reply bytes)\n",
                total / session / 1e6, session / total * 1e9, replies);
    return 0;
}
