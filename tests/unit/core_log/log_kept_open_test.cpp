// The log stays open between lines; whatever happens to the file in between,
// the next line must come out exactly as if the file were opened for it.
#include "core/activity_log.h"
#include "log_test_support.h"
#include "platform/posix/unique_fd.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using logtest::gbk;
using logtest::readBytes;
using logtest::writeBytes;

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

void appendBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::app) << bytes;
}

// Descriptors of this process that lead to `file` or to a moved copy of it.
int descriptorsOpenOn(const fs::path& folder) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (!error && target.string().starts_with(folder.string()))
            ++count;
    }
    return count;
}

// The log as a service started earlier left it: lines after this go
// through the handle that stays open.
const std::string kEarlier = gbk(QStringLiteral("2022/6/9 18:00:00: 旧\r\n"));
const std::string kFirstLine = gbk(QStringLiteral("2022/6/10 9:05:03: 一\r\n"));
const std::string kSecondLine = gbk(QStringLiteral("2022/6/10 9:05:04: 二\r\n"));

struct BetweenLines {
    const char* name;
    // Done to the log after the first line; `moved` is a free name beside it.
    std::function<void(const fs::path& file, const fs::path& moved)> change;
    // The log after the second line, and what the moved name holds (if anything).
    std::string expected;
    std::string expectedMoved = {};
    // Whether a watch on the log reports the change.
    bool reported = true;
};

bool readable(int descriptor) {
    pollfd waiting{.fd = descriptor, .events = POLLIN, .revents = 0};
    return ::poll(&waiting, 1, 0) == 1;
}

class LogKeptOpen : public ::testing::Test, protected logtest::LogFixture {};

TEST_F(LogKeptOpen, NextLineFollowsWhateverHappenedToTheFile) {
    const std::vector<BetweenLines> cases = {
        {"nothing",
         [](const fs::path&, const fs::path&) {},
         kEarlier + kFirstLine + kSecondLine,
         {},
         false},
        {"moved away (rotated)",
         [](const fs::path& file, const fs::path& moved) { fs::rename(file, moved); }, kSecondLine,
         kEarlier + kFirstLine},
        {"deleted", [](const fs::path& file, const fs::path&) { fs::remove(file); }, kSecondLine},
        {"replaced by a UTF-16 log",
         [](const fs::path& file, const fs::path& moved) {
             writeBytes(moved, "\xFF\xFE" + logtest::utf16le(QStringLiteral("旧\r\n")));
             fs::rename(moved, file);
         },
         "\xFF\xFE" + logtest::utf16le(QStringLiteral("旧\r\n2022/6/10 9:05:04: 二\r\n"))},
        {"cut to half a line in place",
         [](const fs::path& file, const fs::path&) { writeBytes(file, gbk(QStringLiteral("半"))); },
         gbk(QStringLiteral("半\r\n")) + kSecondLine},
        // Not reported (nothing closes the file), and it needs no look:
        // appending to an empty file gives the same bytes.
        {"emptied in place",
         [](const fs::path& file, const fs::path&) { fs::resize_file(file, 0); },
         kSecondLine,
         {},
         false},
        {"another writer left half a line",
         [](const fs::path& file, const fs::path&) { appendBytes(file, "x"); },
         kEarlier + kFirstLine + "x\r\n" + kSecondLine},
        {"another writer added whole lines",
         [](const fs::path& file, const fs::path&) { appendBytes(file, "y\r\n"); },
         kEarlier + kFirstLine + "y\r\n" + kSecondLine},
        {"given a byte order mark in place, same size",
         [](const fs::path& file, const fs::path&) {
             // The size stays, so only the file's time tells. Not within the
             // same tick of the system's file clock as the line before: that
             // is the one change that goes unseen.
             std::this_thread::sleep_for(std::chrono::milliseconds(50));
             std::fstream(file, std::ios::binary | std::ios::in | std::ios::out) << "\xEF\xBB\xBF";
         },
         "\xEF\xBB\xBF" + kEarlier.substr(3) + kFirstLine +
             logtest::utf8(QStringLiteral("2022/6/10 9:05:04: 二\r\n"))},
    };
    // Each line looks at the file, or (watched) a watch reports the change
    // before the next line, as the service's event loop passes it on.
    for (const bool watched : {false, true}) {
        for (const BetweenLines& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (watched ? ", watched" : ""));
            fs::remove_all(file.parent_path().parent_path());
            calls = 0;
            const fs::path moved = file.parent_path() / "moved.txt";
            writeBytes(file, kEarlier);
            auto log = makeLog();
            const int reports = watched ? log.watchFileChanges() : -1;
            ASSERT_EQ(reports >= 0, watched);

            log.WriteLog(QStringLiteral("一"));
            c.change(file, moved);
            if (watched) {
                EXPECT_EQ(readable(reports), c.reported);
                log.noticeFileChanges();
                EXPECT_FALSE(readable(reports));
            }
            log.WriteLog(QStringLiteral("二"));

            EXPECT_EQ(readBytes(file), c.expected);
            EXPECT_EQ(modeOf(file), 0600);
            if (!c.expectedMoved.empty()) {
                EXPECT_EQ(readBytes(moved), c.expectedMoved);
            }
        }
    }
}

// A watched log is not looked at between reports: that is what spares a line
// its system call. A change nobody reported reaches the lines only then.
TEST_F(LogKeptOpen, WatchedLogFollowsTheFileUntilAChangeIsReported) {
    writeBytes(file, kEarlier);
    auto log = makeLog();
    ASSERT_GE(log.watchFileChanges(), 0);
    const fs::path moved = file.parent_path() / "moved.txt";

    log.WriteLog(QStringLiteral("一"));
    fs::rename(file, moved);
    log.WriteLog(QStringLiteral("二"));
    log.noticeFileChanges();
    log.WriteLog(QStringLiteral("三"));

    EXPECT_EQ(readBytes(moved), kEarlier + kFirstLine + kSecondLine);
    EXPECT_EQ(readBytes(file), gbk(QStringLiteral("2022/6/10 9:05:05: 三\r\n")));
}

// What no watch reports is seen once the check interval has passed.
TEST_F(LogKeptOpen, WatchedLogIsLookedAtWithinTheCheckInterval) {
    // Closed only after the second line.
    platform::posix::UniqueFd writer;
    const std::vector<BetweenLines> cases = {
        {"a writer that keeps the file open left half a line",
         [&writer](const fs::path& file, const fs::path&) {
             writer.reset(::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
             ASSERT_EQ(::write(writer.get(), "x", 1), 1);
         },
         kEarlier + kFirstLine + "x\r\n" + kSecondLine},
        {"its folder renamed",
         [](const fs::path& file, const fs::path& moved) { fs::rename(file.parent_path(), moved); },
         kSecondLine, kEarlier + kFirstLine},
    };
    for (const BetweenLines& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file.parent_path().parent_path());
        calls = 0;
        writeBytes(file, kEarlier);
        auto log = makeLog();
        const int reports = log.watchFileChanges();
        ASSERT_GE(reports, 0);
        const fs::path movedFolder = file.parent_path().parent_path() / "moved";

        log.WriteLog(QStringLiteral("一"));
        c.change(file, movedFolder);
        EXPECT_FALSE(readable(reports));
        std::this_thread::sleep_for(core::ActivityLog::kWatchedFileCheckInterval +
                                    std::chrono::milliseconds(100));
        log.WriteLog(QStringLiteral("二"));

        EXPECT_EQ(readBytes(file), c.expected);
        if (!c.expectedMoved.empty()) {
            EXPECT_EQ(readBytes(movedFolder / file.filename()), c.expectedMoved);
        }
    }
}

TEST_F(LogKeptOpen, LoosenedFileIsTightenedAtTheNextLine) {
    for (const bool watched : {false, true}) {
        SCOPED_TRACE(watched ? "watched" : "looked at each line");
        fs::remove_all(file.parent_path().parent_path());
        calls = 0;
        writeBytes(file, kEarlier);
        auto log = makeLog();
        const int reports = watched ? log.watchFileChanges() : -1;
        log.WriteLog(QStringLiteral("一"));
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
        if (watched) {
            EXPECT_TRUE(readable(reports));
            log.noticeFileChanges();
        }

        log.WriteLog(QStringLiteral("二"), core::LogContent::Personal);

        EXPECT_EQ(modeOf(file), 0600);
        EXPECT_EQ(readBytes(file), kEarlier + kFirstLine + kSecondLine);
    }
}

TEST_F(LogKeptOpen, LoosenedFolderIsTightenedWithinTheCheckInterval) {
    writeBytes(file, kEarlier);
    auto log = makeLog();
    log.WriteLog(QStringLiteral("一"));
    ASSERT_EQ(::chmod(file.parent_path().c_str(), 0755), 0);

    std::this_thread::sleep_for(core::ActivityLog::kFolderCheckInterval +
                                std::chrono::milliseconds(100));
    log.WriteLog(QStringLiteral("二"), core::LogContent::Personal);

    EXPECT_EQ(modeOf(file.parent_path()), 0700);
    EXPECT_EQ(readBytes(file), kEarlier + kFirstLine + kSecondLine);
}

TEST_F(LogKeptOpen, RotatingManyTimesKeepsOneDescriptor) {
    auto log = makeLog();
    const fs::path folder = file.parent_path();
    for (int i = 0; i < 20; ++i) {
        log.WriteLog(QStringLiteral("行"));
        fs::rename(file, folder / ("old-" + std::to_string(i) + ".txt"));
    }
    log.WriteLog(QStringLiteral("最后"));
    log.WriteLog(QStringLiteral("最后"));

    EXPECT_EQ(descriptorsOpenOn(folder), 1);
}

} // namespace
