#include "frame.h"

#include <array>
#include <gtest/gtest.h>
#include <string_view>

namespace {

using ws_bench::FrameHeader;

std::string_view asText(const std::array<std::uint8_t, 14>& bytes, std::size_t size) {
    return {reinterpret_cast<const char*>(bytes.data()), size};
}

// Each payload length on either side of the 7-bit, 16-bit and 64-bit length
// forms, masked as a client sends and unmasked as a server does.
TEST(Frame, HeaderRoundTripsAtTheLengthBoundaries) {
    struct Case {
        std::uint64_t payloadBytes;
        std::size_t unmaskedSize;
    };
    for (const Case& c :
         {Case{0, 2}, Case{125, 2}, Case{126, 4}, Case{65535, 4}, Case{65536, 10}}) {
        for (const bool masked : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.payloadBytes << (masked ? " masked" : ""));
            FrameHeader header;
            header.opcode = ws_bench::kBinary;
            header.masked = masked;
            header.mask = {0x12, 0x34, 0x56, 0x78};
            header.payloadBytes = c.payloadBytes;
            std::array<std::uint8_t, 14> bytes{};
            const std::size_t size = ws_bench::encode(header, bytes.data());
            EXPECT_EQ(size, c.unmaskedSize + (masked ? 4 : 0));
            EXPECT_EQ(size, header.size());

            const auto decoded = ws_bench::decode(asText(bytes, size));
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->fin, true);
            EXPECT_EQ(decoded->rsv, 0);
            EXPECT_EQ(decoded->opcode, ws_bench::kBinary);
            EXPECT_EQ(decoded->masked, masked);
            EXPECT_EQ(decoded->payloadBytes, c.payloadBytes);
            if (masked) {
                EXPECT_EQ(decoded->mask, header.mask);
            }
            // A header cut short anywhere is not there yet.
            for (std::size_t cut = 0; cut < size; ++cut) {
                EXPECT_FALSE(ws_bench::decode(asText(bytes, cut))) << "cut at " << cut;
            }
        }
    }
}

// A server's close frame with a 2-byte status: the bytes on the wire.
TEST(Frame, EncodesTheFirstTwoBytes) {
    FrameHeader header;
    header.opcode = ws_bench::kClose;
    header.payloadBytes = 2;
    std::array<std::uint8_t, 14> bytes{};
    ASSERT_EQ(ws_bench::encode(header, bytes.data()), 2U);
    EXPECT_EQ(bytes[0], 0x88);
    EXPECT_EQ(bytes[1], 0x02);
}

} // namespace
