#pragma once

#include "Frame.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Subpackaged messages put back together. A message is one phone, message ID and packet count;
// its packets may come in any order and their serials need not be consecutive. Bounded: at most
// `maxMessages` under way and `maxBytes` held in all; a message whose packets stop coming is
// asked for again once (0x8003, listing the missing packets) after `askAfterMs`, and given up
// `giveUpAfterMs` after its last packet. A packet that would pass a bound gives up the oldest
// message first; a message of more than `maxPackets` packets is refused outright.
namespace corlune::tracker {

struct ReassemblyLimits {
    std::size_t maxMessages = 4;
    std::size_t maxBytes = 256 * 1024;
    std::uint16_t maxPackets = 512;
    long long askAfterMs = 10'000;
    long long giveUpAfterMs = 60'000;
};

struct AssembledMessage {
    Header header; ///< the first packet's header, with subpackaged cleared
    std::vector<std::uint8_t> body;
};

struct ResendAsk {
    ReplyTo to;
    std::uint16_t firstSerial = 0;
    std::vector<std::uint16_t> missing;
};

class Reassembler {
public:
    explicit Reassembler(ReassemblyLimits limits = {});

    struct Added {
        std::optional<AssembledMessage> complete;
        std::optional<std::string> problem; ///< a packet refused or a message given up
    };
    Added add(const Header& header, std::span<const std::uint8_t> body, long long nowMs);

    struct Tick {
        std::vector<ResendAsk> asks;
        std::vector<std::string> givenUp;
    };
    Tick tick(long long nowMs);

    std::size_t pending() const { return messages_.size(); }
    std::size_t bytesHeld() const { return bytes_; }

private:
    struct Message {
        Header first;
        std::uint16_t count = 0;
        std::vector<std::vector<std::uint8_t>> parts;
        std::vector<bool> have;
        std::uint16_t received = 0;
        std::uint16_t anySerial = 0;
        std::uint16_t anyNumber = 0;
        std::size_t bytes = 0;
        long long lastMs = 0;
        bool asked = false;
    };
    void drop(std::size_t index);
    static std::string describe(const Message& m);

    ReassemblyLimits limits_;
    std::vector<Message> messages_;
    std::size_t bytes_ = 0;
};

} // namespace corlune::tracker
