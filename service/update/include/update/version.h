#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// Versions as the update server and this build state them: dot-separated
// decimal numbers, compared as numbers from left to right ("1.0.0.10" is
// greater than "1.0.0.7"), a missing part counting as 0.
namespace update {

// This build's version ("1.0.0.7").
std::string_view runningVersion();

// The numbers of `text`, or nullopt when it is not a version: empty, an
// empty part, anything but digits and dots, or a part beyond 32 bits.
std::optional<std::vector<std::uint32_t>> parseVersion(std::string_view text);

// Whether `candidate` is greater than `current`. A malformed candidate is
// never newer; a malformed current version is older than any well-formed one.
bool isNewerVersion(std::string_view candidate, std::string_view current);

} // namespace update
