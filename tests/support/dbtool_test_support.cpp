/*
 * Implements the maintenance tool's test helpers. It copies a fixture under a chosen name, reads
 * the row count a table definition stores, and opens a file to run checkDatabase on it.
 * FixedMeasures answers disk queries from maps the test fills in.
 */
#include "dbtool_test_support.h"

#include "jet4/catalog.h"
#include "jet4/check.h"
#include "jet4/database_file.h"
#include "jet4/errors.h"
#include "jet4/table_definition_reader.h"
#include "jet4/text_encoding.h"
#include "jet4_test/fixture_folder.h"
#include "jet4_test/read_all.h"

namespace dbtool_test {

std::filesystem::path copyFixture(const std::filesystem::path& folder, const std::string& fixture,
                                  const std::string& name) {
    const auto target = folder / name;
    // overwrite_existing lets a test copy again over a file from an earlier step.
    std::filesystem::copy_file(jet4_test::fixturePath(fixture), target,
                               std::filesystem::copy_options::overwrite_existing);
    return target;
}

// Finds the table through the catalog, then reads the count stored in its definition rather than
// scanning rows.
std::optional<std::uint32_t> rowCount(const std::filesystem::path& database,
                                      const std::string& password, const std::string& table) {
    const jet4::DatabaseFile file(database, password);
    const auto entry = jet4::findTable(file.pages(), jet4::fromUtf8(table));
    if (!entry) {
        return std::nullopt;
    }
    return jet4::readTableDefinition(file.pages(), entry->definitionPage, table).rowCount;
}

std::string readBytes(const std::filesystem::path& file) {
    return jet4_test::readAll(file);
}

// The longest matching prefix wins. With "" 10, "/a" 20 and "/a/b" 30, the path "/a/b/c" gives 30
// and "/x" gives 10. Without a "" entry, an unmatched path gives 0. Matching is by characters, so
// "/a" also matches "/ab".
std::int32_t FixedMeasures::FreeSpaceKb(const std::filesystem::path& path) const {
    const std::string text = path.string();
    std::size_t best = 0;
    std::int32_t free = freeKb.count("") != 0 ? freeKb.at("") : 0;
    for (const auto& [prefix, kb] : freeKb) {
        if (!prefix.empty() && text.rfind(prefix, 0) == 0 && prefix.size() > best) {
            best = prefix.size();
            free = kb;
        }
    }
    return free;
}

std::int32_t FixedMeasures::FileSizeKb(const std::string& fileName) const {
    const auto found = sizeKb.find(fileName);
    // Names the test did not set report 0 KB.
    return found == sizeKb.end() ? 0 : found->second;
}

} // namespace dbtool_test

namespace dbtool_test {

// A Jet4Error while opening or checking counts as not clean. Any other exception propagates to the
// test.
bool opensClean(const std::filesystem::path& database, const std::string& password) {
    try {
        const jet4::DatabaseFile file(database, password);
        return jet4::checkDatabase(file.pages()).empty();
    } catch (const jet4::Jet4Error&) {
        return false;
    }
}

} // namespace dbtool_test
