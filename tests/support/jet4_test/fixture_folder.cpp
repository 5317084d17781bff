/*
 * Locates the Jet 4 fixtures in the jet4 folder under the build-supplied TAVREL_TEST_DATA_DIR, and
 * lists the .mdb files found there.
 */
#include "jet4_test/fixture_folder.h"

#include <algorithm>

namespace jet4_test {

std::filesystem::path fixtureFolder() {
    return std::filesystem::path(TAVREL_TEST_DATA_DIR) / "jet4";
}

std::filesystem::path fixturePath(const std::string& file) {
    return fixtureFolder() / file;
}

std::vector<std::string> shippedDatabases() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fixtureFolder())) {
        // The match is exact and case-sensitive, so a file ending in .MDB is not listed.
        if (entry.path().extension() == ".mdb") {
            names.push_back(entry.path().filename().string());
        }
    }
    // Directory iteration order is unspecified; sorting keeps the list the same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace jet4_test
