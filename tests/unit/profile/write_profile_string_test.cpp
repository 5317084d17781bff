/*
 * Tests writeProfileString, which sets one key in a profile file by writing the file anew. The
 * parameterised cases start from a given file, or from none, and make one write. They then check
 * the exact bytes, that readProfileString returns the value, and that the folder holds only the
 * settings file. The fixture tests cover refused writes, which must throw ProfileWriteError naming
 * the file and leave the folder as it was. They also cover replacement that keeps permissions,
 * symbolic links, file size limits, a full disk simulated with platform::ScopedWriteFault, and two
 * threads writing at once.
 */
#include "case_label.h"
#include "platform/atomic_file.h"
#include "profile/profile_file.h"
#include "test_files.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using profile::PlainEncoding;
using profile::ProfileWriteError;
using profile::readProfileString;
using profile::writeProfileString;
using test_files::ScratchDir;
using test_files::utf16LeFile;

// Writes the mark FE FF, then each code unit high byte first. For example, '[' (0x005B) becomes 00
// 5B.
std::string utf16BeFile(std::u16string_view text) {
    std::string bytes = "\xFE\xFF";
    for (char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit >> 8));
        bytes.push_back(static_cast<char>(unit & 0xFF));
    }
    return bytes;
}

// Binary mode, so line ends and UTF-16 bytes compare exactly as stored.
std::string contentOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A set of the folder's entry names. Tests compare it before and after to show that no temporary
// or other file is left behind.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

struct WriteCase {
    const char* label;
    std::optional<std::string> before; // nothing: the file does not exist
    std::u16string section;
    std::u16string key;
    std::u16string value;
    // The exact bytes expected in the file after the write.
    std::string after;
    // The encoding for files without a byte order mark, and for a file the write creates.
    PlainEncoding plain = PlainEncoding::Ansi;
    // What a read gives afterwards, where it is not the value itself.
    std::optional<std::u16string> readsAs = std::nullopt;
};

std::ostream& operator<<(std::ostream& out, const WriteCase& writeCase) {
    return out << writeCase.label;
}

class WriteProfileStringCases : public testing::TestWithParam<WriteCase> {
protected:
    ScratchDir dir_;
};

TEST_P(WriteProfileStringCases, ChangesOneLineAndReadsBack) {
    const WriteCase& c = GetParam();
    // The name is fixed, so namesIn can expect exactly this one entry afterwards.
    const auto file = dir_.path() / "Tavrel.InI";
    if (c.before) {
        dir_.write("Tavrel.InI", *c.before);
    }
    // The write takes the first section of the name and its first matching entry, ignoring case
    // and blanks. A found entry is rewritten as name=value in the file's own spelling of the name,
    // dropping the blanks around it. A missing key goes right after the section's last entry, or
    // after its header if it has none, ahead of comments and blank lines. A missing section is
    // appended at the end.
    writeProfileString(file, c.section, c.key, c.value, c.plain);
    EXPECT_EQ(contentOf(file), c.after);
    // Reads back with the same plain encoding. readsAs covers values that read back differently
    // from how they were written, such as quotes being stripped.
    EXPECT_EQ(readProfileString(file, c.section, c.key, u"<none>", c.plain),
              c.readsAs.value_or(c.value));
    EXPECT_EQ(namesIn(dir_.path()), std::set<std::string>{"Tavrel.InI"});
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Lines, WriteProfileStringCases, testing::Values(
    WriteCase{"ReplacedInPlace",
              "[System]\r\nIDDeviceType=Ostrel80\r\nDebugMode=\xB7\xF1\r\n",
              u"System", u"IDDeviceType", u"OstrelKvo70",
              "[System]\r\nIDDeviceType=OstrelKvo70\r\nDebugMode=\xB7\xF1\r\n"},
    WriteCase{"SameKeyElsewhereUntouched",
              "Key=top\r\n[Other]\r\nKey=1\r\n[System]\r\nKey=2\r\n[Last]\r\nKey=3\r\n",
              u"System", u"Key", u"new",
              "Key=top\r\n[Other]\r\nKey=1\r\n[System]\r\nKey=new\r\n[Last]\r\nKey=3\r\n"},
    WriteCase{"NamesMatchIgnoringCaseAndKeepTheirSpelling",
              "[SYSTEM]\r\ndebugmode=\xB7\xF1\r\n",
              u"System", u"DebugMode", u"on",
              "[SYSTEM]\r\ndebugmode=on\r\n"},
    WriteCase{"BlanksAroundTheKeyAndValueDropped",
              "[System]\r\n \tKey \t=  \"old\"  \r\n",
              u"System", u"Key", u"new",
              "[System]\r\nKey=new\r\n"},
    WriteCase{"FirstOfTwoEntries",
              "[System]\r\nKey=1\r\nkey=2\r\n",
              u"System", u"Key", u"new",
              "[System]\r\nKey=new\r\nkey=2\r\n"},
    WriteCase{"OnlyTheFirstOfTwoSectionsIsSearched",
              "[System]\r\nA=1\r\n[system]\r\nKey=2\r\n",
              u"System", u"Key", u"new",
              "[System]\r\nA=1\r\nKey=new\r\n[system]\r\nKey=2\r\n"},
    WriteCase{"CommentsAndBlankLinesKeptByteForByte",
              "; Tavrel \xC9\xE8\xD6\xC3\r\n\r\n[System] ; main\r\n\t; note\r\n  \r\nKey=old\n"
              "odd \xFF\x80 line\r\r\n;end",
              u"System", u"Key", u"new",
              "; Tavrel \xC9\xE8\xD6\xC3\r\n\r\n[System] ; main\r\n\t; note\r\n  \r\nKey=new\n"
              "odd \xFF\x80 line\r\r\n;end"},
    WriteCase{"MissingKeyFollowsTheSectionsLastEntry",
              "[System]\r\nA=1\r\n; about B\r\n\r\n[B]\r\nX=1\r\n",
              u"System", u"Key", u"v",
              "[System]\r\nA=1\r\nKey=v\r\n; about B\r\n\r\n[B]\r\nX=1\r\n"},
    WriteCase{"MissingKeyBeforeTrailingBlankLines",
              "[System]\r\nA=1\r\n\r\n\r\n",
              u"System", u"Key", u"v",
              "[System]\r\nA=1\r\nKey=v\r\n\r\n\r\n"},
    WriteCase{"MissingKeyInSectionWithoutEntries",
              "[System]\r\n; nothing yet\r\n[B]\r\n",
              u"System", u"Key", u"v",
              "[System]\r\nKey=v\r\n; nothing yet\r\n[B]\r\n"},
    WriteCase{"CommentedOutKeyIsNotTheKey",
              "[System]\r\n;Key=old\r\nA=1\r\n",
              u"System", u"Key", u"v",
              "[System]\r\n;Key=old\r\nA=1\r\nKey=v\r\n"},
    WriteCase{"MissingSectionAppended",
              "[Other]\r\nA=1\r\n",
              u"System", u"Key", u"v",
              "[Other]\r\nA=1\r\n[System]\r\nKey=v\r\n"},
    WriteCase{"NamesGivenWithBlanks",
              "[Other]\r\n",
              u" System\t", u" Key ", u"v",
              "[Other]\r\n[System]\r\nKey=v\r\n"},
    WriteCase{"ValueWrittenAsGiven",
              "[System]\r\nKey=old\r\n",
              u"System", u"Key", u" \"a=b\" ",
              "[System]\r\nKey= \"a=b\" \r\n", PlainEncoding::Ansi, u"a=b"},
    WriteCase{"EmptyValue",
              "[System]\r\nKey=old\r\n",
              u"System", u"Key", u"",
              "[System]\r\nKey=\r\n"}), ByLabel());

// An added line ends like the line before it, and a last line without a break first gets that same
// break. A file with no break at all uses CR LF. A replaced line keeps its own line end, or its
// lack of one.
INSTANTIATE_TEST_SUITE_P(LineEnds, WriteProfileStringCases, testing::Values(
    WriteCase{"ReplacedLastLineKeepsHavingNoBreak",
              "[System]\r\nKey=old",
              u"System", u"Key", u"new",
              "[System]\r\nKey=new"},
    WriteCase{"KeyAfterLastLineWithoutBreak",
              "[System]\r\nA=1",
              u"System", u"Key", u"v",
              "[System]\r\nA=1\r\nKey=v\r\n"},
    WriteCase{"SectionAfterLastLineWithoutBreak",
              "[Other]\r\nA=1",
              u"System", u"Key", u"v",
              "[Other]\r\nA=1\r\n[System]\r\nKey=v\r\n"},
    WriteCase{"LfFileGetsLf",
              "[System]\nA=1\n",
              u"System", u"Key", u"v",
              "[System]\nA=1\nKey=v\n"},
    WriteCase{"CrFileGetsCr",
              "[Other]\rA=1",
              u"System", u"Key", u"v",
              "[Other]\rA=1\r[System]\rKey=v\r"},
    // An added CR in front of the LF of the empty line would swallow that line.
    WriteCase{"AddedLineEndsLikeTheOneBefore",
              "[System]\rA=1\n\n[B]\r",
              u"System", u"Key", u"v",
              "[System]\rA=1\nKey=v\n\n[B]\r"},
    WriteCase{"FileWithoutAnyBreakGetsCrLf",
              "; settings",
              u"System", u"Key", u"v",
              "; settings\r\n[System]\r\nKey=v\r\n"},
    WriteCase{"EmptyFile",
              "",
              u"System", u"Key", u"v",
              "[System]\r\nKey=v\r\n"}), ByLabel());

INSTANTIATE_TEST_SUITE_P(Encodings, WriteProfileStringCases, testing::Values(
    WriteCase{"NewFileIsGbkWithCrLf",
              std::nullopt,
              u"System", u"DebugMode", u"开",
              "[System]\r\nDebugMode=\xBF\xAA\r\n"},
    WriteCase{"CharacterGbkLacksBecomesQuestionMark",
              std::nullopt,
              u"System", u"Key", u"a\u0E01\U0001F600b",
              "[System]\r\nKey=a??b\r\n", PlainEncoding::Ansi, u"a??b"},
    WriteCase{"GbkNamesKeepTheirBytes",
              "[\xB2\xE2\xCA\xD4]\r\nKey\xBF\xAA=\xB7\xF1\r\n",
              u"测试", u"Key开", u"开",
              "[\xB2\xE2\xCA\xD4]\r\nKey\xBF\xAA=\xBF\xAA\r\n"},
    WriteCase{"Utf16LeReplaced",
              utf16LeFile(u"[System]\r\nDebugMode=否\r\n"),
              u"System", u"DebugMode", u"开",
              utf16LeFile(u"[System]\r\nDebugMode=开\r\n")},
    WriteCase{"Utf16LeKeyAddedAfterLastLineWithoutBreak",
              utf16LeFile(u"[System]\r\nA=1"),
              u"System", u"DebugMode", u"开",
              utf16LeFile(u"[System]\r\nA=1\r\nDebugMode=开\r\n")},
    WriteCase{"Utf16BeSectionAdded",
              utf16BeFile(u"[Other]\nA=1\n"),
              u"System", u"DebugMode", u"开",
              utf16BeFile(u"[Other]\nA=1\n[System]\nDebugMode=开\n")},
    WriteCase{"Utf8WithBomKept",
              "\xEF\xBB\xBF[card]\nname=x\n",
              u"card", u"name", u"测试",
              "\xEF\xBB\xBF[card]\nname=\xE6\xB5\x8B\xE8\xAF\x95\n", PlainEncoding::Utf8},
    WriteCase{"NewUtf8FileHasNoBom",
              std::nullopt,
              u"card", u"name", u"测试",
              "[card]\r\nname=\xE6\xB5\x8B\xE8\xAF\x95\r\n", PlainEncoding::Utf8}), ByLabel());
// clang-format on

class WriteProfileStringTest : public testing::Test {
protected:
    // The settings file's path in this test's scratch folder.
    fs::path settings() const { return dir_.path() / "Tavrel.InI"; }

    // Expects the write to be refused with a message naming the file, the
    // file to hold what it held and no other file to be left behind.
    void expectRefused(const fs::path& file, std::u16string_view value = u"v") {
        // A snapshot of the folder, so that any file the failed write leaves behind shows in the
        // final comparison.
        const auto names = namesIn(dir_.path());
        // Content is saved only when a regular file is there. For a missing file, a folder or a
        // broken link there is nothing to compare.
        const auto before =
            fs::is_regular_file(file) ? std::optional(contentOf(file)) : std::nullopt;
        try {
            writeProfileString(file, u"System", u"Key", value);
            ADD_FAILURE() << "the write was not refused";
        } catch (const ProfileWriteError& error) {
            // The message must contain the path. An exception of another type escapes and fails
            // the test.
            EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos)
                << error.what();
        }
        if (before) {
            EXPECT_EQ(contentOf(file), *before);
        }
        EXPECT_EQ(namesIn(dir_.path()), names);
    }

    ScratchDir dir_;
};

// Three writes build a new file in the order given. The fourth write, with other letter case,
// changes the value in place and keeps the existing spelling and position.
TEST_F(WriteProfileStringTest, SettingsDialogWritesProduceTheExpectedFile) {
    writeProfileString(settings(), u"System", u"IDDeviceType", u"OstrelKvo70");
    writeProfileString(settings(), u"System", u"IDConnectType", u"USB");
    writeProfileString(settings(), u"System", u"DebugMode", u"开");
    EXPECT_EQ(
        contentOf(settings()),
        "[System]\r\nIDDeviceType=OstrelKvo70\r\nIDConnectType=USB\r\nDebugMode=\xBF\xAA\r\n");
    writeProfileString(settings(), u"system", u"idconnecttype", u"COM2");
    EXPECT_EQ(
        contentOf(settings()),
        "[System]\r\nIDDeviceType=OstrelKvo70\r\nIDConnectType=COM2\r\nDebugMode=\xBF\xAA\r\n");
}

// Files the user marked read-only refuse the write, root included: the mark is
// the owner's missing write bit, whoever may write the file anyway.
TEST_F(WriteProfileStringTest, ReadOnlyFileIsRefused) {
    // Every mode lacks the owner's write bit, while 0464 and 0466 still let the group, and for
    // 0466 others, write.
    for (const auto mode : {0444, 0400, 0464, 0466}) {
        SCOPED_TRACE(mode);
        dir_.write("Tavrel.InI", "[System]\r\nKey=old\r\n");
        fs::permissions(settings(), static_cast<fs::perms>(mode));
        expectRefused(settings());
        // A refused write leaves the mode untouched.
        EXPECT_EQ(fs::status(settings()).permissions(), static_cast<fs::perms>(mode));
        // Gives back the owner's write bit before the next round rewrites the file.
        fs::permissions(settings(), fs::perms::owner_write, fs::perm_options::add);
    }
}

TEST_F(WriteProfileStringTest, FolderWeMayNotWriteIsRefused) {
    // Root passes folder permission checks, so this refusal cannot be provoked as root.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root may write to any folder";
    }
    dir_.write("Tavrel.InI", "[System]\r\nKey=old\r\n");
    // The file stays readable, but no entry can be created or replaced in the folder.
    fs::permissions(dir_.path(), fs::perms::owner_read | fs::perms::owner_exec);
    expectRefused(settings());
    // Gives back full owner rights so the folder's contents can be removed again.
    fs::permissions(dir_.path(), fs::perms::owner_all);
}

TEST_F(WriteProfileStringTest, MissingFolderIsRefused) {
    expectRefused(dir_.path() / "absent" / "Tavrel.InI");
    // The write does not create missing parent folders.
    EXPECT_FALSE(fs::exists(dir_.path() / "absent"));
}

TEST_F(WriteProfileStringTest, FolderInPlaceOfTheFileIsRefused) {
    // A folder sits where the settings file should be.
    fs::create_directory(settings());
    expectRefused(settings());
}

TEST_F(WriteProfileStringTest, OversizedFileIsRefusedNotTruncated) {
    std::string content = "[System]\r\nKey=old\r\n";
    content.resize(profile::kMaxFileSize + 1, ' ');
    // A file over the limit is refused outright rather than read in part and rewritten shorter.
    dir_.write("Tavrel.InI", content);
    expectRefused(settings());
}

TEST_F(WriteProfileStringTest, WriteThatWouldPassTheSizeLimitIsRefused) {
    std::string content = "[System]\r\nKey=old\r\n";
    // The file is 4 bytes under the limit. Replacing "old" (3 units) with "a longer value" (14)
    // adds 11 bytes and is refused. Replacing it with "ne" removes 1 byte, giving kMaxFileSize
    // minus 5.
    content.resize(profile::kMaxFileSize - 4, ';');
    dir_.write("Tavrel.InI", content);
    expectRefused(settings(), u"a longer value");
    writeProfileString(settings(), u"System", u"Key", u"ne");
    EXPECT_EQ(contentOf(settings()).size(), profile::kMaxFileSize - 5);
}

// Names and values that would not read back as written; the file stays.
struct RefusedCase {
    const char* label;
    std::string before;
    std::u16string section;
    std::u16string key;
    std::u16string value;
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& refusedCase) {
    return out << refusedCase.label;
}

class RefusedWrites : public testing::TestWithParam<RefusedCase> {
protected:
    ScratchDir dir_;
};

TEST_P(RefusedWrites, LeaveTheFileAsItWas) {
    const RefusedCase& c = GetParam();
    const auto file = dir_.write("Tavrel.InI", c.before);
    // Refused: line breaks or NUL in any argument, '=' in a key, a key starting like a comment or
    // a header, a blank key, an empty section, ']' in a section, and a UTF-16 file ending in an
    // odd byte.
    EXPECT_THROW(writeProfileString(file, c.section, c.key, c.value), ProfileWriteError);
    EXPECT_EQ(contentOf(file), c.before);
    // Refusal happens without leaving a temporary file.
    EXPECT_EQ(namesIn(dir_.path()), std::set<std::string>{"Tavrel.InI"});
}

const std::string kSettings = "[System]\r\nKey=old\r\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Arguments, RefusedWrites, testing::Values(
    RefusedCase{"ValueWithLf", kSettings, u"System", u"Key", u"a\nB=1"},
    RefusedCase{"ValueWithCr", kSettings, u"System", u"Key", u"a\r"},
    RefusedCase{"ValueWithNul", kSettings, u"System", u"Key", u"a\0b"s},
    RefusedCase{"KeyWithLineBreak", kSettings, u"System", u"K\r\ney", u"v"},
    RefusedCase{"KeyWithEquals", kSettings, u"System", u"K=ey", u"v"},
    RefusedCase{"KeyLikeAComment", kSettings, u"System", u";Key", u"v"},
    RefusedCase{"KeyLikeASection", kSettings, u"System", u"[Key]", u"v"},
    RefusedCase{"BlankKey", kSettings, u"System", u" \t", u"v"},
    RefusedCase{"EmptySection", kSettings, u"", u"Key", u"v"},
    RefusedCase{"SectionWithBracket", kSettings, u"Sys]tem", u"Key", u"v"},
    RefusedCase{"SectionWithLineBreak", kSettings, u"Sys\ntem", u"Key", u"v"},
    // A line added after half a character would be read one byte off.
    RefusedCase{"Utf16EndingInHalfACharacter", utf16LeFile(u"[System]\r\nA=1") + "x",
                u"System", u"Key", u"v"}), ByLabel());
// clang-format on

TEST_F(WriteProfileStringTest, ReplacesTheFileKeepingItsPermissions) {
    dir_.write("Tavrel.InI", "[System]\r\nKey=old\r\n");
    // Neither what a new file gets (0666 less the umask) nor 0600.
    fs::permissions(settings(),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Opened before the write, so it holds the old file while the write replaces it.
    std::ifstream reader(settings(), std::ios::binary); // opened before the write
    struct stat before {};
    // The inode is recorded to show afterwards that the path names a different file.
    ASSERT_EQ(::stat(settings().c_str(), &before), 0);

    writeProfileString(settings(), u"System", u"Key", u"new");

    struct stat after {};
    ASSERT_EQ(::stat(settings().c_str(), &after), 0);
    // 0640 is the owner read and write plus group read set just above, carried over to the new
    // file.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    // A new file took the old one's place; a reader that had it open still
    // sees the whole old content, never a mix.
    EXPECT_NE(after.st_ino, before.st_ino);
    // The open reader still sees all of the old content.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "[System]\r\nKey=old\r\n");
    EXPECT_EQ(contentOf(settings()), "[System]\r\nKey=new\r\n");
}

TEST_F(WriteProfileStringTest, SymbolicLinkStaysALinkToTheChangedFile) {
    fs::create_directory(dir_.path() / "shared");
    const auto target = dir_.path() / "shared" / "settings.ini";
    std::ofstream(target, std::ios::binary) << "[System]\r\nKey=old\r\n";
    // The link is relative to the settings file's folder.
    fs::create_symlink("shared/settings.ini", settings());

    writeProfileString(settings(), u"System", u"Key", u"new");

    EXPECT_TRUE(fs::is_symlink(settings()));
    // The link itself keeps its relative target text.
    EXPECT_EQ(fs::read_symlink(settings()), "shared/settings.ini");
    // The change lands in the target file.
    EXPECT_EQ(contentOf(target), "[System]\r\nKey=new\r\n");
    // Nothing extra remains beside the target.
    EXPECT_EQ(namesIn(dir_.path() / "shared"), std::set<std::string>{"settings.ini"});
}

TEST_F(WriteProfileStringTest, LinkToNothingIsRefused) {
    // The link points at a file that does not exist.
    fs::create_symlink(dir_.path() / "absent.ini", settings());
    expectRefused(settings());
    // The refused write does not create the link's target.
    EXPECT_FALSE(fs::exists(dir_.path() / "absent.ini"));
}

// The file size limit makes the write itself fail half-way; the partly
// written temporary file must go and the old file stay.
TEST_F(WriteProfileStringTest, FailedWriteRemovesTheTemporaryFile) {
    dir_.write("Tavrel.InI", "[System]\r\nKey=old\r\n");
    rlimit saved{};
    // The current limit is saved so it can be restored after the write.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
    // process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // 16 bytes is below the 19 bytes the old file already holds, and well below the new content
    // with its 100-character value.
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    bool refused = false;
    try {
        writeProfileString(settings(), u"System", u"Key", std::u16string(100, u'x'));
    } catch (const ProfileWriteError&) {
        refused = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_TRUE(refused);
    // The old file is untouched, which shows the new content was going to a separate file.
    EXPECT_EQ(contentOf(settings()), "[System]\r\nKey=old\r\n");
    EXPECT_EQ(namesIn(dir_.path()), std::set<std::string>{"Tavrel.InI"});
}

// The disk fills while the new content is written: the settings stay the
// old file byte for byte (ANSI or UTF-16), a file that was not there stays
// absent, and no temporary file is left.
TEST_F(WriteProfileStringTest, FullDiskLeavesTheOldFile) {
    const std::string ansi = "[System]\r\nKey=old\r\nPort=9001\r\n";
    const std::string wide = utf16LeFile(u"[System]\r\nKey=old\r\n");
    // The starting states are an ANSI file, a UTF-16 file, and no file at all.
    for (const std::optional<std::string>& old :
         {std::optional(ansi), std::optional(wide), std::optional<std::string>()}) {
        // The simulated disk fills after 0, 1 or 12 bytes of the new content.
        for (const std::uint64_t bytesAllowed : {0, 1, 12}) {
            SCOPED_TRACE(testing::Message()
                         << (old ? old->size() : 0) << " bytes, full after " << bytesAllowed);
            // Clears what the previous round left, so a no-file round really starts without a
            // file.
            fs::remove(settings());
            if (old) {
                dir_.write("Tavrel.InI", *old);
            }
            // full lives until the end of this round, so the fault covers only this write.
            const platform::ScopedWriteFault full(bytesAllowed);
            // A 40-character value makes sure the new content passes every bytesAllowed value
            // tried here.
            expectRefused(settings(), std::u16string(40, u'x'));
            // A file that existed is still there, and a file that did not exist was not created.
            EXPECT_EQ(fs::exists(settings()), old.has_value());
        }
    }
}

// The settings dialog may save from several threads; no write may undo
// another's.
TEST_F(WriteProfileStringTest, ConcurrentWritesInOneProcessAllArrive) {
    // Each thread writes 20 distinct keys, its prefix followed by 'a' to 't', so the two threads
    // write 40 keys in all. Each write rewrites the whole file, so a lost update would drop a key.
    constexpr int kKeysPerThread = 20;
    auto writeKeys = [this](char16_t prefix) {
        for (int i = 0; i < kKeysPerThread; ++i) {
            std::u16string key(1, prefix);
            key += static_cast<char16_t>(u'a' + i);
            writeProfileString(settings(), u"System", key, u"v");
        }
    };
    // Both threads write the same file at the same time.
    std::thread first(writeKeys, u'X');
    std::thread second(writeKeys, u'Y');
    first.join();
    second.join();
    for (char16_t prefix : {u'X', u'Y'}) {
        for (int i = 0; i < kKeysPerThread; ++i) {
            std::u16string key(1, prefix);
            key += static_cast<char16_t>(u'a' + i);
            // Every key from both threads must be present after both finish.
            EXPECT_EQ(readProfileString(settings(), u"System", key, u"missing"), u"v");
        }
    }
}

} // namespace
