/*
 * Checks the RC4 stream cipher three ways: against known key, plaintext and ciphertext triples,
 * for keystream state carried across calls on one instance, and for the header mask constant and
 * applyHeaderMask, which together cover a fixed byte range of page 0.
 */
#include "util/rc4.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) {
    // Copies the characters as raw bytes, with no terminator, so keys and plaintexts are exactly
    // their visible length.
    return {text.begin(), text.end()};
}

// The classic published test vectors: key, plaintext, ciphertext.
TEST(Rc4, MatchesPublishedVectors) {
    struct Vector {
        std::string key;
        std::string plain;
        std::vector<std::uint8_t> cipher;
    };
    const std::vector<Vector> vectors{
        {"Key", "Plaintext", {0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3}},
        {"Wiki", "pedia", {0x10, 0x21, 0xBF, 0x04, 0x20}},
        {"Secret",
         "Attack at dawn",
         {0x45, 0xA0, 0x1F, 0x64, 0x5F, 0xC3, 0x5B, 0x38, 0x35, 0x52, 0x54, 0x4B, 0x9B, 0xF5}},
    };
    for (const auto& v : vectors) {
        auto data = bytesOf(v.plain);
        jet4::Rc4(bytesOf(v.key)).apply(data);
        EXPECT_EQ(data, v.cipher) << "key " << v.key;
        // A fresh cipher with the same key gives the same keystream, so applying it again to the
        // ciphertext must restore the plaintext.
        jet4::Rc4(bytesOf(v.key)).apply(data);
        EXPECT_EQ(data, bytesOf(v.plain)) << "decoding with key " << v.key;
    }
}

TEST(Rc4, KeyStreamContinuesAcrossCalls) {
    // Applying the cipher to zero bytes leaves the bare keystream, which makes whole and pieces
    // directly comparable.
    std::vector<std::uint8_t> whole(300, 0);
    jet4::Rc4(bytesOf("Key")).apply(whole);
    std::vector<std::uint8_t> pieces(300, 0);
    jet4::Rc4 cipher(bytesOf("Key"));
    // Splitting at 7 puts the break inside the stream. The result matches only if the second apply
    // continues the keystream instead of restarting it.
    cipher.apply(std::span(pieces).first(7));
    cipher.apply(std::span(pieces).subspan(7));
    EXPECT_EQ(pieces, whole);
}

TEST(Rc4, HeaderMaskIsTheStreamOfTheFixedKey) {
    const std::vector<std::uint8_t> first16{0xb5, 0x6f, 0x03, 0x62, 0x61, 0x08, 0xc2, 0x55,
                                            0xeb, 0xa9, 0x67, 0x72, 0x43, 0x3f, 0x00, 0x9c};
    EXPECT_EQ(std::vector<std::uint8_t>(jet4::kHeaderMask.begin(), jet4::kHeaderMask.begin() + 16),
              first16);

    // On an all-zero page the masked result equals the mask itself. So the loop shows both the
    // mask values and exactly which bytes are touched: the 128 bytes from 0x18 up to, but not
    // including, 0x98, compared with kHeaderMask[n - 0x18], while every other byte stays zero.
    jet4::PageBuffer page{};
    jet4::applyHeaderMask(page);
    for (std::size_t n = 0; n < jet4::kPageSize; ++n) {
        const bool inRegion = n >= 0x18 && n < 0x98;
        ASSERT_EQ(page[n], inRegion ? jet4::kHeaderMask[n - 0x18] : 0) << "byte " << n;
    }
}

} // namespace
