/*
 * Decodes the bodies of registration, authentication, location, batch-location and query-answer
 * messages into the structs of Messages.h, and writes the platform's replies as whole frames
 * through encodeFrame. Text fields pass through gbkToUtf8, which trims padding and converts with a
 * per-thread iconv handle. BCD report times are checked, then turned into UTC milliseconds through
 * daysFromCivil and utcMsOf. decodeLocation wraps decodeLocationInto, and the batch and
 * query-answer decoders call decodeLocation on each embedded location body. A body that cannot be
 * read gives a MessageError whose Chinese text quotes the sizes involved.
 */
#include "Messages.h"

#include "Bytes.h"

#include <iconv.h>

#include <memory>

namespace corlune::tracker {

namespace {

// Lets any decoder returning std::expected of whatever value type write `return refuse(...)`.
std::unexpected<MessageError> refuse(std::string message) {
    return std::unexpected(MessageError{std::move(message)});
}

std::string n(std::size_t v) {
    return std::to_string(v);
}

// Deleter for the thread-local converter. unique_ptr never calls its deleter on null, so a failed
// iconv_open (stored as null) never reaches iconv_close.
struct IconvClose {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

// Days since 1970-01-01 of a proleptic Gregorian date.
long long daysFromCivil(int y, int m, int d) {
    // The year is counted from March, so January and February belong to the previous year.
    // Example: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306, doe 135080, and the result is 0.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy =
        (153 * static_cast<unsigned>(m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Returns -1 when either nibble exceeds 9. For example, 0x23 gives 23 and 0x2A gives -1.
int bcd(std::uint8_t b) {
    if ((b >> 4) > 9 || (b & 0xf) > 9)
        return -1;
    return (b >> 4) * 10 + (b & 0xf);
}

// Expects at least six bytes, YY MM DD hh mm ss, with the year taken as 2000+YY. On false, t may
// be partly written and utcMs is left untouched, so the caller must not trust either.
bool readTime(std::span<const std::uint8_t> b, int zoneMinutes, LocalTime& t, long long& utcMs) {
    int v[6];
    for (int k = 0; k < 6; ++k)
        if ((v[k] = bcd(b[static_cast<std::size_t>(k)])) < 0)
            return false;
    t = LocalTime{2000 + v[0], v[1], v[2], v[3], v[4], v[5]};
    // The table allows February 29 in every year; the leap test below rejects it in the years that
    // lack it.
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > kDays[t.month - 1] || t.hour > 23 ||
        t.minute > 59 || t.second > 59)
        return false;
    const bool leap = t.year % 4 == 0; // 2000-2099
    if (t.month == 2 && t.day == 29 && !leap)
        return false;
    utcMs = utcMsOf(t, zoneMinutes);
    return true;
}

std::string fixedText(std::span<const std::uint8_t> b) {
    return gbkToUtf8(b);
}

} // namespace

// Works in minutes of local time, then subtracts the zone offset east of UTC. Example: 2000-01-01
// 08:00:00 at zone 480 gives day 10957 and (10957·24+8)·60−480 = 15778080 minutes, which is
// 946684800000 ms, midnight UTC.
long long utcMsOf(const LocalTime& t, int zoneMinutes) {
    return ((daysFromCivil(t.year, t.month, t.day) * 24 + t.hour) * 60 + t.minute - zoneMinutes) *
               60000LL +
           t.second * 1000LL;
}

std::string gbkToUtf8(std::span<const std::uint8_t> text) {
    std::size_t len = text.size();
    // Only trailing NULs and spaces are cut; leading ones stay. Input that is all padding returns
    // an empty string through the ASCII path below.
    while (len > 0 && (text[len - 1] == 0 || text[len - 1] == ' '))
        --len;
    text = text.first(len);
    // A field with no byte at or above 0x80 is copied as is, and no converter is opened.
    bool ascii = true;
    for (auto b : text)
        ascii = ascii && b < 0x80;
    if (ascii)
        return std::string(text.begin(), text.end());
    // One converter per thread: iconv keeps shift state, and opening one costs more than a plate.
    thread_local std::unique_ptr<void, IconvClose> cd([] {
        // When opening fails the handle stays null, and from then on every non-ASCII byte on this
        // thread becomes U+FFFD.
        const auto h = iconv_open("UTF-8", "GBK");
        return h == reinterpret_cast<iconv_t>(-1) ? nullptr : static_cast<void*>(h);
    }());
    std::string out;
    // Each two-byte character yields at most three UTF-8 bytes, hence the 1.5× estimate plus a
    // little slack.
    out.reserve(text.size() * 3 / 2 + 4);
    std::size_t i = 0;
    // Converts one character per step. An ASCII byte is copied directly; a byte at or above 0x80
    // is fed to iconv together with the byte after it as a pair.
    while (i < text.size()) {
        if (text[i] < 0x80) {
            out += static_cast<char>(text[i++]);
            continue;
        }
        char buf[8];
        char* in = const_cast<char*>(reinterpret_cast<const char*>(text.data() + i));
        char* o = buf;
        // When a high byte is the last byte in the field, inLeft is 1 and the pair test below
        // fails, so that byte becomes U+FFFD.
        std::size_t inLeft = std::min<std::size_t>(2, text.size() - i);
        std::size_t outLeft = sizeof buf;
        // Success needs iconv not to fail and to consume both bytes. An eight-byte buffer is ample
        // for one character.
        if (cd && inLeft == 2 &&
            iconv(static_cast<iconv_t>(cd.get()), &in, &inLeft, &o, &outLeft) !=
                static_cast<std::size_t>(-1) &&
            inLeft == 0) {
            out.append(buf, static_cast<std::size_t>(o - buf));
            i += 2;
        } else {
            // The all-null call resets iconv's shift state after a failure. Only one byte is then
            // replaced and skipped, so the following byte is examined again, either as ASCII or as
            // the start of a new pair.
            if (cd)
                iconv(static_cast<iconv_t>(cd.get()), nullptr, nullptr, nullptr, nullptr);
            out += "\xef\xbf\xbd";
            ++i;
        }
    }
    return out;
}

// The layout is the first whose fixed part the body strictly exceeds, so at least one plate byte
// always remains. The fixed parts are 76 bytes for 2019, 37 for 2013 and 25 for 2011. A 40-byte
// body gives 2013 with a 3-byte plate. A 2019-flagged body of 60 bytes falls through to 2013.
std::expected<Registration, MessageError> decodeRegistration(const Header& header,
                                                             std::span<const std::uint8_t> body) {
    struct Layout {
        RegistrationLayout layout;
        std::size_t maker, model, id;
    };
    static constexpr Layout k2011{RegistrationLayout::V2011, 5, 8, 7};
    static constexpr Layout k2013{RegistrationLayout::V2013, 5, 20, 7};
    static constexpr Layout k2019{RegistrationLayout::V2019, 11, 30, 30};
    auto fixed = [](const Layout& l) { return 4 + l.maker + l.model + l.id + 1; };
    // The 2019 layout is tried only when the header is of the 2019 form or bit14Without2019Header
    // is set.
    const bool flag2019 = header.form == HeaderForm::V2019 || header.bit14Without2019Header;
    const Layout* layout = nullptr;
    if (flag2019 && body.size() > fixed(k2019))
        layout = &k2019;
    else if (body.size() > fixed(k2013))
        layout = &k2013;
    else if (body.size() > fixed(k2011))
        layout = &k2011;
    if (!layout)
        return refuse("注册消息体 " + n(body.size()) +
                      " 字节，不合任何版本的格式（2011 至少 26 字节，含车牌）");
    Registration r;
    r.layout = layout->layout;
    r.province = bytes::word(body, 0);
    r.city = bytes::word(body, 2);
    std::size_t at = 4;
    r.maker = fixedText(body.subspan(at, layout->maker));
    at += layout->maker;
    r.model = fixedText(body.subspan(at, layout->model));
    at += layout->model;
    r.terminalId = fixedText(body.subspan(at, layout->id));
    at += layout->id;
    // The plate colour is the single byte after the terminal ID; every byte after it is the plate,
    // with its padding trimmed.
    r.plateColor = body[at++];
    r.plate = fixedText(body.subspan(at));
    return r;
}

// The 2019 layout applies only when the length matches exactly. For example, a code length byte of
// 6 needs a 42-byte body; any other size treats the whole body as the code. A code that is empty
// after trimming is refused.
std::expected<Authentication, MessageError>
decodeAuthentication(const Header& header, std::span<const std::uint8_t> body) {
    Authentication a;
    if (header.form == HeaderForm::V2019 && !body.empty() &&
        body.size() == 1u + body[0] + 15 + 20) {
        const std::size_t len = body[0];
        a.layout2019 = true;
        a.code = gbkToUtf8(body.subspan(1, len));
        a.imei = gbkToUtf8(body.subspan(1 + len, 15));
        a.softwareVersion = gbkToUtf8(body.subspan(1 + len + 15, 20));
    } else {
        a.code = gbkToUtf8(body);
    }
    if (a.code.empty())
        return refuse("鉴权码为空");
    return a;
}

// On the size error, out is left as it was. Otherwise every field is overwritten or reset, because
// callers reuse one Location across reports.
std::optional<MessageError> decodeLocationInto(std::span<const std::uint8_t> body,
                                               const LocationOptions& options, Location& out) {
    if (body.size() < 28)
        return MessageError{"位置信息只有 " + n(body.size()) + " 字节，基本信息需 28 字节"};
    out.alarm = bytes::dword(body, 0);
    out.status = bytes::dword(body, 4);
    // Coordinates arrive in millionths of a degree (30000000 is 30.0). positionValid tests the
    // magnitude before status bits 2 and 3 apply the sign.
    const double lat = bytes::dword(body, 8) / 1e6;
    const double lon = bytes::dword(body, 12) / 1e6;
    out.latitude = (out.status & 0x4) ? -lat : lat;
    out.longitude = (out.status & 0x8) ? -lon : lon;
    out.positionValid = lat <= 90 && lon <= 180;
    out.altitudeM = bytes::word(body, 16);
    // The speed word is in tenths of a km/h, so 655 gives 65.5.
    out.speedKmh = bytes::word(body, 18) / 10.0;
    out.direction = bytes::word(body, 20);
    out.timeValid = readTime(body.subspan(22, 6), options.zoneMinutes, out.time, out.utcMs);
    // Zeroed because readTime leaves utcMs unchanged on failure, which would otherwise keep the
    // previous report's value.
    if (!out.timeValid)
        out.utcMs = 0;
    // Clears everything the item loop may set, so nothing from a previous report on a reused
    // Location survives.
    out.mileageKm.reset();
    out.fuelL.reset();
    out.recorderSpeedKmh.reset();
    out.extendedSignals.reset();
    out.io.reset();
    out.analog.reset();
    out.signal.reset();
    out.satellites.reset();
    out.items.clear();
    out.itemBytes.clear();
    out.itemsBroken = false;
    out.brokenId = 0;
    out.brokenLength = 0;
    out.rawTail.clear();

    std::size_t at = 28;
    // Each item is an ID byte, a length byte and that many value bytes. When fewer than two bytes
    // remain, or the value would run past the end, the loop stops. The items already read stay;
    // the ID, the declared length (0 for a lone byte) and the raw remaining bytes are recorded.
    while (at < body.size()) {
        if (at + 2 > body.size() || at + 2 + body[at + 1] > body.size()) {
            out.itemsBroken = true;
            out.brokenId = body[at];
            out.brokenLength = at + 1 < body.size() ? body[at + 1] : 0;
            out.rawTail.assign(body.begin() + static_cast<std::ptrdiff_t>(at), body.end());
            break;
        }
        const std::uint8_t id = body[at];
        const std::uint8_t len = body[at + 1];
        const auto v = body.subspan(at + 2, len);
        // Every item, known or not, is appended to itemBytes and indexed by offset and length, so
        // Location::value can slice it out later.
        out.items.push_back(
            AdditionalItem{id, static_cast<std::uint16_t>(out.itemBytes.size()), len});
        out.itemBytes.insert(out.itemBytes.end(), v.begin(), v.end());
        // Known IDs fill their fields only at their standard length; any other length leaves the
        // field empty, though the bytes are still kept. Example: mileage 1234 gives 123.4 km.
        switch (id) {
        case 0x01:
            if (len == 4)
                out.mileageKm = bytes::dword(v, 0) / 10.0;
            break;
        case 0x02:
            if (len == 2)
                out.fuelL = bytes::word(v, 0) / 10.0;
            break;
        case 0x03:
            if (len == 2)
                out.recorderSpeedKmh = bytes::word(v, 0) / 10.0;
            break;
        case 0x25:
            if (len == 4)
                out.extendedSignals = bytes::dword(v, 0);
            break;
        case 0x2a:
            if (len == 2)
                out.io = bytes::word(v, 0);
            break;
        case 0x2b:
            if (len == 4)
                out.analog = bytes::dword(v, 0);
            break;
        case 0x30:
            if (len == 1)
                out.signal = v[0];
            break;
        case 0x31:
            if (len == 1)
                out.satellites = v[0];
            break;
        default:
            break;
        }
        at += 2u + len;
    }
    return std::nullopt;
}

std::expected<Location, MessageError> decodeLocation(std::span<const std::uint8_t> body,
                                                     const LocationOptions& options) {
    Location l;
    if (auto e = decodeLocationInto(body, options, l))
        return std::unexpected(std::move(*e));
    return l;
}

// After the count word and type byte, each entry is a two-byte length followed by a location body.
// Entries decode on their own, so a bad one stays in the list as an error and the next is still
// read. The loop ends at the declared count or at the first length that overruns (truncated);
// bytes left after the counted entries are ignored.
std::expected<Batch, MessageError> decodeBatch(std::span<const std::uint8_t> body,
                                               const LocationOptions& options) {
    if (body.size() < 3)
        return refuse("批量位置只有 " + n(body.size()) + " 字节，不够数目和类型");
    Batch b;
    b.count = bytes::word(body, 0);
    b.type = body[2];
    std::size_t at = 3;
    for (unsigned k = 0; k < b.count; ++k) {
        if (at + 2 > body.size() || at + 2 + bytes::word(body, at) > body.size()) {
            b.truncated = true;
            break;
        }
        const std::size_t len = bytes::word(body, at);
        b.locations.push_back(decodeLocation(body.subspan(at + 2, len), options));
        at += 2 + len;
    }
    // The whole batch is refused only when entries are declared and not even the first fits.
    if (b.locations.empty() && b.count > 0)
        return refuse("批量位置声明 " + n(b.count) + " 条，第一条的长度就超出了消息体");
    return b;
}

// A location that fails to decode fails the whole answer, with the same error.
std::expected<QueryAnswer, MessageError> decodeQueryAnswer(std::span<const std::uint8_t> body,
                                                           const LocationOptions& options) {
    if (body.size() < 2)
        return refuse("位置查询应答只有 " + n(body.size()) + " 字节");
    QueryAnswer a;
    a.replySerial = bytes::word(body, 0);
    auto l = decodeLocation(body.subspan(2), options);
    if (!l)
        return std::unexpected(std::move(l.error()));
    a.location = std::move(*l);
    return a;
}

void encodeGeneralReply(const ReplyTo& to, std::uint16_t platformSerial, std::uint16_t replySerial,
                        std::uint16_t replyId, ReplyResult result, std::vector<std::uint8_t>& out) {
    // Serial and message ID are written high byte first, followed by the result byte.
    const std::uint8_t body[5] = {
        static_cast<std::uint8_t>(replySerial >> 8), static_cast<std::uint8_t>(replySerial),
        static_cast<std::uint8_t>(replyId >> 8), static_cast<std::uint8_t>(replyId),
        static_cast<std::uint8_t>(result)};
    encodeFrame(message::kGeneralReply, to, platformSerial, body, out);
}

// The code's bytes are copied as given, without conversion, and cut so the body never exceeds
// kMaxBodyBytes. Three bytes are reserved for the serial and the result.
void encodeRegistrationReply(const ReplyTo& to, std::uint16_t platformSerial,
                             std::uint16_t replySerial, std::uint8_t result,
                             std::string_view authCode, std::vector<std::uint8_t>& out) {
    std::vector<std::uint8_t> body;
    bytes::putWord(body, replySerial);
    body.push_back(result);
    if (result == 0)
        body.insert(body.end(), authCode.begin(),
                    authCode.begin() +
                        static_cast<std::ptrdiff_t>(std::min(authCode.size(), kMaxBodyBytes - 3)));
    encodeFrame(message::kRegistrationReply, to, platformSerial, body, out);
}

void encodeResendRequest(const ReplyTo& to, std::uint16_t platformSerial, std::uint16_t firstSerial,
                         std::span<const std::uint16_t> packets, std::vector<std::uint8_t>& out) {
    std::vector<std::uint8_t> body;
    bytes::putWord(body, firstSerial);
    // A 2019 body counts in a word, so the cap keeps 2+2+2·count within kMaxBodyBytes; older forms
    // count in a byte, hence 255. Packets beyond the cap are left out, keeping the first ones.
    const std::size_t most = to.form == HeaderForm::V2019 ? (kMaxBodyBytes - 4) / 2 : 255;
    const auto count = std::min(packets.size(), most);
    if (to.form == HeaderForm::V2019)
        bytes::putWord(body, static_cast<std::uint16_t>(count));
    else
        body.push_back(static_cast<std::uint8_t>(count));
    for (std::size_t k = 0; k < count; ++k)
        bytes::putWord(body, packets[k]);
    encodeFrame(message::kResendRequest, to, platformSerial, body, out);
}

void encodePositionQuery(const ReplyTo& to, std::uint16_t platformSerial,
                         std::vector<std::uint8_t>& out) {
    // The query has an empty body.
    encodeFrame(message::kPositionQuery, to, platformSerial, {}, out);
}

} // namespace corlune::tracker
