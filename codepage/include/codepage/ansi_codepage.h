#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Conversion between UTF-16 and the system ANSI code page of the target
// workstations: GBK (Windows code page 936). Bytes from the reader library and
// from settings and log files are in this code page.
//
// The first conversion of non-ASCII text in each direction fills that
// direction's table from the platform converter, once per process (about a
// millisecond or two); it throws std::runtime_error if the system has no such
// converter, and tries again on the next call.
namespace codepage {

// Converts every byte, NUL bytes included (they become U+0000). A byte sequence
// that is not valid GBK becomes U+FFFD for each offending byte, like the
// platform converter without strict flags; nothing is dropped silently.
std::u16string ansiToUtf16(std::string_view bytes);

// The same into `out`, which must have room for bytes.size() units: no byte
// makes more than one. Returns the number of units written.
std::size_t ansiToUtf16(std::string_view bytes, char16_t* out);

// Characters GBK cannot represent become '?', as the platform converter does
// with its default character; a surrogate pair is one character, a lone
// surrogate is one too. The Unicode tag characters (U+E0000 to U+E007F) are
// dropped, as that converter drops them.
std::string utf16ToAnsi(std::u16string_view text);

// UTF-8 helpers for code that keeps its text in UTF-8 (the reader simulator).
std::string utf8ToAnsi(std::string_view utf8);
std::string ansiToUtf8(std::string_view bytes);

// UTF-16 <-> UTF-8 without a code page in between. A lone surrogate becomes
// U+FFFD, and so does each byte of a malformed UTF-8 sequence.
std::string utf16ToUtf8(std::u16string_view text);
std::u16string utf8ToUtf16(std::string_view utf8);

} // namespace codepage
