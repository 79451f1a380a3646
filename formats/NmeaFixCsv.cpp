/*
 * Turns an NMEA log into CSV rows, one per epoch that has a position. addLine frames and decodes
 * each line and feeds it to an NmeaFixAssembler; each completed epoch is held with the line of its
 * last position sentence. flush converts held fixes in one batch, records the fixes the transform
 * refuses in refused, and writes the rest. finish adds the epoch in progress and flushes what
 * remains.
 */
#include "NmeaFixCsv.h"

#include "NmeaFix.h"
#include "NumberText.h"

#include <cstdio>
#include <optional>

namespace corlune::formats {

const char* fixKindName(FixKind kind) {
    switch (kind) {
    case FixKind::None:
        return "none";
    case FixKind::Fix:
        return "fix";
    case FixKind::Fix2D:
        return "2d";
    case FixKind::Fix3D:
        return "3d";
    case FixKind::Dgps:
        return "dgps";
    case FixKind::RtkFixed:
        return "rtk-fixed";
    case FixKind::RtkFloat:
        return "rtk-float";
    }
    // Reached only for a value outside the listed kinds.
    return "none";
}

namespace {

std::string utcText(const NmeaFix& fix) {
    char buffer[64] = "";
    if (fix.utcMillis) {
        const int ms = *fix.utcMillis;
        // Example: 45296789 ms gives 12:34:56.789, led by the date and ended by Z once an RMC gave
        // a date; no time gives an empty field.
        const int h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, f = ms % 1000;
        if (fix.date)
            std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                          fix.date->year, fix.date->month, fix.date->day, h, m, s, f);
        else
            std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", h, m, s, f);
    }
    return buffer;
}

} // namespace

struct NmeaFixCsvWriter::State {
    PointTransform transform; // a copy: callers may pass a temporary
    NumberStyle style;
    std::function<void(std::string_view)> write;
    NmeaFixAssembler assembler;
    struct Held {
        NmeaFix fix;
        std::uint64_t line;
    };
    std::vector<Held> held;
    std::vector<BadRecord> refused;
    std::uint64_t lastPositionLine = 0;
    bool headerWritten = false;

    void hold(const NmeaFix& fix, std::uint64_t line) {
        // Fixes without a position give no row and so are never refused.
        if (fix.position)
            held.push_back({fix, line});
    }
    std::uint64_t flush() {
        // The header goes out on the first flush even with nothing held, so finish on an empty log
        // still writes it.
        if (!headerWritten) {
            write("utc,lng,lat,fix,satellites,hdop\n");
            headerWritten = true;
        }
        std::vector<Point> points;
        points.reserve(held.size());
        for (const Held& h : held)
            points.push_back({h.fix.position->longitude, h.fix.position->latitude});
        std::vector<Refusal> no;
        if (!points.empty())
            transform(points, no);
        // Refusal indexes line up with held, so a refused fix is reported by its epoch's line and
        // left out of the text.
        std::vector<bool> bad(points.size(), false);
        for (const Refusal& r : no) {
            bad[r.index] = true;
            refused.push_back({held[r.index].line, r.reason});
        }
        std::string text;
        std::uint64_t rows = 0;
        for (std::size_t i = 0; i < held.size(); ++i) {
            if (bad[i])
                continue;
            const NmeaFix& fix = held[i].fix;
            text += utcText(fix);
            text += ',';
            appendFixed(text, points[i].x, style.precision);
            text += ',';
            appendFixed(text, points[i].y, style.precision);
            text += ',';
            text += fixKindName(fix.kind);
            text += ',';
            // A missing satellite count or HDOP leaves its field empty; HDOP has two decimals.
            if (fix.satellitesUsed)
                text += std::to_string(*fix.satellitesUsed);
            text += ',';
            if (fix.hdop) {
                char h[32];
                std::snprintf(h, sizeof h, "%.2f", *fix.hdop);
                text += h;
            }
            text += '\n';
            ++rows;
        }
        // The whole batch goes to write in one call.
        write(text);
        held.clear();
        return rows;
    }
};

NmeaFixCsvWriter::NmeaFixCsvWriter(const PointTransform& transform, const NumberStyle& style,
                                   std::function<void(std::string_view)> write)
    : state_(new State{transform, style, std::move(write), {}, {}, {}, 0, false}) {}

NmeaFixCsvWriter::~NmeaFixCsvWriter() = default;

std::optional<std::string> NmeaFixCsvWriter::addLine(std::string_view line, std::uint64_t number) {
    const NmeaLogLine kind = classifyNmeaLogLine(line);
    // Kept lines and unsupported sentence types are skipped without a reason.
    if (kind.kind == NmeaLogLine::Kind::Kept)
        return std::nullopt;
    if (kind.kind == NmeaLogLine::Kind::Other)
        return "not an NMEA sentence: " + quoted(line);
    auto framed = parseNmeaSentence(kind.sentence);
    if (!framed)
        return framed.error().reason + ": " + quoted(line);
    auto typed = decodeNmeaSentence(*framed);
    if (!typed) {
        if (typed.error().kind == NmeaError::Kind::Unsupported)
            return std::nullopt;
        return typed.error().reason + ": " + quoted(line);
    }
    const auto update = state_->assembler.add(*typed);
    // The completed epoch takes lastPositionLine before it moves on, because the sentence just
    // added already belongs to the new epoch.
    if (update.completedEpoch)
        state_->hold(*update.completedEpoch, state_->lastPositionLine);
    if (update.positionSentence)
        state_->lastPositionLine = number;
    // Held fixes are converted and written 4096 at a time.
    if (state_->held.size() >= 4096)
        rows_ += state_->flush();
    return std::nullopt;
}

void NmeaFixCsvWriter::writeHeld() {
    if (!state_->held.empty())
        rows_ += state_->flush();
}

std::vector<BadRecord> NmeaFixCsvWriter::finish() {
    // The epoch in progress ends with the log and is held like the others.
    if (auto last = state_->assembler.finish())
        state_->hold(*last, state_->lastPositionLine);
    rows_ += state_->flush();
    return std::move(state_->refused);
}

std::vector<BadRecord> NmeaFixCsvWriter::takeRefused() {
    auto out = std::move(state_->refused);
    state_->refused.clear();
    return out;
}

} // namespace corlune::formats
