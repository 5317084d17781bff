/*
 * Decodes UTF-8 one sequence at a time: the lead byte sets how many continuation bytes follow and
 * the smallest code point that length may encode. Each continuation byte adds six bits, and the
 * checked code point is appended as one UTF-16 unit or as a surrogate pair. The first malformed
 * byte abandons the whole string.
 */
#include "util/utf8.h"

#include <cstddef>
#include <cstdint>

namespace jet4::detail {

std::optional<std::u16string> utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // No input byte yields more than one unit (four bytes give two), so this bounds the output.
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const auto lead = static_cast<std::uint8_t>(utf8[pos]);
        std::size_t extra = 0;
        char32_t code = 0;
        char32_t smallest = 0;
        if (lead < 0x80) {
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            code = lead & 0x1F;
            smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            code = lead & 0x0F;
            smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            code = lead & 0x07;
            smallest = 0x10000;
        } else {
            return std::nullopt;
        }
        // pos < size holds here, so the subtraction cannot wrap.
        if (extra > utf8.size() - pos - 1) {
            return std::nullopt;
        }
        for (std::size_t n = 1; n <= extra; ++n) {
            const auto next = static_cast<std::uint8_t>(utf8[pos + n]);
            if ((next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            code = (code << 6) | (next & 0x3F);
        }
        if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return std::nullopt;
        }
        if (code >= 0x10000) {
            // U+1F600 becomes 0xF600, then the units 0xD83D and 0xDE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        pos += extra + 1;
    }
    return out;
}

} // namespace jet4::detail
