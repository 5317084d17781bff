// Every database as Access or Jackcess left it is consistent, and so is each
// one after emptying any of its tables; what Access leaves behind unused is
// offered separately.
#include "jet4/check.h"
#include "jet4/delete_all.h"
#include "jet4/errors.h"
#include "jet4/page_file.h"
#include "jet4/usage_map.h"
#include "jet4_test/damaged_copy.h"
#include "jet4_test/expected_tsv.h"
#include "jet4_test/fixture_folder.h"
#include "jet4_test/test_name.h"
#include "test_files.h"

#include <gtest/gtest.h>

namespace {

using jet4_test::FixtureFile;
using jet4_test::fixturePath;

std::string describeAll(const std::vector<jet4::Finding>& findings) {
    std::string text;
    for (const jet4::Finding& finding : findings) {
        text += finding.describe() + "\n";
    }
    return text;
}

class FixtureCheckTest : public testing::TestWithParam<FixtureFile> {};

TEST_P(FixtureCheckTest, ChecksClean) {
    const jet4::PageFile file(fixturePath(GetParam().file));
    const std::vector<jet4::Finding> findings = jet4::checkDatabase(file);
    EXPECT_TRUE(findings.empty()) << describeAll(findings);
}

TEST_P(FixtureCheckTest, ChecksCleanAfterEmptyingEachUserTable) {
    const FixtureFile& fixture = GetParam();
    for (const std::string& table : fixture.userTables) {
        SCOPED_TRACE(table);
        const test_files::ScratchDir dir;
        const auto path = dir.path() / "copy.mdb";
        std::filesystem::copy_file(fixturePath(fixture.file), path);
        try {
            jet4::deleteAllRows(path, fixture.password, table);
        } catch (const jet4::CorruptDatabase&) {
            throw;
        } catch (const jet4::Jet4Error&) {
            // Refused (other tables refer to its rows): the file is unchanged.
        }
        const jet4::PageFile file(path);
        const std::vector<jet4::Finding> findings = jet4::checkDatabase(file);
        EXPECT_TRUE(findings.empty()) << describeAll(findings);
    }
}

// Pages left behind are neither in use nor marked free; dropping them must
// not lose anything, so none of them may be a page an object lists.
TEST_P(FixtureCheckTest, UnreachablePagesAreNotMarkedFree) {
    const jet4::PageFile file(fixturePath(GetParam().file));
    const jet4::GlobalUsageMap global = jet4::readGlobalUsageMap(file);
    for (const jet4::PageNumber page : jet4::unreachablePages(file)) {
        EXPECT_FALSE(global.isFree(page)) << page;
        EXPECT_GT(page, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureCheckTest, testing::ValuesIn(jet4_test::fixtureFiles()),
                         [](const testing::TestParamInfo<FixtureFile>& info) {
                             return jet4_test::testName(info.param.file);
                         });

// The long-value pages testV2000 lost track of, and the zero pages at its
// end, are in no map; a freshly made database has nothing of the kind.
TEST(UnreachablePagesTest, FindsThePagesAccessLeftBehind) {
    const jet4::PageFile orphans(fixturePath("jackcess-testV2000.mdb"));
    EXPECT_GT(jet4::unreachablePages(orphans).size(), 600u);

    const jet4::PageFile fresh(fixturePath("kvo_no_user_tables.mdb"));
    EXPECT_TRUE(jet4::unreachablePages(fresh).empty());
}

TEST(UnreachablePagesTest, RefusesAnInconsistentDatabase) {
    jet4_test::DamagedCopy copy("kvo_no_user_tables.mdb");
    copy.putU8(2, 0, 0x01); // the catalog's definition is no longer one
    const jet4::PageFile file(copy.write());
    EXPECT_THROW(jet4::unreachablePages(file), jet4::CorruptDatabase);
}

} // namespace
