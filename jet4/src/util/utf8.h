#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace jet4::detail {

// Strict UTF-8 to UTF-16: overlong forms, surrogates, code points beyond
// U+10FFFF and truncated sequences give nothing rather than a replacement
// character, so malformed input never compares equal to stored text.
std::optional<std::u16string> utf8ToUtf16(std::string_view utf8);

} // namespace jet4::detail
