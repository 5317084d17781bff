#pragma once

// Running a compaction on fixtures and looking at what came out.
#include "jet4/page_file.h"
#include "jet4/table_definition.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// The counters a table definition keeps, as the table's rows and index
// trees have them.
struct TrueCounters {
    std::uint32_t rows = 0;
    std::optional<std::int32_t> largestAutoNumber;
    std::vector<std::uint32_t> indexEntries; // per real index
    std::vector<std::uint32_t> distinctKeys;
};
TrueCounters trueCounters(const jet4::PageFile& file, const jet4::TableDefinition& table);

// Every place in the file where a value Jet derives from the data disagrees
// with the data: row counts, AutoNumber counters below a number present,
// index statistics, and free-space maps that list a page too full for any
// row or leave out one with room for every row the table has. Empty for a file that a
// compaction wrote.
std::vector<std::string> staleDerivedValues(const jet4::PageFile& file);

} // namespace jet4_test
