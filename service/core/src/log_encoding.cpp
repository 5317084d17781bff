/*
 * Works out a log file's encoding from its byte order mark and supplies what appending to it
 * needs: the mark's length, the width of a code unit, whether the last unit ends a line, and the
 * bytes of new text in that encoding. Bytes without a recognised mark, an empty head included,
 * count as ANSI code page text.
 */
#include "core/log_encoding.h"

#include "codepage/ansi_codepage.h"

#include <QStringView>

namespace core {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

// Splits each UTF-16 code unit into two bytes, so surrogate pairs pass through unchanged; 'A'
// (0x0041) becomes 41 00 little-endian and 00 41 big-endian.
std::string utf16Bytes(const QString& text, bool bigEndian) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()) * 2);
    for (QChar c : text) {
        const auto low = static_cast<char>(c.unicode() & 0xFF);
        const auto high = static_cast<char>(c.unicode() >> 8);
        bytes.push_back(bigEndian ? high : low);
        bytes.push_back(bigEndian ? low : high);
    }
    return bytes;
}

} // namespace

LogEncoding detectLogEncoding(std::string_view head) {
    if (head.starts_with(kUtf8Bom)) {
        return LogEncoding::Utf8;
    }
    if (head.starts_with(kUtf16LeBom)) {
        return LogEncoding::Utf16Le;
    }
    if (head.starts_with(kUtf16BeBom)) {
        return LogEncoding::Utf16Be;
    }
    return LogEncoding::Ansi;
}

std::string_view byteOrderMark(LogEncoding encoding) {
    switch (encoding) {
    case LogEncoding::Utf8:
        return kUtf8Bom;
    case LogEncoding::Utf16Le:
        return kUtf16LeBom;
    case LogEncoding::Utf16Be:
        return kUtf16BeBom;
    case LogEncoding::Ansi:
        break;
    }
    // ANSI files have no mark, so their text starts at byte 0.
    return {};
}

std::size_t codeUnitSize(LogEncoding encoding) {
    return encoding == LogEncoding::Utf16Le || encoding == LogEncoding::Utf16Be ? 2 : 1;
}

bool isLineBreakUnit(std::string_view lastUnit, LogEncoding encoding) {
    // A tail of the wrong width, such as a single byte in a UTF-16 file, is not a line break.
    if (lastUnit.size() != codeUnitSize(encoding)) {
        return false;
    }
    // GBK and UTF-8 never use CR or LF bytes inside a multi-byte character, so
    // the last byte alone decides.
    char16_t unit = static_cast<unsigned char>(lastUnit.back());
    // A CR in little-endian is the bytes 0D 00, read back low byte first.
    if (encoding == LogEncoding::Utf16Le) {
        unit = static_cast<char16_t>(static_cast<unsigned char>(lastUnit[0]) |
                                     static_cast<unsigned char>(lastUnit[1]) << 8);
    } else if (encoding == LogEncoding::Utf16Be) {
        unit = static_cast<char16_t>(static_cast<unsigned char>(lastUnit[0]) << 8 |
                                     static_cast<unsigned char>(lastUnit[1]));
    }
    return unit == u'\r' || unit == u'\n';
}

std::string encodeLogText(const QString& text, LogEncoding encoding) {
    switch (encoding) {
    case LogEncoding::Utf8: {
        const QByteArray utf8 = text.toUtf8();
        return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    }
    case LogEncoding::Utf16Le:
        return utf16Bytes(text, false);
    case LogEncoding::Utf16Be:
        return utf16Bytes(text, true);
    case LogEncoding::Ansi:
        break;
    }
    // ANSI text goes through the code page converter as UTF-16 code units.
    const QStringView view(text);
    return codepage::utf16ToAnsi(
        std::u16string_view(view.utf16(), static_cast<std::size_t>(view.size())));
}

} // namespace core
