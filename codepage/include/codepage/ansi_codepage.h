#pragma once

#include <string>
#include <string_view>

// Conversion between UTF-16 and the system ANSI code page of the target
// workstations: GBK (Windows code page 936). Bytes from the reader library and
// from settings and log files are in this code page.
namespace codepage {

// Converts every byte, NUL bytes included (they become U+0000). A byte sequence
// that is not valid GBK becomes U+FFFD for each offending byte, like the
// platform converter without strict flags; nothing is dropped silently.
std::u16string ansiToUtf16(std::string_view bytes);

// Characters GBK cannot represent become '?', as the platform converter does
// with its default character.
std::string utf16ToAnsi(std::u16string_view text);

// UTF-8 helpers for code that keeps its text in UTF-8 (the reader simulator).
std::string utf8ToAnsi(std::string_view utf8);
std::string ansiToUtf8(std::string_view bytes);

// UTF-16 <-> UTF-8 without a code page in between.
std::string utf16ToUtf8(std::u16string_view text);
std::u16string utf8ToUtf16(std::string_view utf8);

} // namespace codepage
