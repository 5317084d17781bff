// `mdbtool check`: what scripts rely on, the exit status and one line per
// finding; and what `info` and `exec` say of pages the global usage map
// does not cover.
#include "held_file_lock.h"
#include "jet4/check.h"
#include "jet4_test/crafted_fixtures.h"
#include "jet4_test/damaged_copy.h"
#include "jet4_test/fixture_folder.h"
#include "jet4_test/hostile_files.h"
#include "jet4_test/mdbtool_run.h"
#include "jet4_test/read_all.h"
#include "test_files.h"

#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>

namespace {

using jet4_test::quoted;
using jet4_test::ToolRun;

// Each test passes only the words after the program name; the result carries exit status and
// standard output.
ToolRun mdbtool(const std::string& arguments) {
    return jet4_test::runMdbtool(arguments);
}

TEST(MdbtoolCheckTest, SaysConsistentAndSucceedsOnAGoodDatabase) {
    const ToolRun run = mdbtool("check " + quoted(jet4_test::fixturePath("kvo_small.pw.mdb")) +
                                " --password kelpie7391");
    // A consistent database gives exit status 0 and exactly one line, so scripts can compare the
    // output whole.
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "consistent\n");
}

TEST(MdbtoolCheckTest, PrintsEachFindingAndFailsOnADamagedOne) {
    jet4_test::DamagedCopy copy("kvo_no_kvotable.mdb");
    // readingdate's definition (page 24 in this file) counts one row more.
    copy.putU32(24, 16, 94);
    const ToolRun run = mdbtool("check " + quoted(copy.write()));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "table readingdate, page 24: the table definition counts 94 rows but the "
                       "table has 93 live rows (compacting the database repairs this)\n");
}

// The rows of a long chain of overflow pointers each repeat one fault.
TEST(MdbtoolCheckTest, CountsWhatItDoesNotPrintOfOneKind) {
    constexpr char kFixture[] = "jackcess-overflowTestV2000.mdb";
    jet4_test::DamagedCopy copy(kFixture);
    // Appends 128 pages of chained overflow pointers to Table1, enough findings of one kind to
    // exceed what is printed.
    jet4_test::appendOverflowChain(copy, kFixture, u"Table1", 128);
    const ToolRun run = mdbtool("check " + quoted(copy.write()));
    EXPECT_EQ(run.status, 1);
    std::istringstream lines(run.out);
    std::vector<std::string> chained;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("another overflow pointer") != std::string::npos ||
            line.find("more of this kind") != std::string::npos) {
            chained.push_back(line);
        }
    }
    // Only kFindingsKeptPerKind lines of the kind are printed, followed by one summary line, hence
    // the +1.
    ASSERT_EQ(chained.size(), jet4::kFindingsKeptPerKind + 1) << run.out.substr(0, 2000);
    // The chain yields 128 * 255 - 2 = 32638 findings of this kind; the summary counts those not
    // printed.
    EXPECT_EQ(chained.back(), "\u2026 and " +
                                  std::to_string(128 * 255 - 2 - jet4::kFindingsKeptPerKind) +
                                  " more of this kind");
}

// Copies of the database left by edits beside it are personal data too.
TEST(MdbtoolCheckTest, MentionsTemporaryCopiesBesideTheDatabase) {
    const test_files::ScratchDir dir;
    const std::string bytes = jet4_test::readAll(jet4_test::fixturePath("kvo_small.mdb"));
    const auto database = dir.write("kvo.mdb", bytes);
    const auto left = dir.write("kvo.mdb.0badc0de.tmp", bytes);
    const auto writing = dir.write("kvo.mdb.5eed1e55.tmp", bytes);
    // Holding a lock on one copy makes check report it as being written now, while the unlocked
    // one is reported as left over; neither changes the exit status from 0.
    const test_files::HeldFileLock writer(writing);
    const ToolRun run = mdbtool("check " + quoted(database));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "consistent\n"
                       "temporary copy " +
                           left.string() +
                           ": left by an edit or compaction that did not finish; the next delete "
                           "or compaction of the database removes it\n"
                           "temporary copy " +
                           writing.string() + ": an edit or compaction is writing it now\n");
}

TEST(MdbtoolCheckTest, RefusesAWrongPassword) {
    const ToolRun run =
        mdbtool("check " + quoted(jet4_test::fixturePath("kvo_small.pw.mdb")) + " --password x");
    EXPECT_EQ(run.status, 1);
    // A refused password must not produce the consistent verdict anywhere in the output.
    EXPECT_EQ(run.out.find("consistent"), std::string::npos);
}

TEST(MdbtoolGlobalMapTest, InfoAndDeleteSayWhatTheMapDoesNotCover) {
    jet4_test::DamagedCopy copy("kvo_small.mdb");
    // The narrowed map makes info report 64 for this copy, against 0 for the untouched fixture
    // checked below.
    jet4_test::narrowGlobalMap(copy, {"InlineWindowFromPage64", "kvo_small.mdb", 64});
    const auto file = quoted(copy.write());

    const ToolRun info = mdbtool("info " + file);
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_NE(info.out.find("\npages the global usage map does not cover: 64\n"), std::string::npos)
        << info.out;

    // The delete still succeeds, but says some of the pages it freed lie outside the map and stay
    // unmarked until compaction.
    const ToolRun deleted = mdbtool("exec " + file + " 'DELETE * FROM kvotable'");
    EXPECT_EQ(deleted.status, 0) << deleted.out;
    EXPECT_NE(deleted.out.find(" of them lie outside the global usage map, which cannot mark them "
                               "free: the next compaction reclaims them\n"),
              std::string::npos)
        << deleted.out;

    const ToolRun plain = mdbtool("info " + quoted(jet4_test::fixturePath("kvo_small.mdb")));
    EXPECT_NE(plain.out.find("\npages the global usage map does not cover: 0\n"), std::string::npos)
        << plain.out;
}

} // namespace
