#pragma once

#include "PointTransform.h"

#include <cstdint>
#include <string>

namespace corlune::cli {

// Bad records as the user sees them, on standard error: "FILE:LINE: reason". Without
// --skip-bad the first one stops the run; with it, the first few are shown and the rest counted.
class Report {
public:
    // Not `shown`: counts and decides as a shown one does, and writes nothing (a pass that only
    // looks, whose findings the pass after it reports).
    explicit Report(bool skipBad, bool shown = true)
        : skipBad_(skipBad)
        , shown_(shown) {}

    // False when the run must stop here.
    bool bad(const std::string& file, const formats::BadRecord& record);
    void error(const std::string& message); // a failure that is no record's fault
    void warning(const std::string& file, const std::string& message); // the run goes on
    void note(const std::string& file, const std::string& message);    // how a file was read
    void summary(std::uint64_t written) const;

    std::uint64_t badCount() const { return bad_; }
    static constexpr std::uint64_t kShown = 10;

private:
    bool skipBad_;
    bool shown_;
    std::uint64_t bad_ = 0;
};

} // namespace corlune::cli
