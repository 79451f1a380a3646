#pragma once

// One NMEA 0183 sentence: framing, checksum, address and fields, and the typed position and
// satellite sentences a GNSS receiver sends (RMC, GGA, GLL, GNS, GSA, GSV) from any talker.
// Pure C++; every failure is a value with a reason text.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corlune::formats {

struct NmeaError {
    enum class Kind {
        Framing,     ///< no "$", no "*hh", a character outside printable ASCII, an empty address
        Checksum,    ///< "*hh" present but not the XOR of the characters between "$" and "*"
        Unsupported, ///< well formed, but a sentence type this reader does not decode
        Field,       ///< a field of a decoded type that cannot be read (too few fields, bad number)
    };
    Kind kind = Kind::Framing;
    std::string reason;
};

/// A framed sentence, checksum verified. A standard address is a two-letter talker ("GP", "GN",
/// "BD", ...) and a three-letter type ("RMC"); a proprietary one ("$PUBX") has the talker "P" and
/// the rest as its type. Any other address (receivers' own: "$SNRSTAT", "$GYOACC") is the talker
/// whole with an empty type, which no decoder reads. `fields` are the data fields after the
/// address, empty ones included.
struct NmeaSentence {
    std::string talker;
    std::string type;
    std::vector<std::string> fields;
};

/// XOR of every byte of `body`, the text between "$" and "*".
std::uint8_t nmeaChecksum(std::string_view body);

/// "$" + body + "*" + the checksum in two upper-case hex digits, without a line ending.
std::string nmeaWithChecksum(std::string_view body);

/// Writes `sentence` back: address, fields joined by ",", recomputed checksum, no line ending.
std::string formatNmeaSentence(const NmeaSentence& sentence);

/// Frames one line. Accepted: "$", an address of upper-case letters and digits of any length,
/// ","-separated fields of printable ASCII, "*" and two hex digits (either case), then optionally
/// "\r\n", "\n" or "\r". Rejected: anything before "$", a missing or short checksum, any byte after
/// it other than the line ending, control or non-ASCII bytes, a checksum that does not match.
std::expected<NmeaSentence, NmeaError> parseNmeaSentence(std::string_view line);

/// The same checks as parseNmeaSentence, answered as views into `line`, so that a reader that
/// passes most sentences through copies nothing until it needs the fields.
struct NmeaFrame {
    std::string_view talker;
    std::string_view type;
    std::string_view body;   ///< between "$" and "*"
    std::string_view fields; ///< after the address and its ","
    bool hasFields = false;  ///< the address is followed by ","
};
std::expected<NmeaFrame, NmeaError> frameNmeaSentence(std::string_view line);
/// The sentence a frame holds, its fields copied out.
NmeaSentence sentenceOf(const NmeaFrame& frame);

/// One line of a log, its line ending cut off: a sentence ("$" after any spaces and tabs, which
/// stay part of the line), a line a log keeps as it is (empty or only white space, a "#" note, a
/// "!" sentence), or text that has no place in an NMEA log.
struct NmeaLogLine {
    enum class Kind { Sentence, Kept, Other };
    Kind kind = Kind::Other;
    std::string_view sentence; ///< of a Sentence: from its "$" to the end of the line
};
NmeaLogLine classifyNmeaLogLine(std::string_view line);

/// The line of a log's text that starts at `begin`: its body ends before the LF (and a CR before
/// it), the next line starts after the LF; a last line without an LF ends with the text.
struct LogLineSpan {
    std::size_t bodyEnd;
    std::size_t end;
};
inline LogLineSpan logLineAt(std::string_view text, std::size_t begin) {
    const auto nl = text.find('\n', begin);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    std::size_t bodyEnd = nl == std::string_view::npos ? text.size() : nl;
    if (bodyEnd > begin && text[bodyEnd - 1] == '\r')
        --bodyEnd;
    return {bodyEnd, end};
}

// ---- Coordinates ----

enum class NmeaAxis { Latitude, Longitude };

/// Reads "ddmm.mmmm" (latitude) or "dddmm.mmmm" (longitude) and its hemisphere ("N"/"S",
/// "E"/"W") to signed decimal degrees. Leading zeros of the degrees may be missing. Rejected:
/// a non-number, minutes of 60 or more, degrees beyond 90 / 180, a hemisphere of the wrong axis.
std::expected<double, NmeaError> parseNmeaCoordinate(std::string_view value,
                                                     std::string_view hemisphere, NmeaAxis axis);

struct NmeaCoordinateText {
    std::string value;      ///< "2232.123456" or "11348.567890"
    std::string hemisphere; ///< "N", "S", "E" or "W"
};

/// Writes signed decimal degrees as NMEA does: two (latitude) or three (longitude) degree
/// digits, minutes with two integer digits and `minuteDecimals` decimals (0 to 9), rounded to
/// nearest; a carry into 60 minutes moves to the next degree.
NmeaCoordinateText formatNmeaCoordinate(double degrees, NmeaAxis axis, int minuteDecimals = 4);

// ---- Typed sentences ----

struct NmeaPosition {
    double latitude = 0;  ///< degrees, north positive
    double longitude = 0; ///< degrees, east positive
};

struct NmeaDate {
    int year = 0; ///< four digits; two-digit years read as 1980-2079
    int month = 0;
    int day = 0;
};

/// GNSS systems, numbered as the NMEA 4.10 system ID of GSA and GSV.
enum class GnssSystem {
    Unknown = 0,
    Gps = 1,
    Glonass = 2,
    Galileo = 3,
    Beidou = 4,
    Qzss = 5,
    Navic = 6
};

/// The system a talker speaks for: GP, GL, GA, GB/BD, GQ/QZ, GI. "GN" (combined) is Unknown.
GnssSystem systemOfTalker(std::string_view talker);
/// The system of a satellite number as receivers number them in combined sentences
/// (1-32 GPS, 65-96 GLONASS, 193-200 QZSS, 201-263 and 401-463 BeiDou, 301-336 Galileo).
GnssSystem systemOfSatellite(int id);

/// RMC: recommended minimum. `valid` is status "A" and a mode other than "N".
struct NmeaRmc {
    std::optional<int> utcMillis; ///< milliseconds since midnight UTC
    bool valid = false;
    std::optional<NmeaPosition> position;
    std::optional<double> speedKnots;
    std::optional<double> courseDegrees;
    std::optional<NmeaDate> date;
    char mode = 0; ///< NMEA 2.3 mode indicator (A, D, E, F, M, N, P, R, S), 0 when absent
};

/// GGA: fix data. Quality: 0 none, 1 GPS, 2 DGPS, 3 PPS, 4 RTK fixed, 5 RTK float, 6 estimated,
/// 7 manual, 8 simulator.
struct NmeaGga {
    std::optional<int> utcMillis;
    std::optional<NmeaPosition> position;
    int quality = 0;
    std::optional<int> satellitesUsed;
    std::optional<double> hdop;
    std::optional<double> altitudeMetres;
    std::optional<double> geoidSeparationMetres;
    std::optional<double> differentialAgeSeconds;
};

/// GLL: position and time. `valid` is status "A" and a mode other than "N".
struct NmeaGll {
    std::optional<NmeaPosition> position;
    std::optional<int> utcMillis;
    bool valid = false;
    char mode = 0;
};

/// GNS: fix data with one mode character per system (GPS, GLONASS, Galileo, BeiDou, ...).
struct NmeaGns {
    std::optional<int> utcMillis;
    std::optional<NmeaPosition> position;
    std::string modes;
    std::optional<int> satellitesUsed;
    std::optional<double> hdop;
    std::optional<double> altitudeMetres;
    std::optional<double> geoidSeparationMetres;
    std::optional<double> differentialAgeSeconds;
};

/// GSA: the satellites used and the dilutions. `fixType` 1 none, 2 2D, 3 3D. `system` is the
/// NMEA 4.10 system ID field when present and a whole number; any other text there (SiRF-TriG's
/// extra dilution, "1.2") is no system ID and is ignored.
struct NmeaGsa {
    char selection = 0; ///< "A" automatic, "M" manual
    int fixType = 1;
    std::vector<int> satellites;
    std::optional<double> pdop;
    std::optional<double> hdop;
    std::optional<double> vdop;
    std::optional<GnssSystem> system;
};

struct NmeaSatelliteInView {
    int id = 0;
    std::optional<int> elevationDegrees;
    std::optional<int> azimuthDegrees;
    std::optional<int> snrDbHz; ///< absent when the satellite is not tracked
};

/// GSV: one message of a cycle listing the satellites in view.
struct NmeaGsv {
    int messageCount = 0;
    int messageNumber = 0;
    int satellitesInView = 0;
    std::vector<NmeaSatelliteInView> satellites;
    std::optional<int> signalId; ///< NMEA 4.10
};

using NmeaMessage = std::variant<NmeaRmc, NmeaGga, NmeaGll, NmeaGns, NmeaGsa, NmeaGsv>;

struct NmeaTyped {
    std::string talker;
    NmeaMessage message;
};

/// GST: the receiver's estimate of its position's error, as standard deviations in metres.
struct NmeaGst {
    std::optional<int> utcMillis;
    std::optional<double> rmsMetres; ///< of the ranges' residuals
    std::optional<double> sigmaLatitudeMetres;
    std::optional<double> sigmaLongitudeMetres;
    std::optional<double> sigmaAltitudeMetres;
};

/// Decodes a framed GST sentence (the live feed's error estimate; the converter has no use for it).
std::expected<NmeaGst, NmeaError> decodeNmeaGst(const NmeaSentence& sentence);

/// Decodes a framed sentence of type RMC, GGA, GLL, GNS, GSA or GSV; other types give
/// Kind::Unsupported. Empty latitude and longitude together mean "no position", not an error.
std::expected<NmeaTyped, NmeaError> decodeNmeaSentence(const NmeaSentence& sentence);

/// parseNmeaSentence then decodeNmeaSentence.
std::expected<NmeaTyped, NmeaError> parseNmeaLine(std::string_view line);

/// Index in NmeaSentence::fields of the latitude field of a position-carrying type (RMC 2,
/// GGA 1, GLL 0, GNS 1); longitude follows two fields later, each with its hemisphere after it.
/// Empty for other types. For rewriting positions in place.
std::optional<std::size_t> nmeaLatitudeFieldIndex(std::string_view type);

} // namespace corlune::formats
