#pragma once

// Access to the Jet 4 fixtures and damaged copies of them.
#include "jet4/page.h"
#include "test_files.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace jet4_test {

std::filesystem::path fixturePath(const std::string& file);

// One table of expected.tsv.
struct ExpectedTable {
    std::string file;
    std::string table; // empty: the file has no user tables
    std::uint64_t liveRows = 0;
    std::string storedOrderHash;
    std::string sortedHash;
};
// The rows of expected.tsv whose database is among the fixtures.
std::vector<ExpectedTable> expectedTables();

// A fixture's bytes, to damage and write to a scratch copy.
class FixtureCopy {
public:
    explicit FixtureCopy(const std::string& file);

    std::vector<std::uint8_t>& bytes() { return bytes_; }
    void putU8(jet4::PageNumber page, std::size_t offset, std::uint8_t value);
    void putU16(jet4::PageNumber page, std::size_t offset, std::uint16_t value);
    void putU32(jet4::PageNumber page, std::size_t offset, std::uint32_t value);
    // Writes the bytes to a file in a private folder and returns its path.
    std::filesystem::path write();

private:
    std::vector<std::uint8_t> bytes_;
    test_files::ScratchDir dir_;
    int written_ = 0;
};

} // namespace jet4_test
