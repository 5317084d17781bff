/*
 * Keeps a profile file as a list of lines. Each line holds its original bytes, its line break, and
 * what classifyLine made of its decoded text, so toBytes writes untouched lines back byte for
 * byte. parse detects the encoding and byte order mark once, and every later edit encodes new text
 * in that same encoding. Lookups go through findSection and then findEntry, which scans only the
 * lines under the first matching header, up to the next header. Edits build each new or changed
 * line through makeLine, so its kind, name and value always match its raw bytes.
 */
#include "profile/profile_document.h"

#include "line_codec.h"
#include "line_syntax.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace profile {

ProfileDocument ProfileDocument::parse(std::string_view bytes, PlainEncoding plain) {
    const auto detected = detail::detectEncoding(bytes, plain);
    ProfileDocument document;
    document.encoding_ = detected.encoding;
    // The mark is kept as raw bytes and written back first by toBytes; lines are split only from
    // what follows it.
    document.byteOrderMark_ = bytes.substr(0, detected.byteOrderMarkLength);

    const auto rawLines =
        detail::splitLines(bytes.substr(detected.byteOrderMarkLength), detected.encoding);
    document.lines_.reserve(rawLines.size());
    for (const auto& rawLine : rawLines) {
        ProfileLine& line = document.lines_.emplace_back();
        line.raw = rawLine.bytes;
        line.lineBreak = rawLine.lineBreak;
        // Classification runs on the decoded text, but raw keeps the undecoded bytes, so a line
        // that is never edited is written back exactly as it was read.
        detail::classifyLine(detail::decodeLine(rawLine.bytes, detected.encoding), line);
    }
    return document;
}

// Only the first header with a matching name counts. A second header of the same name further down
// is never found, so entries under it stay out of reach of findEntry, value, setValue and
// removeEntry.
std::optional<std::size_t> ProfileDocument::findSection(std::u16string_view section) const {
    section = detail::trimBlanks(section);
    for (std::size_t index = 0; index < lines_.size(); ++index) {
        const ProfileLine& line = lines_[index];
        if (line.kind == LineKind::Section && detail::sameName(line.name, section)) {
            return index;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> ProfileDocument::findEntry(std::u16string_view section,
                                                      std::u16string_view key) const {
    const auto header = findSection(section);
    if (!header) {
        return std::nullopt;
    }
    key = detail::trimBlanks(key);
    // The scan stops at the next header of any name, so a key is looked for only in the block
    // right under the first matching header, and the first matching line wins when a key repeats.
    for (std::size_t index = *header + 1; index < lines_.size(); ++index) {
        const ProfileLine& line = lines_[index];
        if (line.kind == LineKind::Section) {
            break;
        }
        if (line.kind == LineKind::Entry && detail::sameName(line.name, key)) {
            return index;
        }
    }
    return std::nullopt;
}

std::optional<std::u16string> ProfileDocument::value(std::u16string_view section,
                                                     std::u16string_view key) const {
    const auto entry = findEntry(section, key);
    if (!entry) {
        return std::nullopt;
    }
    return lines_[*entry].value;
}

void ProfileDocument::setValue(std::u16string_view section, std::u16string_view key,
                               std::u16string_view value) {
    // Checked before anything is trimmed or changed, so a refused value leaves the document
    // exactly as it was.
    if (const auto problem = detail::entryProblem(section, key, value)) {
        throw std::invalid_argument(std::string(*problem));
    }
    section = detail::trimBlanks(section);
    key = detail::trimBlanks(key);

    if (const auto entry = findEntry(section, key)) {
        ProfileLine& line = lines_[*entry];
        // The existing line's key part is taken from its raw bytes, as entryKeyBytes gives it, and
        // only what follows a fresh '=' is replaced; the line keeps its own break.
        std::string raw(detail::entryKeyBytes(line.raw, encoding_));
        raw += detail::encodeText(u"=", encoding_);
        raw += detail::encodeText(value, encoding_);
        line = makeLine(std::move(raw), line.lineBreak);
        return;
    }

    std::u16string entry(key);
    entry += u'=';
    entry += value;
    // A new key goes right after the last entry of the section, not after trailing comments or
    // blank lines. With the header at 3, entries at 4 and 5 and a blank line at 6, last is 5 and
    // the entry goes in at 6; with no entries, it goes right after the header.
    if (const auto header = findSection(section)) {
        std::size_t last = *header;
        for (std::size_t index = *header + 1;
             index < lines_.size() && lines_[index].kind != LineKind::Section; ++index) {
            if (lines_[index].kind == LineKind::Entry) {
                last = index;
            }
        }
        insertLine(last + 1, entry);
        return;
    }
    std::u16string header = u"[";
    header += section;
    header += u']';
    // Without the section, the header and then the entry are appended at the end, each taking its
    // break from insertLine.
    insertLine(lines_.size(), header);
    insertLine(lines_.size(), entry);
}

bool ProfileDocument::removeEntry(std::u16string_view section, std::u16string_view key) {
    bool removed = false;
    // The lookup is repeated after every erase because erasing shifts later indexes. This removes
    // every duplicate of the key in the first matching section.
    while (const auto entry = findEntry(section, key)) {
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*entry));
        removed = true;
    }
    return removed;
}

LineBreak ProfileDocument::fileLineBreak() const {
    // Files edited by hand on Linux often use LF only; added lines follow the
    // file so it does not end up with mixed line ends.
    const auto withBreak = std::find_if(lines_.begin(), lines_.end(), [](const ProfileLine& line) {
        return line.lineBreak != LineBreak::None;
    });
    // CrLf is used only when no line has a break, as in an empty file or a file of one line
    // without a break.
    return withBreak != lines_.end() ? withBreak->lineBreak : LineBreak::CrLf;
}

ProfileLine ProfileDocument::makeLine(std::string raw, LineBreak lineBreak) const {
    ProfileLine line;
    line.raw = std::move(raw);
    line.lineBreak = lineBreak;
    // The line is classified from the same bytes it will be written with, so what a later lookup
    // sees matches the file.
    detail::classifyLine(detail::decodeLine(line.raw, encoding_), line);
    return line;
}

void ProfileDocument::insertLine(std::size_t index, std::u16string_view text) {
    // The new line ends as the one before it does. Any other break could join
    // with what follows: a CR in front of an LF that ends an empty line would
    // read as one CR LF, and the empty line would be gone.
    LineBreak lineBreak = fileLineBreak();
    // At index 0 there is no line before, so the new line takes the file's break.
    if (index > 0) {
        ProfileLine& previous = lines_[index - 1];
        if (previous.lineBreak == LineBreak::None) {
            // Only the last line can lack a break; it gets the file's.
            const bool utf16 =
                encoding_ == TextEncoding::Utf16Le || encoding_ == TextEncoding::Utf16Be;
            // In UTF-16 an odd byte count ends in half a character, and a break encoded after it
            // would land out of step with the code units.
            if (utf16 && previous.raw.size() % 2 != 0) {
                throw std::invalid_argument(
                    "the file ends in half a UTF-16 character, so nothing can be added after it");
            }
            previous.lineBreak = lineBreak;
        }
        // Taking the previous line's break may differ from fileLineBreak in a file with mixed
        // breaks.
        lineBreak = previous.lineBreak;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(index),
                  makeLine(detail::encodeText(text, encoding_), lineBreak));
}

std::string ProfileDocument::toBytes() const {
    std::string bytes = byteOrderMark_;
    for (const ProfileLine& line : lines_) {
        bytes += line.raw;
        // A line whose break is None adds no bytes here, so the last line keeps its missing break.
        bytes += detail::lineBreakBytes(line.lineBreak, encoding_);
    }
    return bytes;
}

} // namespace profile
