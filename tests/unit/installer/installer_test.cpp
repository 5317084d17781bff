// The installer on a scratch program folder. The "programs" it swaps and
// starts are small shell scripts: each notes in started.txt that it ran,
// then listens on the test's port (through python3) or does not.
#include "installer/install.h"
#include "platform/folder_lock.h"
#include "test_files.h"
#include "update/installed_version.h"
#include "update/staged_update.h"
#include "update/swap_journal.h"
#include "update/swap_recovery.h"
#include "update_release.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using update_release::readFile;

std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool acceptsConnections(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Another program that listens on the port, in a process of its own.
class ForeignListener {
public:
    explicit ForeignListener(std::uint16_t port) {
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            const int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                ::listen(fd, 16) != 0) {
                ::_exit(1);
            }
            for (;;) {
                ::pause();
            }
        }
        for (int i = 0; i < 200 && !acceptsConnections(port); ++i) {
            std::this_thread::sleep_for(10ms);
        }
    }
    ~ForeignListener() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;

private:
    pid_t pid_ = 0;
};

class InstallerTest : public testing::Test {
protected:
    InstallerTest() {
        writeProgram(folder() / "Tavrel", "old", Listens::Yes);
        update_release::writeFile(folder() / "libsdtapi.so", "old library");
        ::chmod((folder() / "libsdtapi.so").c_str(), 0640);
        options.programDirectory = folder();
        options.key = release.keys.publicKey;
        options.runningVersion = "1.0.0.7";
        options.port = port;
        options.listenTimeout = 10s;
        options.log = [this](const std::string& line) { log += line + "\n"; };
    }
    ~InstallerTest() override {
        if (result.startedPid > 0) {
            ::kill(result.startedPid, SIGTERM);
            ::waitpid(result.startedPid, nullptr, 0);
        }
    }

    enum class Listens { Yes, No, ExitsAtOnce };

    // A script that notes `name` in started.txt and then behaves as asked.
    std::string programText(const std::string& name, Listens listens) const {
        std::string text =
            "#!/bin/sh\necho " + name + " >> '" + (folder() / "started.txt").string() + "'\n";
        switch (listens) {
        case Listens::Yes:
            text += "exec python3 -c 'import socket,time\ns=socket.socket()\n"
                    "s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                    "s.bind((\"127.0.0.1\"," +
                    std::to_string(port) + "))\ns.listen()\ntime.sleep(60)'\n";
            break;
        case Listens::No:
            text += "exec sleep 60\n";
            break;
        case Listens::ExitsAtOnce:
            text += "exit 1\n";
            break;
        }
        return text;
    }
    void writeProgram(const fs::path& file, const std::string& name, Listens listens) const {
        update_release::writeFile(file, programText(name, listens));
        ::chmod(file.c_str(), 0755);
    }

    fs::path folder() const { return dir.path(); }
    fs::path staging() const { return folder() / update::kStagingFolderName; }
    std::string started() const { return readFile(folder() / "started.txt"); }
    fs::path record() const { return folder() / update::kInstalledVersionFileName; }

    void stageUpdate(const std::string& version, Listens listens) {
        update_release::stage(release, staging(), version,
                              {{"Tavrel", programText("new", listens)},
                               {"libsdtapi.so", "new library"},
                               {"libphoto.so", "added library"}});
    }

    void expectUnchanged() const {
        EXPECT_EQ(readFile(folder() / "Tavrel"), programText("old", Listens::Yes));
        EXPECT_EQ(readFile(folder() / "libsdtapi.so"), "old library");
        EXPECT_FALSE(fs::exists(folder() / "libphoto.so"));
        EXPECT_FALSE(fs::exists(journal())) << "a swap that is over leaves no journal";
    }
    void expectNewVersion() const {
        EXPECT_EQ(readFile(folder() / "Tavrel"), programText("new", Listens::Yes));
        EXPECT_EQ(readFile(folder() / "libsdtapi.so"), "new library");
        EXPECT_EQ(readFile(folder() / "libphoto.so"), "added library");
        EXPECT_FALSE(fs::exists(journal()));
    }
    fs::path journal() const { return folder() / update::kSwapJournalName; }

    // Runs the installer in a process of its own that dies, as a crash
    // would, once `renamed` files are in place.
    void installAndCrashAfter(std::size_t renamed) {
        const pid_t child = ::fork();
        if (child == 0) {
            options.afterRename = [renamed](std::size_t done) {
                if (done == renamed) {
                    ::_exit(9);
                }
            };
            installer::install(options);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << "did not stop where asked";
    }

    test_files::ScratchDir dir;
    update_release::Release release;
    std::uint16_t port = freePort();
    installer::Options options;
    installer::Result result;
    std::string log;
};

TEST_F(InstallerTest, SwapsEveryFileKeepsThePreviousAndStartsTheNewVersion) {
    stageUpdate("1.0.0.8", Listens::Yes);
    result = installer::install(options);
    ASSERT_EQ(result.outcome, installer::Outcome::Installed) << log;
    EXPECT_GT(result.startedPid, 0);
    EXPECT_EQ(started(), "new\n");

    EXPECT_EQ(readFile(folder() / "Tavrel"), programText("new", Listens::Yes));
    EXPECT_EQ(readFile(folder() / "libsdtapi.so"), "new library");
    EXPECT_EQ(readFile(folder() / "libphoto.so"), "added library");
    // Modes are those of the files replaced: a program stays executable.
    struct stat info {};
    ASSERT_EQ(::stat((folder() / "Tavrel").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((folder() / "libsdtapi.so").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    const fs::path backup = folder() / update::kBackupFolderName;
    EXPECT_EQ(readFile(backup / "Tavrel"), programText("old", Listens::Yes));
    EXPECT_EQ(readFile(backup / "libsdtapi.so"), "old library");
    EXPECT_FALSE(fs::exists(staging()));
}

struct Refusal {
    const char* label;
    std::function<void()> prepare;
};

TEST_F(InstallerTest, ReplacesNothingUnlessTheUpdateChecksOut) {
    const Refusal cases[] = {
        {"a file that does not match its hash",
         [this] {
             stageUpdate("1.0.0.8", Listens::Yes);
             update_release::writeFile(staging() / "libsdtapi.so", "NEW library");
         }},
        {"the same version", [this] { stageUpdate("1.0.0.7", Listens::Yes); }},
        {"an older version", [this] { stageUpdate("1.0.0.6", Listens::Yes); }},
        {"signed with another key",
         [this] {
             stageUpdate("1.0.0.8", Listens::Yes);
             const update_release::Release other;
             update_release::writeFile(staging() / "Tavrel.inf",
                                       other.infoFor("1.0.0.8", {{"Tavrel", "x"}}));
         }},
        {"nothing staged", [] {}},
        // The installer may be older than the service it replaces: what
        // counts is the version that runs.
        {"not newer than the running service",
         [this] {
             options.runningVersion = "1.0.0.9";
             stageUpdate("1.0.0.8", Listens::Yes);
         }},
        // A roll-back by a replayed old update, after an older program was
        // put back: the record of what was installed refuses it.
        {"not newer than the highest version installed",
         [this] {
             update_release::writeFile(record(), "1.0.0.9\n");
             stageUpdate("1.0.0.8", Listens::Yes);
         }},
        {"the highest version installed again",
         [this] {
             update_release::writeFile(record(), "1.0.0.9\n");
             stageUpdate("1.0.0.9", Listens::Yes);
         }},
        {"a garbled record of the highest version",
         [this] {
             update_release::writeFile(record(), "1.0.\n");
             stageUpdate("1.0.0.8", Listens::Yes);
         }},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.label);
        options.runningVersion = "1.0.0.7";
        fs::remove(record());
        c.prepare();
        result = installer::install(options);
        EXPECT_EQ(result.outcome, installer::Outcome::Refused) << log;
        EXPECT_EQ(result.startedPid, 0);
        expectUnchanged();
        EXPECT_FALSE(fs::exists(folder() / "started.txt"));
        EXPECT_FALSE(fs::exists(staging())) << "a refused update is not kept";
    }
}

TEST_F(InstallerTest, AVersionAboveTheRecordIsInstalledAndRecorded) {
    update_release::writeFile(record(), "1.0.0.9\n");
    stageUpdate("1.0.0.10", Listens::Yes);
    result = installer::install(options);
    ASSERT_EQ(result.outcome, installer::Outcome::Installed) << log;
    EXPECT_EQ(readFile(record()), "1.0.0.10\n");

    // Without a record the first installation makes one.
    ::kill(result.startedPid, SIGTERM);
    ::waitpid(result.startedPid, nullptr, 0);
    fs::remove(record());
    options.runningVersion = "1.0.0.10";
    stageUpdate("1.0.0.11", Listens::Yes);
    result = installer::install(options);
    ASSERT_EQ(result.outcome, installer::Outcome::Installed) << log;
    EXPECT_EQ(readFile(record()), "1.0.0.11\n");
}

// The service hands over and leaves before the installer has looked at the
// update; a refusal must not leave the user without a service.
TEST_F(InstallerTest, ARefusedUpdateStartsTheServiceThatHandedItOverAgain) {
    stageUpdate("1.0.0.6", Listens::Yes);
    const pid_t old = ::fork();
    if (old == 0) {
        ::usleep(300 * 1000);
        ::_exit(0);
    }
    options.waitForPid = old;
    result = installer::install(options);
    ::waitpid(old, nullptr, 0);
    EXPECT_EQ(result.outcome, installer::Outcome::Refused) << log;
    expectUnchanged();
    EXPECT_EQ(started(), "old\n");
    EXPECT_GT(result.startedPid, 0);
}

TEST_F(InstallerTest, ANewVersionThatDoesNotListenIsReplacedByThePreviousOne) {
    for (const Listens listens : {Listens::No, Listens::ExitsAtOnce}) {
        SCOPED_TRACE(listens == Listens::No ? "never listens" : "exits at once");
        fs::remove(folder() / "started.txt");
        stageUpdate("1.0.0.8", listens);
        options.listenTimeout = 1500ms;
        result = installer::install(options);
        ASSERT_EQ(result.outcome, installer::Outcome::RolledBack) << log;
        expectUnchanged();
        EXPECT_EQ(started(), "new\nold\n");
        ASSERT_GT(result.startedPid, 0);
        ::kill(result.startedPid, SIGTERM);
        ::waitpid(result.startedPid, nullptr, 0);
        result.startedPid = 0;
    }
}

// Something else on the port answers connections, but it is not the new
// version: that proves nothing, and the update is rolled back.
TEST_F(InstallerTest, AnotherProcessListeningOnThePortIsNoProof) {
    const ForeignListener foreign(port);
    ASSERT_TRUE(acceptsConnections(port));
    stageUpdate("1.0.0.8", Listens::No);
    options.listenTimeout = 1500ms;
    result = installer::install(options);
    EXPECT_EQ(result.outcome, installer::Outcome::RolledBack) << log;
    expectUnchanged();
    EXPECT_NE(log.find("another process listens on port"), std::string::npos) << log;
}

// The update puts three files in place: Tavrel, then the added libphoto.so,
// then libsdtapi.so. Stopped after any of those renames (or before the
// first), the next start of the installer leaves all old files, or, when the
// last one was in place, all new ones; never a mix.
TEST_F(InstallerTest, ASwapCutShortIsUndoneOrFinishedByTheNextStart) {
    for (std::size_t renamed = 0; renamed <= 3; ++renamed) {
        SCOPED_TRACE("stopped after " + std::to_string(renamed) + " renames");
        fs::remove(record());
        writeProgram(folder() / "Tavrel", "old", Listens::Yes);
        update_release::writeFile(folder() / "libsdtapi.so", "old library");
        fs::remove(folder() / "libphoto.so");
        stageUpdate("1.0.0.8", Listens::Yes);

        installAndCrashAfter(renamed);
        ASSERT_TRUE(fs::exists(journal()));
        if (renamed == 1) {
            ASSERT_EQ(readFile(folder() / "Tavrel"), programText("new", Listens::Yes));
            ASSERT_EQ(readFile(folder() / "libsdtapi.so"), "old library");
        }

        // Started again with nothing staged: it puts the folder right first.
        result = installer::install(options);
        EXPECT_EQ(result.outcome, installer::Outcome::Refused) << log;
        if (renamed < 3) {
            expectUnchanged();
            EXPECT_FALSE(fs::exists(record()));
        } else {
            expectNewVersion();
            EXPECT_EQ(readFile(record()), "1.0.0.8\n");
        }
        EXPECT_FALSE(fs::exists(staging()));
        // A program stays executable whichever way the swap went.
        EXPECT_EQ(::access((folder() / "Tavrel").c_str(), X_OK), 0);
    }
}

// The service's own start puts the folder right the same way; the next
// update then keeps the files from before the interrupted one.
TEST_F(InstallerTest, ASwapCutShortIsUndoneAtTheServicesStartAndTheNextUpdateGoesIn) {
    stageUpdate("1.0.0.8", Listens::Yes);
    installAndCrashAfter(2);
    const update::SwapRecoveryResult recovery =
        update::recoverInterruptedSwap(folder(), options.log);
    EXPECT_EQ(recovery.outcome, update::SwapRecovery::Undone) << log;
    EXPECT_TRUE(recovery.filesChanged) << "the service must start again from its file";
    expectUnchanged();

    stageUpdate("1.0.0.9", Listens::Yes);
    result = installer::install(options);
    ASSERT_EQ(result.outcome, installer::Outcome::Installed) << log;
    expectNewVersion();
    const fs::path backup = folder() / update::kBackupFolderName;
    EXPECT_EQ(readFile(backup / "Tavrel"), programText("old", Listens::Yes));
    EXPECT_EQ(readFile(backup / "libsdtapi.so"), "old library");
}

// While an installer holds the folder (its new service is starting, say),
// nobody else takes its swap for an interrupted one.
TEST_F(InstallerTest, AnUnfinishedSwapIsLeftAloneWhileTheFolderIsLocked) {
    stageUpdate("1.0.0.8", Listens::Yes);
    installAndCrashAfter(1);
    {
        const platform::FolderLock busy(folder());
        ASSERT_EQ(busy.state(), platform::FolderLock::State::Acquired);
        result = installer::install(options);
        EXPECT_EQ(result.outcome, installer::Outcome::Refused);
        EXPECT_NE(log.find("another installation is under way"), std::string::npos) << log;
        EXPECT_TRUE(fs::exists(journal()));
        EXPECT_EQ(readFile(folder() / "Tavrel"), programText("new", Listens::Yes));
    }
    result = installer::install(options);
    expectUnchanged();
}

// A journal that cannot be read does not say which files are new: nothing
// is moved on its word, and nothing new is installed over the unknown mix.
TEST_F(InstallerTest, AGarbledJournalStopsInstallationAndMovesNothing) {
    update_release::writeFile(journal(),
                              "Tavrel swap 1\nVersion: 1.0.0.8\nFile: ../Tavrel 1 2 3\n");
    stageUpdate("1.0.0.8", Listens::Yes);
    result = installer::install(options);
    EXPECT_EQ(result.outcome, installer::Outcome::Refused);
    EXPECT_NE(log.find("journal"), std::string::npos) << log;
    EXPECT_EQ(readFile(folder() / "Tavrel"), programText("old", Listens::Yes));
    EXPECT_EQ(readFile(folder() / "libsdtapi.so"), "old library");
    EXPECT_TRUE(fs::exists(journal()));
}

TEST_F(InstallerTest, WaitsForTheOldServiceToEnd) {
    stageUpdate("1.0.0.8", Listens::Yes);
    const pid_t old = ::fork();
    if (old == 0) {
        ::usleep(600 * 1000);
        ::_exit(0);
    }
    options.waitForPid = old;
    const auto begin = std::chrono::steady_clock::now();
    result = installer::install(options);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 500ms);
    EXPECT_EQ(result.outcome, installer::Outcome::Installed) << log;
    ::waitpid(old, nullptr, 0);
}

TEST_F(InstallerTest, AnOldServiceThatDoesNotEndKeepsItsFiles) {
    stageUpdate("1.0.0.8", Listens::Yes);
    const pid_t old = ::fork();
    if (old == 0) {
        ::pause();
        ::_exit(0);
    }
    options.waitForPid = old;
    options.exitTimeout = 300ms;
    result = installer::install(options);
    EXPECT_EQ(result.outcome, installer::Outcome::Refused) << log;
    expectUnchanged();
    EXPECT_FALSE(fs::exists(folder() / "started.txt"));
    ::kill(old, SIGKILL);
    ::waitpid(old, nullptr, 0);
}

class InstallerProgram : public testing::Test {
protected:
    InstallerProgram() {
        fs::copy_file(std::string(TAVREL_BIN_DIR) + "/tavrel-installer",
                      dir.path() / "tavrel-installer");
    }
    int run(const std::string& arguments) const {
        const std::string command =
            (dir.path() / "tavrel-installer").string() + " " + arguments + " 2>/dev/null";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    test_files::ScratchDir dir;
};

TEST_F(InstallerProgram, RefusesToRunWithoutAPidAVersionOrAKey) {
    EXPECT_EQ(run(""), 2);
    EXPECT_EQ(run("--pid x --version 1.0.0.7"), 2);
    EXPECT_EQ(run("--pid 1"), 2);
    EXPECT_EQ(run("--pid 1 --version"), 2);
    EXPECT_EQ(run("--pid 1 --version 1.0.x"), 2);
    // No update.pub and no key built in: nothing is done, and it says why.
    EXPECT_EQ(run("--pid 1 --version 1.0.0.7"), 1);
    EXPECT_NE(readFile(dir.path() / "tavrel-installer.log").find("update.pub"), std::string::npos);
}

// The program's own version (that of this build) is below the staged one;
// the service's version on the command line is above it.
TEST_F(InstallerProgram, ComparesWithTheVersionOfTheServiceThatStartedIt) {
    const update_release::Release release;
    const auto key = dir.write("update.pub", release.keys.publicKey.toHex() + "\n");
    ::chmod(key.c_str(), 0644);
    dir.write("Tavrel", "#!/bin/sh\nexit 0\n");
    update_release::stage(release, dir.path() / update::kStagingFolderName, "1.0.0.8",
                          {{"Tavrel", "new"}});
    const pid_t ended = ::fork();
    if (ended == 0) {
        ::_exit(0);
    }
    ::waitpid(ended, nullptr, 0);
    EXPECT_EQ(run("--pid " + std::to_string(ended) + " --version 1.0.0.9"), 1);
    EXPECT_EQ(readFile(dir.path() / "Tavrel"), "#!/bin/sh\nexit 0\n");
    EXPECT_NE(readFile(dir.path() / "tavrel-installer.log").find("not newer than 1.0.0.9"),
              std::string::npos)
        << readFile(dir.path() / "tavrel-installer.log");
}

} // namespace
