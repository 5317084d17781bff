// The one place that knows how a frame's header is laid out, so the bytes the
// client sends, the bytes it accepts and the frame sizes it reports agree.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ws_bench {

// No reply of a card service comes near this; a larger frame is an error.
constexpr std::uint64_t kMaxPayload = 1 << 20;

enum Opcode : std::uint8_t {
    kContinuation = 0x0,
    kText = 0x1,
    kBinary = 0x2,
    kClose = 0x8,
    kPing = 0x9,
    kPong = 0xA,
};

// The fields of a frame's header. A client's frame is masked (2 + 4 bytes of
// header for a short payload); a server's is not (2 bytes, 4 past 125 bytes
// of payload, 10 from 64 KiB).
struct FrameHeader {
    bool fin = true;
    std::uint8_t rsv = 0; // extension bits; none is negotiated
    std::uint8_t opcode = kText;
    bool masked = false;
    std::array<std::uint8_t, 4> mask{};
    std::uint64_t payloadBytes = 0;

    std::size_t lengthBytes() const {
        return payloadBytes < 126 ? 0 : payloadBytes < 65536 ? 2 : 8;
    }
    std::size_t size() const { return 2 + lengthBytes() + (masked ? 4 : 0); }
};

// Writes the header to `out`, which has room for 14 bytes; returns its size.
std::size_t encode(const FrameHeader& header, std::uint8_t* out);

// The header at the start of `bytes`; nullopt until all of it is there.
std::optional<FrameHeader> decode(std::string_view bytes);

// What a server may send on a connection with no extension: single-frame
// messages and control frames, unmasked, and nothing larger than any reply.
void checkServerFrame(const FrameHeader& header);

} // namespace ws_bench
