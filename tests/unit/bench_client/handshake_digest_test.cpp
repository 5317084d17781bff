#include "handshake_digest.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::string hex(const std::array<std::uint8_t, 20>& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t byte : digest) {
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 15]);
    }
    return out;
}

// The empty text and a 56-byte one pad to one and two blocks: the length
// field's placement is where a hand-written SHA-1 goes wrong.
TEST(HandshakeDigest, Sha1KnownDigests) {
    EXPECT_EQ(hex(ws_bench::sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(hex(ws_bench::sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hex(ws_bench::sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
}

TEST(HandshakeDigest, Base64PadsShortGroups) {
    const auto encode = [](std::string_view text) {
        return ws_bench::base64(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    EXPECT_EQ(encode(""), "");
    EXPECT_EQ(encode("f"), "Zg==");
    EXPECT_EQ(encode("fo"), "Zm8=");
    EXPECT_EQ(encode("foo"), "Zm9v");
    EXPECT_EQ(encode("foob"), "Zm9vYg==");
}

// The example key and accept value of the WebSocket protocol's opening handshake.
TEST(HandshakeDigest, AcceptForTheProtocolsExampleKey) {
    EXPECT_EQ(ws_bench::acceptFor("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

} // namespace
