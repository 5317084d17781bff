#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace jet4 {

// Text as stored in Text and Memo values: UTF-16LE, or, after the marker
// FF FE, "compressed" runs in which each byte is one character below U+0100,
// switched to and from plain UTF-16 runs by a 0x00 byte. A trailing odd byte
// cannot be a character and is dropped.
std::u16string decodeJetText(std::span<const std::uint8_t> bytes);

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view text);
// UTF-8 to UTF-16; malformed sequences become U+FFFD.
std::u16string fromUtf8(std::string_view text);

} // namespace jet4
