#include "GeoJson.h"
#include "Properties.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace corlune::fuzz {
namespace {

using formats::FeatureArrayScanner;
using Event = FeatureArrayScanner::Event;

// The events but More, with where each stands. (The reason of a Broken quotes what follows the
// fault, as far as the text given goes, so it is no part of the comparison.)
struct Scan {
    std::vector<std::pair<Event, std::size_t>> events;
};

// The scanner's events on `text`, given the first `step` bytes, then `step` more at a time, as a
// reader that resumes on a longer text would.
Scan scan(std::string_view text, std::size_t step) {
    Scan out;
    FeatureArrayScanner scanner;
    for (std::size_t end = std::min(step, text.size());; end = std::min(end + step, text.size())) {
        for (Event e; (e = scanner.next(text.substr(0, end))) != Event::More;) {
            out.events.emplace_back(e, scanner.at());
            if (e == Event::Broken || e == Event::Close)
                return out;
        }
        if (end == text.size())
            return out;
    }
}

std::string described(const Scan& s) {
    std::string text;
    for (const auto& [e, at] : s.events)
        text += " " + std::to_string(int(e)) + "@" + std::to_string(at);
    return text;
}

// A fault of the structure is found by the scanner or by simdjson, whichever reads that byte
// first, and quotes what follows it as far as its run goes: both depend on where runs are cut,
// so only that the JSON is at fault (and on which line) is compared.
std::string withoutExcerpt(const std::string& reason) {
    constexpr std::string_view structure = "not valid GeoJSON (";
    return reason.starts_with(structure) ? std::string(structure.substr(0, structure.size() - 2))
                                         : reason;
}

// Without --skip-bad the first bad record stops the conversion: what else was read by then
// depends on the runs, and only that record and that nothing is written count.
std::string described(const formats::GeoJsonResult& r, bool skipBad) {
    if (!skipBad && !r.bad.empty())
        return "stopped, text '" + r.text + "'; line " + std::to_string(r.bad[0].line) + ": " +
               withoutExcerpt(r.bad[0].reason);
    std::string text = "records " + std::to_string(r.records) + (r.fatal ? ", fatal" : "") +
                       ", text '" + r.text + "'";
    for (const auto& bad : r.bad)
        text += "; line " + std::to_string(bad.line) + ": " + withoutExcerpt(bad.reason);
    return text;
}

void identity(std::span<formats::Point>, std::vector<formats::Refusal>&) {}

formats::GeoJsonResult convert(std::string_view text, int precision, bool skipBad,
                               std::size_t runBytes) {
    std::string document(text);
    return formats::convertGeoJson(document, identity, {precision}, skipBad, runBytes);
}

} // namespace

std::optional<std::string> geoJsonScannerViolation(std::string_view input) {
    if (input.size() < 2)
        return std::nullopt;
    const std::size_t step = 1 + static_cast<unsigned char>(input[0]) % 16;
    const bool skipBad = static_cast<unsigned char>(input[0]) & 0x80;
    const int precision = static_cast<unsigned char>(input[1]) % 10;
    const std::string_view text = input.substr(2);

    // The text as the elements of a "features" array: resuming gives what one pass gives.
    const Scan whole = scan(text, text.size() + 1);
    const Scan pieces = scan(text, step);
    if (described(whole) != described(pieces))
        return "scanning whole gives" + described(whole) + "\nscanning in pieces of " +
               std::to_string(step) + " gives" + described(pieces);
    std::set<std::size_t> starts; // where a run may end: an element's start, the tail's start
    std::size_t brokenAt = text.size() + 1;
    std::size_t lastFinish = 0;
    std::size_t previous = 0;
    for (const auto& [e, at] : whole.events) {
        if (at < previous || at > text.size())
            return "the scanner went back or past the end:" + described(whole);
        previous = at;
        if (e == Event::Begin)
            starts.insert(at);
        if (e == Event::Finish)
            lastFinish = at;
        if (e == Event::Close)
            starts.insert(lastFinish);
        if (e == Event::Broken)
            brokenAt = at;
    }

    // The cutter, given a window that grows until a run ends, as a collection in memory is cut:
    // the runs follow each other and end where an element or the tail starts.
    formats::FeatureCutter cutter;
    for (std::size_t from = 0, window = step; from < text.size();) {
        const std::size_t available = std::min(text.size() - from, window);
        const bool atEnd = from + available == text.size();
        const std::size_t cut = cutter.cut(text.substr(from, available), atEnd);
        if (cut > available)
            return "a run of " + std::to_string(cut) + " bytes cut from " +
                   std::to_string(available);
        if (atEnd && cut != available)
            return "the last run ends " + std::to_string(available - cut) + " bytes early";
        if (cut == 0) {
            window += step;
            continue;
        }
        if (!atEnd && from + cut < brokenAt && !starts.contains(from + cut))
            return "a run ends at " + std::to_string(from + cut) +
                   ", where no element begins:" + described(whole);
        from += cut;
        window = available - cut + step;
    }

    // The text as a document: the runs' size changes nothing, and what comes out, read again,
    // comes out the same with nothing bad (its numbers are then as the writer writes them).
    const formats::GeoJsonResult inOne =
        convert(text, precision, skipBad, formats::kGeoJsonRunBytes);
    const formats::GeoJsonResult inRuns = convert(text, precision, skipBad, step);
    if (described(inOne, skipBad) != described(inRuns, skipBad))
        return "converted in one run: " + described(inOne, skipBad) + "\nin runs of " +
               std::to_string(step) + ": " + described(inRuns, skipBad);
    const auto lines = 1 + static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    for (const auto& bad : inOne.bad)
        if (bad.line < 1 || bad.line > lines)
            return "a bad record on line " + std::to_string(bad.line) + " of " +
                   std::to_string(lines) + ": " + bad.reason;
    if (inOne.fatal || (!skipBad && !inOne.bad.empty()) || inOne.text.empty())
        return std::nullopt;
    const formats::GeoJsonResult again = convert(inOne.text, precision, false, step);
    if (!again.bad.empty() || again.text != inOne.text)
        return "converted once: " + described(inOne, skipBad) +
               "\nits output converted: " + described(again, false);
    return std::nullopt;
}

} // namespace corlune::fuzz
