/*
 * Holds the live device's fixes and raw bytes in two bounded deques, dropping the oldest and
 * counting them. It also works out a fix's full UTC time from its time of day.
 */
#include "FeedRecording.h"

#include <chrono>

namespace corlune::feed {

void FeedRecording::addFix(const formats::RecordedPoint& point) {
    // A break asked for while nothing is kept is consumed without marking anything; track() starts
    // the first segment anyway.
    fixes_.push_back({point, breakNext_ && !fixes_.empty()});
    breakNext_ = false;
    while (fixes_.size() > fixLimit_) {
        fixes_.pop_front();
        ++droppedFixes_;
    }
}

void FeedRecording::addBytes(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    chunks_.push_back(bytes);
    rawBytes_ += static_cast<std::size_t>(bytes.size());
    // Whole chunks are dropped, so a single chunk larger than the limit leaves nothing kept.
    while (rawBytes_ > rawLimit_ && !chunks_.empty()) {
        const auto size = static_cast<std::size_t>(chunks_.front().size());
        rawBytes_ -= size;
        droppedBytes_ += size;
        chunks_.pop_front();
    }
}

formats::RecordedTrack FeedRecording::track(const std::string& name) const {
    formats::RecordedTrack out;
    out.name = name;
    for (const Kept& kept : fixes_) {
        // The first kept fix always opens a segment, even when the fix that started its segment
        // has been dropped.
        if (out.segments.empty() || kept.startsSegment)
            out.segments.emplace_back();
        out.segments.back().push_back(kept.point);
    }
    return out;
}

QByteArray FeedRecording::raw() const {
    QByteArray out;
    out.reserve(static_cast<qsizetype>(rawBytes_));
    for (const QByteArray& chunk : chunks_)
        out += chunk;
    // The oldest line lost its beginning with the chunk before it.
    if (droppedBytes_ > 0) {
        const auto end = out.indexOf('\n');
        out.remove(0, end < 0 ? out.size() : end + 1);
    }
    return out;
}

std::optional<std::int64_t> fixUtcMillis(const formats::NmeaFix& fix, std::int64_t receivedAtMs) {
    using namespace std::chrono;
    if (!fix.utcMillis)
        return std::nullopt;
    constexpr std::int64_t kDay = 24 * 3600 * 1000;
    if (fix.date) {
        const year_month_day date{year(fix.date->year), month(unsigned(fix.date->month)),
                                  day(unsigned(fix.date->day))};
        // An impossible date falls through to the received-day path below.
        if (date.ok())
            return duration_cast<milliseconds>(sys_days(date).time_since_epoch()).count() +
                   *fix.utcMillis;
    }
    // Floored modulo finds midnight even for negative times. Example: received at 23:59:50, fix at
    // 00:00:05 gives at about 86385 s before receipt, more than half a day, so a day is added.
    const std::int64_t midnight = receivedAtMs - ((receivedAtMs % kDay) + kDay) % kDay;
    std::int64_t at = midnight + *fix.utcMillis;
    if (at - receivedAtMs > kDay / 2)
        at -= kDay;
    else if (receivedAtMs - at > kDay / 2)
        at += kDay;
    return at;
}

} // namespace corlune::feed
