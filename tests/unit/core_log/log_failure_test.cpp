/*
 * Tests ActivityLog::WriteLog when the log file cannot be read or written. failingWrite runs one
 * write that must throw and returns the error message, collecting what the memo sink got. Each
 * broken setup checks that the message names the file and that the lock is free afterwards. When
 * writing fails, the memo already holds the text. When reading fails, the memo stays empty and the
 * old contents stay untouched. The last test shows that the same log writes again once the cause
 * is removed.
 */
#include "core/activity_log.h"
#include "log_test_support.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using logtest::readBytes;
using logtest::writeBytes;

namespace fs = std::filesystem;

class LogFailureTest : public ::testing::Test, protected logtest::LogFixture {
protected:
    // Runs one WriteLog that must throw; returns the message and what the memo got.
    std::string failingWrite(std::vector<QString>& memo) {
        auto log = makeLog();
        log.setMemoSink([&](const QString& text) { memo.push_back(text); });
        try {
            log.WriteLog(QStringLiteral("读到命令:ReadCdr"));
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        // Reached only if no exception came. ADD_FAILURE records the failure without stopping the
        // caller's checks.
        ADD_FAILURE() << "WriteLog did not throw";
        return {};
    }

    // Probes from another thread, since the owner thread could relock the recursive mutex even
    // while it is still held.
    bool otherThreadCanTakeLock() {
        bool got = false;
        std::thread([&] {
            got = lock.try_lock();
            if (got) {
                lock.unlock();
            }
        }).join();
        return got;
    }
};

struct BrokenLog {
    const char* name;
    std::function<void(const fs::path& file)> prepare;
    // Cases that depend on permission bits are skipped when running as root.
    bool needsPermissionChecks; // root may read and write anything
};

// The file cannot be created or written: the memo already shows the text.
TEST_F(LogFailureTest, UnwritableLogThrowsAfterTheMemoLine) {
    const std::vector<BrokenLog> brokenLogs = {
        {"folder in the way is a file",
         [](const fs::path& file) { writeBytes(file.parent_path(), "not a folder"); }, false},
        {"disk full",
         [](const fs::path& file) {
             fs::create_directories(file.parent_path());
             // The log path points at /dev/full, where writes fail for lack of space.
             fs::create_symlink("/dev/full", file);
         },
         false},
        {"read-only file",
         [](const fs::path& file) {
             writeBytes(file, "old\r\n");
             fs::permissions(file, fs::perms::owner_read);
         },
         true},
    };
    for (const BrokenLog& broken : brokenLogs) {
        SCOPED_TRACE(broken.name);
        if (broken.needsPermissionChecks && ::geteuid() == 0) {
            continue;
        }
        // Removes both log folders so each case starts from nothing.
        fs::remove_all(file.parent_path().parent_path());
        broken.prepare(file);

        std::vector<QString> memo;
        const std::string message = failingWrite(memo);

        EXPECT_NE(message.find(file.string()), std::string::npos) << message;
        // The memo got the text before the write that failed.
        EXPECT_EQ(memo, std::vector<QString>{QStringLiteral("读到命令:ReadCdr")});
        EXPECT_TRUE(otherThreadCanTakeLock());
    }
}

// The file is there but cannot be read: nothing reaches the memo or the file.
TEST_F(LogFailureTest, UnreadableLogThrowsBeforeTheMemoLine) {
    const std::vector<BrokenLog> brokenLogs = {
        {"a folder where the file should be",
         [](const fs::path& file) { fs::create_directories(file); }, false},
        {"no read permission",
         [](const fs::path& file) {
             writeBytes(file, "old\r\n");
             fs::permissions(file, fs::perms::owner_write);
         },
         true},
    };
    for (const BrokenLog& broken : brokenLogs) {
        SCOPED_TRACE(broken.name);
        if (broken.needsPermissionChecks && ::geteuid() == 0) {
            continue;
        }
        fs::remove_all(file.parent_path().parent_path());
        broken.prepare(file);

        std::vector<QString> memo;
        const std::string message = failingWrite(memo);

        EXPECT_NE(message.find(file.string()), std::string::npos) << message;
        EXPECT_TRUE(memo.empty());
        EXPECT_TRUE(otherThreadCanTakeLock());
        if (fs::is_regular_file(file)) {
            // Read permission is given back only to check that the failed call left the old
            // contents unchanged.
            fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
            EXPECT_EQ(readBytes(file), "old\r\n");
        }
    }
}

TEST_F(LogFailureTest, LogWorksAgainOnceTheCauseIsGone) {
    writeBytes(file.parent_path(), "not a folder");
    auto log = makeLog();
    EXPECT_THROW(log.WriteLog(QStringLiteral("一")), std::runtime_error);

    fs::remove(file.parent_path());
    log.WriteLog(QStringLiteral("二"));

    // The failed first write had already taken the 9:05:03 reading from the fixture's clock, so
    // this entry is stamped 9:05:04.
    EXPECT_EQ(readBytes(file), logtest::gbk(QStringLiteral("2022/6/10 9:05:04: 二\r\n")));
}

} // namespace
