#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>

namespace update {

using Sha256 = std::array<std::uint8_t, 32>;

Sha256 sha256Of(std::span<const std::uint8_t> bytes);

// The file's size and SHA-256, read in pieces. Throws std::runtime_error
// naming the file when it cannot be read.
struct FileDigest {
    std::uint64_t size = 0;
    Sha256 sha256{};
};
FileDigest digestOfFile(const std::filesystem::path& file);

} // namespace update
