#include "Progress.h"
#include <algorithm>

#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace corlune::cli {

namespace {

std::string bytesText(double bytes) {
    char buffer[32];
    if (bytes >= 1e9)
        std::snprintf(buffer, sizeof buffer, "%.1f GB", bytes / 1e9);
    else if (bytes >= 1e6)
        std::snprintf(buffer, sizeof buffer, "%.1f MB", bytes / 1e6);
    else
        std::snprintf(buffer, sizeof buffer, "%.0f kB", bytes / 1e3);
    return buffer;
}

int terminalWidth() {
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20)
        return ws.ws_col;
    return 80;
}

} // namespace

bool progressWanted(bool quiet) {
    return !quiet && ::isatty(STDERR_FILENO) == 1;
}

Progress::Progress(bool enabled, std::int64_t totalBytes)
    : enabled_(enabled)
    , total_(totalBytes)
    , start_(std::chrono::steady_clock::now())
    , lastDraw_(start_) {}

Progress::~Progress() {
    finish();
}

std::string Progress::line(std::uint64_t bytes, std::int64_t total, std::uint64_t records,
                           double seconds, int width) {
    char rate[48];
    const double perSecond = seconds > 0 ? static_cast<double>(records) / seconds : 0;
    if (perSecond >= 1e6)
        std::snprintf(rate, sizeof rate, "%.1f M records/s", perSecond / 1e6);
    else
        std::snprintf(rate, sizeof rate, "%.0f records/s", perSecond);
    std::string tail = bytesText(static_cast<double>(bytes));
    if (total > 0) {
        tail += " of " + bytesText(static_cast<double>(total));
    }
    tail += ", " + std::string(rate);
    if (total > 0 && bytes > 0 && seconds > 0) {
        const double left =
            seconds * (static_cast<double>(total) - static_cast<double>(bytes)) / bytes;
        char eta[32];
        std::snprintf(eta, sizeof eta, ", %.0f s left", left > 0 ? left : 0);
        tail += eta;
    }
    if (total <= 0)
        return tail;
    const double fraction = std::min(1.0, static_cast<double>(bytes) / total);
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3.0f%% ", fraction * 100);
    const int barWidth = std::max(10, width - static_cast<int>(tail.size()) - 10);
    const int filled = static_cast<int>(fraction * barWidth);
    return "[" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "] " + percent +
           tail;
}

void Progress::advance(std::uint64_t bytes, std::uint64_t records) {
    bytes_ += bytes;
    records_ += records;
    if (!enabled_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - lastDraw_ < std::chrono::milliseconds(100))
        return;
    lastDraw_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const int width = terminalWidth() - 1;
    std::string text = line(bytes_, total_, records_, seconds, width);
    if (static_cast<int>(text.size()) > width)
        text.resize(width);
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::finish() {
    if (drawn_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }
}

} // namespace corlune::cli
