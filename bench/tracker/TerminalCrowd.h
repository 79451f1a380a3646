/*
 * Plays a crowd of JT/T 808 terminals against a listener on loopback, all on the calling thread.
 * run() opens every socket at once, then loops: each connection moves through the Stage values as
 * replies arrive, and once every terminal is authenticated or failed it starts a timed reporting
 * phase with staggered send times. After the phase it waits for the last answers and returns
 * counts and sorted reply latencies in a Result, which percentileMs reads. Callers can hook the
 * start of reporting and each second through Phases.
 */
#pragma once

// A crowd of JT/T 808 terminals of our own on loopback, for the benchmarks: each connects,
// registers (2013 layout), authenticates with the code it was given and then reports once a
// second (0x0200 with three items), one report outstanding at a time as a terminal waits for its
// answer. Terminal k has the number 13000000000 + k (sent as 12 BCD digits with a leading zero)
// and the plate "B" followed by 10000 + k % 90000. Non-blocking sockets and epoll on the calling
// thread.
#include "Frame.h"
#include "Messages.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <span>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace crowd {

namespace tracker = corlune::tracker;
using Clock = std::chrono::steady_clock;

inline long long nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Returns the VmRSS figure of /proc/self/status in KiB, or 0 when no such line is found; stol
// skips the spaces after the colon and stops at the unit.
inline long rssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// Reads a CPU-time clock such as one from pthread_getcpuclockid and returns it as seconds; the
// result is only meaningful as a difference between two reads.
inline double threadCpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

enum class Stage { Connecting, Registering, Authenticating, Reporting, Failed };

// One terminal's connection state; run() indexes clients by terminal number, and that same number
// is the epoll tag, so an event leads straight back to its Client.
struct Client {
    int fd = -1;
    Stage stage = Stage::Connecting;
    tracker::ReplyTo me;
    // Serial for the next frame sent; sendFrame post-increments it, so the first frame carries 0
    // and it wraps after 65535.
    std::uint16_t serial = 0;
    tracker::FrameSplitter splitter;
    long long dueNs = 0;
    long long sentNs = 0;              ///< of the report not answered yet, 0 when none
    std::vector<std::uint8_t> pending; ///< bytes the socket did not take yet
};

// Builds the 2013-layout registration body for terminal k; the model is padded with zero bytes to
// 20 and the id to 7 before the plate is appended, so the plate starts at a fixed offset.
inline std::vector<std::uint8_t> registrationBody(int k) {
    std::vector<std::uint8_t> b = {0x00, 0x2c, 0x01, 0x2f}; // province 44, city 303
    const std::string maker = "70107", model = "BENCH-TERMINAL",
                      id = "B" + std::to_string(1000000 + k % 1000000);
    b.insert(b.end(), maker.begin(), maker.end());
    std::string m = model;
    m.resize(20, '\0');
    b.insert(b.end(), m.begin(), m.end());
    std::string i = id;
    i.resize(7, '\0');
    b.insert(b.end(), i.begin(), i.end());
    b.push_back(1);
    const std::string plate = "B" + std::to_string(10000 + k % 90000);
    b.insert(b.end(), plate.begin(), plate.end());
    return b;
}

// Builds a location report body for terminal k at the current time, with a position that differs
// per terminal.
inline std::vector<std::uint8_t> locationBody(int k) {
    // Shifts the time by eight hours before gmtime_r, so the BCD fields below carry the clock
    // eight hours ahead of UTC.
    const std::time_t t = std::time(nullptr) + 8 * 3600;
    std::tm tm{};
    gmtime_r(&t, &tm);
    auto bcd = [](int v) { return std::uint8_t(((v / 10) << 4) | (v % 10)); };
    // Coordinates are in millionths of a degree; terminal 1234, for example, gets latitude
    // 22500000 + 234 * 100 = 22523400 and longitude 113900000 + 1 * 100 = 113900100.
    const std::uint32_t lat = 22500000 + std::uint32_t(k % 1000) * 100;
    const std::uint32_t lon = 113900000 + std::uint32_t(k / 1000) * 100;
    std::vector<std::uint8_t> b = {0, 0, 0, 0, 0x00, 0x0c, 0x00, 0x03};
    for (auto v : {lat, lon})
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(std::uint8_t(v >> s));
    const std::uint8_t rest[] = {0x00, 0x47, 0x01, 0x2c, 0x00, 0x5a};
    b.insert(b.end(), std::begin(rest), std::end(rest));
    for (int v : {tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec})
        b.push_back(bcd(v));
    const std::uint8_t items[] = {0x01, 0x04, 0x00, 0x00, 0x30, 0x39,
                                  0x30, 0x01, 0x1c, 0x31, 0x01, 0x0b};
    b.insert(b.end(), std::begin(items), std::end(items));
    return b;
}

// Sends as much of c.pending as the non-blocking socket takes; a partial send erases only the
// bytes sent, and on would-block or error the remainder stays pending for a later flush.
inline void flush(Client& c) {
    while (!c.pending.empty()) {
        const auto n = ::send(c.fd, c.pending.data(), c.pending.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        c.pending.erase(c.pending.begin(), c.pending.begin() + n);
    }
}

// Encodes one frame with the next serial into c.pending, then tries to send it at once.
inline void sendFrame(Client& c, std::uint16_t id, const std::vector<std::uint8_t>& body) {
    tracker::encodeFrame(id, c.me, c.serial++, body, c.pending);
    flush(c);
}

/// Called on the crowd's thread: once every terminal is in, then every second of reports.
struct Phases {
    std::function<void()> reportingStarted;
    std::function<void()> everySecond;
};

// ok turns false only on a socket that cannot be created or a crowd that does not join in 120 s;
// in those cases the other fields keep their defaults.
struct Result {
    bool ok = true;
    int authenticated = 0, failed = 0;
    double joinSeconds = 0;
    long long sent = 0, answered = 0, refusedReplies = 0;
    long long reportingStart = 0, reportingEnd = 0, end = 0; ///< nowNs()
    std::vector<std::uint32_t> latenciesUs;                  ///< sorted
};

/// Runs the crowd against 127.0.0.1:port for `seconds` of reports, then waits up to 5 s for
/// the last answers.
inline Result run(std::uint16_t port, int terminals, int seconds, const Phases& phases = {}) {
    Result r;
    // One epoll set for all terminals; each socket's tag is its index into clients.
    const int ep = epoll_create1(0);
    std::vector<Client> clients(static_cast<std::size_t>(terminals));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const long long t0 = nowNs();
    for (int k = 0; k < terminals; ++k) {
        auto& c = clients[static_cast<std::size_t>(k)];
        c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (c.fd < 0) {
            std::fprintf(stderr, "socket: %s (raise ulimit -n)\n", std::strerror(errno));
            r.ok = false;
            return r;
        }
        const int one = 1;
        setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::connect(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT;
        ev.data.u32 = static_cast<std::uint32_t>(k);
        epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
        c.me.phone.size = 6;
        // Terminal 42 gives "013000000042", packed two digits a byte into 01 30 00 00 00 42.
        const auto digits = "0" + std::to_string(13000000000LL + k); // 12 digits
        for (std::size_t b = 0; b < 6; ++b)
            c.me.phone.bytes[b] =
                std::uint8_t(((digits[2 * b] - '0') << 4) | (digits[2 * b + 1] - '0'));
    }

    std::vector<std::uint32_t> latenciesUs;
    latenciesUs.reserve(static_cast<std::size_t>(terminals) * static_cast<std::size_t>(seconds) +
                        16);
    long long reportingStart = 0, reportingEnd = 0;
    long long nextSecond = 0;
    int authenticated = 0, failed = 0;
    long long sent = 0, answered = 0, refusedReplies = 0;
    std::vector<std::uint8_t> scratch;
    std::vector<epoll_event> events(1024);
    const long long periodNs = 1'000'000'000LL;
    // Index where the next scan for due reports begins, kept across loop turns so every terminal
    // gets its turn in order.
    std::size_t nextDue = 0; // round-robin over the schedule
    bool draining = false;
    long long drainUntil = 0;

    for (;;) {
        const long long now = nowNs();
        // Reporting starts once every terminal has either authenticated or failed; each terminal's
        // first report is spread over the first second by its index, so with 5000 terminals
        // terminal 2500 first reports half a second in.
        if (reportingStart == 0 && authenticated + failed == terminals) {
            reportingStart = now;
            reportingEnd = now + seconds * periodNs;
            if (phases.reportingStarted)
                phases.reportingStarted();
            nextSecond = now + periodNs;
            for (int k = 0; k < terminals; ++k)
                clients[static_cast<std::size_t>(k)].dueNs = now + periodNs * k / terminals;
        }
        if (reportingStart != 0 && !draining && now >= nextSecond) {
            nextSecond += periodNs;
            if (phases.everySecond)
                phases.everySecond();
        }
        // After the reporting time, no new reports go out and the loop only waits up to 5 s for
        // outstanding answers.
        if (reportingStart != 0 && !draining && now >= reportingEnd) {
            draining = true;
            drainUntil = now + 5 * periodNs;
        }
        // Leaves the loop when every sent report has its answer or the drain time has passed; the
        // difference stays visible as sent minus answered.
        if (draining && (sent == answered || now >= drainUntil))
            break;
        if (reportingStart == 0 && now - t0 > 120 * periodNs) {
            std::fprintf(stderr, "only %d of %d terminals authenticated in 120 s\n", authenticated,
                         terminals);
            r.ok = false;
            return r;
        }
        // Reports that are due, in schedule order.
        if (reportingStart != 0 && !draining) {
            // Scans at most one full round; it stops at the first reporting terminal not yet due,
            // relying on due times staying in index order since they were staggered that way and
            // each advances by one period.
            for (std::size_t scanned = 0; scanned < clients.size(); ++scanned) {
                auto& c = clients[nextDue];
                if (c.stage == Stage::Reporting && c.dueNs > now)
                    break;
                if (c.stage == Stage::Reporting) {
                    // A terminal still waiting for its last answer skips this second's report, but
                    // its due time still advances, so it does not send a burst later.
                    if (c.sentNs == 0) { // one report outstanding at most, as a terminal waits
                        c.sentNs = nowNs();
                        sendFrame(c, tracker::message::kLocation, locationBody(int(nextDue)));
                        ++sent;
                    }
                    // Terminals not yet reporting or failed are passed over without touching their
                    // due time.
                    c.dueNs += periodNs;
                }
                nextDue = (nextDue + 1) % clients.size();
            }
        }
        // Waits 10 ms while terminals join and 1 ms during reporting, so due reports go out close
        // to their scheduled time.
        const int wait = reportingStart == 0 ? 10 : 1;
        const int n = epoll_wait(ep, events.data(), int(events.size()), wait);
        for (int e = 0; e < n; ++e) {
            auto& c = clients[events[static_cast<std::size_t>(e)].data.u32];
            const auto k = int(events[static_cast<std::size_t>(e)].data.u32);
            // An error or hang-up counts a terminal as failed just once and removes its socket
            // from epoll; the socket itself is closed at the end.
            if (events[static_cast<std::size_t>(e)].events & (EPOLLERR | EPOLLHUP)) {
                if (c.stage != Stage::Failed) {
                    c.stage = Stage::Failed;
                    ++failed;
                    epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
                }
                continue;
            }
            if (events[static_cast<std::size_t>(e)].events & EPOLLOUT) {
                // The first writable event means the connection is up: registration is sent and
                // the socket is watched for input only.
                if (c.stage == Stage::Connecting) {
                    c.stage = Stage::Registering;
                    sendFrame(c, tracker::message::kRegistration, registrationBody(k));
                    epoll_event ev{};
                    ev.events = EPOLLIN;
                    ev.data.u32 = static_cast<std::uint32_t>(k);
                    epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &ev);
                }
                flush(c);
            }
            if (!(events[static_cast<std::size_t>(e)].events & EPOLLIN))
                continue;
            std::uint8_t buf[4096];
            const auto got = ::recv(c.fd, buf, sizeof buf, 0);
            // Zero bytes or an error from recv is passed over here; only EPOLLERR or EPOLLHUP
            // marks a terminal failed.
            if (got <= 0)
                continue;
            const long long at = nowNs();
            // The splitter calls back once per complete frame between delimiters and keeps a
            // partial frame until more bytes come; frames that do not decode are dropped.
            c.splitter.feed(
                std::span(buf, static_cast<std::size_t>(got)),
                [&](std::span<const std::uint8_t> between) {
                    const auto f = tracker::decodeFrame(between, scratch);
                    if (!f)
                        return;
                    const auto body = f->body;
                    // In a registration reply, body[2] is the result, and the bytes after it are
                    // the authentication code sent straight back.
                    if (f->header.messageId == tracker::message::kRegistrationReply &&
                        body.size() > 3 && body[2] == 0) {
                        c.stage = Stage::Authenticating;
                        sendFrame(c, tracker::message::kAuthentication,
                                  std::vector<std::uint8_t>(body.begin() + 3, body.end()));
                    } else if (f->header.messageId == tracker::message::kGeneralReply &&
                               body.size() == 5) {
                        // A general reply body is the answered serial (2 bytes), the answered
                        // message id (2 bytes) and a result byte.
                        const std::uint16_t id = std::uint16_t((body[2] << 8) | body[3]);
                        if (id == tracker::message::kAuthentication &&
                            c.stage == Stage::Authenticating) {
                            c.stage = Stage::Reporting;
                            ++authenticated;
                        } else if (id == tracker::message::kLocation && c.sentNs != 0) {
                            if (body[4] != 0)
                                ++refusedReplies;
                            latenciesUs.push_back(std::uint32_t((at - c.sentNs) / 1000));
                            c.sentNs = 0;
                            ++answered;
                        }
                    }
                });
        }
    }
    r.authenticated = authenticated;
    r.failed = failed;
    // Seconds from opening the sockets to the start of reporting.
    r.joinSeconds = double(reportingStart - t0) / 1e9;
    r.sent = sent;
    r.answered = answered;
    r.refusedReplies = refusedReplies;
    r.reportingStart = reportingStart;
    r.reportingEnd = reportingEnd;
    r.end = nowNs();
    std::sort(latenciesUs.begin(), latenciesUs.end());
    r.latenciesUs = std::move(latenciesUs);
    for (auto& c : clients)
        if (c.fd >= 0)
            ::close(c.fd);
    ::close(ep);
    return r;
}

/// The p-quantile of the sorted latencies, in ms.
inline double percentileMs(const std::vector<std::uint32_t>& sorted, double p) {
    // Takes index floor(p * n), capped at n - 1; with 200 samples, p 0.99 gives index 198 and p
    // 0.5 gives 100. An empty list gives 0.
    if (sorted.empty())
        return 0.0;
    return sorted[std::min(sorted.size() - 1, std::size_t(p * double(sorted.size())))] / 1000.0;
}

} // namespace crowd
