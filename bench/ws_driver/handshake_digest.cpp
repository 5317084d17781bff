/*
 * Computes the Sec-WebSocket-Accept value: the SHA-1 of the key joined to a fixed string, then the
 * base64 of the 20-byte digest. Both are plain forms of the standard algorithms, run over whole
 * in-memory strings.
 */
#include "handshake_digest.h"

#include <algorithm>
#include <bit>

namespace ws_bench {

std::array<std::uint8_t, 20> sha1(std::string_view text) {
    std::array<std::uint32_t, 5> h{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::string message(text);
    // Padding: a 0x80 byte, zeros until 8 bytes short of a 64-byte block, then the bit length
    // big-endian; a 60-byte key and suffix pad to 128 bytes, two blocks.
    message.push_back('\x80');
    while (message.size() % 64 != 56) {
        message.push_back('\0');
    }
    const std::uint64_t bits = std::uint64_t{text.size()} * 8;
    for (int shift = 56; shift >= 0; shift -= 8) {
        message.push_back(static_cast<char>(bits >> shift));
    }
    for (std::size_t chunk = 0; chunk < message.size(); chunk += 64) {
        std::array<std::uint32_t, 80> w{};
        // Each 32-bit word is read big-endian from four message bytes.
        for (std::size_t i = 0; i < 16; ++i) {
            for (std::size_t b = 0; b < 4; ++b) {
                w[i] = w[i] << 8 | static_cast<std::uint8_t>(message[chunk + 4 * i + b]);
            }
        }
        for (std::size_t i = 16; i < 80; ++i) {
            w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        }
        // The rounds work on a copy of the state, which is added back after all 80.
        auto [a, b, c, d, e] = h;
        for (std::size_t i = 0; i < 80; ++i) {
            std::uint32_t f = 0;
            std::uint32_t k = 0;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const std::uint32_t next = std::rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = std::rotl(b, 30);
            b = a;
            a = next;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    std::array<std::uint8_t, 20> digest{};
    for (std::size_t i = 0; i < 20; ++i) {
        // The five state words are written out big-endian, four bytes each.
        digest[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    }
    return digest;
}

std::string base64(const std::uint8_t* data, std::size_t size) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < size; i += 3) {
        // Bytes in this group of up to three; only the last group can be short.
        const std::size_t left = std::min<std::size_t>(3, size - i);
        std::uint32_t group = std::uint32_t{data[i]} << 16;
        if (left > 1) {
            group |= std::uint32_t{data[i + 1]} << 8;
        }
        if (left > 2) {
            group |= data[i + 2];
        }
        for (std::size_t digit = 0; digit < 4; ++digit) {
            // A group of `left` bytes yields left + 1 digits and '=' for the rest: 20 bytes end in
            // a 2-byte group, giving 3 digits and one '=', 28 characters in all.
            out.push_back(digit <= left ? kDigits[group >> (18 - 6 * digit) & 63] : '=');
        }
    }
    return out;
}

std::string acceptFor(std::string_view key) {
    // The key is joined to the fixed suffix the WebSocket protocol appends before hashing.
    const auto digest = sha1(std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    return base64(digest.data(), digest.size());
}

} // namespace ws_bench
