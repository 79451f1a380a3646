#pragma once

#include "Csv.h"
#include "PointTransform.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace corlune::formats {

// NMEA 0183 logs, one sentence a line, spaces and tabs before its "$" allowed and kept. The
// positions of RMC, GGA, GLL and GNS from any talker are converted where the receiver reports a
// fix, written with as many minute decimals as they came with, and the checksum recomputed; every
// other line is kept as it is: other sentences whatever their address (proprietary ones, and
// receivers' own such as "$SNRSTAT"), sentences without a valid fix (RMC or GLL status V, GGA
// quality 0, GNS modes all N), empty positions, "!" sentences, "#" comments and blank lines. A
// "$" line that does not frame or whose checksum fails is a bad record, and so is any other text.
//
// Lines are independent, so runs of them may be converted on several threads.
void convertNmeaLines(std::string_view text, std::uint64_t firstLine,
                      const PointTransform& transform, ConvertedText& result);

} // namespace corlune::formats
