/*
 * Converts the positions in a block of NMEA log lines in two passes. The first pass walks the text
 * line by line and frames and decodes each "$" sentence. It files bad records by line index. For a
 * position sentence with a fix, it notes the byte offsets of its four position fields and collects
 * its point. The second pass gives all collected points to the transform in one call and then
 * rebuilds the output: untouched lines are copied as they stand, bad lines become bad records, and
 * each rewritten body gets the new coordinates spliced in and a fresh checksum. Rewritten lines,
 * points and refusals share one order, so the p-th rewritten line uses points[p] and refusal index
 * p.
 */
#include "NmeaLog.h"

#include "NmeaSentence.h"
#include "NumberText.h"

#include <algorithm>
#include <optional>
#include <variant>

namespace corlune::formats {

namespace {

// Counts the digits after the first '.', capped at 9, the most formatNmeaCoordinate accepts. For
// example, "4807.038" gives 3 and "4807" gives 0.
int minuteDecimals(std::string_view value) {
    const auto dot = value.find('.');
    return dot == std::string_view::npos ? 0
                                         : std::min(9, static_cast<int>(value.size() - dot - 1));
}

// Whether the sentence reports a fix, so its position is the receiver's and may be converted.
bool hasValidFix(const NmeaMessage& message) {
    if (const auto* rmc = std::get_if<NmeaRmc>(&message))
        return rmc->valid && rmc->position;
    // decodeGga maps an empty quality field to 0, so an absent quality also counts as no fix.
    if (const auto* gga = std::get_if<NmeaGga>(&message))
        return gga->quality != 0 && gga->position;
    if (const auto* gll = std::get_if<NmeaGll>(&message))
        return gll->valid && gll->position;
    // GNS modes carry one character per system, and any character other than 'N' counts as a fix.
    // For example, "NN" is no fix and "AN" is a fix.
    if (const auto* gns = std::get_if<NmeaGns>(&message))
        return gns->position && gns->modes.find_first_not_of('N') != std::string::npos;
    return false;
}

// Any variant alternative with a `position` member yields that member, chosen at compile time by
// the requires-expression. All other alternatives give nullopt.
std::optional<NmeaPosition> positionOf(const NmeaMessage& message) {
    return std::visit(
        [](const auto& m) -> std::optional<NmeaPosition> {
            if constexpr (requires { m.position; })
                return m.position;
            else
                return std::nullopt;
        },
        message);
}

} // namespace

void convertNmeaLines(std::string_view text, std::uint64_t firstLine,
                      const PointTransform& transform, ConvertedText& result) {
    // Per-line state carried from the first pass to the second. begin..bodyEnd is the line without
    // its ending, and bodyEnd..end is the ending itself. The offset and decimal fields matter only
    // when rewrite is set.
    struct Line {
        std::size_t begin, bodyEnd, end;
        std::uint64_t number;
        bool rewrite = false;
        // Of a line to rewrite, offsets in `text`: the body (after "$"), the latitude field and
        // the end of the longitude's hemisphere field.
        std::size_t body = 0, latBegin = 0, positionEnd = 0, bodyStop = 0;
        int latDecimals = 4, lonDecimals = 4;
    };
    std::vector<Line> lines;
    std::vector<Point> points;
    // Each line adds at most one entry, in scan order, so the indices ascend. The second pass
    // relies on this to match entries with the single cursor b.
    std::vector<std::pair<std::size_t, BadRecord>> bad; // line index
    std::uint64_t number = firstLine;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto [bodyEnd, end] = logLineAt(text, pos);
        const std::string_view body = text.substr(pos, bodyEnd - pos);
        Line line{pos, bodyEnd, end, number};
        const std::size_t index = lines.size();
        const NmeaLogLine kind = classifyNmeaLogLine(body);
        if (kind.kind == NmeaLogLine::Kind::Sentence) {
            ++result.records;
            auto framed = frameNmeaSentence(kind.sentence);
            if (!framed) {
                bad.emplace_back(index,
                                 BadRecord{number, framed.error().reason + ": " + quoted(body)});
            } else if (const auto latIndex = nmeaLatitudeFieldIndex(framed->type);
                       latIndex && framed->talker != "P") {
                // Only position sentences are taken apart; the rest pass through as they came.
                const NmeaSentence sentence = sentenceOf(*framed);
                // A position sentence that frames but fails to decode is a bad record. One that
                // decodes without a fix is kept unchanged, because rewrite stays false.
                auto typed = decodeNmeaSentence(sentence);
                if (!typed) {
                    bad.emplace_back(index,
                                     BadRecord{number, typed.error().reason + ": " + quoted(body)});
                } else if (hasValidFix(typed->message)) {
                    const auto p = positionOf(typed->message);
                    const auto& fields = sentence.fields;
                    line.rewrite = true;
                    // The decimal counts come from the original text so that the output keeps the
                    // input's precision. For example, a latitude of "4807.038" is rewritten with 3
                    // minute decimals.
                    line.latDecimals = minuteDecimals(fields[*latIndex]);
                    line.lonDecimals = minuteDecimals(fields[*latIndex + 2]);
                    // Field k starts after the k-th comma of the fields' text.
                    std::size_t at = static_cast<std::size_t>(framed->fields.data() - text.data());
                    // Offsets are rebuilt by adding each field's length plus its comma, because
                    // sentence.fields are owned copies that no longer point into text. Example for
                    // RMC with latIndex 2 and fields "123519","A": at moves 7 + 2 = 9 bytes past
                    // the start of the fields.
                    for (std::size_t k = 0; k < *latIndex; ++k)
                        at += fields[k].size() + 1;
                    line.latBegin = at;
                    // This covers the four position fields (latitude, N/S, longitude, E/W) and the
                    // comma after each.
                    for (std::size_t k = *latIndex; k < *latIndex + 4; ++k)
                        at += fields[k].size() + 1;
                    // Stepping back one lands on the comma after the longitude hemisphere, or on
                    // the end of the fields if that hemisphere is the last field. Either way, the
                    // tail copied later starts there.
                    line.positionEnd = at - 1;
                    line.body = static_cast<std::size_t>(framed->body.data() - text.data());
                    line.bodyStop = line.body + framed->body.size();
                    // Points hold x as longitude and y as latitude, and the second pass reads them
                    // back the same way. p is set, because hasValidFix required a position.
                    points.push_back(Point{p->longitude, p->latitude});
                }
            }
        } else if (kind.kind == NmeaLogLine::Kind::Other) {
            ++result.records;
            bad.emplace_back(index, BadRecord{number, "not an NMEA sentence: " + quoted(body)});
        }
        lines.push_back(line);
        ++number;
        pos = end;
    }
    // A final line with no '\n' is left out of this count.
    result.lines += number - firstLine - (text.empty() || text.back() == '\n' ? 0 : 1);

    std::vector<Refusal> refused;
    // The transform is called once for all points, and only when there are any. The second pass
    // reads the transformed values back from points, and looks up refusals by point index.
    if (!points.empty())
        transform(points, refused);
    RefusalCursor refusals(refused);
    // The extra eighth of the text's size is headroom for rewritten fields that grow.
    result.text.reserve(result.text.size() + text.size() + text.size() / 8);
    std::string body;
    std::size_t b = 0, p = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        // A bad line gives its record and adds nothing to the output text.
        if (b < bad.size() && bad[b].first == i) {
            result.bad.push_back(std::move(bad[b].second));
            ++b;
            continue;
        }
        if (!line.rewrite) {
            result.text.append(text.substr(line.begin, line.end - line.begin));
            continue;
        }
        const std::size_t index = p++;
        // A refused point drops its line from the output and reports it as bad, giving the
        // transform's reason and the line without its ending.
        if (const std::string* reason = refusals.reasonFor(index)) {
            result.bad.push_back(BadRecord{
                line.number,
                *reason + ": " + quoted(text.substr(line.begin, line.bodyEnd - line.begin))});
            continue;
        }
        // The body with its four position fields replaced, and the checksum of the new body;
        // white space before the "$" stays the line's.
        const auto lat =
            formatNmeaCoordinate(points[index].y, NmeaAxis::Latitude, line.latDecimals);
        const auto lon =
            formatNmeaCoordinate(points[index].x, NmeaAxis::Longitude, line.lonDecimals);
        // The new body is the original up to the latitude field, then the four new fields, then
        // the original from positionEnd (its comma onward) up to the '*'.
        body.assign(text.substr(line.body, line.latBegin - line.body));
        body += lat.value;
        body += ',';
        body += lat.hemisphere;
        body += ',';
        body += lon.value;
        body += ',';
        body += lon.hemisphere;
        body.append(text.substr(line.positionEnd, line.bodyStop - line.positionEnd));
        static constexpr char kHex[] = "0123456789ABCDEF";
        // The checksum covers only the body between '$' and '*', matching what frameNmeaSentence
        // verifies.
        const std::uint8_t sum = nmeaChecksum(body);
        // White space and the '$' before the body are copied from the original line.
        result.text.append(text.substr(line.begin, line.body - line.begin));
        result.text += body;
        result.text += '*';
        result.text += kHex[sum >> 4];
        result.text += kHex[sum & 0xF];
        result.text.append(text.substr(line.bodyEnd, line.end - line.bodyEnd)); // its line end
    }
}

} // namespace corlune::formats
