// What compaction promises beyond copying content: space given back,
// passwords as asked, and no file touched or left behind when it fails.
#include "compact_support.h"
#include "held_file_lock.h"
#include "jet4/catalog.h"
#include "jet4/compact.h"
#include "jet4/connection_string.h"
#include "jet4/database_file.h"
#include "jet4/delete_all.h"
#include "jet4/errors.h"
#include "jet4/page.h"
#include "jet4/text_encoding.h"
#include "jet4_test/damaged_copy.h"
#include "jet4_test/fixture_folder.h"
#include "jet4_test/hostile_files.h"
#include "jet4_test/read_all.h"
#include "platform/atomic_file.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <iterator>

namespace {

namespace fs = std::filesystem;

// One page's size in bytes, used below as the unit of the write budgets in the full-disk test.
constexpr std::uint64_t kPage = jet4::kPageSize;

// Jackcess deletes rows without freeing their pages or long values; the
// compacted file gives that space back.
TEST(CompactSpaceTest, EmptiedTablesShrinkToAnEmptyDatabase) {
    const test_files::ScratchDir dir;
    const auto destination = dir.path() / "compacted.mdb";
    jet4_test::compactFile(jet4_test::fixturePath("kvo_emptied_tables.mdb"), "", destination, "");
    const std::uint64_t emptySize =
        jet4_test::fileSize(jet4_test::fixturePath("kvo_empty_tables.mdb"));
    // There are two bounds: the result must be no larger than the same tables holding no rows, and
    // under half the emptied source, so most of the source's bytes must be space that compaction
    // gave back.
    EXPECT_LE(jet4_test::fileSize(destination), emptySize);
    EXPECT_LT(jet4_test::fileSize(destination),
              jet4_test::fileSize(jet4_test::fixturePath("kvo_emptied_tables.mdb")) / 2);
}

// The maintenance tool's sequence: delete every row, then compact.
TEST(CompactSpaceTest, ClearedTablesShrinkToAnEmptyDatabase) {
    const test_files::ScratchDir dir;
    const auto cleared = dir.path() / "kvo.mdb";
    // The fixture is copied into the scratch folder so that deleteAllRows edits a copy and not the
    // shared fixture.
    fs::copy_file(jet4_test::fixturePath("kvo_small.mdb"), cleared);
    {
        // This PageFile is opened only to list the tables, and deleteAllRows takes the path. The
        // braces close the PageFile before the cleared file is compacted.
        const jet4::PageFile file(cleared);
        for (const jet4::TableEntry& table : jet4::listTables(file)) {
            // Only user tables are emptied, and system tables keep their rows.
            if (!table.isSystem) {
                jet4::deleteAllRows(cleared, "", jet4::toUtf8(table.name));
            }
        }
    }
    const auto destination = dir.path() / "compacted.mdb";
    jet4_test::compactFile(cleared, "", destination, "");
    const std::uint64_t emptySize =
        jet4_test::fileSize(jet4_test::fixturePath("kvo_empty_tables.mdb"));
    // On failure the message prints all three sizes, so the gap to the empty database can be read
    // off.
    EXPECT_LE(jet4_test::fileSize(destination), emptySize)
        << "cleared " << jet4_test::fileSize(cleared) << " bytes, compacted "
        << jet4_test::fileSize(destination) << ", empty database " << emptySize;
    const jet4::PageFile compacted(destination);
    // These are the fixture's user tables, and each must come out with no rows.
    for (const char* table : {"kvotable", "readingdate"}) {
        EXPECT_EQ(jet4_test::tableContent(compacted, table).rows, 0u) << table;
    }
}

TEST(CompactSafetyTest, ExistingDestinationIsRefusedAndLeftAlone) {
    const test_files::ScratchDir dir;
    // The destination already exists with known text. Compaction must throw FileError instead of
    // overwriting it.
    const auto destination = dir.write("kvo.mdb", "not to be overwritten");
    EXPECT_THROW(
        jet4_test::compactFile(jet4_test::fixturePath("kvo_small.mdb"), "", destination, ""),
        jet4::FileError);
    EXPECT_EQ(jet4_test::readAll(destination), "not to be overwritten");
    // Exactly one entry remains in the folder, the original file, so no temporary copy was left
    // beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(CompactSafetyTest, WrongSourcePasswordLeavesNoDestination) {
    const test_files::ScratchDir dir;
    const auto destination = dir.path() / "compacted.mdb";
    // The wrong passwords are an empty one, one that differs from the real one only in the case of
    // its first letter, and an unrelated one. The second one shows that the password match is
    // case-sensitive.
    for (const std::string wrong : {"", "Kelpie7391", "wrong"}) {
        EXPECT_THROW(jet4_test::compactFile(jet4_test::fixturePath("kvo_small.pw.mdb"), wrong,
                                            destination, "kelpie7391"),
                     jet4::WrongPassword)
            << wrong;
    }
    // An empty folder means neither the destination nor any temporary file survived the refusal.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(CompactSafetyTest, DamagedSourceLeavesNoDestination) {
    jet4_test::DamagedCopy copy("kvo_small.mdb");
    // The catalog's owned-pages map points beyond the end of the file.
    copy.putU32(jet4::kCatalogPage, 55, 0x7FFFFF00);
    const auto source = copy.write();
    const test_files::ScratchDir dir;
    const auto destination = dir.path() / "compacted.mdb";
    // The exception type must be CorruptDatabase and not a plain FileError. The empty folder shows
    // that the failed compaction left nothing behind.
    EXPECT_THROW(jet4_test::compactFile(source, "", destination, ""), jet4::CorruptDatabase);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The disk fills while the compacted file is written, early or late: the
// source is untouched and neither a destination nor a partial copy is left.
TEST(CompactSafetyTest, FullDiskLeavesNoDestination) {
    const auto source = jet4_test::fixturePath("kvo_small.mdb");
    const std::string original = jet4_test::readAll(source);
    // A budget of 0 bytes fails the very first write, one page lets the first page through and
    // fails the next, and eight pages fail later in the copy.
    for (const std::uint64_t bytesAllowed :
         {std::uint64_t(0), std::uint64_t(kPage), std::uint64_t(8) * kPage}) {
        const test_files::ScratchDir dir;
        const auto destination = dir.path() / "compacted.mdb";
        {
            // The fault lasts only for this block, so the checks below run with writes working
            // again.
            const platform::ScopedWriteFault full(bytesAllowed);
            EXPECT_THROW(jet4_test::compactFile(source, "", destination, ""), jet4::FileError)
                << bytesAllowed;
        }
        EXPECT_TRUE(fs::is_empty(dir.path())) << bytesAllowed;
        // The source must match, byte for byte, what was read before any attempt.
        EXPECT_EQ(jet4_test::readAll(source), original);
    }
}

// An index of object Ids is sorted again in memory, so its size is bounded:
// MSysACEs given 80 leaves that each decode to 0.9 MB.
TEST(CompactSafetyTest, OversizedIndexOfObjectIdsIsRefused) {
    jet4_test::DamagedCopy copy("kvodl_small.mdb");
    // With 80 leaves at about 0.9 MB each, the index decodes to about 72 MB, which is above the 64
    // MiB (67,108,864 bytes) limit named in the expected message.
    jet4_test::appendIndexPrefixBomb(copy, "kvodl_small.mdb", u"MSysACEs", 0, 80, 600);
    const auto source = copy.write();
    const test_files::ScratchDir dir;
    const auto destination = dir.path() / "compacted.mdb";
    // A try block is used instead of EXPECT_THROW so that the message can be checked. Any
    // Jet4Error is accepted, but the message must name the index, the table and the limit.
    try {
        jet4_test::compactFile(source, "", destination, "");
        // This line is reached only if compaction succeeded.
        ADD_FAILURE() << "compacted";
    } catch (const jet4::Jet4Error& error) {
        EXPECT_NE(
            std::string(error.what()).find("index 0 of table MSysACEs holds more than 64 MiB"),
            std::string::npos)
            << error.what();
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(CompactSafetyTest, OverlongNewPasswordWritesNothing) {
    const test_files::ScratchDir dir;
    const auto destination = dir.path() / "compacted.mdb";
    // A 21-character new password is expected to be refused, and the refusal must come before
    // anything is created in the folder.
    EXPECT_THROW(jet4_test::compactFile(jet4_test::fixturePath("kvo_small.mdb"), "", destination,
                                        std::string(21, 'x')),
                 jet4::Jet4Error);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// One password scenario: name becomes the test's name suffix, source is a fixture file,
// sourcePassword opens it, and destinationPassword is written into the result.
struct PasswordCase {
    const char* name;
    const char* source;
    const char* sourcePassword;
    const char* destinationPassword;
};

class CompactPasswordTest : public testing::TestWithParam<PasswordCase> {};

// The destination carries the password its connection string names, and
// differs from a compaction with another password only in the password
// field of page 0.
TEST_P(CompactPasswordTest, DestinationHasItsOwnPasswordOnly) {
    const PasswordCase& c = GetParam();
    const test_files::ScratchDir dir;
    const auto source = jet4_test::fixturePath(c.source);
    const auto asked = dir.path() / "asked.mdb";
    const auto plain = dir.path() / "plain.mdb";
    // The same source is compacted twice, once with the asked password and once with none. The
    // second result is the baseline the bytes are compared against.
    jet4_test::compactFile(source, c.sourcePassword, asked, c.destinationPassword);
    jet4_test::compactFile(source, c.sourcePassword, plain, "");

    const jet4::DatabaseFile database(asked, c.destinationPassword);
    const auto& password = database.header().password();
    // An empty destination password must leave the header with no password at all, not an empty
    // one.
    if (std::string(c.destinationPassword).empty()) {
        EXPECT_FALSE(password.has_value());
    } else {
        ASSERT_TRUE(password.has_value());
        EXPECT_EQ(jet4::toUtf8(*password), c.destinationPassword);
        // Once a password is set, opening the file without it must be refused.
        EXPECT_THROW(jet4::DatabaseFile(asked, ""), jet4::WrongPassword);
    }
    const std::string a = jet4_test::readAll(asked);
    const std::string b = jet4_test::readAll(plain);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The skipped bytes run from 0x42 to 0x42 + 40, that is offsets 66 through 105. Every
        // other byte must match the baseline.
        if (i < 0x42 || i >= 0x42 + 40) {
            ASSERT_EQ(a[i], b[i]) << "byte " << i << " differs";
        }
    }
}

// The four cases keep the password, change it to one with a non-ASCII letter, remove it, and add
// one to an unprotected source.
INSTANTIATE_TEST_SUITE_P(
    Passwords, CompactPasswordTest,
    testing::Values(PasswordCase{"Keep", "kvo_small.pw.mdb", "kelpie7391", "kelpie7391"},
                    PasswordCase{"Change", "kvo_small.pw.mdb", "kelpie7391", "Neu-Pässwort20"},
                    PasswordCase{"Remove", "kvo_small.pw.mdb", "kelpie7391", ""},
                    PasswordCase{"Add", "kvo_small.mdb", "", "kelpie7391"}),
    [](const testing::TestParamInfo<PasswordCase>& info) { return std::string(info.param.name); });

// Compactions and edits killed midway leave their new files, copies of every
// record, beside the database and beside the compaction's result.
TEST(CompactLeftoversTest, CopiesNobodyWritesAreRemoved) {
    const test_files::ScratchDir dir;
    const auto source = dir.path() / "source.mdb";
    fs::copy_file(jet4_test::fixturePath("kvo_small.mdb"), source);
    const std::string copy = jet4_test::readAll(source);
    // Each leftover is named after its target with a hex tag and .tmp added, and holds a full copy
    // of the database.
    const auto editLeft = dir.write("source.mdb.0badc0de.tmp", copy);
    const auto compactionLeft = dir.write("compacted.mdb.0badc0de.tmp", copy);
    const auto writing = dir.write("compacted.mdb.5eed1e55.tmp", copy);
    // The lock on this third leftover stands for a writer still at work, so compaction must leave
    // it in place.
    const test_files::HeldFileLock writer(writing);

    // The compaction is what removes the two unlocked leftovers. No separate clean-up is called.
    jet4_test::compactFile(source, "", dir.path() / "compacted.mdb", "");
    EXPECT_FALSE(fs::exists(editLeft));
    EXPECT_FALSE(fs::exists(compactionLeft));
    EXPECT_TRUE(fs::exists(writing));
}

TEST(CompactProgressTest, RisesToOne) {
    const test_files::ScratchDir dir;
    std::vector<double> reported;
    // This builds a minimal connection string with an unquoted path and no password.
    const auto connection = [](const fs::path& file) {
        return jet4::parseConnectionString("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" +
                                           file.string());
    };
    // compactDatabase is called directly here because compactFile passes no progress callback.
    jet4::compactDatabase(connection(jet4_test::fixturePath("kvo_small.mdb")),
                          connection(dir.path() / "compacted.mdb"),
                          [&](double share) { reported.push_back(share); });
    ASSERT_FALSE(reported.empty());
    // is_sorted accepts repeated values, so progress may stall but must never go back.
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_GE(reported.front(), 0.0);
    // The comparison with 1.0 is exact, so the final report must be exactly one.
    EXPECT_EQ(reported.back(), 1.0);
}

} // namespace
