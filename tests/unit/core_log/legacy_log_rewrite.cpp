/*
 * A reference log writer that loads the whole file into a list of lines and saves it back. load
 * detects a UTF-16 LE, UTF-16 BE or UTF-8 byte order mark, treating anything else as ANSI. It
 * strips the mark, decodes the rest and splits it into lines. save joins the lines, ending each
 * with CR LF, and rewrites the file in the same encoding with its mark. rewriteLog appends one
 * entry between the two steps, and resaveLog does the round trip alone.
 */
#include "legacy_log_rewrite.h"

#include "codepage/ansi_codepage.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace legacy {
namespace {

enum class Encoding { Ansi, Utf8, Utf16Le, Utf16Be };

struct LoadedLog {
    Encoding encoding = Encoding::Ansi;
    QStringList lines;
};

// ANSI has no mark, so it gets an empty string and save writes nothing before the text.
std::string bom(Encoding encoding) {
    switch (encoding) {
    case Encoding::Utf8:
        return "\xEF\xBB\xBF";
    case Encoding::Utf16Le:
        return "\xFF\xFE";
    case Encoding::Utf16Be:
        return "\xFE\xFF";
    case Encoding::Ansi:
        break;
    }
    return {};
}

QString decode(const std::string& bytes, Encoding encoding) {
    const QByteArray data = QByteArray::fromStdString(bytes);
    switch (encoding) {
    case Encoding::Utf8:
        return QStringDecoder(QStringDecoder::Utf8)(data);
    case Encoding::Utf16Le:
        return QStringDecoder(QStringDecoder::Utf16LE)(data);
    case Encoding::Utf16Be:
        return QStringDecoder(QStringDecoder::Utf16BE)(data);
    case Encoding::Ansi:
        break;
    }
    // ANSI text goes through the codepage table instead of a Qt decoder.
    return QString::fromStdU16String(codepage::ansiToUtf16(bytes));
}

std::string encode(const QString& text, Encoding encoding) {
    QByteArray data;
    switch (encoding) {
    case Encoding::Utf8:
        data = QStringEncoder(QStringEncoder::Utf8)(text);
        break;
    case Encoding::Utf16Le:
        data = QStringEncoder(QStringEncoder::Utf16LE)(text);
        break;
    case Encoding::Utf16Be:
        data = QStringEncoder(QStringEncoder::Utf16BE)(text);
        break;
    case Encoding::Ansi:
        return codepage::utf16ToAnsi(text.toStdU16String());
    }
    return data.toStdString();
}

// Splits like the old string list: a line ends at CR LF, CR or LF, and a break
// at the very end does not start another line.
QStringList splitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n') {
            ++i;
            continue;
        }
        lines.append(text.mid(start, i - start));
        // CR followed by LF counts as one break. A lone CR or LF ends a line by itself.
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            ++i;
        }
        start = ++i;
    }
    if (start < text.size()) {
        lines.append(text.mid(start));
    }
    return lines;
}

LoadedLog load(const std::filesystem::path& file) {
    LoadedLog log;
    // A missing file loads as an empty ANSI log, so the first save creates an ANSI file.
    if (!std::filesystem::exists(file)) {
        return log;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (Encoding candidate : {Encoding::Utf16Le, Encoding::Utf16Be, Encoding::Utf8}) {
        if (bytes.starts_with(bom(candidate))) {
            log.encoding = candidate;
            // The mark is removed before decoding so it does not become a character of the first
            // line. save adds it back.
            bytes.erase(0, bom(candidate).size());
            break;
        }
    }
    log.lines = splitLines(decode(bytes, log.encoding));
    return log;
}

void save(const std::filesystem::path& file, const LoadedLog& log) {
    QString text;
    for (const QString& line : log.lines) {
        text += line;
        text += QStringLiteral("\r\n");
    }
    // trunc replaces the whole file. If the open fails, the stream stays failed, so the flush
    // check throws too.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bom(log.encoding) << encode(text, log.encoding);
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

} // namespace

void rewriteLog(const std::filesystem::path& file, const QString& entry) {
    LoadedLog log = load(file);
    // The entry is one item even if it holds line breaks. save writes those breaks as they are,
    // and only a later load splits them into separate lines ending in CR LF.
    log.lines.append(entry);
    save(file, log);
}

void resaveLog(const std::filesystem::path& file) {
    save(file, load(file));
}

} // namespace legacy
