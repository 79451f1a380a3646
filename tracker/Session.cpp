/*
 * Runs one connection's side of the protocol: receive hands bytes to the frame splitter, and frame
 * decodes each frame found, counts it, fixes the connection's phone, form and version from the
 * first good one, and routes it through the reassembler or straight to message. message answers by
 * ID, keeps registration and auth state, and turns location bodies into reports. Every reply,
 * report and problem is appended to the caller's SessionOutput. The caller must call tick with its
 * own clock so that waiting subpackaged messages are asked for again or given up. One platform
 * serial numbers every frame written: replies, resend requests and position queries alike.
 */
#include "Session.h"

#include "AuthCode.h"

#include <cstdio>

namespace corlune::tracker {

namespace {

// Formats an ID as "0x" and four upper-case hex digits, so 0x200 gives "0x0200"; the buffer fits
// those six characters and the terminator.
std::string hex4(std::uint16_t id) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", unsigned(id));
    return buf;
}

} // namespace

std::string_view authStateName(AuthState state) {
    switch (state) {
    case AuthState::None:
        return "未鉴权";
    case AuthState::Unverified:
        return "未注册鉴权";
    case AuthState::Authenticated:
        return "已鉴权";
    }
    return {};
}

// The session's calls only append to these, so the caller clears one output between uses.
void SessionOutput::clear() {
    replies.clear();
    reports.clear();
    problems.clear();
    loggedOut = false;
}

// Building the reassembler from config_.reassembly works because config_ is declared before
// reassembler_ and is therefore moved in first.
Session::Session(SessionConfig config)
    : config_(std::move(config))
    , reassembler_(config_.reassembly) {}

// The header form is checked before the registration, so a registration of another layout never
// overrides a 2019 header.
std::string Session::edition() const {
    if (!phone_)
        return {};
    if (form_ == HeaderForm::V2019)
        return "2019";
    if (registration_)
        switch (registration_->layout) {
        case RegistrationLayout::V2011:
            return "2011";
        case RegistrationLayout::V2013:
            return "2013";
        case RegistrationLayout::V2019:
            return "2019";
        }
    return "2011/2013";
}

void Session::problem(Problem::Kind kind, std::string message, SessionOutput& out) {
    out.problems.push_back(Problem{kind, std::move(message)});
}

// splitterProblems runs before each frame and once more after the chunk, so problems the splitter
// counted while finding a frame come out ahead of that frame in out.problems.
void Session::receive(std::span<const std::uint8_t> bytes, long long nowMs, SessionOutput& out) {
    splitter_.feed(bytes, [&](std::span<const std::uint8_t> between) {
        splitterProblems(out);
        frame(between, nowMs, out);
    });
    splitterProblems(out);
}

// Said where the stream has them, before the frames that follow, and the same however the
// connection cut the bytes: noise once its run has ended at the first flag (its count is kept
// current meanwhile), a dropped run once the flag that ends it has come.
void Session::splitterProblems(SessionOutput& out) {
    // The splitter's counts are running totals; noiseSeen_ and oversizeSeen_ hold how much was
    // already reported, so each call reports only the difference, e.g. totals 5 then 12 give
    // problems of 5 and 7 bytes.
    const auto& c = splitter_.counts();
    counts_.noiseBytes = c.noiseBytes;
    // Noise before the first flag is counted but not reported; once a flag has been seen, all of
    // it comes out in one problem.
    if (c.noiseBytes != noiseSeen_ && splitter_.seenFlag()) {
        problem(Problem::Kind::BadFrame,
                std::to_string(c.noiseBytes - noiseSeen_) + " 字节不在 7e 标识之间，已丢弃", out);
        noiseSeen_ = c.noiseBytes;
    }
    if (c.oversize != oversizeSeen_) {
        // Each oversize run counts as a bad frame, but one problem stands for all runs since the
        // last call.
        counts_.badFrames += c.oversize - oversizeSeen_;
        problem(Problem::Kind::Oversize,
                "超过 " + std::to_string(kMaxEscapedBytes) + " 字节仍无结束标识，已丢弃", out);
        oversizeSeen_ = c.oversize;
    }
}

void Session::frame(std::span<const std::uint8_t> between, long long nowMs, SessionOutput& out) {
    auto decoded = decodeFrame(between, scratch_);
    if (!decoded) {
        ++counts_.badFrames;
        auto& e = decoded.error();
        // Result 2 is sent only when the header could be read and names the phone already fixed
        // for this connection; before any good frame, nothing is answered.
        if (e.header && phone_ && e.header->phone == *phone_)
            reply(*e.header, ReplyResult::BadMessage, false, out);
        problem(Problem::Kind::BadFrame, std::move(e.message), out);
        return;
    }
    ++counts_.frames;
    const auto& h = decoded->header;
    // Later frames with another phone are still handled but never change these, and their reports
    // carry AuthState::None.
    if (!phone_) {
        phone_ = h.phone;
        form_ = h.form;
        version_ = h.version;
    }
    // With both kinds in one frame only the unpaired 7d count is described, and the frame counts
    // once as tolerated.
    if (decoded->badEscapes || decoded->strayBytes) {
        ++counts_.tolerated;
        problem(Problem::Kind::Tolerated,
                decoded->badEscapes
                    ? "帧内有 " + std::to_string(decoded->badEscapes) + " 个不成对的 7d，按数据读"
                    : "校验码后多出 " + std::to_string(decoded->strayBytes) + " 字节，按声明长度读",
                out);
    }
    // An encrypted frame is refused before the subpackage check, so its packets are never held for
    // reassembly.
    if (h.encryption != 0) {
        ++counts_.unsupported;
        reply(h, ReplyResult::Unsupported, false, out);
        problem(Problem::Kind::Unsupported, hex4(h.messageId) + " 的消息体已加密，无法读", out);
        return;
    }
    // Each packet is answered on arrival whatever the reassembler then does; the assembled message
    // goes on with acknowledged true so the general replies in message are skipped for it.
    if (h.subpackaged) {
        reply(h, ReplyResult::Ok, false, out);
        auto added = reassembler_.add(h, decoded->body, nowMs);
        if (added.problem) {
            // A refused packet and a message given up both count here.
            ++counts_.subpackagesGivenUp;
            problem(Problem::Kind::Subpackage, std::move(*added.problem), out);
        }
        if (added.complete)
            message(added.complete->header, added.complete->body, true, out);
        return;
    }
    message(h, decoded->body, false, out);
}

void Session::reply(const Header& header, ReplyResult result, bool acknowledged,
                    SessionOutput& out) {
    // The post-increment numbers this frame and advances the counter, which wraps from 65535 to 0.
    if (acknowledged)
        return;
    encodeGeneralReply(replyTo(header), serial_++, header.serial, header.messageId, result,
                       out.replies);
}

void Session::report(const Header& header, Location&& location, ReportKind kind,
                     std::uint16_t replySerial, SessionOutput& out) {
    ++counts_.reports;
    // A back-filled report counts both in reports and in backFill.
    if (kind == ReportKind::BackFill)
        ++counts_.backFill;
    if (location.itemsBroken) {
        ++counts_.brokenItems;
        problem(Problem::Kind::BrokenItems,
                "附加信息不是合法的 ID/长度/值：第 " + std::to_string(location.items.size() + 1) +
                    " 项起 " + std::to_string(location.rawTail.size()) + " 字节按原样保留",
                out);
    }
    Report r;
    r.phone = header.phone;
    r.kind = kind;
    // Only the connection's own phone carries the session's auth state.
    r.auth = phone_ && header.phone == *phone_ ? auth_ : AuthState::None;
    r.serial = header.serial;
    r.replySerial = replySerial;
    r.location = std::move(location);
    out.reports.push_back(std::move(r));
}

void Session::message(const Header& h, std::span<const std::uint8_t> body, bool acknowledged,
                      SessionOutput& out) {
    // Used by the location bodies: result 2 unless already acknowledged, and a problem prefixed
    // with the message ID.
    auto bad = [&](std::string why) {
        ++counts_.badBodies;
        reply(h, ReplyResult::BadMessage, acknowledged, out);
        problem(Problem::Kind::BadBody, hex4(h.messageId) + "：" + why, out);
    };
    switch (h.messageId) {
    // Registration writes its own reply, result 4 for an unreadable body, so it is answered even
    // when reassembled; a readable one is stored whatever phone sent it.
    case message::kRegistration: {
        auto r = decodeRegistration(h, body);
        if (!r) {
            ++counts_.badBodies;
            encodeRegistrationReply(replyTo(h), serial_++, h.serial, 4, {}, out.replies);
            problem(Problem::Kind::BadBody, "0x0100：" + r.error().message, out);
            return;
        }
        registration_ = std::move(*r);
        encodeRegistrationReply(replyTo(h), serial_++, h.serial, 0,
                                authCodeFor(config_.authKey, h.phone), out.replies);
        return;
    }
    case message::kAuthentication: {
        auto a = decodeAuthentication(h, body);
        if (!a) {
            // A body that cannot be read drops the session back to None, but only for the
            // connection's phone.
            if (phone_ && h.phone == *phone_)
                auth_ = AuthState::None;
            reply(h, ReplyResult::Failure, acknowledged, out);
            problem(Problem::Kind::BadBody, "0x0102：" + a.error().message, out);
            return;
        }
        // An empty issued code never matches, so without a usable key every non-empty code leaves
        // the session Unverified.
        const auto issued = authCodeFor(config_.authKey, h.phone);
        const auto state = !issued.empty() && sameCode(a->code, issued) ? AuthState::Authenticated
                                                                        : AuthState::Unverified;
        if (phone_ && h.phone == *phone_)
            auth_ = state;
        reply(h, ReplyResult::Ok, acknowledged, out);
        return;
    }
    // These bodies are not read; any arrival gets result 0.
    case message::kHeartbeat:
    case message::kParameters:
        reply(h, ReplyResult::Ok, acknowledged, out);
        return;
    case message::kLogout:
        if (phone_ && h.phone == *phone_)
            auth_ = AuthState::None;
        reply(h, ReplyResult::Ok, acknowledged, out);
        // loggedOut is set for a logout from any phone, while auth resets only for the
        // connection's own.
        out.loggedOut = true;
        return;
    case message::kLocation: {
        auto l = decodeLocation(body, config_.location);
        if (!l)
            return bad(l.error().message);
        report(h, std::move(*l), ReportKind::Live, 0, out);
        reply(h, ReplyResult::Ok, acknowledged, out);
        return;
    }
    case message::kQueryAnswer: {
        auto a = decodeQueryAnswer(body, config_.location);
        if (!a)
            return bad(a.error().message);
        report(h, std::move(a->location), ReportKind::QueryAnswer, a->replySerial, out);
        reply(h, ReplyResult::Ok, acknowledged, out);
        return;
    }
    case message::kBatch: {
        auto b = decodeBatch(body, config_.location);
        if (!b)
            return bad(b.error().message);
        // Type 1 marks back-filled positions; any other type is a plain batch.
        const auto kind = b->type == 1 ? ReportKind::BackFill : ReportKind::Batch;
        std::size_t k = 0;
        // Each entry is judged alone: a bad one becomes a problem numbered from 1, the rest still
        // become reports, and the batch is still answered with result 0.
        for (auto& l : b->locations) {
            ++k;
            if (l)
                report(h, std::move(*l), kind, 0, out);
            else {
                ++counts_.badBodies;
                problem(Problem::Kind::BadBody,
                        "0x0704 第 " + std::to_string(k) + " 条：" + l.error().message, out);
            }
        }
        if (b->truncated) {
            ++counts_.badBodies;
            problem(Problem::Kind::BadBody,
                    "0x0704 声明 " + std::to_string(b->count) + " 条，只读到 " +
                        std::to_string(b->locations.size()) + " 条",
                    out);
        }
        reply(h, ReplyResult::Ok, acknowledged, out);
        return;
    }
    case message::kGeneralReplyTerminal:
        return; // the terminal's answer to one of ours
    default:
        ++counts_.unsupported;
        reply(h, ReplyResult::Unsupported, acknowledged, out);
        problem(Problem::Kind::Unsupported, "不支持的消息 " + hex4(h.messageId), out);
        return;
    }
}

void Session::tick(long long nowMs, SessionOutput& out) {
    auto t = reassembler_.tick(nowMs);
    for (const auto& ask : t.asks)
        encodeResendRequest(ask.to, serial_++, ask.firstSerial, ask.missing, out.replies);
    for (auto& g : t.givenUp) {
        ++counts_.subpackagesGivenUp;
        problem(Problem::Kind::Subpackage, std::move(g), out);
    }
}

bool Session::queryPosition(SessionOutput& out) {
    if (!phone_)
        return false;
    // The query goes to the phone fixed by the first good frame, in that frame's header form and
    // version.
    encodePositionQuery(ReplyTo{form_, version_, *phone_}, serial_++, out.replies);
    return true;
}

} // namespace corlune::tracker
