/*
 * Finds the shipped Jet4 test databases, pairs each .mdb in the fixture folder with the password
 * and user tables that expected.tsv records for it, and keeps a fixture's bytes in memory so tests
 * can overwrite single bytes or whole pages before writing copies. fixtureFiles reads the table
 * into a map keyed by file name first and walks the folder second, so an .mdb the table lacks is
 * an error, while table rows naming no present file are ignored. Every DamagedCopy byte write goes
 * through putU8 at page * kPageSize + offset, and each write() call produces a new file.
 */
#include "check_support.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

namespace check_test {

std::filesystem::path fixturePath(const std::string& file) {
    return std::filesystem::path(TAVREL_TEST_DATA_DIR) / "jet4" / file;
}

std::vector<FixtureFile> fixtureFiles() {
    // expected.tsv: folder, file, shipped name, password, size, hash, table, ...
    std::ifstream in(fixturePath("expected.tsv"));
    if (!in) {
        throw std::runtime_error("cannot read expected.tsv");
    }
    std::map<std::string, FixtureFile> byName;
    std::string line;
    // The first line is the header row and is skipped.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream fields(line);
        for (std::string cell; std::getline(fields, cell, '\t');) {
            cells.push_back(cell);
        }
        // Padding to seven cells lets short rows be read without bounds checks; missing cells read
        // as empty. A file with two tables has two rows, both landing on the same map entry, so
        // its userTables gains one name per row.
        cells.resize(7);
        FixtureFile& fixture = byName[cells[1]];
        fixture.file = cells[1];
        fixture.password = cells[3];
        // An empty table cell still creates the entry, so a database with no user tables is listed
        // with none.
        if (!cells[6].empty()) {
            fixture.userTables.push_back(cells[6]);
        }
    }
    std::vector<FixtureFile> files;
    for (const auto& entry : std::filesystem::directory_iterator(fixturePath(""))) {
        const std::string name = entry.path().filename().string();
        // Skips expected.tsv itself and any other non-database file in the folder.
        if (entry.path().extension() != ".mdb") {
            continue;
        }
        const auto known = byName.find(name);
        if (known == byName.end()) {
            throw std::runtime_error(name + " is not described in expected.tsv");
        }
        files.push_back(known->second);
    }
    // Directory order is unspecified, so sorting by name keeps the parameter order and test names
    // stable between runs.
    std::sort(files.begin(), files.end(),
              [](const FixtureFile& a, const FixtureFile& b) { return a.file < b.file; });
    return files;
}

DamagedCopy::DamagedCopy(const std::string& fixture) {
    std::ifstream in(fixturePath(fixture), std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read fixture " + fixture);
    }
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void DamagedCopy::putU8(jet4::PageNumber page, std::size_t offset, std::uint8_t value) {
    // at() throws std::out_of_range rather than writing past the file; page 3, offset 10 addresses
    // byte 3 * kPageSize + 10.
    bytes_.at(std::size_t(page) * jet4::kPageSize + offset) = value;
}
void DamagedCopy::putU16(jet4::PageNumber page, std::size_t offset, std::uint16_t value) {
    // Little-endian: 0x1234 puts 0x34 at offset and 0x12 at offset + 1.
    putU8(page, offset, static_cast<std::uint8_t>(value));
    putU8(page, offset + 1, static_cast<std::uint8_t>(value >> 8));
}
void DamagedCopy::putU32(jet4::PageNumber page, std::size_t offset, std::uint32_t value) {
    putU16(page, offset, static_cast<std::uint16_t>(value));
    putU16(page, offset + 2, static_cast<std::uint16_t>(value >> 16));
}
std::uint8_t DamagedCopy::u8(jet4::PageNumber page, std::size_t offset) const {
    return bytes_.at(std::size_t(page) * jet4::kPageSize + offset);
}
void DamagedCopy::putPage(jet4::PageNumber page, const jet4::PageBuffer& bytes) {
    std::copy(bytes.begin(), bytes.end(),
              bytes_.begin() + std::ptrdiff_t(std::size_t(page) * jet4::kPageSize));
}

std::filesystem::path DamagedCopy::write() {
    // The counter makes each call write a fresh name (damaged-0.mdb, damaged-1.mdb, ...), so paths
    // returned earlier keep the bytes they were written with.
    const std::string name = "damaged-" + std::to_string(written_++) + ".mdb";
    return dir_.write(
        name, std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
}

} // namespace check_test
