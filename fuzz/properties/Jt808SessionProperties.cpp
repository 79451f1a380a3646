#include "Frame.h"
#include "Properties.h"
#include "Session.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace corlune::fuzz {
namespace {

using tracker::Session;
using tracker::SessionOutput;

struct Fed {
    std::vector<std::uint8_t> replies;
    std::string reports;
    std::string problems;
    std::string counts;
    std::size_t mostBuffered = 0;
};

// Everything a session gives, fed `step` bytes at a time (the time stands still: reassembly's
// waits are another property's business).
Fed feed(std::span<const std::uint8_t> bytes, std::size_t step) {
    tracker::SessionConfig config;
    config.authKey = {'k', 'e', 'y'};
    Session session(config);
    SessionOutput out;
    Fed fed;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        out.clear();
        session.receive(bytes.subspan(at, std::min(step, bytes.size() - at)), 0, out);
        fed.replies.insert(fed.replies.end(), out.replies.begin(), out.replies.end());
        for (const auto& r : out.reports)
            fed.reports += std::to_string(int(r.kind)) + "/" + std::to_string(int(r.auth)) + "/" +
                           std::to_string(r.serial) + "/" + r.phone.digits() + "/" +
                           std::to_string(r.location.latitude) + "," +
                           std::to_string(r.location.longitude) + " ";
        for (const auto& p : out.problems)
            fed.problems += std::to_string(int(p.kind)) + ":" + p.message + "\n";
        fed.mostBuffered = std::max(fed.mostBuffered, session.bufferedBytes());
    }
    const auto& c = session.counts();
    for (const auto n : {c.frames, c.badFrames, c.badBodies, c.unsupported, c.brokenItems,
                         c.tolerated, c.noiseBytes, c.reports, c.backFill, c.subpackagesGivenUp})
        fed.counts += std::to_string(n) + " ";
    return fed;
}

// Each reply is one whole frame that reads back without a fault, to the terminal it answers.
std::optional<std::string> repliesWellFormed(const std::vector<std::uint8_t>& replies) {
    std::vector<std::uint8_t> scratch;
    for (std::size_t at = 0; at < replies.size();) {
        if (replies[at] != tracker::kFlag)
            return "a reply does not start with a flag at byte " + std::to_string(at);
        const auto end = std::find(replies.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                                   replies.end(), tracker::kFlag);
        if (end == replies.end())
            return "a reply without its end flag at byte " + std::to_string(at);
        const auto between = std::span<const std::uint8_t>(replies).subspan(
            at + 1, static_cast<std::size_t>(end - replies.begin()) - at - 1);
        const auto frame = tracker::decodeFrame(between, scratch);
        if (!frame)
            return "a reply does not read back: " + frame.error().message + " (" +
                   tracker::toHex(between) + ")";
        if (frame->badEscapes || frame->strayBytes || frame->header.subpackaged)
            return "a reply is not written as the standard writes it: " + tracker::toHex(between);
        at = static_cast<std::size_t>(end - replies.begin()) + 1;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> jt808SessionViolation(std::string_view input) {
    if (input.size() < 2)
        return std::nullopt;
    const std::size_t step = 1 + static_cast<unsigned char>(input[0]) % 64;
    const auto bytes =
        std::span(reinterpret_cast<const std::uint8_t*>(input.data()) + 1, input.size() - 1);

    // However the connection cuts the bytes, the same replies, reports, problems and counts.
    const Fed whole = feed(bytes, bytes.size());
    const Fed pieces = feed(bytes, step);
    if (whole.replies != pieces.replies)
        return "replies fed whole: " + tracker::toHex(whole.replies) + "\nin pieces of " +
               std::to_string(step) + ": " + tracker::toHex(pieces.replies);
    if (whole.reports != pieces.reports || whole.problems != pieces.problems ||
        whole.counts != pieces.counts)
        return "fed whole: " + whole.reports + "| " + whole.problems + "| " + whole.counts +
               "\nin pieces of " + std::to_string(step) + ": " + pieces.reports + "| " +
               pieces.problems + "| " + pieces.counts;
    if (auto fault = repliesWellFormed(whole.replies))
        return fault;
    // What a connection holds is bounded whatever it sends: a frame being cut, the packets of the
    // messages being reassembled.
    const std::size_t bound = tracker::kMaxEscapedBytes + tracker::ReassemblyLimits{}.maxBytes;
    if (pieces.mostBuffered > bound)
        return "a session held " + std::to_string(pieces.mostBuffered) + " bytes, over " +
               std::to_string(bound);

    // The writer's frame reads back as written: the input's bytes as a body, to a terminal of
    // either header form whose phone is the body's first bytes.
    tracker::ReplyTo to;
    to.form = (input[0] & 0x80) ? tracker::HeaderForm::V2019 : tracker::HeaderForm::V2013;
    to.version = static_cast<std::uint8_t>(input[0]);
    to.phone.size = to.form == tracker::HeaderForm::V2019 ? 10 : 6;
    std::memcpy(to.phone.bytes.data(), bytes.data(),
                std::min<std::size_t>(to.phone.size, bytes.size()));
    const auto body = bytes.first(std::min(bytes.size(), tracker::kMaxBodyBytes));
    const auto id = static_cast<std::uint16_t>(bytes.size() * 2654435761u);
    std::vector<std::uint8_t> frame;
    tracker::encodeFrame(id, to, static_cast<std::uint16_t>(~id), body, frame);
    if (frame.size() > tracker::kMaxEscapedBytes + 2)
        return "a written frame of " + std::to_string(frame.size()) + " bytes";
    if (auto fault = repliesWellFormed(frame))
        return fault;
    std::vector<std::uint8_t> scratch;
    const auto read = tracker::decodeFrame(
        std::span<const std::uint8_t>(frame).subspan(1, frame.size() - 2), scratch);
    const auto& h = read->header;
    if (h.messageId != id || h.serial != static_cast<std::uint16_t>(~id) || h.form != to.form ||
        !(h.phone == to.phone) ||
        (to.form == tracker::HeaderForm::V2019 && h.version != to.version) ||
        !std::ranges::equal(read->body, body))
        return "a written frame reads back otherwise: " + tracker::toHex(frame);
    return std::nullopt;
}

} // namespace corlune::fuzz
