#pragma once

// Fixtures for the checker's tests: the shipped databases with what
// expected.tsv says about them, and damaged copies.
#include "jet4/page.h"
#include "test_files.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace check_test {

std::filesystem::path fixturePath(const std::string& file);

struct FixtureFile {
    std::string file;
    std::string password;                // empty: none
    std::vector<std::string> userTables; // UTF-8
};
// Every .mdb fixture (plain and password copies), by name.
std::vector<FixtureFile> fixtureFiles();

// A fixture's bytes, changed in place and written to a private folder.
class DamagedCopy {
public:
    explicit DamagedCopy(const std::string& fixture);

    void putU8(jet4::PageNumber page, std::size_t offset, std::uint8_t value);
    void putU16(jet4::PageNumber page, std::size_t offset, std::uint16_t value);
    void putU32(jet4::PageNumber page, std::size_t offset, std::uint32_t value);
    std::uint8_t u8(jet4::PageNumber page, std::size_t offset) const;
    void putPage(jet4::PageNumber page, const jet4::PageBuffer& bytes);

    std::filesystem::path write();

private:
    std::vector<std::uint8_t> bytes_;
    test_files::ScratchDir dir_;
    int written_ = 0;
};

} // namespace check_test
