#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace profile::detail {

// The whole content of a regular file of at most `maxSize` bytes; nothing for a
// missing, unreadable or larger file (also one that grows past the limit while
// it is read) and for anything that is not a regular file, such as a pipe.
std::optional<std::string> readFileBytes(const std::filesystem::path& file, std::size_t maxSize);

} // namespace profile::detail
