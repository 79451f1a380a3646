#pragma once

#include "Frame.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The bodies a platform reads and the replies it writes. Strings come as GBK and leave as UTF-8,
// without the trailing NULs and spaces that pad fixed fields.
//
// Read:
//  - 0x0100 registration. Layout by the 2019 flag and the length: 2019 (maker 11, model 30,
//    terminal ID 30 bytes; 76 + plate), 2013 (maker 5, model 20, ID 7; 37 + plate), 2011 (model
//    8; 25 + plate). The plate (or the VIN with plate colour 0) must be at least one byte: a body
//    of only the fixed part identifies no vehicle and is refused (answered with result 4).
//  - 0x0102 authentication: 2019 (code length, code, IMEI 15, software version 20) when the header
//    is 2019 and the lengths fit, else the whole body is the code (2011/2013).
//  - 0x0200 location: the 28-byte basic part, then additional items (ID, length, value). Items
//    0x01 0x02 0x03 0x25 0x2A 0x2B 0x30 0x31 of their standard length are read into fields; every
//    item, standard or vendor's, is kept as bytes. A tail that is not TLV (a length past the end,
//    a lone byte) keeps the basic part and the items before it and sets `itemsBroken`.
//  - 0x0704 batch: count, type (0 normal, 1 back-fill), length-prefixed 0x0200 bodies; each is
//    read on its own, and a length past the end stops the list with `truncated`.
//  - 0x0201 answer to a query: the query's serial, then a 0x0200 body.
// Time is BCD YYMMDDhhmmss in the zone given (GMT+8 by default, as the standard says); an
// impossible date leaves `timeValid` false and the rest of the report stands.
namespace corlune::tracker {

namespace message {
inline constexpr std::uint16_t kGeneralReplyTerminal = 0x0001;
inline constexpr std::uint16_t kHeartbeat = 0x0002;
inline constexpr std::uint16_t kLogout = 0x0003;
inline constexpr std::uint16_t kRegistration = 0x0100;
inline constexpr std::uint16_t kAuthentication = 0x0102;
inline constexpr std::uint16_t kParameters = 0x0104;
inline constexpr std::uint16_t kLocation = 0x0200;
inline constexpr std::uint16_t kQueryAnswer = 0x0201;
inline constexpr std::uint16_t kBatch = 0x0704;
inline constexpr std::uint16_t kGeneralReply = 0x8001;
inline constexpr std::uint16_t kResendRequest = 0x8003;
inline constexpr std::uint16_t kRegistrationReply = 0x8100;
inline constexpr std::uint16_t kPositionQuery = 0x8201;
} // namespace message

/// Result of 0x8001.
enum class ReplyResult : std::uint8_t { Ok = 0, Failure = 1, BadMessage = 2, Unsupported = 3 };

struct MessageError {
    std::string message; ///< Chinese, quotes the figures
};

enum class RegistrationLayout { V2011, V2013, V2019 };

struct Registration {
    RegistrationLayout layout = RegistrationLayout::V2013;
    std::uint16_t province = 0;
    std::uint16_t city = 0;
    std::string maker;
    std::string model;
    std::string terminalId;
    std::uint8_t plateColor = 0;
    std::string plate; ///< UTF-8; the VIN when plateColor is 0
};

struct Authentication {
    std::string code;
    bool layout2019 = false;
    std::string imei;
    std::string softwareVersion;
};

struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

/// Milliseconds since the Unix epoch of a valid local time in a zone east of UTC.
long long utcMsOf(const LocalTime& time, int zoneMinutes);

struct LocationOptions {
    int zoneMinutes = 8 * 60; ///< the zone of the terminal's clock, east of UTC
};

struct AdditionalItem {
    std::uint8_t id = 0;
    std::uint16_t offset = 0; ///< into Location::itemBytes
    std::uint8_t length = 0;
};

struct Location {
    std::uint32_t alarm = 0;
    std::uint32_t status = 0;
    double latitude = 0;        ///< degrees, south negative (status bit 2)
    double longitude = 0;       ///< degrees, west negative (status bit 3)
    bool positionValid = false; ///< within +-90 / +-180
    std::uint16_t altitudeM = 0;
    double speedKmh = 0;
    std::uint16_t direction = 0;
    LocalTime time;
    bool timeValid = false;
    long long utcMs = 0; ///< with timeValid

    std::optional<double> mileageKm;
    std::optional<double> fuelL;
    std::optional<double> recorderSpeedKmh;
    std::optional<std::uint32_t> extendedSignals;
    std::optional<std::uint16_t> io;
    std::optional<std::uint32_t> analog;
    std::optional<std::uint8_t> signal;
    std::optional<std::uint8_t> satellites;

    std::vector<AdditionalItem> items;
    std::vector<std::uint8_t> itemBytes;
    bool itemsBroken = false;
    std::uint8_t brokenId = 0;         ///< with itemsBroken: the ID whose length overran
    unsigned brokenLength = 0;         ///< its declared length (0 for a lone byte)
    std::vector<std::uint8_t> rawTail; ///< with itemsBroken: the bytes from there on

    bool fixed() const { return (status & 0x2) != 0; }
    std::span<const std::uint8_t> value(const AdditionalItem& item) const {
        return std::span<const std::uint8_t>(itemBytes).subspan(item.offset, item.length);
    }
};

struct Batch {
    std::uint16_t count = 0;
    std::uint8_t type = 0; ///< 0 normal, 1 back-fill of a blind area
    std::vector<std::expected<Location, MessageError>> locations;
    bool truncated = false;
};

struct QueryAnswer {
    std::uint16_t replySerial = 0;
    Location location;
};

/// GBK (a superset of GB 2312 and ASCII) to UTF-8; trailing NULs and spaces dropped. Bytes that
/// are not GBK become U+FFFD.
std::string gbkToUtf8(std::span<const std::uint8_t> text);

std::expected<Registration, MessageError> decodeRegistration(const Header& header,
                                                             std::span<const std::uint8_t> body);
std::expected<Authentication, MessageError>
decodeAuthentication(const Header& header, std::span<const std::uint8_t> body);
std::expected<Location, MessageError> decodeLocation(std::span<const std::uint8_t> body,
                                                     const LocationOptions& options = {});
/// Reads into `out`, reusing its buffers (what a busy listener does per report).
std::optional<MessageError> decodeLocationInto(std::span<const std::uint8_t> body,
                                               const LocationOptions& options, Location& out);
std::expected<Batch, MessageError> decodeBatch(std::span<const std::uint8_t> body,
                                               const LocationOptions& options = {});
std::expected<QueryAnswer, MessageError> decodeQueryAnswer(std::span<const std::uint8_t> body,
                                                           const LocationOptions& options = {});

/// The replies, each appended to `out` as one whole frame.
void encodeGeneralReply(const ReplyTo& to, std::uint16_t platformSerial, std::uint16_t replySerial,
                        std::uint16_t replyId, ReplyResult result, std::vector<std::uint8_t>& out);
/// result 0 carries the code; any other result none, as the standard says.
void encodeRegistrationReply(const ReplyTo& to, std::uint16_t platformSerial,
                             std::uint16_t replySerial, std::uint8_t result,
                             std::string_view authCode, std::vector<std::uint8_t>& out);
/// 0x8003: the first packet's serial and the packets asked for again (2019 counts them in a
/// word, 2011/2013 in a byte).
void encodeResendRequest(const ReplyTo& to, std::uint16_t platformSerial, std::uint16_t firstSerial,
                         std::span<const std::uint16_t> packets, std::vector<std::uint8_t>& out);
void encodePositionQuery(const ReplyTo& to, std::uint16_t platformSerial,
                         std::vector<std::uint8_t>& out);

} // namespace corlune::tracker
