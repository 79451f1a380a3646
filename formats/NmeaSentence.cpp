/*
 * Frames, validates and decodes NMEA 0183 sentences. frameNmeaSentence checks the "$...*hh" shape,
 * the character set and the XOR checksum, and splits the address into talker and type as views
 * into the input line. sentenceOf copies the comma-separated fields into owned strings.
 * decodeNmeaSentence dispatches on the type to per-type decoders. These read fields with small
 * parsers and stop at the first bad field, returning an NmeaError through std::expected.
 * Coordinates convert between ddmm.mmmm text with a hemisphere and signed degrees, and checksums
 * are built with the same XOR used in framing.
 */
#include "NmeaSentence.h"

#include "NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace corlune::formats {

namespace {

// Returning std::unexpected lets each caller return it directly, whatever value type its
// std::expected holds.
std::unexpected<NmeaError> fail(NmeaError::Kind kind, std::string reason) {
    return std::unexpected(NmeaError{kind, std::move(reason)});
}

// Both upper- and lower-case hex digits are accepted, and any other character gives -1.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Writes two upper-case hex digits, for example 0x4A gives "4A".
std::string hexByte(std::uint8_t value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[value >> 4], digits[value & 0xF]};
}

// A text shown in a reason: printable ASCII kept, anything else as \xHH, long texts cut.
std::string quotedAscii(std::string_view text) {
    std::string out = "'";
    std::size_t shown = 0;
    for (const char c : text) {
        // A text of exactly 40 characters is shown whole. At the 41st character, "..." is appended
        // and the rest is dropped.
        if (++shown > 40) {
            out += "...";
            break;
        }
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
            out += c;
        } else {
            out += "\\x" + hexByte(u);
        }
    }
    return out + "'";
}

// An empty field means an absent value, not an error. A value plainDecimal accepts is returned
// directly. Otherwise from_chars must consume the whole text and give a finite value, so "12.5x"
// and "inf" fail.
std::expected<std::optional<double>, NmeaError> optionalNumber(std::string_view text,
                                                               std::string_view what) {
    if (text.empty())
        return std::nullopt;
    double value = 0;
    const auto* end = text.data() + text.size();
    // from_chars takes no leading "+", which some receivers write for geoid separations.
    const char* begin = text.data() + (text.front() == '+' ? 1 : 0);
    if (const auto plain = plainDecimal(std::string_view(begin, end - begin)))
        return *plain;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end || !std::isfinite(value))
        return fail(NmeaError::Kind::Field,
                    std::string(what) + " " + quotedAscii(text) + " is not a number");
    return value;
}

// Unlike optionalNumber, a leading '+' is not skipped here, while a leading '-' is accepted by
// from_chars, so "-3" parses and "+3" fails.
std::expected<std::optional<int>, NmeaError> optionalInteger(std::string_view text,
                                                             std::string_view what) {
    if (text.empty())
        return std::nullopt;
    int value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end)
        return fail(NmeaError::Kind::Field,
                    std::string(what) + " " + quotedAscii(text) + " is not a whole number");
    return value;
}

// An empty text counts as all digits.
bool allDigits(std::string_view text) {
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// "hhmmss" with optional decimals of a second.
std::expected<std::optional<int>, NmeaError> utcTime(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    const auto bad = [&] {
        return fail(NmeaError::Kind::Field, "time " + quotedAscii(text) + " is not hhmmss.ss");
    };
    if (text.size() < 6 || !allDigits(text.substr(0, 6)))
        return bad();
    // Example: "123519.5" is 12 h, 35 min and 19 s. That is (12*60+35)*60+19 = 45319 s, so the
    // result is 45319000 + 500 = 45319500 ms.
    const int hours = (text[0] - '0') * 10 + (text[1] - '0');
    const int minutes = (text[2] - '0') * 10 + (text[3] - '0');
    const int seconds = (text[4] - '0') * 10 + (text[5] - '0');
    // 60 is a leap second.
    if (hours > 23 || minutes > 59 || seconds > 60)
        return bad();
    int millis = 0;
    if (text.size() > 6) {
        // allDigits of an empty text is true, so a trailing '.' with no decimals, as in "123519.",
        // is accepted.
        if (text[6] != '.' || !allDigits(text.substr(7)))
            return bad();
        const auto fraction = text.substr(7);
        // Only the first three decimals count, and the rest are truncated. For example, ".5" gives
        // 500 ms and ".1234" gives 123 ms.
        int scale = 100;
        for (std::size_t i = 0; i < fraction.size() && i < 3; ++i, scale /= 10)
            millis += (fraction[i] - '0') * scale;
    }
    return ((hours * 60 + minutes) * 60 + seconds) * 1000 + millis;
}

std::expected<std::optional<NmeaDate>, NmeaError> date(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    if (text.size() != 6 || !allDigits(text))
        return fail(NmeaError::Kind::Field, "date " + quotedAscii(text) + " is not ddmmyy");
    NmeaDate d;
    d.day = (text[0] - '0') * 10 + (text[1] - '0');
    d.month = (text[2] - '0') * 10 + (text[3] - '0');
    const int yy = (text[4] - '0') * 10 + (text[5] - '0');
    // Two-digit years below 80 fall in 2000–2079, and 80 to 99 fall in 1980–1999.
    d.year = yy < 80 ? 2000 + yy : 1900 + yy;
    // The day is only checked to lie in 1..31, not against the length of its month.
    if (d.day < 1 || d.day > 31 || d.month < 1 || d.month > 12)
        return fail(NmeaError::Kind::Field, "date " + quotedAscii(text) + " is not ddmmyy");
    return d;
}

// Latitude, its hemisphere, longitude, its hemisphere, starting at `first`.
std::expected<std::optional<NmeaPosition>, NmeaError>
position(const std::vector<std::string>& fields, std::size_t first) {
    // Callers check the field count first, so fields[first] to fields[first + 3] exist. Both
    // coordinates empty means no position, and exactly one empty is an error.
    const auto& lat = fields[first];
    const auto& lon = fields[first + 2];
    if (lat.empty() && lon.empty())
        return std::nullopt;
    if (lat.empty() || lon.empty())
        return fail(NmeaError::Kind::Field,
                    "latitude and longitude must both be given or both empty");
    const auto latitude = parseNmeaCoordinate(lat, fields[first + 1], NmeaAxis::Latitude);
    if (!latitude)
        return std::unexpected(latitude.error());
    const auto longitude = parseNmeaCoordinate(lon, fields[first + 3], NmeaAxis::Longitude);
    if (!longitude)
        return std::unexpected(longitude.error());
    return NmeaPosition{*latitude, *longitude};
}

std::expected<void, NmeaError> needFields(const NmeaSentence& s, std::size_t count) {
    if (s.fields.size() < count)
        return fail(NmeaError::Kind::Field, s.type + " has " + std::to_string(s.fields.size()) +
                                                " fields, needs at least " + std::to_string(count));
    return {};
}

// Returns 0 for an empty or longer text, so comparisons with 'A', 'N' and the like then fail.
char singleChar(std::string_view text) {
    return text.size() == 1 ? text[0] : 0;
}

// The decoders below unwrap one field at a time; this keeps each read to one line.
#define CORLUNE_NMEA_TRY(target, expr)                                                             \
    do {                                                                                           \
        auto result_ = (expr);                                                                     \
        if (!result_)                                                                              \
            return std::unexpected(std::move(result_).error());                                    \
        target = *std::move(result_);                                                              \
    } while (false)

// RMC layout: f0 time, f1 status, f2–f5 position, f6 speed, f7 course, f8 date, and an optional
// mode in f11. f9 and f10 are not read.
std::expected<NmeaMessage, NmeaError> decodeRmc(const NmeaSentence& s) {
    if (auto ok = needFields(s, 11); !ok)
        return std::unexpected(ok.error());
    const auto& f = s.fields;
    NmeaRmc rmc;
    CORLUNE_NMEA_TRY(rmc.utcMillis, utcTime(f[0]));
    CORLUNE_NMEA_TRY(rmc.position, position(f, 2));
    CORLUNE_NMEA_TRY(rmc.speedKnots, optionalNumber(f[6], "speed"));
    CORLUNE_NMEA_TRY(rmc.courseDegrees, optionalNumber(f[7], "course"));
    CORLUNE_NMEA_TRY(rmc.date, date(f[8]));
    if (f.size() > 11)
        rmc.mode = singleChar(f[11]);
    // A mode of 'N' overrides an 'A' status, and any status other than exactly "A" is invalid.
    rmc.valid = f[1] == "A" && rmc.mode != 'N';
    return rmc;
}

// GGA layout: f0 time, f1–f4 position, f5 quality, f6 satellites, f7 HDOP, f8 altitude, and
// optional f10 separation and f12 differential age. f9 and f11 are not read.
std::expected<NmeaMessage, NmeaError> decodeGga(const NmeaSentence& s) {
    if (auto ok = needFields(s, 9); !ok)
        return std::unexpected(ok.error());
    const auto& f = s.fields;
    NmeaGga gga;
    CORLUNE_NMEA_TRY(gga.utcMillis, utcTime(f[0]));
    CORLUNE_NMEA_TRY(gga.position, position(f, 1));
    std::optional<int> quality;
    CORLUNE_NMEA_TRY(quality, optionalInteger(f[5], "fix quality"));
    // An empty quality becomes 0, which hasValidFix treats as no fix.
    gga.quality = quality.value_or(0);
    CORLUNE_NMEA_TRY(gga.satellitesUsed, optionalInteger(f[6], "satellites used"));
    CORLUNE_NMEA_TRY(gga.hdop, optionalNumber(f[7], "HDOP"));
    CORLUNE_NMEA_TRY(gga.altitudeMetres, optionalNumber(f[8], "altitude"));
    if (f.size() > 10)
        CORLUNE_NMEA_TRY(gga.geoidSeparationMetres, optionalNumber(f[10], "geoid separation"));
    if (f.size() > 12)
        CORLUNE_NMEA_TRY(gga.differentialAgeSeconds, optionalNumber(f[12], "differential age"));
    return gga;
}

// GLL puts the position first, then the time in f4, the status in f5 and an optional mode in f6.
std::expected<NmeaMessage, NmeaError> decodeGll(const NmeaSentence& s) {
    if (auto ok = needFields(s, 6); !ok)
        return std::unexpected(ok.error());
    const auto& f = s.fields;
    NmeaGll gll;
    CORLUNE_NMEA_TRY(gll.position, position(f, 0));
    CORLUNE_NMEA_TRY(gll.utcMillis, utcTime(f[4]));
    if (f.size() > 6)
        gll.mode = singleChar(f[6]);
    gll.valid = f[5] == "A" && gll.mode != 'N';
    return gll;
}

// GNS requires 12 fields but reads only up to f10. f5 is stored as it stands, one mode character
// per system.
std::expected<NmeaMessage, NmeaError> decodeGns(const NmeaSentence& s) {
    if (auto ok = needFields(s, 12); !ok)
        return std::unexpected(ok.error());
    const auto& f = s.fields;
    NmeaGns gns;
    CORLUNE_NMEA_TRY(gns.utcMillis, utcTime(f[0]));
    CORLUNE_NMEA_TRY(gns.position, position(f, 1));
    gns.modes = f[5];
    CORLUNE_NMEA_TRY(gns.satellitesUsed, optionalInteger(f[6], "satellites used"));
    CORLUNE_NMEA_TRY(gns.hdop, optionalNumber(f[7], "HDOP"));
    CORLUNE_NMEA_TRY(gns.altitudeMetres, optionalNumber(f[8], "altitude"));
    CORLUNE_NMEA_TRY(gns.geoidSeparationMetres, optionalNumber(f[9], "geoid separation"));
    CORLUNE_NMEA_TRY(gns.differentialAgeSeconds, optionalNumber(f[10], "differential age"));
    return gns;
}

std::expected<NmeaMessage, NmeaError> decodeGsa(const NmeaSentence& s) {
    // Mode, fix type, twelve satellite slots, PDOP, HDOP, VDOP, and since NMEA 4.10 the system.
    if (auto ok = needFields(s, 17); !ok)
        return std::unexpected(ok.error());
    const auto& f = s.fields;
    NmeaGsa gsa;
    gsa.selection = singleChar(f[0]);
    std::optional<int> fixType;
    CORLUNE_NMEA_TRY(fixType, optionalInteger(f[1], "fix type"));
    // An empty fix type becomes 1.
    gsa.fixType = fixType.value_or(1);
    // Slots f2 to f13 are read, and empty slots are skipped, so satellites holds only the IDs
    // given.
    for (std::size_t i = 2; i < 14; ++i) {
        std::optional<int> id;
        CORLUNE_NMEA_TRY(id, optionalInteger(f[i], "satellite"));
        if (id)
            gsa.satellites.push_back(*id);
    }
    CORLUNE_NMEA_TRY(gsa.pdop, optionalNumber(f[14], "PDOP"));
    CORLUNE_NMEA_TRY(gsa.hdop, optionalNumber(f[15], "HDOP"));
    CORLUNE_NMEA_TRY(gsa.vdop, optionalNumber(f[16], "VDOP"));
    // SiRF-TriG writes one more dilution (a decimal) where NMEA 4.10 put the system ID: only a
    // whole number is an ID. One this reader does not know leaves the satellites to their numbers.
    if (f.size() > 17 && !f[17].empty() && allDigits(f[17])) {
        // IDs 1..6 are cast directly to GnssSystem, so its enumerator values must match them. Any
        // other number gives Unknown. If from_chars fails, as on overflow, the system keeps its
        // default.
        const std::string& text = f[17];
        int id = 0;
        const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
        if (ec == std::errc())
            gsa.system = id >= 1 && id <= 6 ? static_cast<GnssSystem>(id) : GnssSystem::Unknown;
    }
    return gsa;
}

std::expected<NmeaMessage, NmeaError> decodeGsv(const NmeaSentence& s) {
    if (auto ok = needFields(s, 3); !ok)
        return std::unexpected(ok.error());
    const auto& f = s.fields;
    // Groups of four after the three counts, then an optional NMEA 4.10 signal ID.
    const std::size_t rest = f.size() - 3;
    // rest % 4 == 0 means only satellite groups, 1 means a trailing signal ID, and 2 or 3 is an
    // error. For example, 12 fields give rest 9, and 9 % 4 == 1.
    if (rest % 4 > 1)
        return fail(NmeaError::Kind::Field,
                    "GSV has " + std::to_string(f.size()) + " fields, not 3 + 4 per satellite");
    NmeaGsv gsv;
    std::optional<int> count, number, inView;
    CORLUNE_NMEA_TRY(count, optionalInteger(f[0], "message count"));
    CORLUNE_NMEA_TRY(number, optionalInteger(f[1], "message number"));
    CORLUNE_NMEA_TRY(inView, optionalInteger(f[2], "satellites in view"));
    // Both counts must be present with 1 <= number <= count. Satellites in view may be empty and
    // then counts as 0.
    if (!count || !number || *count < 1 || *number < 1 || *number > *count)
        return fail(NmeaError::Kind::Field, "GSV message " + quotedAscii(f[1]) + " of " +
                                                quotedAscii(f[0]) +
                                                " is not a message of its cycle");
    gsv.messageCount = *count;
    gsv.messageNumber = *number;
    gsv.satellitesInView = inView.value_or(0);
    // The i + 4 <= size bound keeps the trailing signal field out of the groups. With 12 fields,
    // groups start at 3 and 7, and field 11 is the signal.
    for (std::size_t i = 3; i + 4 <= f.size(); i += 4) {
        NmeaSatelliteInView sat;
        std::optional<int> id;
        CORLUNE_NMEA_TRY(id, optionalInteger(f[i], "satellite"));
        CORLUNE_NMEA_TRY(sat.elevationDegrees, optionalInteger(f[i + 1], "elevation"));
        CORLUNE_NMEA_TRY(sat.azimuthDegrees, optionalInteger(f[i + 2], "azimuth"));
        CORLUNE_NMEA_TRY(sat.snrDbHz, optionalInteger(f[i + 3], "SNR"));
        // Some receivers pad the last message with empty groups.
        if (!id)
            continue;
        sat.id = *id;
        gsv.satellites.push_back(sat);
    }
    if (rest % 4 == 1) {
        // The signal ID is written in hex ("1" to "F").
        const auto& sig = f.back();
        // An empty signal field leaves signalId at its default.
        if (!sig.empty()) {
            if (sig.size() != 1 || hexValue(sig[0]) < 0)
                return fail(NmeaError::Kind::Field,
                            "signal ID " + quotedAscii(sig) + " is not 0-F");
            gsv.signalId = hexValue(sig[0]);
        }
    }
    return gsv;
}

// decodeNmeaSentence does not dispatch GST, so this decoder checks the type itself. The ellipse
// fields f2–f4 are not read.
std::expected<NmeaGst, NmeaError> decodeGst(const NmeaSentence& sentence) {
    if (sentence.type != "GST")
        return std::unexpected(
            NmeaError{NmeaError::Kind::Unsupported,
                      "sentence type '" + sentence.talker + sentence.type + "' is not GST"});
    // Time, RMS, the error ellipse's major and minor axes and orientation, then the deviations
    // of latitude, longitude and altitude.
    if (auto ok = needFields(sentence, 8); !ok)
        return std::unexpected(ok.error());
    const auto& f = sentence.fields;
    NmeaGst gst;
    CORLUNE_NMEA_TRY(gst.utcMillis, utcTime(f[0]));
    CORLUNE_NMEA_TRY(gst.rmsMetres, optionalNumber(f[1], "RMS"));
    CORLUNE_NMEA_TRY(gst.sigmaLatitudeMetres, optionalNumber(f[5], "latitude deviation"));
    CORLUNE_NMEA_TRY(gst.sigmaLongitudeMetres, optionalNumber(f[6], "longitude deviation"));
    CORLUNE_NMEA_TRY(gst.sigmaAltitudeMetres, optionalNumber(f[7], "altitude deviation"));
    return gst;
}

#undef CORLUNE_NMEA_TRY

} // namespace

// XOR of every byte, for example "AB" gives 0x41 ^ 0x42 = 0x03.
std::uint8_t nmeaChecksum(std::string_view body) {
    std::uint8_t sum = 0;
    for (const char c : body)
        sum ^= static_cast<std::uint8_t>(c);
    return sum;
}

std::string nmeaWithChecksum(std::string_view body) {
    std::string out;
    // The 4 extra bytes are '$', '*' and the two hex digits.
    out.reserve(body.size() + 4);
    out += '$';
    out += body;
    out += '*';
    out += hexByte(nmeaChecksum(body));
    return out;
}

// Each field is preceded by a comma, so no fields give no comma, and one empty field gives a
// single trailing comma, matching sentenceOf's hasFields.
std::string formatNmeaSentence(const NmeaSentence& sentence) {
    std::string body = sentence.talker + sentence.type;
    for (const auto& field : sentence.fields) {
        body += ',';
        body += field;
    }
    return nmeaWithChecksum(body);
}

std::expected<NmeaFrame, NmeaError> frameNmeaSentence(std::string_view line) {
    const std::string_view original = line;
    // Any run of trailing CR and LF is stripped, but stripping more than two characters is an
    // error. So "\r\n" passes and "\r\n\r\n" fails.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (original.size() - line.size() > 2)
        return fail(NmeaError::Kind::Framing, "more than one line ending");
    if (line.empty() || line.front() != '$')
        return fail(NmeaError::Kind::Framing, "does not start with '$': " + quotedAscii(line));
    // The last '*' starts the checksum, which must be exactly two characters long. An earlier '*'
    // then fails the character check on the body.
    const auto star = line.rfind('*');
    if (star == std::string_view::npos)
        return fail(NmeaError::Kind::Framing, "no checksum ('*hh'): " + quotedAscii(line));
    if (line.size() - star != 3)
        return fail(NmeaError::Kind::Framing,
                    "checksum must be two hex digits after '*': " + quotedAscii(line.substr(star)));
    const int high = hexValue(line[star + 1]);
    const int low = hexValue(line[star + 2]);
    if (high < 0 || low < 0)
        return fail(NmeaError::Kind::Framing,
                    "checksum is not hex: " + quotedAscii(line.substr(star)));
    const auto body = line.substr(1, star - 1);
    std::uint8_t computed = 0;
    for (const char c : body) {
        const auto u = static_cast<unsigned char>(c);
        // Control characters, non-ASCII bytes, '$' and '*' are rejected inside the body. This
        // check runs before the sum is compared, so such a line is reported as a framing error
        // even if its sum is also wrong.
        if (u < 0x20 || u >= 0x7F || c == '$' || c == '*')
            return fail(NmeaError::Kind::Framing,
                        "character outside a sentence's alphabet in " + quotedAscii(body));
        computed ^= u;
    }
    const auto given = static_cast<std::uint8_t>(high * 16 + low);
    if (given != computed)
        return fail(NmeaError::Kind::Checksum,
                    "checksum " + hexByte(given) + " does not match " + hexByte(computed));

    // The address is the text before the first comma, or the whole body if there is no comma.
    const auto comma = body.find(',');
    const auto address = body.substr(0, comma);
    if (address.empty())
        return fail(NmeaError::Kind::Framing, "no address after '$'");
    for (const char c : address)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return fail(NmeaError::Kind::Framing, "address " + quotedAscii(address) +
                                                      " is not upper-case letters and digits");

    NmeaFrame frame;
    frame.body = body;
    // A leading 'P' gives talker "P" with the rest as the type. Five characters give a two-letter
    // talker and a three-letter type. Any other length keeps the whole address as the talker, with
    // an empty type.
    if (address.front() == 'P') {
        frame.talker = address.substr(0, 1);
        frame.type = address.substr(1);
    } else if (address.size() == 5) {
        frame.talker = address.substr(0, 2);
        frame.type = address.substr(2);
    } else {
        // Receivers send sentences of their own under addresses of any length ("SNRSTAT",
        // "GYOACC"). Framed and summed right, they are sentences to pass on; with no type, no
        // decoder takes one for a standard sentence.
        frame.talker = address;
    }
    // hasFields tells "$GPXYZ*hh" (no fields) from "$GPXYZ,*hh" (one empty field).
    if (comma != std::string_view::npos) {
        frame.hasFields = true;
        frame.fields = body.substr(comma + 1);
    }
    return frame;
}

// The frame's views point into the line given to frameNmeaSentence. Copying them into strings lets
// the sentence outlive that line.
NmeaSentence sentenceOf(const NmeaFrame& frame) {
    NmeaSentence sentence;
    sentence.talker = std::string(frame.talker);
    sentence.type = std::string(frame.type);
    if (frame.hasFields) {
        sentence.fields.reserve(
            static_cast<std::size_t>(std::count(frame.fields.begin(), frame.fields.end(), ',')) +
            1);
        std::string_view rest = frame.fields;
        // Every comma splits and empty fields are kept, so "a,,b" gives "a", "", "b".
        while (true) {
            const auto next = rest.find(',');
            sentence.fields.emplace_back(rest.substr(0, next));
            if (next == std::string_view::npos)
                break;
            rest.remove_prefix(next + 1);
        }
    }
    return sentence;
}

std::expected<NmeaSentence, NmeaError> parseNmeaSentence(std::string_view line) {
    auto frame = frameNmeaSentence(line);
    if (!frame)
        return std::unexpected(std::move(frame).error());
    return sentenceOf(*frame);
}

// '#' and '!' are kept only in the first column, so "  #x" is Other. A line of only spaces and
// tabs is kept, and white space before '$' is stripped from the sentence handed on.
NmeaLogLine classifyNmeaLogLine(std::string_view line) {
    using Kind = NmeaLogLine::Kind;
    if (line.starts_with('$'))
        return {Kind::Sentence, line};
    if (line.starts_with('#') || line.starts_with('!'))
        return {Kind::Kept, {}};
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return {Kind::Kept, {}};
    if (line[start] == '$')
        return {Kind::Sentence, line.substr(start)};
    return {Kind::Other, {}};
}

std::expected<double, NmeaError> parseNmeaCoordinate(std::string_view value,
                                                     std::string_view hemisphere, NmeaAxis axis) {
    const bool latitude = axis == NmeaAxis::Latitude;
    const char* name = latitude ? "latitude" : "longitude";
    // Signs are refused because the hemisphere carries the sign, and an empty value also fails,
    // since its optional number is absent.
    const bool digitsAndPoint = !value.empty() && value.front() != '-' && value.front() != '+';
    const auto number = optionalNumber(value, name);
    if (!number || !*number || !digitsAndPoint)
        return fail(NmeaError::Kind::Field, std::string(name) + " " + quotedAscii(value) +
                                                " is not " +
                                                (latitude ? "ddmm.mmmm" : "dddmm.mmmm"));
    // Example: "4807.038" gives 48 degrees and 7.038 minutes, which is 48 + 7.038/60 = 48.1173.
    const double raw = **number;
    const double degrees = std::floor(raw / 100);
    const double minutes = raw - degrees * 100;
    if (minutes >= 60)
        return fail(NmeaError::Kind::Field,
                    std::string(name) + " " + quotedAscii(value) + " has 60 minutes or more");
    const double result = degrees + minutes / 60;
    // The range is checked on the magnitude before the hemisphere is read. The hemisphere must
    // then be exactly one of the two letters for the axis.
    if (result > (latitude ? 90 : 180))
        return fail(NmeaError::Kind::Field, std::string(name) + " " + quotedAscii(value) +
                                                " is beyond " + (latitude ? "90" : "180") +
                                                " degrees");
    const char positive = latitude ? 'N' : 'E';
    const char negative = latitude ? 'S' : 'W';
    const char h = singleChar(hemisphere);
    if (h != positive && h != negative)
        return fail(NmeaError::Kind::Field, std::string(name) + " hemisphere " +
                                                quotedAscii(hemisphere) + " is not " + positive +
                                                " or " + negative);
    return h == negative ? -result : result;
}

NmeaCoordinateText formatNmeaCoordinate(double degrees, NmeaAxis axis, int minuteDecimals) {
    const bool latitude = axis == NmeaAxis::Latitude;
    // Counts outside 0..9 are clamped, which keeps kScales in range.
    minuteDecimals = std::clamp(minuteDecimals, 0, 9);
    const double magnitude = std::fabs(degrees);
    // Round once, in units of the last minute decimal, so a carry into 60 minutes moves to
    // the next degree instead of printing "60.0000".
    static constexpr double kScales[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    const double scale = kScales[minuteDecimals];
    // Example: 48.1173 with 3 decimals gives units round(48.1173*60*1000) = 2887038 and perDegree
    // 60000. That is whole 48, minuteUnits 7038, minuteInteger 7 and fraction 38, written as
    // "4807.038".
    const auto units = static_cast<long long>(std::llround(magnitude * 60 * scale));
    const auto perDegree = static_cast<long long>(60 * scale);
    const long long whole = units / perDegree;
    const long long minuteUnits = units % perDegree;
    const long long minuteInteger = minuteUnits / static_cast<long long>(scale);
    const long long minuteFraction = minuteUnits % static_cast<long long>(scale);
    // Digits written from the right: minute decimals, two minute digits, then the degrees padded
    // to two (latitude) or three (longitude) digits.
    char buffer[48];
    char* p = buffer + sizeof buffer;
    // Writes at least width digits, padding with zeros, and more if the value needs them.
    auto put = [&p](long long value, int width) {
        do {
            *--p = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (--width > 0 || value > 0);
    };
    if (minuteDecimals > 0) {
        put(minuteFraction, minuteDecimals);
        *--p = '.';
    }
    put(minuteInteger, 2);
    put(whole, latitude ? 2 : 3);
    // A value that rounds to zero units is written with N or E, never S or W.
    const bool negative = degrees < 0 && units != 0;
    return {std::string(p, buffer + sizeof buffer),
            latitude ? (negative ? "S" : "N") : (negative ? "W" : "E")};
}

// Any talker not listed, including mixed-system talkers, gives Unknown.
GnssSystem systemOfTalker(std::string_view talker) {
    if (talker == "GP")
        return GnssSystem::Gps;
    if (talker == "GL")
        return GnssSystem::Glonass;
    if (talker == "GA")
        return GnssSystem::Galileo;
    if (talker == "GB" || talker == "BD")
        return GnssSystem::Beidou;
    if (talker == "GQ" || talker == "QZ")
        return GnssSystem::Qzss;
    if (talker == "GI")
        return GnssSystem::Navic;
    return GnssSystem::Unknown;
}

// Maps satellite ID ranges to systems, and IDs outside them give Unknown.
GnssSystem systemOfSatellite(int id) {
    if (id >= 1 && id <= 32)
        return GnssSystem::Gps;
    if (id >= 65 && id <= 96)
        return GnssSystem::Glonass;
    if (id >= 193 && id <= 200)
        return GnssSystem::Qzss;
    if ((id >= 201 && id <= 263) || (id >= 401 && id <= 463))
        return GnssSystem::Beidou;
    if (id >= 301 && id <= 336)
        return GnssSystem::Galileo;
    return GnssSystem::Unknown;
}

std::expected<NmeaGst, NmeaError> decodeNmeaGst(const NmeaSentence& sentence) {
    return decodeGst(sentence);
}

std::expected<NmeaTyped, NmeaError> decodeNmeaSentence(const NmeaSentence& sentence) {
    // Starts as the Unsupported error, so unlisted types and every proprietary ("P") sentence
    // return it unchanged.
    std::expected<NmeaMessage, NmeaError> message = std::unexpected(
        NmeaError{NmeaError::Kind::Unsupported,
                  "sentence type '" + sentence.talker + sentence.type + "' is not read"});
    if (sentence.talker != "P") {
        if (sentence.type == "RMC")
            message = decodeRmc(sentence);
        else if (sentence.type == "GGA")
            message = decodeGga(sentence);
        else if (sentence.type == "GLL")
            message = decodeGll(sentence);
        else if (sentence.type == "GNS")
            message = decodeGns(sentence);
        else if (sentence.type == "GSA")
            message = decodeGsa(sentence);
        else if (sentence.type == "GSV")
            message = decodeGsv(sentence);
    }
    if (!message)
        return std::unexpected(std::move(message).error());
    return NmeaTyped{sentence.talker, *std::move(message)};
}

// Framing and checksum errors come back from the first step, and decoding errors from the second.
std::expected<NmeaTyped, NmeaError> parseNmeaLine(std::string_view line) {
    auto sentence = parseNmeaSentence(line);
    if (!sentence)
        return std::unexpected(std::move(sentence).error());
    return decodeNmeaSentence(*sentence);
}

// The index matches the first field each decoder passes to position(). Types without a position
// give nullopt, and NmeaLog leaves those lines as they are.
std::optional<std::size_t> nmeaLatitudeFieldIndex(std::string_view type) {
    if (type == "RMC")
        return 2;
    if (type == "GGA" || type == "GNS")
        return 1;
    if (type == "GLL")
        return 0;
    return std::nullopt;
}

} // namespace corlune::formats
