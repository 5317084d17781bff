/*
 * Helpers that load the Jet 4 test fixtures: they locate the data folder, read the per-file
 * password column from expected.tsv, list the shipped .mdb files and pull out the first page of a
 * file's bytes. Tests typically take a name from databaseFiles, read it with readAll, then hand
 * the bytes to page0.
 */
#pragma once

// The Jet 4 fixtures in tests/data/jet4 and what expected.tsv says of them.
#include "jet4/page.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace jet4_fixtures {

inline std::filesystem::path folder() {
    // TAVREL_TEST_DATA_DIR must be defined when building, and every path here hangs off the "jet4"
    // folder under it.
    return std::filesystem::path(TAVREL_TEST_DATA_DIR) / "jet4";
}

inline std::filesystem::path path(const std::string& name) {
    return folder() / name;
}

// File name -> database password ("" for none), from expected.tsv.
inline std::map<std::string, std::string> expectedPasswords() {
    // A missing or unreadable expected.tsv throws rather than returning an empty map, so tests
    // cannot pass by finding no passwords.
    std::ifstream in(folder() / "expected.tsv");
    if (!in) {
        throw std::runtime_error("cannot read expected.tsv in " + folder().string());
    }
    std::map<std::string, std::string> passwords;
    std::string line;
    // The first line is dropped whatever it holds, so a file without a header row would lose its
    // first entry.
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream row(line);
        for (std::string field; std::getline(row, field, '\t');) {
            fields.push_back(field);
        }
        // Field 1 is the file name and field 3 is the password, so rows with fewer than four
        // tab-separated fields are skipped. When a name appears twice, the later row wins.
        if (fields.size() >= 4) {
            passwords[fields[1]] = fields[3];
        }
    }
    return passwords;
}

// Every .mdb shipped in the folder (expected.tsv also lists some that are
// shipped compressed or not at all).
inline std::vector<std::string> databaseFiles() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder())) {
        // The extension comparison is case-sensitive, so ".MDB" files are not listed.
        if (entry.path().extension() == ".mdb") {
            names.push_back(entry.path().filename().string());
        }
    }
    // Directory iteration order is unspecified, so the names are sorted to give tests a stable
    // order.
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string readAll(const std::filesystem::path& file) {
    // Binary mode keeps every byte unchanged on platforms that translate line endings.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline jet4::PageBuffer page0(const std::string& bytes) {
    // Only the first kPageSize bytes are copied and the rest of the file is ignored. A file
    // shorter than one page throws instead of yielding a zero-padded page.
    if (bytes.size() < jet4::kPageSize) {
        throw std::runtime_error("fixture shorter than one page");
    }
    jet4::PageBuffer page{};
    std::copy_n(bytes.begin(), jet4::kPageSize, page.begin());
    return page;
}

} // namespace jet4_fixtures
