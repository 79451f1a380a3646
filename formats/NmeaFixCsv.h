#pragma once

#include "NmeaFix.h"
#include "PointTransform.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corlune::formats {

// The fix column's word for a kind: none, fix, 2d, 3d, dgps, rtk-fixed, rtk-float (the saved
// track's CSV uses the same words).
const char* fixKindName(FixKind kind);

// An NMEA log as a CSV of its fixes, one row per receiver epoch that has a position:
// utc,lng,lat,fix,satellites,hdop. The UTC time carries the date once an RMC has given one;
// fix is 2d, 3d, dgps, rtk-fixed, rtk-float, or fix when the log does not give the dimension.
// Epochs without a fix give no row. Epochs span sentences, so the log is read in order on one
// thread; positions are converted in batches.
class NmeaFixCsvWriter {
public:
    NmeaFixCsvWriter(const PointTransform& transform, const NumberStyle& style,
                     std::function<void(std::string_view)> write);
    ~NmeaFixCsvWriter();
    NmeaFixCsvWriter(const NmeaFixCsvWriter&) = delete;
    NmeaFixCsvWriter& operator=(const NmeaFixCsvWriter&) = delete;

    // One line of the log, without its line end, read as convertNmeaLines reads it. A bad one
    // is returned as a reason.
    std::optional<std::string> addLine(std::string_view line, std::uint64_t number);
    // Writes the rows held for batching now, as a stream that has gone quiet wants.
    void writeHeld();
    // The last epoch, and every row still held. Returns the fixes refused since takeRefused().
    std::vector<BadRecord> finish();
    std::uint64_t rows() const { return rows_; }
    // Fixes the transform refused so far (their line is that of the epoch's last position).
    std::vector<BadRecord> takeRefused();

private:
    struct State;
    std::unique_ptr<State> state_;
    std::uint64_t rows_ = 0;
};

} // namespace corlune::formats
