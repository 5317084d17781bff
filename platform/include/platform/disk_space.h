#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

// Bytes the current user may still write on the file system that holds
// `path` (quotas and the blocks reserved for root count against it, as they
// would for a copy this user makes). `path` need not exist yet: a file about
// to be created is measured on the nearest folder above it that does exist.
// Nothing when the system cannot say.
std::optional<std::uint64_t> availableBytes(const std::filesystem::path& path);

} // namespace platform
