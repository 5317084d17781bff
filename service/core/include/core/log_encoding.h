#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace core {

// The text encodings an activity log may be in. A log without a byte order
// mark is in the ANSI code page; one that starts with a mark keeps its encoding.
enum class LogEncoding { Ansi, Utf8, Utf16Le, Utf16Be };

// Enough of a file's start to recognise every byte order mark.
inline constexpr std::size_t kLogHeadSize = 3;

// The encoding of a log file whose first bytes are `head`.
LogEncoding detectLogEncoding(std::string_view head);

// The byte order mark that starts a file in `encoding` (empty for ANSI).
std::string_view byteOrderMark(LogEncoding encoding);

// Bytes per code unit, the size of a CR or LF in the file.
std::size_t codeUnitSize(LogEncoding encoding);

// Whether `lastUnit`, the file's last code unit, is a CR or an LF.
bool isLineBreakUnit(std::string_view lastUnit, LogEncoding encoding);

// `text` in `encoding`, without byte order mark. Characters the ANSI code page
// cannot hold become '?'.
std::string encodeLogText(const QString& text, LogEncoding encoding);

} // namespace core
