#pragma once

#include "jet4/page.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace jet4 {

// The RC4 stream cipher. Jet uses it to hide part of the header page and,
// in encoded databases, whole pages; XOR-ing with the key stream both encodes
// and decodes. constexpr so the fixed header mask is computed by the compiler.
class Rc4 {
public:
    // `key` must not be empty (RC4 keys are 1 to 256 bytes).
    constexpr explicit Rc4(std::span<const std::uint8_t> key) {
        for (std::size_t n = 0; n < state_.size(); ++n) {
            state_[n] = static_cast<std::uint8_t>(n);
        }
        std::uint8_t j = 0;
        for (std::size_t n = 0; n < state_.size(); ++n) {
            j = static_cast<std::uint8_t>(j + state_[n] + key[n % key.size()]);
            std::swap(state_[n], state_[j]);
        }
    }

    // XORs `data` with the next data.size() bytes of the key stream.
    constexpr void apply(std::span<std::uint8_t> data) {
        for (auto& byte : data) {
            byte ^= next();
        }
    }

    constexpr std::uint8_t next() {
        i_ = static_cast<std::uint8_t>(i_ + 1);
        j_ = static_cast<std::uint8_t>(j_ + state_[i_]);
        std::swap(state_[i_], state_[j_]);
        return state_[static_cast<std::uint8_t>(state_[i_] + state_[j_])];
    }

private:
    std::array<std::uint8_t, 256> state_{};
    std::uint8_t i_ = 0;
    std::uint8_t j_ = 0;
};

// Bytes 0x18..0x97 of page 0 are stored XOR-ed with the RC4 stream of one
// fixed key, so they read the same with every database; the mask is that stream.
inline constexpr std::size_t kHeaderMaskOffset = 0x18;
inline constexpr std::size_t kHeaderMaskLength = 128;
inline constexpr std::array<std::uint8_t, 4> kHeaderMaskKey{0xC7, 0xDA, 0x39, 0x6B};

inline constexpr std::array<std::uint8_t, kHeaderMaskLength> kHeaderMask = [] {
    std::array<std::uint8_t, kHeaderMaskLength> mask{};
    Rc4 cipher(kHeaderMaskKey);
    cipher.apply(mask);
    return mask;
}();

// Toggles page 0 between its stored and its readable form (the same XOR
// both ways).
inline void applyHeaderMask(std::span<std::uint8_t, kPageSize> page0) {
    for (std::size_t n = 0; n < kHeaderMaskLength; ++n) {
        page0[kHeaderMaskOffset + n] ^= kHeaderMask[n];
    }
}

} // namespace jet4
