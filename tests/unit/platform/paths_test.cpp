/*
 * Checks the path helpers: which user configuration folder is chosen from HOME and
 * XDG_CONFIG_HOME, and whether a path is a folder this process may write into. The environment
 * variables are saved and put back around each test. When run as root, the permission test forks
 * and drops to another user id in the child, because root may write anywhere.
 */
#include "platform/paths.h"
#include "test_files.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using test_files::ScratchDir;

// Puts the variables back after each test.
class SavedVariable {
public:
    // Remembers the value at construction. A variable that was unset stays nullopt, so the
    // destructor unsets it rather than leaving it set to an empty value.
    explicit SavedVariable(const char* name) : name_(name) {
        if (const char* value = std::getenv(name))
            saved_ = value;
    }
    ~SavedVariable() {
        if (saved_)
            ::setenv(name_, saved_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    SavedVariable(const SavedVariable&) = delete;
    SavedVariable& operator=(const SavedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

TEST(UserConfigDirectoryTest, FollowsTheXdgRules) {
    const SavedVariable home("HOME");
    const SavedVariable config("XDG_CONFIG_HOME");
    ::setenv("HOME", "/home/someone", 1);
    struct Case {
        const char* value; // nullptr: unset
        const char* expected;
    };
    // Unset, empty and relative values all fall back to HOME plus .config; only an absolute path
    // is used as given.
    for (const Case& c :
         {Case{nullptr, "/home/someone/.config"}, Case{"", "/home/someone/.config"},
          // Relative: ignored, not taken from the working folder.
          Case{"relative/config", "/home/someone/.config"}, Case{"/srv/config", "/srv/config"}}) {
        if (c.value)
            ::setenv("XDG_CONFIG_HOME", c.value, 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(platform::userConfigDirectory(), fs::path(c.expected))
            << (c.value ? c.value : "(unset)");
    }
}

TEST(IsWritableFolderTest, OnlyFoldersThisProcessMayWrite) {
    const ScratchDir dir;
    EXPECT_TRUE(platform::isWritableFolder(dir.path()));
    EXPECT_FALSE(platform::isWritableFolder(dir.path() / "missing"));
    // A path that exists but is a regular file is not a writable folder.
    EXPECT_FALSE(platform::isWritableFolder(dir.write("file", "")));
}

TEST(IsWritableFolderTest, FolderOfAnotherUserIsNotWritable) {
    // Root may write everywhere, so the check runs as another user in a
    // child process; as any other user a folder without write permission
    // shows the same.
    const ScratchDir dir;
    const fs::path shared = dir.path() / "program";
    // The folder and its parent get 0755 so that another user can enter them but not write into
    // them.
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 0755);
    ::chmod(dir.path().c_str(), 0755);
    // Not root: taking away write permission is enough. The mode is put back so the scratch folder
    // can still be removed.
    if (::geteuid() != 0) {
        ::chmod(shared.c_str(), 0555);
        EXPECT_FALSE(platform::isWritableFolder(shared));
        ::chmod(shared.c_str(), 0755);
        return;
    }
    // Only the child changes its user; the parent stays root and reads the answer from the exit
    // status.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is dropped before the user, because once root is given up the group can no
        // longer be changed. Exit 0 means not writable, 1 writable, 2 the switch failed.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::_exit(platform::isWritableFolder(shared) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: writable, 2: could not change user";
}

} // namespace
