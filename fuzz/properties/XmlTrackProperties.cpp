#include "Properties.h"
#include "XmlTrack.h"

#include <algorithm>

namespace corlune::fuzz {
namespace {

using formats::XmlKind;

struct Pass {
    std::string text;
    formats::XmlOutcome outcome;
};

std::string described(const Pass& p) {
    // expat words and places a fault by what it has been given so far ("syntax error" whole,
    // "invalid token" a byte at a time, another line in bytes it takes for UTF-16), and what it
    // delivered before it depends on that too: only that the XML is at fault is compared.
    constexpr std::string_view xmlFault = "not well-formed XML";
    if (!p.outcome.bad.empty() && p.outcome.bad.back().reason.starts_with(xmlFault))
        return std::string(xmlFault);
    std::string text = "records " + std::to_string(p.outcome.records) +
                       (p.outcome.fatal ? ", fatal" : "") + ", text '" + p.text + "'";
    for (const auto& bad : p.outcome.bad)
        text += "; line " + std::to_string(bad.line) + ": " + bad.reason;
    return text;
}

void identity(std::span<formats::Point>, std::vector<formats::Refusal>&) {}

// Both passes as the converter runs them (the first finds the extent for a GPX bounds), fed
// `step` bytes at a time.
Pass convert(XmlKind kind, std::string_view text, int precision, bool skipBad, std::size_t step) {
    auto pass = [&](std::optional<formats::Extent> bounds, std::string* out) {
        formats::XmlTrackConverter c(kind, identity, {precision}, skipBad, bounds,
                                     [out](std::string_view piece) {
                                         if (out)
                                             out->append(piece);
                                     });
        for (std::size_t at = 0;; at += step) {
            const bool last = at + step >= text.size();
            if (!c.feed(text.substr(std::min(at, text.size()), step), last) || last)
                break;
        }
        return c.outcome();
    };
    Pass result;
    result.outcome = pass(std::nullopt, nullptr);
    if (!result.outcome.fatal)
        result.outcome = pass(result.outcome.extent, &result.text);
    return result;
}

} // namespace

std::optional<std::string> xmlTrackViolation(std::string_view input) {
    if (input.size() < 2)
        return std::nullopt;
    const auto flags = static_cast<unsigned char>(input[0]);
    const XmlKind kind = (flags & 1) ? XmlKind::Kml : XmlKind::Gpx;
    const bool skipBad = flags & 2;
    const std::size_t step = 1 + (flags >> 2);
    const int precision = static_cast<unsigned char>(input[1]) % 10;
    const std::string_view text = input.substr(2);

    // However the input is cut into blocks, the same bytes and the same bad records.
    const Pass whole = convert(kind, text, precision, skipBad, text.size() + 1);
    const Pass blocks = convert(kind, text, precision, skipBad, step);
    if (described(whole) != described(blocks))
        return "fed whole: " + described(whole) + "\nfed in blocks of " + std::to_string(step) +
               ": " + described(blocks);
    // Lines end as XML ends them: at a line feed, a carriage return, or both.
    std::uint64_t lines = 1;
    for (std::size_t i = 0; i < text.size(); ++i)
        lines +=
            text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
    for (const auto& bad : whole.outcome.bad)
        if (bad.line < 1 || bad.line > lines)
            return "a bad record on line " + std::to_string(bad.line) + " of " +
                   std::to_string(lines) + ": " + bad.reason;

    // What comes out is a document whose numbers are as the writer writes them: read again with
    // nothing changed, it comes out byte for byte, with nothing bad.
    if (whole.outcome.fatal)
        return std::nullopt;
    const Pass again = convert(kind, whole.text, precision, false, step);
    if (!again.outcome.bad.empty() || again.text != whole.text)
        return "converted once: " + described(whole) +
               "\nits output converted: " + described(again);
    return std::nullopt;
}

} // namespace corlune::fuzz
