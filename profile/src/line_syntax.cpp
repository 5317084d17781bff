#include "line_syntax.h"

#include <algorithm>

namespace profile::detail {
namespace {

bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

char16_t foldAscii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// A value wholly inside a matching pair of double or single quotes loses them;
// a lone quote character stays.
std::u16string_view unquote(std::u16string_view value) {
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// A line break would end the line early; a NUL ends the strings the Windows
// functions take, so no caller there can write one either.
bool breaksTheLine(std::u16string_view text) {
    return text.find_first_of(std::u16string_view(u"\r\n\0", 3)) != std::u16string_view::npos;
}

} // namespace

std::u16string_view trimBlanks(std::u16string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool sameName(std::u16string_view a, std::u16string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char16_t x, char16_t y) { return foldAscii(x) == foldAscii(y); });
}

void classifyLine(std::u16string_view text, ProfileLine& line) {
    const std::u16string_view content = trimBlanks(text);
    if (content.empty() || content.front() == u';') {
        line.kind = LineKind::Other;
        return;
    }
    if (content.front() == u'[') {
        // Text after the closing bracket is ignored; "[name" without one is no
        // header, so the lines after it stay in the section before.
        const auto close = content.find(u']');
        if (close == std::u16string_view::npos) {
            line.kind = LineKind::Other;
            return;
        }
        line.kind = LineKind::Section;
        line.name = trimBlanks(content.substr(1, close - 1));
        return;
    }
    const auto equals = content.find(u'=');
    if (equals == std::u16string_view::npos) {
        line.kind = LineKind::Other;
        return;
    }
    line.kind = LineKind::Entry;
    line.name = trimBlanks(content.substr(0, equals));
    line.value = unquote(trimBlanks(content.substr(equals + 1)));
}

std::optional<std::string_view> entryProblem(std::u16string_view section, std::u16string_view key,
                                             std::u16string_view value) {
    section = trimBlanks(section);
    key = trimBlanks(key);
    if (section.empty()) {
        return "the section name is empty";
    }
    if (breaksTheLine(section) || section.find(u']') != std::u16string_view::npos) {
        // "[a]b]" would read as section "a".
        return "the section name contains a line break, NUL or ']'";
    }
    if (key.empty()) {
        return "the key is empty";
    }
    if (breaksTheLine(key) || key.find(u'=') != std::u16string_view::npos) {
        return "the key contains a line break, NUL or '='";
    }
    if (key.front() == u';' || key.front() == u'[') {
        // The line would read as a comment or a section header.
        return "the key begins with ';' or '['";
    }
    if (breaksTheLine(value)) {
        return "the value contains a line break or NUL";
    }
    return std::nullopt;
}

} // namespace profile::detail
