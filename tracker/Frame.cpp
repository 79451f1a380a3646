/*
 * Decodes JT/T 808 frames from the bytes between two flags and encodes reply frames, with the
 * phone-field readings and hex helpers they rely on. decodeFrame undoes escaping into the caller's
 * scratch buffer and checks the sizes. It then tries the header forms through readHeader until
 * one's declared body length fits the bytes present, and finally verifies the XOR check. The
 * returned body points into scratch. encodeFrame builds a header without subpackage fields from a
 * ReplyTo, escapes header, body and check as it appends them, and wraps them in flags.
 */
#include "Frame.h"

#include "Bytes.h"

#include <string_view>

namespace corlune::tracker {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

std::string number(std::size_t n) {
    return std::to_string(n);
}

FrameError refuse(FrameError::Kind kind, std::string message,
                  std::optional<Header> header = std::nullopt) {
    return FrameError{kind, std::move(message), std::move(header)};
}

// Reads the header in one form; nullopt when the bytes are too few for it.
std::optional<Header> readHeader(std::span<const std::uint8_t> f, HeaderForm form) {
    // The caller has already ensured at least 13 bytes, so the fixed reads at offsets 0 to 3 are
    // in range.
    Header h;
    h.messageId = bytes::word(f, 0);
    h.properties = bytes::word(f, 2);
    // The properties split into bits 0-9 for length (at most 1023), 10-12 for encryption and 13
    // for subpackaging; e.g. 0x2005 gives length 5, no encryption, subpackaged.
    h.bodyLength = h.properties & 0x3ff;
    h.encryption = static_cast<std::uint8_t>((h.properties >> 10) & 0x7);
    h.subpackaged = (h.properties & 0x2000) != 0;
    h.form = form;
    std::size_t at = 4;
    if (form == HeaderForm::V2019) {
        if (f.size() < 5)
            return std::nullopt;
        h.version = f[at++];
    }
    h.phone.size = form == HeaderForm::V2019 ? 10 : 6;
    // The size adds up 4, the version byte for 2019, the phone, a 2-byte serial and 4 subpackage
    // bytes: 12, 16, 17 or 21.
    h.size = at + h.phone.size + 2 + (h.subpackaged ? 4 : 0);
    // Checked before the phone and serial are copied, so every read below stays inside f.
    if (f.size() < h.size)
        return std::nullopt;
    for (std::size_t k = 0; k < h.phone.size; ++k)
        h.phone.bytes[k] = f[at + k];
    at += h.phone.size;
    h.serial = bytes::word(f, at);
    at += 2;
    if (h.subpackaged) {
        h.packetCount = bytes::word(f, at);
        h.packetNumber = bytes::word(f, at + 2);
    }
    return h;
}

std::uint8_t xorOf(std::span<const std::uint8_t> b) {
    std::uint8_t x = 0;
    for (auto v : b)
        x ^= v;
    return x;
}

} // namespace

// An empty field counts as BCD.
bool PhoneBytes::isBcd() const {
    for (std::size_t k = 0; k < size; ++k)
        if ((bytes[k] >> 4) > 9 || (bytes[k] & 0xf) > 9)
            return false;
    return true;
}

std::string PhoneBytes::digits() const {
    return toHex(view());
}

std::string PhoneBytes::number() const {
    // Leading zeros are dropped and an all-zero field yields "0".
    if (isBcd()) {
        auto d = digits();
        const auto first = d.find_first_not_of('0');
        return first == std::string::npos ? std::string("0") : d.substr(first);
    }
    // A binary IMEI body: 14 digits as a big-endian number, then the Luhn check digit.
    unsigned long long v = 0;
    // The bytes are read as a big-endian integer, then its decimal digits get a Luhn check digit.
    // E.g. body 7992739871 doubles 1, 8, 3, 2 and 9 from the right (8 becomes 7 and 9 becomes 9),
    // the digits sum to 67, and the check digit is 3.
    for (std::size_t k = 0; k < size; ++k)
        v = (v << 8) | bytes[k];
    auto body = std::to_string(v);
    int sum = 0;
    bool twice = true; // the digit left of the check digit is doubled
    for (auto it = body.rbegin(); it != body.rend(); ++it) {
        int d = *it - '0';
        if (twice)
            d = d * 2 > 9 ? d * 2 - 9 : d * 2;
        sum += d;
        twice = !twice;
    }
    // The outer % 10 turns a sum ending in 0 into check digit 0 rather than 10.
    return body + char('0' + (10 - sum % 10) % 10);
}

std::expected<FrameView, FrameError> decodeFrame(std::span<const std::uint8_t> between,
                                                 std::vector<std::uint8_t>& scratch,
                                                 Escaping escaping) {
    FrameView out;
    // The escaped limit is checked before scratch is resized, so scratch never grows past
    // kMaxEscapedBytes.
    if (between.size() > kMaxEscapedBytes)
        return std::unexpected(refuse(FrameError::Kind::TooLong, "帧长 " + number(between.size()) +
                                                                     " 字节，超过最大合法长度 " +
                                                                     number(kMaxEscapedBytes)));
    // Sized for the case where nothing is escaped. Unescaping only shrinks the data, so n never
    // passes between.size().
    scratch.resize(between.size());
    std::size_t n = 0;
    if (escaping == Escaping::Unescaped) {
        std::copy(between.begin(), between.end(), scratch.begin());
        n = between.size();
    } else {
        for (std::size_t i = 0; i < between.size(); ++i) {
            const auto b = between[i];
            if (b == kFlag)
                return std::unexpected(refuse(FrameError::Kind::RawFlag,
                                              "帧内有未转义的 7e（第 " + number(i) + " 字节）"));
            // 7d 01 becomes 7d and 7d 02 becomes 7e, and the second byte is consumed. A 7d at the
            // end, or before any other byte, is kept as data and counted.
            if (b == kEscape && i + 1 < between.size() &&
                (between[i + 1] == 0x01 || between[i + 1] == 0x02)) {
                scratch[n++] = between[i + 1] == 0x01 ? kEscape : kFlag;
                ++i;
                continue;
            }
            if (b == kEscape)
                ++out.badEscapes;
            scratch[n++] = b;
        }
    }
    scratch.resize(n);
    const std::span<const std::uint8_t> f(scratch);
    // A second limit on the unescaped size, since a run within twice the frame limit can still
    // unescape to more than kMaxFrameBytes.
    if (n > kMaxFrameBytes)
        return std::unexpected(
            refuse(FrameError::Kind::TooLong,
                   "帧长 " + number(n) + " 字节，超过最大合法长度 " + number(kMaxFrameBytes)));
    // 13 is the 12-byte 2013 header plus the check. It also keeps the fixed reads in readHeader
    // and the bit-14 test below in range.
    if (n < 13)
        return std::unexpected(refuse(FrameError::Kind::TooShort,
                                      "帧只有 " + number(n) + " 字节，不够消息头和校验码"));

    // The form whose declared length fits the bytes present; 2019 first when bit 14 asks for it.
    const bool flag2019 = (bytes::word(f, 2) & 0x4000) != 0;
    // With bit 14 set, 2019 is tried before 2013; without it, only 2013 is tried. A 2013 frame
    // with bit 14 set makes the 2019 reading expect 5 more bytes than are present, so 2013 is
    // chosen and flagged. A true 2019 frame read as 2013 leaves 5 extra bytes, beyond the stray
    // limit.
    std::optional<Header> chosen;
    std::optional<Header> readable;
    const HeaderForm forms[2] = {flag2019 ? HeaderForm::V2019 : HeaderForm::V2013,
                                 HeaderForm::V2013};
    for (int k = 0; k < (flag2019 ? 2 : 1) && !chosen; ++k) {
        auto h = readHeader(f, forms[k]);
        if (!h)
            continue;
        // The first header that could be read is kept for the error report, even when its length
        // does not fit.
        if (!readable)
            readable = h;
        const std::size_t expected = h->size + h->bodyLength + 1;
        if (n >= expected && n - expected <= kMaxStrayBytes) {
            h->bit14Without2019Header = flag2019 && forms[k] == HeaderForm::V2013;
            out.strayBytes = static_cast<unsigned>(n - expected);
            chosen = h;
        }
    }
    if (!chosen) {
        // Body bytes present are n minus the header and the check, floored at zero.
        const std::size_t present =
            readable && n > readable->size ? n - readable->size - 1 : std::size_t(0);
        return std::unexpected(refuse(FrameError::Kind::LengthMismatch,
                                      "消息体长度不符：声明 " +
                                          number(readable ? readable->bodyLength : 0) +
                                          " 字节，实有 " + number(present) + " 字节",
                                      readable));
    }
    // The check sits right after the declared body. Stray bytes after it are left out of both the
    // XOR and the body.
    const std::size_t checkAt = chosen->size + chosen->bodyLength;
    const auto calc = xorOf(f.first(checkAt));
    if (calc != f[checkAt]) {
        std::string m = "校验码错误：收到 ";
        // Received and computed checks are quoted as two lower-case hex digits each.
        m += kHexDigits[f[checkAt] >> 4];
        m += kHexDigits[f[checkAt] & 0xf];
        m += "，应为 ";
        m += kHexDigits[calc >> 4];
        m += kHexDigits[calc & 0xf];
        return std::unexpected(refuse(FrameError::Kind::BadCheck, std::move(m), chosen));
    }
    out.header = *chosen;
    out.body = f.subspan(chosen->size, chosen->bodyLength);
    return out;
}

ReplyTo replyTo(const Header& header) {
    return ReplyTo{header.form, header.version, header.phone};
}

void encodeFrame(std::uint16_t messageId, const ReplyTo& to, std::uint16_t serial,
                 std::span<const std::uint8_t> body, std::vector<std::uint8_t>& out) {
    // 21 bytes fit the largest header built here: 4 + version + 10 phone + 2 serial = 17.
    // Subpackage fields are never written.
    std::uint8_t plain[21];
    std::size_t n = 0;
    // Only the length and bit 14 are set; the encryption and subpackage bits stay zero.
    const auto length = static_cast<std::uint16_t>(body.size() & 0x3ff);
    const std::uint16_t properties =
        static_cast<std::uint16_t>(length | (to.form == HeaderForm::V2019 ? 0x4000 : 0));
    plain[n++] = static_cast<std::uint8_t>(messageId >> 8);
    plain[n++] = static_cast<std::uint8_t>(messageId);
    plain[n++] = static_cast<std::uint8_t>(properties >> 8);
    plain[n++] = static_cast<std::uint8_t>(properties);
    if (to.form == HeaderForm::V2019)
        plain[n++] = to.version;
    const std::size_t phoneSize = to.form == HeaderForm::V2019 ? 10 : 6;
    // A reply keeps the terminal's own bytes; a field of the other size is padded or cut on the
    // left.
    for (std::size_t k = 0; k < phoneSize; ++k) {
        // The phone is right-aligned with from = k - phoneSize + phone.size. A 6-byte field in a
        // 10-byte slot gets 4 leading zeros; a 10-byte field in a 6-byte slot keeps its last 6
        // bytes (k=0 reads from 4).
        const std::ptrdiff_t from =
            static_cast<std::ptrdiff_t>(k) - static_cast<std::ptrdiff_t>(phoneSize) + to.phone.size;
        plain[n++] = from >= 0 ? to.phone.bytes[static_cast<std::size_t>(from)] : 0;
    }
    plain[n++] = static_cast<std::uint8_t>(serial >> 8);
    plain[n++] = static_cast<std::uint8_t>(serial);

    // check XORs the plain bytes while put escapes them, so it covers the unescaped header and
    // body, as decodeFrame computes it.
    std::uint8_t check = 0;
    // Reserves for every byte doubling, plus the two flags.
    out.reserve(out.size() + 2 * (n + body.size() + 1) + 2);
    out.push_back(kFlag);
    auto put = [&out](std::uint8_t b) {
        if (b == kFlag) {
            out.push_back(kEscape);
            out.push_back(0x02);
        } else if (b == kEscape) {
            out.push_back(kEscape);
            out.push_back(0x01);
        } else {
            out.push_back(b);
        }
    };
    for (std::size_t k = 0; k < n; ++k) {
        check ^= plain[k];
        put(plain[k]);
    }
    for (auto b : body.first(length)) {
        check ^= b;
        put(b);
    }
    // The check is escaped like any other byte; only the two flags go out raw.
    put(check);
    out.push_back(kFlag);
}

std::string toHex(std::span<const std::uint8_t> b) {
    // Two lower-case digits per byte, high nibble first; an empty span gives an empty string.
    std::string s(b.size() * 2, '0');
    for (std::size_t k = 0; k < b.size(); ++k) {
        s[2 * k] = kHexDigits[b[k] >> 4];
        s[2 * k + 1] = kHexDigits[b[k] & 0xf];
    }
    return s;
}

std::optional<std::vector<std::uint8_t>> fromHex(std::string_view text) {
    std::vector<std::uint8_t> out;
    // high holds a pending first nibble, or -1 when there is none. Spaces are skipped anywhere,
    // even inside a byte, so "a b" yields the byte ab.
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c == ' ')
            continue;
        else
            return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    // An odd digit count leaves a nibble pending and fails.
    if (high >= 0)
        return std::nullopt;
    return out;
}

} // namespace corlune::tracker
