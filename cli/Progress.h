#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace corlune::cli {

// A one-line progress bar on standard error: bytes read, records per second and time left.
// Silent unless standard error is a terminal, and for work done within about a second.
class Progress {
public:
    Progress(bool enabled, std::int64_t totalBytes);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void advance(std::uint64_t bytes, std::uint64_t records);
    void setTotal(std::int64_t totalBytes) { total_ = totalBytes; }
    // From nothing again, its rate and time left counted from now (after work of another kind).
    void restart() {
        bytes_ = records_ = 0;
        start_ = lastDraw_ = std::chrono::steady_clock::now();
    }
    void finish();

    // The line as drawn, for a given state; pure, so it can be checked.
    static std::string line(std::uint64_t bytes, std::int64_t total, std::uint64_t records,
                            double seconds, int width);

private:
    bool enabled_;
    bool drawn_ = false;
    std::int64_t total_;
    std::uint64_t bytes_ = 0;
    std::uint64_t records_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};

// Whether a bar makes sense here: standard error is a terminal and not switched off.
bool progressWanted(bool quiet);

} // namespace corlune::cli
