#pragma once

// Running a compaction on fixtures and looking at what came out.
#include "jet4/page_file.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace jet4_test {

// compactDatabase through connection strings as the maintenance tool builds
// them; an empty password leaves the property out.
void compactFile(const std::filesystem::path& source, const std::string& sourcePassword,
                 const std::filesystem::path& destination, const std::string& destinationPassword);

std::uint64_t fileSize(const std::filesystem::path& file);

// Live rows and the hash of the export sorted by line, header first: what
// expected.tsv lists as csv_sha256_sorted.
struct TableContent {
    std::uint64_t rows = 0;
    std::string sortedHash;
};
TableContent tableContent(const jet4::PageFile& file, const std::string& table);

} // namespace jet4_test
