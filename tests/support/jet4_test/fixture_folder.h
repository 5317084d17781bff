#pragma once

// Where the Jet 4 fixtures live, and which databases are shipped there (some
// that expected.tsv describes are shipped compressed or not at all).
#include <filesystem>
#include <string>
#include <vector>

namespace jet4_test {

std::filesystem::path fixtureFolder();
std::filesystem::path fixturePath(const std::string& file);

// The names of the .mdb files in the folder, sorted.
std::vector<std::string> shippedDatabases();

} // namespace jet4_test
