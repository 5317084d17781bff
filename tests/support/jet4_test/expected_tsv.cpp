/*
 * Parses expected.tsv once per run into ExpectedTable rows, after checking that its header line
 * matches the known column list exactly. Callers get views filtered by what the fixture folder
 * actually holds: the rows of shipped databases, a map from file to password, and per-database
 * descriptions that must cover every .mdb present. Rows for databases that are not in the folder
 * stay in the cache but are dropped by the shipped() check.
 */
#include "jet4_test/expected_tsv.h"

#include "jet4_test/fixture_folder.h"

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace jet4_test {
namespace {

constexpr char kColumns[] = "folder\tdatabase_file\tshipped_as\tpassword\tmdb_bytes\tmdb_sha256\t"
                            "table\tlive_rows\tcsv_sha256_stored_order\tcsv_sha256_sorted";

std::uint64_t number(const std::string& cell) {
    // An empty cell counts as 0, for example the size on a line without tables; a non-numeric cell
    // makes std::stoull throw.
    return cell.empty() ? 0 : std::stoull(cell);
}

ExpectedTable parseLine(const std::string& line) {
    std::vector<std::string> cells;
    std::stringstream fields(line);
    for (std::string cell; std::getline(fields, cell, '\t');) {
        cells.push_back(cell);
    }
    // getline drops a final empty cell after a trailing tab, so padding to ten cells keeps the
    // indexes below valid; cells past the tenth are discarded.
    cells.resize(10); // a database without tables ends in empty cells
    ExpectedTable row{cells[0], cells[1], cells[2], cells[3], number(cells[4]),
                      cells[5], cells[6], 0,        cells[8], cells[9]};
    // Only a line that names a table must carry a row count; there, an empty or non-numeric cell
    // makes stoull throw.
    if (!row.table.empty()) {
        row.liveRows = std::stoull(cells[7]);
    }
    return row;
}

std::vector<ExpectedTable> readExpected() {
    const auto path = fixturePath("expected.tsv");
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::string line;
    // Columns are read by position: a file laid out differently must not be
    // read as if it were not.
    if (!std::getline(in, line) || line != kColumns) {
        throw std::runtime_error(path.string() + " does not start with the expected columns");
    }
    std::vector<ExpectedTable> rows;
    while (std::getline(in, line)) {
        // Blank lines are skipped rather than read as a database with all cells empty.
        if (!line.empty()) {
            rows.push_back(parseLine(line));
        }
    }
    return rows;
}

bool shipped(const std::string& file) {
    return std::filesystem::exists(fixturePath(file));
}

// Every line, shipped database or not, read once for the whole run.
const std::vector<ExpectedTable>& expectedRows() {
    // As a function-local static, the file is read on first use only; if reading throws, the next
    // call tries again.
    static const std::vector<ExpectedTable> rows = readExpected();
    return rows;
}

} // namespace

void PrintTo(const ExpectedTable& row, std::ostream* out) {
    *out << row.file << ' ' << row.table;
}

std::vector<ExpectedTable> expectedTables() {
    std::vector<ExpectedTable> tables;
    for (const ExpectedTable& row : expectedRows()) {
        // Each row costs a filesystem check; a database that is described but not present in the
        // folder is left out.
        if (shipped(row.file)) {
            tables.push_back(row);
        }
    }
    return tables;
}

std::map<std::string, std::string> fixturePasswords() {
    std::map<std::string, std::string> passwords;
    for (const ExpectedTable& row : expectedTables()) {
        // A database with several tables appears on several rows, and each later row overwrites
        // the same key.
        passwords[row.file] = row.password;
    }
    // Without any shipped fixture, tests driven by this map would run nothing.
    if (passwords.empty()) {
        throw std::runtime_error("expected.tsv lists no shipped fixture");
    }
    return passwords;
}

std::vector<FixtureFile> fixtureFiles() {
    std::map<std::string, FixtureFile> described;
    for (const ExpectedTable& row : expectedRows()) {
        // operator[] creates the entry on a file's first row; later rows of the same file add
        // their tables in the order the file lists them.
        FixtureFile& fixture = described[row.file];
        fixture.file = row.file;
        fixture.password = row.password;
        if (!row.table.empty()) {
            fixture.userTables.push_back(row.table);
        }
    }
    std::vector<FixtureFile> files;
    // The result follows the folder's sorted .mdb names, not the TSV order. A shipped file missing
    // from the TSV throws, while a described file that is not shipped is skipped.
    for (const std::string& name : shippedDatabases()) {
        const auto known = described.find(name);
        if (known == described.end()) {
            throw std::runtime_error(name + " is not described in expected.tsv");
        }
        files.push_back(known->second);
    }
    return files;
}

void PrintTo(const FixtureFile& fixture, std::ostream* out) {
    *out << fixture.file;
}

} // namespace jet4_test
