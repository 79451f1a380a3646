#pragma once

#include "Frame.h"
#include "Messages.h"
#include "Reassembly.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One connection's platform end: bytes in, replies, reports and problems out. No clock of its
// own (the caller passes the time) and no I/O.
//
// What it answers:
//  - 0x0100 with 0x8100: result 0 and the code authCodeFor(key, phone) for a body of any
//    edition's layout; result 4 (terminal not in the database) and no code for a body that fits
//    none.
//  - 0x0102 with 0x8001: result 0 for a non-empty code, result 1 for an empty one. The code that
//    this platform issues for the phone makes the session "已鉴权"; any other non-empty code is
//    accepted (a terminal registered with another platform, or before the key was made, keeps
//    reporting) but the session is "未注册鉴权", and its reports say so.
//  - 0x0002, 0x0003, 0x0200, 0x0704, 0x0201, 0x0104 with 0x8001 result 0; a body that cannot be
//    read with result 2; a frame whose check or length is wrong with result 2 when its header
//    names this connection's terminal (no reply to a header that may be noise); an encrypted body
//    or a message ID not listed with result 3. Each packet of a subpackaged message is
//    answered with result 0 as it comes; the whole message is read once all are in.
//  - Every reply takes the header form, version and phone bytes of the frame it answers. The
//    platform serial starts at 0 and counts every frame sent.
// Reports from a session that has not authenticated are kept and answered, marked "未鉴权".
namespace corlune::tracker {

enum class AuthState { None, Unverified, Authenticated };
/// "未鉴权", "未注册鉴权", "已鉴权".
std::string_view authStateName(AuthState state);

enum class ReportKind { Live, Batch, BackFill, QueryAnswer };

struct Report {
    PhoneBytes phone;
    ReportKind kind = ReportKind::Live;
    AuthState auth = AuthState::None;
    std::uint16_t serial = 0;
    std::uint16_t replySerial = 0; ///< QueryAnswer: the query's serial
    Location location;
};

struct Problem {
    enum class Kind {
        BadFrame,
        Oversize,
        BadBody,
        BrokenItems,
        Unsupported,
        Subpackage,
        Tolerated
    };
    Kind kind = Kind::BadFrame;
    std::string message;
};

struct SessionCounts {
    std::uint64_t frames = 0;    ///< read without a frame error
    std::uint64_t badFrames = 0; ///< check, length, raw 7e, too short, too long
    std::uint64_t badBodies = 0; ///< a body its message cannot read
    std::uint64_t unsupported = 0;
    std::uint64_t brokenItems = 0; ///< reports kept with a tail that is not TLV
    std::uint64_t tolerated = 0;   ///< bare 7d kept as data, stray bytes after the check
    std::uint64_t noiseBytes = 0;
    std::uint64_t reports = 0;
    std::uint64_t backFill = 0;
    std::uint64_t subpackagesGivenUp = 0;
};

struct SessionConfig {
    std::vector<std::uint8_t> authKey;
    LocationOptions location;
    ReassemblyLimits reassembly;
};

struct SessionOutput {
    std::vector<std::uint8_t> replies; ///< whole frames, to send in order
    std::vector<Report> reports;
    std::vector<Problem> problems;
    bool loggedOut = false;
    void clear();
};

class Session {
public:
    explicit Session(SessionConfig config);

    /// Bytes as they came off the connection.
    void receive(std::span<const std::uint8_t> bytes, long long nowMs, SessionOutput& out);
    /// Subpackage waits: asks for missing packets, gives messages up.
    void tick(long long nowMs, SessionOutput& out);
    /// 0x8201 to this connection's terminal; false before any frame named it.
    bool queryPosition(SessionOutput& out);

    /// The phone of the first frame read on this connection.
    const std::optional<PhoneBytes>& phone() const { return phone_; }
    HeaderForm form() const { return form_; }
    std::uint8_t version() const { return version_; }
    const std::optional<Registration>& registration() const { return registration_; }
    bool registered() const { return registration_.has_value(); }
    AuthState auth() const { return auth_; }
    /// "2019", "2013" or "2011" once known from the header or a registration, "2011/2013" for a
    /// 2011/2013 header before any registration, empty before any frame.
    std::string edition() const;
    const SessionCounts& counts() const { return counts_; }
    std::size_t bufferedBytes() const { return splitter_.buffered() + reassembler_.bytesHeld(); }
    /// The platform serial of the next frame sent (a replay of a captured session sets it).
    void setNextSerial(std::uint16_t serial) { serial_ = serial; }

private:
    void splitterProblems(SessionOutput& out);
    void frame(std::span<const std::uint8_t> between, long long nowMs, SessionOutput& out);
    void message(const Header& header, std::span<const std::uint8_t> body, bool acknowledged,
                 SessionOutput& out);
    void reply(const Header& header, ReplyResult result, bool acknowledged, SessionOutput& out);
    void report(const Header& header, Location&& location, ReportKind kind,
                std::uint16_t replySerial, SessionOutput& out);
    void problem(Problem::Kind kind, std::string message, SessionOutput& out);

    SessionConfig config_;
    FrameSplitter splitter_;
    Reassembler reassembler_;
    std::vector<std::uint8_t> scratch_;
    std::optional<PhoneBytes> phone_;
    HeaderForm form_ = HeaderForm::V2013;
    std::uint8_t version_ = 1;
    std::optional<Registration> registration_;
    AuthState auth_ = AuthState::None;
    std::uint16_t serial_ = 0;
    std::uint64_t noiseSeen_ = 0;
    std::uint64_t oversizeSeen_ = 0;
    SessionCounts counts_;
};

} // namespace corlune::tracker
