#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace corlune::feed {

/// Cuts a byte stream into lines at "\n" (a "\r" before it is dropped). A line longer than
/// `maxLineBytes` is not kept: its bytes are dropped up to the next "\n" and it is counted, so a
/// peer that never sends a newline costs at most `maxLineBytes` of memory.
class LineFramer {
public:
    explicit LineFramer(std::size_t maxLineBytes = 4096)
        : maxLineBytes_(maxLineBytes) {}

    /// Calls `onLine` for every complete line in `bytes`, in order, without its ending.
    void push(std::string_view bytes, const std::function<void(std::string_view)>& onLine);
    /// Forgets a partial line, as when the source reconnects.
    void reset();

    std::size_t overlongLines() const { return overlong_; }

private:
    std::size_t maxLineBytes_;
    std::string partial_;
    bool discarding_ = false;
    std::size_t overlong_ = 0;
};

} // namespace corlune::feed
