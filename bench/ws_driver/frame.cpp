/*
 * Converts frame headers between the struct and wire bytes, and checks what a server sends. encode
 * writes only the header; decode reads one from the start of a buffer and returns nullopt while
 * any header byte is missing, so a caller can try again after the next read; checkServerFrame then
 * ends the run on any frame the driver does not expect.
 */
#include "frame.h"

#include "failure.h"

#include <cstring>

namespace ws_bench {

std::size_t encode(const FrameHeader& header, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>((header.fin ? 0x80 : 0) | header.rsv << 4 | header.opcode);
    const std::size_t lengthBytes = header.lengthBytes();
    // Payloads under 126 bytes carry their length in the second byte; 126 and 127 announce a
    // 2-byte or 8-byte length after it.
    const std::uint8_t shortLength = lengthBytes == 0
                                         ? static_cast<std::uint8_t>(header.payloadBytes)
                                     : lengthBytes == 2 ? 126
                                                        : 127;
    out[1] = static_cast<std::uint8_t>((header.masked ? 0x80 : 0) | shortLength);
    for (std::size_t i = 0; i < lengthBytes; ++i) {
        // The extended length goes out big-endian: 300 bytes gives 126, then 0x01 and 0x2C.
        out[2 + i] = static_cast<std::uint8_t>(header.payloadBytes >> 8 * (lengthBytes - 1 - i));
    }
    if (header.masked) {
        std::memcpy(out + 2 + lengthBytes, header.mask.data(), 4);
    }
    return header.size();
}

std::optional<FrameHeader> decode(std::string_view bytes) {
    if (bytes.size() < 2) {
        return std::nullopt;
    }
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    FrameHeader header;
    header.fin = (byte(0) & 0x80) != 0;
    header.rsv = (byte(0) >> 4) & 7;
    header.opcode = byte(0) & 0x0F;
    header.masked = (byte(1) & 0x80) != 0;
    const std::uint8_t shortLength = byte(1) & 0x7F;
    // The short length picks how many length bytes follow, mirroring lengthBytes() in encode.
    const std::size_t lengthBytes = shortLength < 126 ? 0 : shortLength == 126 ? 2 : 8;
    if (bytes.size() < 2 + lengthBytes) {
        return std::nullopt;
    }
    header.payloadBytes = shortLength;
    if (lengthBytes > 0) {
        header.payloadBytes = 0;
        for (std::size_t i = 0; i < lengthBytes; ++i) {
            header.payloadBytes = header.payloadBytes << 8 | byte(2 + i);
        }
    }
    if (header.masked) {
        // The mask comes after the length bytes and must be there too before the header counts as
        // whole.
        if (bytes.size() < 2 + lengthBytes + 4) {
            return std::nullopt;
        }
        std::memcpy(header.mask.data(), bytes.data() + 2 + lengthBytes, 4);
    }
    return header;
}

void checkServerFrame(const FrameHeader& header) {
    if (header.masked || header.rsv != 0) {
        failWith("the server sent a masked frame or one with extension bits");
    }
    // A length above kMaxPayload ends the run with both sizes printed.
    if (header.payloadBytes > kMaxPayload) {
        failWith("the server sent a frame of %llu bytes (at most %llu expected)",
                 static_cast<unsigned long long>(header.payloadBytes),
                 static_cast<unsigned long long>(kMaxPayload));
    }
    switch (header.opcode) {
    case kText:
    case kBinary:
        if (!header.fin) {
            failWith("the server split a message into fragments");
        }
        return;
    case kClose:
    case kPing:
    case kPong:
        // Control frames may not be fragmented and carry at most 125 bytes of payload.
        if (!header.fin || header.payloadBytes > 125) {
            failWith("the server sent a fragmented or long control frame");
        }
        return;
    default:
        failWith("the server sent a frame with opcode %u", header.opcode);
    }
}

} // namespace ws_bench
