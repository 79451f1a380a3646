/*
 * Computes SHA-256 and HMAC-SHA256 in plain C++, and from them the terminal authentication code
 * and a way to compare two codes. sha256Of feeds its two inputs through a 64-byte block buffer
 * into compress, pads the message, appends its bit length and writes the state out big-endian.
 * sha256 and hmacSha256 both go through sha256Of. authCodeFor runs HMAC over the phone number text
 * and keeps the first 8 bytes as upper-case hex. sameCode compares two codes without stopping at
 * the first byte that differs.
 */
#include "AuthCode.h"

#include <cstring>

namespace corlune::tracker {

namespace {

// One constant per compression round, read by compress as kRound[i] in round i.
constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Callers pass only shifts from 2 to 25, so neither shift amount is 0 or 32.
std::uint32_t rotr(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

// Folds one 64-byte block into the eight-word state h in place; repeated calls chain the blocks of
// one message.
void compress(std::uint32_t h[8], const std::uint8_t block[64]) {
    std::uint32_t w[64];
    // The first 16 schedule words are the block read big-endian, e.g. bytes 01 02 03 04 give
    // 0x01020304.
    for (int i = 0; i < 16; ++i)
        w[i] = (std::uint32_t(block[4 * i]) << 24) | (std::uint32_t(block[4 * i + 1]) << 16) |
               (std::uint32_t(block[4 * i + 2]) << 8) | block[4 * i + 3];
    // Each later word mixes four earlier ones, so w must be filled in increasing index order.
    for (int i = 16; i < 64; ++i) {
        const auto s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const auto s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // Here k is the eighth working word, not a round constant; the round constants come from
    // kRound.
    auto a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; ++i) {
        const auto t1 =
            k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        const auto t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The words shift down one place each round; t1 and t2 are computed from the old values
        // before any of them is overwritten.
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding to the previous state, rather than replacing it, links this block to the ones before.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += k;
}

// Two parts hashed as one message, so HMAC needs no concatenated copy.
std::array<std::uint8_t, 32> sha256Of(std::span<const std::uint8_t> first,
                                      std::span<const std::uint8_t> second) {
    // The fixed starting state for every message.
    std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::uint8_t block[64];
    std::size_t used = 0;
    std::uint64_t total = 0;
    // absorb compresses as soon as 64 bytes are buffered, so used is below 64 whenever it returns
    // and block never overflows.
    auto absorb = [&](std::span<const std::uint8_t> data) {
        for (auto b : data) {
            block[used++] = b;
            if (used == 64) {
                compress(h, block);
                used = 0;
            }
        }
        total += data.size();
    };
    absorb(first);
    absorb(second);
    // The bit count is taken before any padding is absorbed, so the padding is not counted in it.
    const std::uint64_t bits = total * 8;
    const std::uint8_t one = 0x80;
    // Padding is one 80 byte, then zeros until 56 bytes sit in the block. A 3-byte message gets 52
    // zeros; a 56-byte message compresses after 7 zeros and then needs 56 more.
    absorb({&one, 1});
    const std::uint8_t zero = 0;
    while (used != 56)
        absorb({&zero, 1});
    // The bit length is written most significant byte first. Its 8 bytes end exactly at 64, so the
    // last block is compressed.
    std::uint8_t length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    absorb(length);
    std::array<std::uint8_t, 32> out;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            out[static_cast<std::size_t>(4 * i + j)] =
                static_cast<std::uint8_t>(h[i] >> (24 - 8 * j));
    return out;
}

} // namespace

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
    return sha256Of(data, {});
}

std::array<std::uint8_t, 32> hmacSha256(std::span<const std::uint8_t> key,
                                        std::span<const std::uint8_t> data) {
    // Zero-filled, so a key of up to 64 bytes is padded on the right. A longer key is replaced by
    // its 32-byte digest, which is padded the same way.
    std::uint8_t k[64] = {};
    if (key.size() > 64) {
        const auto d = sha256(key);
        std::memcpy(k, d.data(), d.size());
    } else {
        std::memcpy(k, key.data(), key.size());
    }
    std::uint8_t inner[64], outer[64];
    for (int i = 0; i < 64; ++i) {
        inner[i] = k[i] ^ 0x36;
        outer[i] = k[i] ^ 0x5c;
    }
    // The inner digest covers key^36 followed by data, and the outer covers key^5c followed by
    // that digest. Passing each as two parts means no joined copy is ever made.
    const auto first = sha256Of(inner, data);
    return sha256Of(outer, first);
}

std::string authCodeFor(std::span<const std::uint8_t> key, const PhoneBytes& phone) {
    if (key.empty())
        return {};
    // The number, not the field: the same terminal keeps its code across editions.
    const auto number = phone.number();
    const auto mac = hmacSha256(
        key, std::span(reinterpret_cast<const std::uint8_t*>(number.data()), number.size()));
    // Only 8 of the 32 MAC bytes are kept, giving 16 digits. toHex writes lower case, so the loop
    // below raises a-f to upper case.
    std::string hex = toHex(std::span<const std::uint8_t>(mac).first(8));
    for (auto& c : hex)
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    return hex;
}

// A length difference returns at once. Equal lengths are compared by ORing every byte XOR into
// diff, with no early exit.
bool sameCode(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace corlune::tracker
