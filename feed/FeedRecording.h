#pragma once

#include "TrackExport.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace corlune::feed {

/// What the live device gave, kept for saving: every fix with a position (WGS-84, with its time,
/// elevation, kind, satellites and HDOP), in segments broken where the source was lost or a
/// replay started over, and the bytes as received.
///
/// Both are kept in memory and bounded: the last kFixLimit fixes (an hour at 10 Hz is 36,000)
/// and the last kRawLimit bytes. Past a limit the oldest go first, and are counted, so that a
/// save can say what it no longer holds.
class FeedRecording {
public:
    static constexpr std::size_t kFixLimit = 100000;                // 2 h 46 min at 10 Hz
    static constexpr std::size_t kRawLimit = std::size_t(64) << 20; // 64 MiB

    explicit FeedRecording(std::size_t fixLimit = kFixLimit, std::size_t rawLimit = kRawLimit)
        : fixLimit_(fixLimit)
        , rawLimit_(rawLimit) {}

    void addFix(const formats::RecordedPoint& point);
    /// The last fix again, with what later sentences of its epoch told.
    void updateLast(const formats::RecordedPoint& point) {
        if (!fixes_.empty())
            fixes_.back().point = point;
    }
    /// The next fix starts a new segment.
    void breakSegment() { breakNext_ = true; }
    void addBytes(const QByteArray& bytes);

    std::size_t fixLimit() const { return fixLimit_; }
    std::size_t rawLimit() const { return rawLimit_; }
    std::size_t fixCount() const { return fixes_.size(); }
    std::uint64_t droppedFixes() const { return droppedFixes_; }
    std::size_t rawBytes() const { return rawBytes_; }
    std::uint64_t droppedBytes() const { return droppedBytes_; }

    /// The fixes kept, in segments, named `name`.
    formats::RecordedTrack track(const std::string& name) const;
    /// The bytes kept, from the first whole line when older ones were dropped.
    QByteArray raw() const;

private:
    struct Kept {
        formats::RecordedPoint point;
        bool startsSegment = false;
    };
    std::size_t fixLimit_;
    std::size_t rawLimit_;
    std::deque<Kept> fixes_;
    bool breakNext_ = false;
    std::uint64_t droppedFixes_ = 0;
    std::deque<QByteArray> chunks_;
    std::size_t rawBytes_ = 0;
    std::uint64_t droppedBytes_ = 0;
};

/// The full UTC time of a fix, in milliseconds since the Unix epoch: its time of day on its RMC
/// date, or, without a date, on the day of `receivedAtMs` (this machine's clock) that puts it
/// nearest to when it came. Nothing without a time of day.
std::optional<std::int64_t> fixUtcMillis(const formats::NmeaFix& fix, std::int64_t receivedAtMs);

} // namespace corlune::feed
