/*
 * Tests SettingsLocation, which reads and writes INI keys either in the file beside the program
 * or, when given a second path, in a per-user file. A per-user location reads the user's file once
 * it exists, otherwise the program's file, otherwise the default. Its first write copies the
 * program's file byte for byte to the user path with owner-only modes and then changes just the
 * one key; later writes touch only that copy. An empty user path refuses writes with
 * ProfileWriteError, and a failed copy leaves the folders as they were.
 */
#include "case_label.h"
#include "core/settings_location.h"
#include "profile/profile_file.h"
#include "test_files.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using core::SettingsLocation;
using test_files::ScratchDir;

// Reads in binary so that CRLF line ends and non-UTF-8 bytes compare exactly. A file that cannot
// be opened gives an empty string.
std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// lstat reports on the path itself rather than on what a link points to. Masking with 07777 drops
// the file-type bits, so the result compares directly with a plain number such as 0600.
unsigned modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// A program folder and a home folder side by side; the user's file is
// nested two folders deep, like $XDG_CONFIG_HOME/Tavrel/Tavrel.InI.
class SettingsLocationTest : public testing::Test {
protected:
    // Only the two top folders are made here. The user's Tavrel folder is left for writeUserFile
    // or for the code under test to create, so the tests can check the mode it gets.
    void SetUp() override {
        fs::create_directory(programDir);
        fs::create_directory(configDir);
    }
    void writeProgramFile(const std::string& bytes) const { writeFile(programFile, bytes); }
    void writeUserFile(const std::string& bytes) const {
        fs::create_directories(userFile.parent_path());
        writeFile(userFile, bytes);
    }
    // Binary mode keeps the bytes unchanged. The temporary stream flushes and closes at the end of
    // the statement, before anything reads the file back.
    static void writeFile(const fs::path& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
    }

    ScratchDir dir;
    fs::path programDir = dir.path() / "program";
    fs::path configDir = dir.path() / "config";
    fs::path programFile = programDir / "Tavrel.InI";
    fs::path userFile = configDir / "Tavrel" / "Tavrel.InI";
};

// perUser picks the two-path constructor, and an empty optional leaves that file unwritten.
// userFileKnown false passes an empty user path, as when there is no home folder. expected is what
// System/Key reads as when the default is "default".
struct ReadCase {
    const char* label;
    bool perUser;
    std::optional<std::string> programFile;
    std::optional<std::string> userFile;
    bool userFileKnown;
    const char* expected;
};

std::ostream& operator<<(std::ostream& out, const ReadCase& c) {
    return out << c.label;
}

class SettingsLocationReads : public SettingsLocationTest,
                              public testing::WithParamInterface<ReadCase> {};

TEST_P(SettingsLocationReads, ReadTheFileTheRulesName) {
    const ReadCase& c = GetParam();
    if (c.programFile)
        writeProgramFile(*c.programFile);
    if (c.userFile)
        writeUserFile(*c.userFile);
    const SettingsLocation location =
        !c.perUser ? SettingsLocation(programFile)
                   : SettingsLocation(programFile, c.userFileKnown ? userFile : fs::path());
    // expected holds only ASCII, so widening each char into the u16string gives the same text.
    EXPECT_EQ(location.read(u"System", u"Key", u"default"),
              std::u16string(c.expected, c.expected + std::char_traits<char>::length(c.expected)));
    // administratorFile is present exactly when the two-path constructor was used, even when the
    // user path passed to it is empty.
    EXPECT_EQ(location.administratorFile().has_value(), c.perUser);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(All, SettingsLocationReads, testing::Values(
    // A stray file of the user's must not matter while the folder is theirs.
    ReadCase{"WritableFolderReadsBesideTheProgram", false,
             "[System]\r\nKey=program\r\n", "[System]\r\nKey=user\r\n", true, "program"},
    ReadCase{"NotWritableWithoutUserFileReadsTheProgramFolders", true,
             "[System]\r\nKey=program\r\n", std::nullopt, true, "program"},
    ReadCase{"NotWritableWithUserFileReadsTheUsers", true,
             "[System]\r\nKey=program\r\n", "[System]\r\nKey=user\r\n", true, "user"},
    // Once the user has a file it decides, also for keys only the shared one has.
    ReadCase{"UserFileWithoutTheKeyGivesTheDefault", true,
             "[System]\r\nKey=program\r\n", "[System]\r\nOther=1\r\n", true, "default"},
    ReadCase{"NoHomeFolderReadsTheProgramFolders", true,
             "[System]\r\nKey=program\r\n", std::nullopt, false, "program"},
    ReadCase{"NothingAnywhereGivesTheDefault", true,
             std::nullopt, std::nullopt, true, "default"}), ByLabel());
// clang-format on

TEST_F(SettingsLocationTest, WritableFolderWritesBesideTheProgram) {
    writeProgramFile("[System]\r\nKey=old\r\n");
    const SettingsLocation location(programFile);
    location.write(u"System", u"Key", u"new");
    EXPECT_EQ(bytesOf(programFile), "[System]\r\nKey=new\r\n");
    // A single-path location writes in place and never makes the per-user folder.
    EXPECT_FALSE(fs::exists(configDir / "Tavrel"));
}

TEST_F(SettingsLocationTest, FirstWriteCopiesTheProgramFolderFileThenChangesTheKey) {
    // Comments, blank lines, GBK text and line ends all survive the copy.
    const std::string shared = "; site settings\r\n[System]\r\nDebugMode=\xBF\xAA\r\n\r\n"
                               "[AllowedOrigins]\r\nhttps://a.example=allow\r\n";
    writeProgramFile(shared);
    const SettingsLocation location(programFile, userFile);
    location.write(u"System", u"IDConnectType", u"COM1");

    EXPECT_EQ(bytesOf(programFile), shared);
    // The new key goes at the end of its own section, before the blank line that separates it from
    // the next section, and every other byte is kept.
    EXPECT_EQ(bytesOf(userFile), "; site settings\r\n[System]\r\nDebugMode=\xBF\xAA\r\n"
                                 "IDConnectType=COM1\r\n\r\n"
                                 "[AllowedOrigins]\r\nhttps://a.example=allow\r\n");
    // The copy is readable and writable by the owner only, and its folder is owner-only too.
    EXPECT_EQ(modeOf(userFile), 0600u);
    EXPECT_EQ(modeOf(userFile.parent_path()), 0700u);
    // From the first write on, readFile names the user's copy.
    EXPECT_EQ(location.readFile(), userFile);

    // Later writes change the user's file only, and a changed shared file is
    // not copied over it again.
    writeProgramFile("[System]\r\nIDConnectType=USB\r\n");
    location.write(u"System", u"IDDeviceType", u"X");
    EXPECT_EQ(bytesOf(programFile), "[System]\r\nIDConnectType=USB\r\n");
    // Reads now come from the copy alone, so the USB value newly written to the shared file does
    // not show.
    EXPECT_EQ(location.read(u"System", u"IDConnectType", u""), u"COM1");
    EXPECT_EQ(location.read(u"System", u"IDDeviceType", u""), u"X");
    EXPECT_EQ(modeOf(userFile), 0600u);
}

TEST_F(SettingsLocationTest, MissingFoldersAreMadePrivate) {
    writeProgramFile("[System]\r\n");
    const fs::path deep = dir.path() / "home" / ".config" / "Tavrel" / "Tavrel.InI";
    const SettingsLocation location(programFile, deep);
    // Every missing folder on the way to the file is created, and each of them, not only the last,
    // must come out as 0700.
    location.write(u"System", u"Key", u"v");
    EXPECT_EQ(bytesOf(deep), "[System]\r\nKey=v\r\n");
    for (const fs::path& folder : {dir.path() / "home", dir.path() / "home" / ".config",
                                   dir.path() / "home" / ".config" / "Tavrel"})
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
}

TEST_F(SettingsLocationTest, WithoutAProgramFolderFileTheUsersFileStartsEmptyAndPrivate) {
    const SettingsLocation location(programFile, userFile);
    // With a zero umask nothing would strip group or world bits, so a resulting 0600 shows the
    // mode is set explicitly.
    const mode_t saved = ::umask(0);
    location.write(u"System", u"Key", u"v");
    ::umask(saved);
    EXPECT_EQ(bytesOf(userFile), "[System]\r\nKey=v\r\n");
    EXPECT_EQ(modeOf(userFile), 0600u);
    // With no shared file to copy, the user's file starts empty, and no shared file is created
    // along the way.
    EXPECT_FALSE(fs::exists(programFile));
}

TEST_F(SettingsLocationTest, UmaskDoesNotMakeTheCopyReadOnly) {
    // A copy that lost the owner's write bit would refuse every later write
    // as a file the user marked read-only.
    writeProgramFile("[System]\r\n");
    const SettingsLocation location(programFile, userFile);
    // A umask of 0277 clears every bit except the owner's read bit, yet the copy must still end up
    // 0600 and accept the write.
    const mode_t saved = ::umask(0277);
    EXPECT_NO_THROW(location.write(u"System", u"Key", u"v"));
    ::umask(saved);
    EXPECT_EQ(modeOf(userFile), 0600u);
}

TEST_F(SettingsLocationTest, NoHomeFolderRefusesWritesAndLeavesTheProgramFileAlone) {
    writeProgramFile("[System]\r\nKey=old\r\n");
    // An empty user path stands for having no home folder. The write throws rather than falling
    // back to the shared file.
    const SettingsLocation location(programFile, fs::path());
    EXPECT_THROW(location.write(u"System", u"Key", u"new"), profile::ProfileWriteError);
    EXPECT_EQ(bytesOf(programFile), "[System]\r\nKey=old\r\n");
}

TEST_F(SettingsLocationTest, CopyFailureLeavesNoTraces) {
    writeProgramFile("[System]\r\nKey=old\r\n");
    // Something that is not a folder where the user's folder belongs.
    writeFile(configDir / "Tavrel", "not a folder");
    const SettingsLocation location(programFile, userFile);
    // The user's folder cannot be created over the file in its way. The throw leaves both that
    // file and the shared file byte for byte as they were.
    EXPECT_THROW(location.write(u"System", u"Key", u"new"), profile::ProfileWriteError);
    EXPECT_EQ(bytesOf(programFile), "[System]\r\nKey=old\r\n");
    EXPECT_EQ(bytesOf(configDir / "Tavrel"), "not a folder");
}

} // namespace
