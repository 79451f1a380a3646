#include "NumberText.h"
#include "Properties.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

namespace corlune::fuzz {
namespace {

// The grammar of a coordinate, written out on its own rather than following parseCoordinate's
// steps, so that a fault in those steps cannot hide in the reference too:
//   blank* sign? (digit+ ("." digit*)? | "." digit+) (("e" | "E") sign? digit+)? blank*
// with blank a space or a tab and sign "+" or "-". What it accepts is then read by from_chars
// on a copy without the blanks and without a leading "+" (which from_chars refuses), and must be
// finite.
class Grammar {
public:
    explicit Grammar(std::string_view text)
        : text_(text) {}

    std::optional<std::string> number() {
        blanks();
        const std::size_t signAt = at_;
        const bool plus = accept('+');
        if (!plus)
            accept('-');
        const std::size_t mantissaAt = at_;
        const std::size_t whole = digits();
        const std::size_t fraction = accept('.') ? digits() : 0;
        if (whole == 0 && fraction == 0)
            return std::nullopt;
        if (accept('e') || accept('E')) {
            if (!accept('+'))
                accept('-');
            if (digits() == 0)
                return std::nullopt;
        }
        const std::size_t end = at_;
        blanks();
        if (at_ != text_.size())
            return std::nullopt;
        return std::string(
            text_.substr(plus ? mantissaAt : signAt, end - (plus ? mantissaAt : signAt)));
    }

private:
    bool accept(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    std::size_t digits() {
        const std::size_t from = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
            ++at_;
        return at_ - from;
    }
    void blanks() {
        while (accept(' ') || accept('\t')) {
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

std::optional<double> referenceCoordinate(std::string_view text) {
    const std::optional<std::string> number = Grammar(text).number();
    if (!number)
        return std::nullopt;
    double value = 0;
    const char* const end = number->data() + number->size();
    const auto [stop, ec] = std::from_chars(number->data(), end, value);
    if (ec != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string shown(double v) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, v);
    return std::string(text, end.ptr);
}

} // namespace

std::optional<std::string> numberTextViolation(std::string_view input) {
    const std::string text(input);
    const auto ours = formats::parseCoordinate(input);
    const auto reference = referenceCoordinate(input);
    if (ours.has_value() != reference.has_value())
        return "'" + text + "' is " + (ours ? "read" : "refused") + " but the grammar " +
               (reference ? "reads it" : "refuses it");
    if (ours && !sameBits(*ours, *reference))
        return "'" + text + "' reads as " + shown(*ours) + ", the grammar as " + shown(*reference);
    if (const auto plain = formats::plainDecimal(input)) {
        double value = 0;
        const auto [end, ec] = std::from_chars(input.data(), input.data() + input.size(), value);
        if (ec != std::errc() || end != input.data() + input.size() || !sameBits(value, *plain))
            return "'" + text + "' is a plain decimal " + shown(*plain) +
                   " that from_chars does not read alike";
    }

    // The first eight bytes as a double, the ninth as a precision: written as to_chars writes.
    if (input.size() < 9)
        return std::nullopt;
    double value = 0;
    std::memcpy(&value, input.data(), sizeof value);
    const int precision = static_cast<unsigned char>(input[8]) % 18;
    std::string written;
    formats::appendFixed(written, value, precision);
    char exact[400];
    const auto end =
        std::to_chars(exact, exact + sizeof exact, value, std::chars_format::fixed, precision);
    const std::string_view expected =
        end.ec == std::errc() ? std::string_view(exact, end.ptr - exact) : "nan";
    if (written != expected)
        return shown(value) + " with " + std::to_string(precision) + " decimals is written '" +
               written + "', to_chars writes '" + std::string(expected) + "'";
    return std::nullopt;
}

} // namespace corlune::fuzz
