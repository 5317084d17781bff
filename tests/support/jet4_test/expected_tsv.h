#pragma once

// What tests/data/jet4/expected.tsv says of the fixtures, read in one place
// and offered in the shapes the tests iterate over.
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace jet4_test {

// One line of expected.tsv: one user table of one database, or a database
// without user tables (then `table` is empty).
struct ExpectedTable {
    std::string folder;    // which collection the database comes from
    std::string file;      // the database's name once unpacked
    std::string shippedAs; // its name in the fixture folder, maybe compressed
    std::string password;  // empty: none
    std::uint64_t fileBytes = 0;
    std::string fileSha256;
    std::string table;
    std::uint64_t liveRows = 0;
    std::string storedOrderHash; // the CSV export in stored row order
    std::string sortedHash;      // the same export as sortedCsvSha256 hashes it
};

// GoogleTest prints a parameter it cannot format as raw bytes, heap
// addresses included, and test discovery puts that into the test names;
// printing the database and table keeps the names readable and the same
// from one build to the next.
void PrintTo(const ExpectedTable& row, std::ostream* out);

// The lines whose database is shipped in the fixture folder.
std::vector<ExpectedTable> expectedTables();

// Shipped database -> its password ("" for none); none shipped throws.
std::map<std::string, std::string> fixturePasswords();

struct FixtureFile {
    std::string file;
    std::string password;                // empty: none
    std::vector<std::string> userTables; // UTF-8
};
// Every shipped .mdb, by name. One that expected.tsv does not describe is an
// error, so a new fixture cannot slip past the tests unchecked.
std::vector<FixtureFile> fixtureFiles();
void PrintTo(const FixtureFile& fixture, std::ostream* out);

} // namespace jet4_test
