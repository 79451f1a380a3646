#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

// JT/T 808 framing and the message header, editions 2011, 2013 and 2019. Pure C++, no state
// outside the objects; any thread may use its own objects.
//
// On the wire a frame is 7e, the escaped header + body + check, 7e. Inside, 7e is sent as 7d 02
// and 7d as 7d 01. The check is the XOR of every header and body byte, computed before escaping,
// and is escaped like the rest.
//
// Legal, and read:
//  - Header 2011/2013: message ID, properties, 6-byte BCD phone, serial (12 bytes), with the
//    subpackage bit 13 set also packet count and packet number (16 bytes).
//  - Header 2019 (properties bit 14): a version byte after the properties and a 10-byte BCD
//    phone (17 bytes; 21 with subpackage fields).
//  - Bit 14 set but a 2011/2013 header: some terminals do this. The frame is read in the one
//    header form whose lengths fit; when only the 2013 form fits, it is read so and flagged.
//  - Phone bytes that are not BCD (a binary IMEI in the field): kept as bytes, echoed as they came.
//
// Tolerated, counted on the frame:
//  - 7d followed by anything but 01 or 02: kept as data (published terminals send it so, and
//    the check and length then hold); `badEscapes` counts them.
//  - Up to kMaxStrayBytes bytes between the check and the end flag, when the check at the place
//    the declared length gives holds (`strayBytes`). The declared length is trusted, never the
//    last byte.
//
// Refused, with a FrameError (the header is given with it when its bytes were readable):
//  - shorter than a header and a check; a 7e inside (the splitter never hands one over);
//  - declared body length that disagrees with the bytes present (beyond the stray tolerance);
//  - wrong check code;
//  - over the largest legal frame: kMaxFrameBytes unescaped (a 21-byte header, a 1023-byte body,
//    the check), kMaxEscapedBytes as sent.
// Encryption (properties bits 10-12) is read into the header; the body is not decrypted.
namespace corlune::tracker {

inline constexpr std::uint8_t kFlag = 0x7e;
inline constexpr std::uint8_t kEscape = 0x7d;
inline constexpr std::size_t kMaxBodyBytes = 1023;
inline constexpr std::size_t kMaxFrameBytes = 21 + kMaxBodyBytes + 1;
inline constexpr std::size_t kMaxEscapedBytes = 2 * kMaxFrameBytes;
inline constexpr std::size_t kMaxStrayBytes = 2;

/// The terminal's phone field exactly as it came: 6 bytes (2011/2013) or 10 (2019).
struct PhoneBytes {
    std::array<std::uint8_t, 10> bytes{};
    std::uint8_t size = 0;

    std::span<const std::uint8_t> view() const { return {bytes.data(), size}; }
    /// Every nibble a decimal digit.
    bool isBcd() const;
    /// The BCD digits (12 or 20), or the bytes in hex when not BCD.
    std::string digits() const;
    /// The digits without leading zeros ("013511221122" -> "13511221122"); a binary field read
    /// as a big-endian number followed by its Luhn digit, as terminals that put an IMEI there
    /// mean it (4f07788ef676 -> 868935060005020).
    std::string number() const;
    bool operator==(const PhoneBytes&) const = default;
};

enum class HeaderForm : std::uint8_t { V2013, V2019 };

struct Header {
    std::uint16_t messageId = 0;
    std::uint16_t properties = 0;
    std::uint16_t bodyLength = 0; ///< declared, bits 0-9
    std::uint8_t encryption = 0;  ///< bits 10-12
    bool subpackaged = false;     ///< bit 13
    HeaderForm form = HeaderForm::V2013;
    bool bit14Without2019Header = false;
    std::uint8_t version = 0; ///< 2019 only
    PhoneBytes phone;
    std::uint16_t serial = 0;
    std::uint16_t packetCount = 0;  ///< with subpackaged, from 1
    std::uint16_t packetNumber = 0; ///< with subpackaged, 1..packetCount
    std::size_t size = 0;           ///< header bytes: 12, 16, 17 or 21
};

struct FrameError {
    enum class Kind { TooShort, TooLong, RawFlag, LengthMismatch, BadCheck };
    Kind kind = Kind::TooShort;
    std::string message;          ///< Chinese, quotes the figures
    std::optional<Header> header; ///< when the header's bytes could be read
};

/// A decoded frame. `body` points into the scratch buffer given to decodeFrame.
struct FrameView {
    Header header;
    std::span<const std::uint8_t> body;
    unsigned badEscapes = 0;
    unsigned strayBytes = 0;
};

enum class Escaping { Wire, Unescaped };

/// Decodes what lies between two flags (the flags themselves excluded). `scratch` receives the
/// unescaped bytes and must outlive the returned view. Escaping::Unescaped reads bytes stored
/// already unescaped (logs that kept frames so): no escape is undone and a 7e is data.
std::expected<FrameView, FrameError> decodeFrame(std::span<const std::uint8_t> between,
                                                 std::vector<std::uint8_t>& scratch,
                                                 Escaping escaping = Escaping::Wire);

/// Cuts a byte stream into what lies between flags. Every byte before the first flag is noise.
/// A run longer than kMaxEscapedBytes without a flag is dropped up to the next flag and counted,
/// so the buffer never holds more than that.
class FrameSplitter {
public:
    struct Counts {
        std::uint64_t noiseBytes = 0; ///< before the first flag
        std::uint64_t oversize = 0;   ///< runs dropped for their length
    };

    /// Calls sink(std::span<const uint8_t>) for each non-empty run between two flags.
    template <class Sink> void feed(std::span<const std::uint8_t> bytes, Sink&& sink);

    const Counts& counts() const { return counts_; }
    std::size_t buffered() const { return buffer_.size(); }
    /// Noise has ended: everything from here on lies between flags.
    bool seenFlag() const { return seenFlag_; }

private:
    std::vector<std::uint8_t> buffer_;
    Counts counts_;
    bool seenFlag_ = false;
    bool dropping_ = false;
};

/// Who a reply goes to: the header form, version and phone bytes of the terminal's frame.
struct ReplyTo {
    HeaderForm form = HeaderForm::V2013;
    std::uint8_t version = 1;
    PhoneBytes phone;
};
ReplyTo replyTo(const Header& header);

/// Appends one whole frame (flags included): header (no subpackage), body, check, escaped.
/// The body must be at most kMaxBodyBytes.
void encodeFrame(std::uint16_t messageId, const ReplyTo& to, std::uint16_t serial,
                 std::span<const std::uint8_t> body, std::vector<std::uint8_t>& out);

std::string toHex(std::span<const std::uint8_t> bytes);
/// Hex digits (either case, spaces ignored) to bytes; nullopt on anything else.
std::optional<std::vector<std::uint8_t>> fromHex(std::string_view text);

template <class Sink> void FrameSplitter::feed(std::span<const std::uint8_t> bytes, Sink&& sink) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        if (!seenFlag_) {
            const auto* p =
                static_cast<const std::uint8_t*>(std::memchr(bytes.data() + i, kFlag, n - i));
            if (!p) {
                counts_.noiseBytes += n - i;
                return;
            }
            const auto at = static_cast<std::size_t>(p - bytes.data());
            counts_.noiseBytes += at - i;
            seenFlag_ = true;
            i = at + 1;
            continue;
        }
        const auto* p =
            static_cast<const std::uint8_t*>(std::memchr(bytes.data() + i, kFlag, n - i));
        const std::size_t end = p ? static_cast<std::size_t>(p - bytes.data()) : n;
        if (!dropping_) {
            if (buffer_.size() + (end - i) > kMaxEscapedBytes) {
                dropping_ = true;
                buffer_.clear();
                buffer_.shrink_to_fit();
            } else {
                buffer_.insert(buffer_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
                               bytes.begin() + static_cast<std::ptrdiff_t>(end));
            }
        }
        if (!p)
            return;
        if (dropping_) {
            ++counts_.oversize;
            dropping_ = false;
        } else if (!buffer_.empty()) {
            sink(std::span<const std::uint8_t>(buffer_));
        }
        buffer_.clear();
        i = end + 1;
    }
}

} // namespace corlune::tracker
