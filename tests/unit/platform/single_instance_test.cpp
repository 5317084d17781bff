/*
 * Tests SingleInstanceLock, which takes a per-name lock file and reports Acquired, HeldElsewhere
 * or Unavailable. A fixture points XDG_RUNTIME_DIR and TMPDIR into a scratch folder, so every lock
 * lands in folders owned by the test. When the runtime folder is unset or unfit, the lock falls
 * back to a tavrel-<euid> folder under TMPDIR, and it refuses that folder too if it is not
 * private. The tests cover how long a lock is held across moves, destruction and a killed holder,
 * names that cannot be file names, a link planted in place of the lock file, and parameterized
 * sets of unfit runtime and fallback folders.
 */
#include "case_label.h"
#include "platform/single_instance.h"
#include "test_files.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::SingleInstanceLock;
using State = SingleInstanceLock::State;
using test_files::ScratchDir;

// Sets or clears an environment variable for one test and puts it back after.
class ScopedEnvironment {
public:
    // Saves the value at construction, so the destructor restores it, or unsets it if it was
    // unset, whatever set and unset did in between.
    explicit ScopedEnvironment(const char* name) : name_(name) {
        if (const char* value = std::getenv(name)) {
            saved_ = value;
        }
    }
    ~ScopedEnvironment() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const std::string& value) { ::setenv(name_, value.c_str(), 1); }
    void unset() { ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

fs::perms permissionsOf(const fs::path& path) {
    // symlink_status reports a link's own mode, not its target's, so a planted link cannot pass
    // for the folder it points to.
    return fs::symlink_status(path).permissions();
}

// Every test gets a runtime folder of its own, and a temporary folder of its
// own for the fallback, so nothing touches the real /tmp or the session's
// runtime folder.
class SingleInstanceLockTest : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(runtimeDir());
        // A usable runtime folder must be 0700, owner only, like the session's real one.
        fs::permissions(runtimeDir(), fs::perms::owner_all);
        fs::create_directory(tempDir());
        xdg_.set(runtimeDir());
        tmp_.set(tempDir());
    }

    fs::path runtimeDir() const { return dir_.path() / "run"; }
    fs::path tempDir() const { return dir_.path() / "tmp"; }
    // Same formula the lock uses for its fallback: "tavrel-" plus the effective uid, for example
    // tavrel-1000 under TMPDIR.
    fs::path fallbackDir() const { return tempDir() / ("tavrel-" + std::to_string(::geteuid())); }

    // Members are destroyed in reverse order, so both variables are restored before the scratch
    // folder is removed.
    ScratchDir dir_;
    ScopedEnvironment xdg_{"XDG_RUNTIME_DIR"};
    ScopedEnvironment tmp_{"TMPDIR"};
};

TEST_F(SingleInstanceLockTest, AcquiresAPrivateLockFileInTheRuntimeFolder) {
    const SingleInstanceLock lock("Tavrel");
    EXPECT_EQ(lock.state(), State::Acquired);
    EXPECT_EQ(lock.lockFile(), runtimeDir() / "Tavrel.lock");
    // The lock file is created 0600: read and write for the owner, nothing for anyone else.
    EXPECT_EQ(permissionsOf(lock.lockFile()), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SingleInstanceLockTest, SecondLockInTheSameProcessIsHeldElsewhere) {
    const SingleInstanceLock first("Tavrel");
    // A second lock on the same name conflicts even inside one process, and it reports the same
    // lock file path as the holder.
    const SingleInstanceLock second("Tavrel");
    EXPECT_EQ(first.state(), State::Acquired);
    EXPECT_EQ(second.state(), State::HeldElsewhere);
    EXPECT_EQ(second.lockFile(), first.lockFile());
    // The other program has a lock of its own.
    EXPECT_EQ(SingleInstanceLock("compress").state(), State::Acquired);
}

TEST_F(SingleInstanceLockTest, DestructorReleasesAndLeavesTheFile) {
    fs::path file;
    {
        const SingleInstanceLock lock("Tavrel");
        ASSERT_EQ(lock.state(), State::Acquired);
        file = lock.lockFile();
    }
    // Release drops only the lock; the file stays in place and the next lock takes it again.
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(SingleInstanceLock("Tavrel").state(), State::Acquired);
}

TEST_F(SingleInstanceLockTest, MovedLockStaysHeldUntilItsLastOwnerEnds) {
    SingleInstanceLock tavrel("Tavrel");
    SingleInstanceLock compress("compress");
    compress = std::move(tavrel); // drops the compress lock, holds Tavrel's
    EXPECT_EQ(compress.state(), State::Acquired);
    // The assignment released the lock that compress held, so that name is free again.
    EXPECT_EQ(SingleInstanceLock("compress").state(), State::Acquired);
    {
        const SingleInstanceLock moved(std::move(compress));
        // The move leaves exactly one holder, so the name stays taken until `moved` is destroyed.
        EXPECT_EQ(SingleInstanceLock("Tavrel").state(), State::HeldElsewhere);
    }
    EXPECT_EQ(SingleInstanceLock("Tavrel").state(), State::Acquired);
}

TEST_F(SingleInstanceLockTest, KilledHolderReleasesTheLock) {
    // The child reports through the pipe whether it got the lock, so the parent tries only once
    // the child really holds it.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        const SingleInstanceLock lock("Tavrel");
        const char state = lock.state() == State::Acquired ? 'A' : 'x';
        // The result is not checked here; if the byte never arrives, the parent sees n != 1 and
        // fails.
        [[maybe_unused]] auto n = ::write(ready[1], &state, 1);
        for (;;) {
            ::pause(); // until killed
        }
    }
    ::close(ready[1]);
    char state = 0;
    // Blocks until the child has written its byte, or until the write end closes.
    const auto n = ::read(ready[0], &state, 1);
    ::close(ready[0]);

    // Taken while the child is still alive. Every assertion comes after the kill and waitpid, so a
    // failing ASSERT cannot return early and leave the paused child behind.
    const SingleInstanceLock whileAlive("Tavrel");
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    ASSERT_EQ(n, 1);
    EXPECT_EQ(state, 'A');
    EXPECT_EQ(whileAlive.state(), State::HeldElsewhere);
    EXPECT_TRUE(WIFSIGNALED(status));
    // After SIGKILL the holder ran no cleanup, yet the lock is free: the kernel released it when
    // the process died.
    EXPECT_EQ(SingleInstanceLock("Tavrel").state(), State::Acquired);
}

TEST_F(SingleInstanceLockTest, NonAsciiNameIsOneFileWithThatName) {
    // The lock file name carries the name's UTF-8 bytes unchanged, and a second lock on it
    // conflicts as with any other name.
    const std::string name = "Kvo70数据库管理工具";
    const SingleInstanceLock lock(name);
    EXPECT_EQ(lock.state(), State::Acquired);
    EXPECT_EQ(lock.lockFile(), runtimeDir() / (name + ".lock"));
    EXPECT_TRUE(fs::is_regular_file(runtimeDir() / (name + ".lock")));
    EXPECT_EQ(SingleInstanceLock(name).state(), State::HeldElsewhere);
}

TEST_F(SingleInstanceLockTest, NamesThatAreNoFileNameAreUnavailable) {
    using namespace std::string_literals;
    // Empty, ".", "..", names with a slash, and "a\0b", which the s literal keeps at three
    // characters where a C string would stop at "a". All are Unavailable and create nothing, not
    // even through "../Tavrel" in the parent folder.
    for (const std::string& name : {""s, "."s, ".."s, "a/b"s, "../Tavrel"s, "a\0b"s}) {
        SCOPED_TRACE(testing::PrintToString(name));
        EXPECT_EQ(SingleInstanceLock(name).state(), State::Unavailable);
    }
    EXPECT_TRUE(fs::is_empty(runtimeDir()));
    EXPECT_FALSE(fs::exists(dir_.path() / "Tavrel.lock"));
}

TEST_F(SingleInstanceLockTest, LinkInPlaceOfTheLockFileIsNotFollowed) {
    const auto target = dir_.path() / "elsewhere";
    // A dangling link in place of the lock file: a lock that followed it would create the target,
    // so the lock is Unavailable instead.
    fs::create_symlink(target, runtimeDir() / "Tavrel.lock");
    EXPECT_EQ(SingleInstanceLock("Tavrel").state(), State::Unavailable);
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(SingleInstanceLockTest, WithoutRuntimeFolderAPrivateFolderIsMade) {
    // With no runtime folder, the fallback is created as a real directory, not a link, with mode
    // 0700, and it locks like the runtime folder.
    xdg_.unset();
    const SingleInstanceLock lock("Tavrel");
    EXPECT_EQ(lock.state(), State::Acquired);
    EXPECT_EQ(lock.lockFile(), fallbackDir() / "Tavrel.lock");
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(fallbackDir())));
    EXPECT_EQ(permissionsOf(fallbackDir()), fs::perms::owner_all);
    EXPECT_EQ(SingleInstanceLock("Tavrel").state(), State::HeldElsewhere);
}

// The mode is set after creation, so the umask cannot change the final permissions.
void makeFolder(const fs::path& path, fs::perms perms) {
    fs::create_directory(path);
    fs::permissions(path, perms);
}

void giveAway(const fs::path& path) {
    // Hands the path to uid and gid 65534. Only root may chown, and a failure throws so the case
    // cannot silently test the wrong folder.
    constexpr uid_t kNobody = 65534;
    if (::chown(path.c_str(), kNobody, kNobody) != 0) {
        throw std::runtime_error("cannot give " + path.string() + " to another user");
    }
}

// Only root can give a folder to another user.
void skipUnlessRoot(bool needsRoot) {
    // The skip returns only from this helper; the rest of SetUp still runs and gtest then leaves
    // out the test body.
    if (needsRoot && ::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a folder of another user";
    }
}

// A $XDG_RUNTIME_DIR that would let others at the lock; `make` prepares it in
// the scratch folder (the current folder during the test) and returns the value.
struct RuntimeCase {
    const char* label;
    // Builds the folder inside the scratch path and returns the string to put in XDG_RUNTIME_DIR.
    std::string (*make)(const fs::path& scratch);
    bool needsRoot = false;
};

// Lets gtest print a parameter by its label in failure messages.
std::ostream& operator<<(std::ostream& out, const RuntimeCase& runtimeCase) {
    return out << runtimeCase.label;
}

// clang-format off
const RuntimeCase kUnfitRuntimeFolders[] = {
    {"Missing", [](const fs::path& scratch) { return (scratch / "run").string(); }},
    {"Relative", [](const fs::path& scratch) {
         makeFolder(scratch / "run", fs::perms::owner_all);
         // With the current folder set to the scratch folder, "run" resolves to a fit 0700 folder,
         // yet a relative value must still be passed over.
         return std::string("run");
     }},
    {"RegularFile", [](const fs::path& scratch) {
         std::ofstream(scratch / "run") << "";
         return (scratch / "run").string();
     }},
    {"GroupWritable", [](const fs::path& scratch) {
         // group_all gives mode 0770, writable by the group.
         makeFolder(scratch / "run", fs::perms::owner_all | fs::perms::group_all);
         return (scratch / "run").string();
     }},
    {"SharedLikeTmp", [](const fs::path& scratch) {
         // Mode 1777 with the sticky bit, open to everyone like /tmp.
         makeFolder(scratch / "run", fs::perms::all | fs::perms::sticky_bit);
         return (scratch / "run").string();
     }},
    {"OwnedByAnotherUser", [](const fs::path& scratch) {
         makeFolder(scratch / "run", fs::perms::owner_all);
         giveAway(scratch / "run");
         return (scratch / "run").string();
     }, true},
};
// clang-format on

class UnfitRuntimeFolders : public testing::TestWithParam<RuntimeCase> {
protected:
    void SetUp() override {
        skipUnlessRoot(GetParam().needsRoot);
        // The current folder moves into the scratch folder so that a relative value points at the
        // folder the case made. TearDown moves back before the scratch folder is removed.
        previous_ = fs::current_path();
        fs::current_path(dir_.path());
        fs::create_directory(dir_.path() / "tmp");
        tmp_.set(dir_.path() / "tmp");
    }
    void TearDown() override {
        if (!previous_.empty()) {
            fs::current_path(previous_);
        }
    }

    ScratchDir dir_;
    ScopedEnvironment xdg_{"XDG_RUNTIME_DIR"};
    ScopedEnvironment tmp_{"TMPDIR"};
    fs::path previous_;
};

// Whatever is unfit about the runtime value, the lock ends up in the tavrel-<euid> fallback under
// TMPDIR, not in the runtime folder.
TEST_P(UnfitRuntimeFolders, ArePassedOverForThePrivateFolder) {
    xdg_.set(GetParam().make(dir_.path()));
    const SingleInstanceLock lock("Tavrel");
    EXPECT_EQ(lock.state(), State::Acquired);
    EXPECT_EQ(lock.lockFile(),
              dir_.path() / "tmp" / ("tavrel-" + std::to_string(::geteuid())) / "Tavrel.lock");
}

INSTANTIATE_TEST_SUITE_P(Folders, UnfitRuntimeFolders, testing::ValuesIn(kUnfitRuntimeFolders),
                         ByLabel());

// What can already be in place of the private fallback folder, planted by
// someone else or left loose by hand; `make` builds it at `path`.
struct FallbackCase {
    const char* label;
    void (*make)(const fs::path& path, const fs::path& scratch);
    bool needsRoot = false;
};

std::ostream& operator<<(std::ostream& out, const FallbackCase& fallbackCase) {
    return out << fallbackCase.label;
}

// clang-format off
const FallbackCase kUnfitFallbackFolders[] = {
    {"RegularFile", [](const fs::path& path, const fs::path&) { std::ofstream(path) << ""; }},
    {"GroupReadable", [](const fs::path& path, const fs::path&) {
         // 0750: group members could list the folder and enter it.
         makeFolder(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
     }},
    {"OthersMayEnter", [](const fs::path& path, const fs::path&) {
         // 0701: others could not list the folder but could open a lock file whose name they know.
         makeFolder(path, fs::perms::owner_all | fs::perms::others_exec);
     }},
    {"SharedLikeTmp", [](const fs::path& path, const fs::path&) {
         makeFolder(path, fs::perms::all | fs::perms::sticky_bit);
     }},
    {"LinkToAPrivateFolder", [](const fs::path& path, const fs::path& scratch) {
         // Even a link to a folder that is itself private is refused. The check after the lock
         // confirms nothing was written through the link.
         makeFolder(scratch / "private", fs::perms::owner_all);
         fs::create_symlink(scratch / "private", path);
     }},
    {"OwnedByAnotherUser", [](const fs::path& path, const fs::path&) {
         makeFolder(path, fs::perms::owner_all);
         giveAway(path);
     }, true},
};
// clang-format on

class UnfitFallbackFolders : public testing::TestWithParam<FallbackCase> {
protected:
    void SetUp() override {
        skipUnlessRoot(GetParam().needsRoot);
        fs::create_directory(dir_.path() / "tmp");
        tmp_.set(dir_.path() / "tmp");
        // With XDG_RUNTIME_DIR unset, the fallback folder is the only place the lock could go.
        xdg_.unset();
    }

    fs::path fallbackDir() const {
        return dir_.path() / "tmp" / ("tavrel-" + std::to_string(::geteuid()));
    }

    ScratchDir dir_;
    ScopedEnvironment xdg_{"XDG_RUNTIME_DIR"};
    ScopedEnvironment tmp_{"TMPDIR"};
};

// No lock at all rather than one others could take or see, and the folder
// stays as it was found.
TEST_P(UnfitFallbackFolders, MakeTheLockUnavailable) {
    GetParam().make(fallbackDir(), dir_.path());
    // Taken with symlink_status, so the lock must leave the planted entry's own mode unchanged
    // rather than tightening it.
    const auto before = fs::symlink_status(fallbackDir()).permissions();
    const SingleInstanceLock lock("Tavrel");
    EXPECT_EQ(lock.state(), State::Unavailable);
    EXPECT_EQ(fs::symlink_status(fallbackDir()).permissions(), before);
    EXPECT_FALSE(fs::exists(fallbackDir() / "Tavrel.lock"));
    EXPECT_FALSE(fs::exists(dir_.path() / "private" / "Tavrel.lock"));
}

INSTANTIATE_TEST_SUITE_P(Folders, UnfitFallbackFolders, testing::ValuesIn(kUnfitFallbackFolders),
                         ByLabel());

} // namespace
