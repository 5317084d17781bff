#pragma once

#include "profile/profile_document.h"

#include <string>
#include <string_view>
#include <vector>

// The byte level of a profile file: which encoding it is in, where its lines
// end, and how a line's bytes turn into text.
namespace profile::detail {

struct DetectedEncoding {
    TextEncoding encoding;
    std::size_t byteOrderMarkLength;
};

DetectedEncoding detectEncoding(std::string_view bytes, PlainEncoding plain);

struct RawLine {
    std::string_view bytes;
    LineBreak lineBreak;
};

// Splits the bytes after the byte order mark at CR LF, LF or CR. A final
// line without a break is a line too; an empty tail is not. In UTF-16 a
// trailing odd byte stays in the last line.
std::vector<RawLine> splitLines(std::string_view body, TextEncoding encoding);

std::u16string decodeLine(std::string_view bytes, TextEncoding encoding);

std::string_view lineBreakBytes(LineBreak lineBreak, TextEncoding encoding);

// `text` in the bytes of `encoding`; characters the ANSI code page lacks become
// '?', as the Windows conversion makes them.
std::string encodeText(std::u16string_view text, TextEncoding encoding);

// The key of an entry line as the file spells it: the bytes before the first
// '=', without the blanks around them. The line must be an entry.
std::string_view entryKeyBytes(std::string_view raw, TextEncoding encoding);

} // namespace profile::detail
