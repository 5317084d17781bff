#include "profile/profile_document.h"

#include "line_codec.h"
#include "line_syntax.h"

namespace profile {

ProfileDocument ProfileDocument::parse(std::string_view bytes, PlainEncoding plain) {
    const auto detected = detail::detectEncoding(bytes, plain);
    ProfileDocument document;
    document.encoding_ = detected.encoding;
    document.byteOrderMark_ = bytes.substr(0, detected.byteOrderMarkLength);

    const auto rawLines =
        detail::splitLines(bytes.substr(detected.byteOrderMarkLength), detected.encoding);
    document.lines_.reserve(rawLines.size());
    for (const auto& rawLine : rawLines) {
        ProfileLine& line = document.lines_.emplace_back();
        line.raw = rawLine.bytes;
        line.lineBreak = rawLine.lineBreak;
        detail::classifyLine(detail::decodeLine(rawLine.bytes, detected.encoding), line);
    }
    return document;
}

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

std::string ProfileDocument::toBytes() const {
    std::string bytes = byteOrderMark_;
    for (const ProfileLine& line : lines_) {
        bytes += line.raw;
        bytes += detail::lineBreakBytes(line.lineBreak, encoding_);
    }
    return bytes;
}

} // namespace profile
