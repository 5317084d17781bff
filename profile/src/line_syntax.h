#pragma once

#include "profile/profile_document.h"

#include <optional>
#include <string_view>

// What one decoded line of a profile file says, by the rules the Windows
// profile functions read it with.
namespace profile::detail {

std::u16string_view trimBlanks(std::u16string_view text);

// Names of sections and keys compare without regard to ASCII letter case only.
bool sameName(std::u16string_view a, std::u16string_view b);

// Fills kind, name and value of `line` from its decoded text.
void classifyLine(std::u16string_view text, ProfileLine& line);

// Why "[section]" and "key=value" could not be written so that they read back
// as that section and key (the value as the read rules make of it); nothing
// when they can.
std::optional<std::string_view> entryProblem(std::u16string_view section, std::u16string_view key,
                                             std::u16string_view value);

} // namespace profile::detail
