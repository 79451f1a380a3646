/*
 * Collects the packets of subpackaged messages, keyed by message ID, packet count and phone, until
 * all have arrived, then joins them in packet order into one AssembledMessage. add enforces caps
 * on packet count, concurrent messages and buffered bytes, evicting the oldest message at the
 * front first. tick, called with the same clock as add, gives up messages that have gone quiet and
 * asks once per message for the missing packets. bytes_ is the sum of the messages' byte counts
 * and is kept in step by drop.
 */
#include "Reassembly.h"

#include <cstdio>

namespace corlune::tracker {

Reassembler::Reassembler(ReassemblyLimits limits)
    : limits_(limits) {}

std::string Reassembler::describe(const Message& m) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "分包消息 0x%04X（%u 包，收到 %u 包）", m.first.messageId,
                  unsigned(m.count), unsigned(m.received));
    return buf;
}

// Every removal goes through here so that bytes_ keeps matching the stored parts.
void Reassembler::drop(std::size_t index) {
    bytes_ -= messages_[index].bytes;
    messages_.erase(messages_.begin() + static_cast<std::ptrdiff_t>(index));
}

// Packet numbers run from 1 to count. The serial plays no part in matching, so two interleaved
// messages with the same ID and count from one phone share a single entry.
Reassembler::Added Reassembler::add(const Header& header, std::span<const std::uint8_t> body,
                                    long long nowMs) {
    Added out;
    const auto count = header.packetCount;
    const auto number = header.packetNumber;
    if (count == 0 || number == 0 || number > count) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "分包序号 %u/%u 不合法", unsigned(number), unsigned(count));
        out.problem = buf;
        return out;
    }
    if (count > limits_.maxPackets) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "分包消息 0x%04X 有 %u 包，超过上限 %u 包", header.messageId,
                      unsigned(count), unsigned(limits_.maxPackets));
        out.problem = buf;
        return out;
    }
    std::size_t index = messages_.size();
    for (std::size_t k = 0; k < messages_.size(); ++k) {
        const auto& m = messages_[k];
        if (m.first.messageId == header.messageId && m.count == count &&
            m.first.phone == header.phone) {
            index = k;
            break;
        }
    }
    if (index == messages_.size()) {
        // At the message cap the oldest entry is dropped and reported, and the new packet is still
        // accepted. Decrementing index keeps it equal to the size, which is where push_back puts
        // the new entry.
        if (messages_.size() >= limits_.maxMessages) {
            out.problem = "放弃" + describe(messages_.front()) + "：同时进行的分包消息已达上限";
            drop(0);
            --index;
        }
        Message m;
        m.first = header;
        m.count = count;
        m.parts.resize(count);
        m.have.assign(count, false);
        messages_.push_back(std::move(m));
    }
    auto* m = &messages_[index];
    m->lastMs = nowMs;
    const std::size_t slot = number - 1u;
    // A duplicate still refreshes lastMs, which postpones both the ask and the give-up.
    if (m->have[slot])
        return out; // a packet sent again: the first copy stands
    // Other messages are evicted from the oldest first. When this message is the only one or the
    // oldest, it is dropped itself and the packet is discarded. After each erase at the front,
    // index is decremented and m is re-fetched, because erasing shifts the elements.
    while (bytes_ + body.size() > limits_.maxBytes && !messages_.empty()) {
        const bool self = messages_.size() == 1 || index == 0;
        out.problem = "放弃" + describe(messages_[self ? index : 0]) + "：分包缓存已达上限";
        if (self) {
            drop(index);
            return out;
        }
        drop(0);
        --index;
        m = &messages_[index];
    }
    m->parts[slot].assign(body.begin(), body.end());
    m->have[slot] = true;
    ++m->received;
    m->bytes += body.size();
    bytes_ += body.size();
    // The message keeps packet 1's header whatever the arrival order; until it arrives, first is
    // the header of the packet that opened the entry.
    if (number == 1)
        m->first = header;
    m->anySerial = header.serial;
    m->anyNumber = number;
    if (m->received == m->count) {
        AssembledMessage done;
        done.header = m->first;
        done.header.subpackaged = false;
        std::size_t total = 0;
        for (const auto& p : m->parts)
            total += p.size();
        done.body.reserve(total);
        for (const auto& p : m->parts)
            done.body.insert(done.body.end(), p.begin(), p.end());
        // Only the header's length field is clamped to 0xffff; the body holds every byte.
        done.header.bodyLength = static_cast<std::uint16_t>(std::min<std::size_t>(total, 0xffff));
        drop(index);
        out.complete = std::move(done);
    }
    return out;
}

Reassembler::Tick Reassembler::tick(long long nowMs) {
    Tick out;
    for (std::size_t k = 0; k < messages_.size();) {
        auto& m = messages_[k];
        // Both timeouts count from the last packet received. A message is asked about at most
        // once, because asked is never cleared.
        if (nowMs - m.lastMs >= limits_.giveUpAfterMs) {
            out.givenUp.push_back("放弃" + describe(m) + "：等待缺失的分包超时");
            drop(k);
            continue;
        }
        if (!m.asked && nowMs - m.lastMs >= limits_.askAfterMs) {
            ResendAsk ask;
            ask.to = replyTo(m.first);
            // The first packet's serial; when it is the one missing, counted back from a packet we
            // have, as terminals number a message's packets one after another.
            ask.firstSerial = m.have[0]
                                  ? m.first.serial
                                  : static_cast<std::uint16_t>(m.anySerial - (m.anyNumber - 1));
            // Missing packets are listed by their 1-based numbers.
            for (std::uint16_t p = 0; p < m.count; ++p)
                if (!m.have[p])
                    ask.missing.push_back(static_cast<std::uint16_t>(p + 1));
            m.asked = true;
            out.asks.push_back(std::move(ask));
        }
        ++k;
    }
    return out;
}

} // namespace corlune::tracker
