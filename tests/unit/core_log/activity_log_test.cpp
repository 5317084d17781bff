/*
 * Tests ActivityLog::WriteLog through LogFixture, whose makeLog, file, lock and calls members
 * every test shares. Each call appends one line of the form "<timestamp>: <text>" ending in CR LF.
 * The log is GBK by default, and characters GBK lacks become '?'. A byte order mark keeps the file
 * in its own encoding. The expected timestamps step one second per write, starting at 9:05:03.
 * Other tests check that the memo sink runs before the file changes, that the lock is held for the
 * whole write, the permissions of new files and folders, and the default log location.
 */
#include "core/activity_log.h"
#include "core/log_encoding.h"
#include "log_test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using logtest::gbk;
using logtest::readBytes;
using logtest::writeBytes;

// Masking with 07777 keeps only permission bits, so the file-type bits do not affect the
// comparison.
mode_t permissions(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class ActivityLogTest : public ::testing::Test, protected logtest::LogFixture {};

TEST_F(ActivityLogTest, FirstLineCreatesPrivateFoldersAndFile) {
    makeLog().WriteLog(QStringLiteral("读到命令:status"));

    // Month, day and hour carry no leading zero in the timestamp.
    EXPECT_EQ(readBytes(file), gbk(QStringLiteral("2022/6/10 9:05:03: 读到命令:status\r\n")));
    EXPECT_EQ(permissions(file), 0600);
    EXPECT_EQ(permissions(file.parent_path()), 0700);
    // Both the log's folder and the folder above it are created with mode 0700.
    EXPECT_EQ(permissions(file.parent_path().parent_path()), 0700);
}

TEST_F(ActivityLogTest, EachCallAddsOneLineAndLeavesEarlierLinesAlone) {
    auto log = makeLog();
    std::string expected;
    for (int i = 0; i < 4; ++i) {
        log.WriteLog(QStringLiteral("命令 %1").arg(i));
        // The second advances with each write: 03 for i=0, up to 06 for i=3.
        expected += gbk(QStringLiteral("2022/6/10 9:05:0%1: 命令 %2\r\n").arg(3 + i).arg(i));
        ASSERT_EQ(readBytes(file), expected) << "after call " << i;
    }
}

TEST_F(ActivityLogTest, TextWithLineBreaksBecomesSeveralCrLfLines) {
    makeLog().WriteLog(QStringLiteral("第一\r\n二\nthree\rfour\n\nsix\n"));

    // CR LF, lone LF and lone CR each become CR LF, the empty line stays, and the trailing "\n"
    // gives an empty last line, hence "six\r\n\r\n".
    EXPECT_EQ(
        readBytes(file),
        gbk(QStringLiteral("2022/6/10 9:05:03: 第一\r\n二\r\nthree\r\nfour\r\n\r\nsix\r\n\r\n")));
}

TEST_F(ActivityLogTest, CharactersOutsideTheAnsiCodePageBecomeQuestionMarks) {
    makeLog().WriteLog(QStringLiteral("姓名 😀 ok"));

    // The emoji is one character outside GBK and becomes a single '?'.
    EXPECT_EQ(readBytes(file), gbk(QStringLiteral("2022/6/10 9:05:03: 姓名 ? ok\r\n")));
}

// A log that starts with a byte order mark stays in its encoding, mark kept,
// and may hold what GBK cannot.
TEST_F(ActivityLogTest, LogWithByteOrderMarkKeepsItsEncoding) {
    struct Case {
        const char* name;
        std::string bom;
        std::string (*encode)(const QString&);
    };
    const std::vector<Case> cases = {
        {"UTF-8", "\xEF\xBB\xBF", logtest::utf8},
        {"UTF-16 LE", "\xFF\xFE", logtest::utf16le},
        {"UTF-16 BE", "\xFE\xFF", logtest::utf16be},
    };
    const QString earlier = QStringLiteral("2022/6/9 18:00:00: 开始 ✓\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(file, c.bom + c.encode(earlier));

        // With a byte order mark the emoji is written in full, since these encodings can hold it.
        makeLog().WriteLog(QStringLiteral("读到 😀\nzweite Zeile"));

        EXPECT_EQ(readBytes(file),
                  c.bom + c.encode(earlier + QStringLiteral("2022/6/10 9:05:03: 读到 😀\r\n"
                                                            "zweite Zeile\r\n")));
        // Resets the fixture's write count so the next encoding's entry again expects 9:05:03.
        calls = 0;
    }
}

TEST_F(ActivityLogTest, LastLineWithoutLineEndIsClosedFirst) {
    writeBytes(file, gbk(QStringLiteral("写到一半")));

    makeLog().WriteLog(QStringLiteral("下一行"));

    // The unfinished last line is closed with CR LF before the new entry is added.
    EXPECT_EQ(readBytes(file), gbk(QStringLiteral("写到一半\r\n2022/6/10 9:05:03: 下一行\r\n")));
}

TEST_F(ActivityLogTest, MemoGetsTheTextBeforeTheFileDoes) {
    auto log = makeLog();
    std::vector<QString> memo;
    std::vector<std::string> fileAtMemoTime;
    log.setMemoSink([&](const QString& text) {
        memo.push_back(text);
        // Reading the file inside the sink shows what was on disk when the memo got the text.
        fileAtMemoTime.push_back(readBytes(file));
    });

    log.WriteLog(QStringLiteral("一\r\n二"));
    log.WriteLog(QStringLiteral("三"));

    // The memo gets the text as given, inner line breaks and all, without a timestamp.
    EXPECT_EQ(memo, (std::vector<QString>{QStringLiteral("一\r\n二"), QStringLiteral("三")}));
    ASSERT_EQ(fileAtMemoTime.size(), 2U);
    // At the first memo call the file has no bytes yet, so the memo comes before the write.
    EXPECT_EQ(fileAtMemoTime[0], "");
    EXPECT_EQ(fileAtMemoTime[1], gbk(QStringLiteral("2022/6/10 9:05:03: 一\r\n二\r\n")));
}

TEST_F(ActivityLogTest, LockIsHeldForTheWholeWriteAndIsReentrant) {
    auto log = makeLog();
    bool otherThreadGotLock = true;
    log.setMemoSink([&](const QString&) {
        // The other thread's try_lock fails only if WriteLog holds the lock while it calls the
        // sink.
        std::thread([&] {
            otherThreadGotLock = lock.try_lock();
            if (otherThreadGotLock) {
                lock.unlock();
            }
        }).join();
    });

    {
        // The caller may already hold LogLock, as the old code's callers did.
        std::lock_guard held(lock);
        log.WriteLog(QStringLiteral("持有锁"));
    }

    EXPECT_FALSE(otherThreadGotLock);
    EXPECT_EQ(readBytes(file), gbk(QStringLiteral("2022/6/10 9:05:03: 持有锁\r\n")));
}

TEST(ActivityLogDefaultFile, LiesInTheUsersStateFolder) {
    const char* before = std::getenv("XDG_STATE_HOME");
    // The old value is saved so it can be restored afterwards and not leak into other tests.
    const std::string saved = before != nullptr ? before : "";
    ::setenv("XDG_STATE_HOME", "/home/someone/.state", 1);

    const std::filesystem::path file = core::ActivityLog::defaultLogFile();

    if (before != nullptr) {
        ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_STATE_HOME");
    }
    // The native path is compared as raw UTF-8 bytes under the state folder.
    EXPECT_EQ(file.native(), "/home/someone/.state/Tavrel/\xE6\x97\xA5\xE5\xBF\x97.txt");
}

} // namespace
