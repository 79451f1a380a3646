/*
 * Finds where whole features end in the text of a GeoJSON "features" array, so that text can be
 * cut into runs that each hold complete features. FeatureArrayScanner is a state machine driven by
 * next(): it resumes at at_ and keeps bracket nesting, string and escape state between calls. It
 * reports Begin at an element's first byte, Finish just after its last byte, Close at the ']', and
 * More when the text runs out. FeatureCutter::cut turns those events into a count of bytes to take
 * from the front, then rebases the scanner onto what remains.
 */
#include "GeoJson.h"
#include "GeoJsonRead.h"

#include "NumberText.h"

#include <array>
#include <cctype>
#include <optional>

namespace corlune::formats {

using geojson::isSpace;

// --- The scanner of the features array ------------------------------------------------------

FeatureArrayScanner::Event FeatureArrayScanner::broken(std::string reason) {
    // Broken is sticky: every later next() returns Broken without reading, and reason_ keeps the
    // text built here.
    state_ = State::Broken;
    reason_ = "not valid GeoJSON (" + std::move(reason) + ")";
    return Event::Broken;
}

namespace {

// What ends a run of ordinary bytes inside an element, outside and inside strings. A control
// byte outside a string is no JSON, and simdjson, reading lazily, passes over it or not
// depending on what else its buffer holds: it is refused here, always.
constexpr auto kStructural = [] {
    // True for the bytes that stop the fast scan outside a string: quotes and brackets, which
    // change nesting, and control bytes other than tab, newline and carriage return, which
    // inElementText refuses.
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("\"{}[]"))
        t[c] = true;
    for (unsigned char c = 0; c < 0x20; ++c)
        t[c] = c != '\t' && c != '\n' && c != '\r';
    return t;
}();
// Inside a string only the closing quote and a backslash matter; control bytes there are not
// looked at.
constexpr auto kInString = [] {
    std::array<bool, 256> t{};
    t[static_cast<unsigned char>('"')] = true;
    t[static_cast<unsigned char>('\\')] = true;
    return t;
}();

} // namespace

// Each state reads on from at_ and gives its event, or nothing when it handed over to another
// state that reads on at once.
FeatureArrayScanner::Event FeatureArrayScanner::next(std::string_view text) {
    // Loops again only when a state returns nullopt, which afterElement does after a comma, so the
    // next element is sought in the same call.
    for (;;) {
        std::optional<Event> event;
        switch (state_) {
        case State::First:
        case State::AfterComma:
            event = beforeElement(text);
            break;
        case State::Element:
            event = inElementText(text);
            break;
        case State::Scalar:
            event = inScalarText(text);
            break;
        case State::AfterElement:
            event = afterElement(text);
            break;
        case State::Closed:
            at_ = text.size();
            return Event::More;
        case State::Broken:
            return Event::Broken;
        }
        if (event)
            return *event;
    }
}

std::optional<FeatureArrayScanner::Event>
FeatureArrayScanner::beforeElement(std::string_view text) {
    std::size_t p = at_;
    while (p < text.size() && isSpace(text[p]))
        ++p;
    // at_ stays on the element's first byte, which the cutter reads at Begin as the start of the
    // next run.
    at_ = p;
    if (p == text.size())
        return Event::More;
    const char c = text[p];
    if (c == ']') {
        // A ']' right after a comma, as in [{},], is refused; a ']' in state First is an empty
        // array.
        if (state_ == State::AfterComma)
            return broken("a comma before the end of \"features\"");
        state_ = State::Closed;
        return Event::Close;
    }
    if (c == '{' || c == '[' || c == '"') {
        state_ = State::Element;
        // The opening byte is not consumed here, so inElementText pushes the '{' or '[' itself or
        // enters the string.
        nesting_.clear();
        inString_ = false;
        escaped_ = false;
    } else if (c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
        // Numbers and bare words such as true or null; their spelling is not checked.
        state_ = State::Scalar;
    } else {
        return broken("a feature was expected at " + quoted(text.substr(p), 20));
    }
    return Event::Begin;
}

std::optional<FeatureArrayScanner::Event>
FeatureArrayScanner::inElementText(std::string_view text) {
    const char* s = text.data();
    const std::size_t n = text.size();
    std::size_t p = at_;
    while (p < n) {
        if (inString_) {
            // The byte after a backslash is skipped whatever it is, so an escaped quote does not
            // end the string; escaped_ carries over when a call ends between the two bytes.
            if (escaped_) {
                escaped_ = false;
                ++p;
                continue;
            }
            while (p < n && !kInString[static_cast<unsigned char>(s[p])])
                ++p;
            if (p == n)
                break;
            if (s[p] == '\\') {
                escaped_ = true;
                ++p;
                continue;
            }
            inString_ = false;
            ++p;
            // An element that is just a string ends with its closing quote.
            if (nesting_.empty()) {
                state_ = State::AfterElement;
                at_ = p;
                return Event::Finish;
            }
            continue;
        }
        while (p < n && !kStructural[static_cast<unsigned char>(s[p])])
            ++p;
        if (p == n)
            break;
        const char c = s[p++];
        if (static_cast<unsigned char>(c) < 0x20) {
            at_ = p - 1;
            return broken("a control byte " + quoted(std::string_view(&c, 1)) +
                          " outside a string");
        }
        if (c == '"') {
            inString_ = true;
        } else if (c == '{' || c == '[') {
            nesting_.push_back(c);
        } else {
            const char open = c == '}' ? '{' : '[';
            // Each closer must match the last opener, so {] or a stray ] is refused.
            if (nesting_.empty() || nesting_.back() != open) {
                at_ = p - 1;
                return broken(std::string("a '") + c + "' that closes nothing open");
            }
            nesting_.pop_back();
            // Back to depth zero. Example: in {"a":[1]} the ']' pops only the '[', and the final
            // '}' empties nesting_ and gives Finish.
            if (nesting_.empty()) {
                state_ = State::AfterElement;
                at_ = p;
                return Event::Finish;
            }
        }
    }
    at_ = n;
    return Event::More;
}

std::optional<FeatureArrayScanner::Event> FeatureArrayScanner::inScalarText(std::string_view text) {
    std::size_t p = at_;
    // A scalar ends at the first byte that cannot belong to a number or word, such as a comma,
    // space or ']', which is left for afterElement; reaching the end gives More because the scalar
    // may go on.
    while (p < text.size() && (std::isalnum(static_cast<unsigned char>(text[p])) ||
                               text[p] == '-' || text[p] == '+' || text[p] == '.'))
        ++p;
    at_ = p;
    if (p == text.size())
        return Event::More;
    state_ = State::AfterElement;
    return Event::Finish;
}

std::optional<FeatureArrayScanner::Event> FeatureArrayScanner::afterElement(std::string_view text) {
    std::size_t p = at_;
    while (p < text.size() && isSpace(text[p]))
        ++p;
    at_ = p;
    if (p == text.size())
        return Event::More;
    if (text[p] == ',') {
        state_ = State::AfterComma;
        // Returning nothing past the comma makes next() look for the next element at once.
        at_ = p + 1;
        return std::nullopt;
    }
    if (text[p] == ']') {
        state_ = State::Closed;
        return Event::Close;
    }
    return broken("',' or ']' was expected after a feature at " + quoted(text.substr(p), 20));
}

// --- Cutting runs ----------------------------------------------------------------------------

std::size_t FeatureCutter::cut(std::string_view text, bool atEnd) {
    // At the end of the input, or once broken, all the remaining text is one run.
    if (atEnd || broken_)
        return text.size();
    if (closed_)
        return 0; // the tail is one run, taken at the end
    // end is the start of the latest element begun, so the bytes before it hold only whole
    // features and their commas; it stays 0 when nothing began.
    std::size_t end = 0;
    for (bool scanning = true; scanning;) {
        switch (scanner_.next(text)) {
        case FeatureArrayScanner::Event::Begin:
            end = scanner_.at();
            break;
        case FeatureArrayScanner::Event::Finish:
            finished_ = scanner_.at();
            break;
        case FeatureArrayScanner::Event::Close:
            // The tail begins where the last feature ends, with the spacing before the ']'.
            closed_ = true;
            end = finished_;
            scanning = false;
            break;
        case FeatureArrayScanner::Event::Broken:
            // The run that holds the fault is converted and names it; the rest is never read.
            broken_ = true;
            return text.size();
        case FeatureArrayScanner::Event::More:
            scanning = false;
            break;
        }
    }
    // Example: Begin at 10, Finish at 40, a comma, Begin at 42, then More: 42 bytes are cut and
    // finished_ becomes 0. Had the text ended at 45 before the second Begin, 10 bytes would be cut
    // and finished_ become 30.
    scanner_.rebase(end);
    finished_ = finished_ >= end ? finished_ - end : 0;
    return end;
}

} // namespace corlune::formats
