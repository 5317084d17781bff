/*
 * Finds the Jet 4 test fixtures under the test data folder, turns expected.tsv into ExpectedTable
 * entries, and gives FixtureCopy for tests that damage a database. expectedTables keeps only the
 * rows whose database file exists, so the other tests can run with just some of the files present.
 * A FixtureCopy reads a whole fixture into memory once. The put calls then overwrite little-endian
 * values at a page and offset, and each write call stores the current bytes as a new numbered file
 * in the copy's own scratch folder.
 */
#include "fixtures.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace jet4_test {

std::filesystem::path fixturePath(const std::string& file) {
    return std::filesystem::path(TAVREL_TEST_DATA_DIR) / "jet4" / file;
}

std::vector<ExpectedTable> expectedTables() {
    std::ifstream in(fixturePath("expected.tsv"));
    if (!in) {
        throw std::runtime_error("cannot read expected.tsv");
    }
    std::vector<ExpectedTable> tables;
    std::string line;
    // The header row is read and thrown away; a file holding only that row gives an empty list.
    std::getline(in, line); // column names
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream fields(line);
        std::string cell;
        // Splitting on tabs loses an empty last cell, and a short line gives fewer than ten cells.
        while (std::getline(fields, cell, '\t')) {
            cells.push_back(cell);
        }
        // Padding to ten cells keeps indexes 1 and 6 to 9 valid; any missing cell reads as an
        // empty string.
        cells.resize(10);
        const std::string& file = cells[1];
        if (!std::filesystem::exists(fixturePath(file))) {
            continue; // the large files are not among the test fixtures
        }
        // Cell 1 is the file, 6 the table, 7 the live row count, 8 the stored-order hash and 9 the
        // sorted hash; liveRows starts at 0.
        ExpectedTable table{file, cells[6], 0, cells[8], cells[9]};
        // Only a named table has a row count; a row with an empty table stands for a file with no
        // user tables, and std::stoull would throw on its empty cell.
        if (!table.table.empty()) {
            table.liveRows = std::stoull(cells[7]);
        }
        tables.push_back(table);
    }
    return tables;
}

FixtureCopy::FixtureCopy(const std::string& file) {
    std::ifstream in(fixturePath(file), std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read fixture " + file);
    }
    // The whole file is copied byte for byte; opened in binary mode so nothing is translated.
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void FixtureCopy::putU8(jet4::PageNumber page, std::size_t offset, std::uint8_t value) {
    // The absolute position is page * kPageSize + offset; vector::at throws std::out_of_range
    // rather than writing past the copy's end.
    bytes_.at(std::size_t(page) * jet4::kPageSize + offset) = value;
}
void FixtureCopy::putU16(jet4::PageNumber page, std::size_t offset, std::uint16_t value) {
    // Low byte first, so putU16(p, 10, 0x1234) puts 0x34 at offset 10 and 0x12 at 11.
    putU8(page, offset, static_cast<std::uint8_t>(value));
    putU8(page, offset + 1, static_cast<std::uint8_t>(value >> 8));
}
void FixtureCopy::putU32(jet4::PageNumber page, std::size_t offset, std::uint32_t value) {
    // Built from two putU16 calls, so 0x11223344 lands as 44 33 22 11.
    putU16(page, offset, static_cast<std::uint16_t>(value));
    putU16(page, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

std::filesystem::path FixtureCopy::write() {
    // The counter gives each call its own name (damaged-0.mdb, then damaged-1.mdb), so a test can
    // keep several damaged versions side by side.
    const std::string name = "damaged-" + std::to_string(written_++) + ".mdb";
    return dir_.write(
        name, std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
}

} // namespace jet4_test
