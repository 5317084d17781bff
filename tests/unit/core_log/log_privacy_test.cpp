#include "case_label.h"
#include "core/activity_log.h"
#include "log_test_support.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using core::LogContent;
using logtest::gbk;
using logtest::readBytes;
using logtest::writeBytes;

namespace fs = std::filesystem;

const QString kCommand = QStringLiteral("读到命令:ReadCdr");
const QString kCardReply = QStringLiteral(
    R"({"code":"2","status":"Success","studentid":"","name":"林晓燕","id":"00000019900315002X"})");
const QString kNoCard = QStringLiteral(R"({"code":"1","status":"读卡器上没有身份证"})");
// The uid of "nobody": a user other than the one running the tests.
constexpr uid_t kOtherUser = 65534;

struct stat statOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

mode_t modeOf(const fs::path& path) {
    return statOf(path).st_mode & 07777;
}

struct PrivacyCase {
    std::string label;
    // Makes the folder and the file (if any) as a user left them.
    std::function<void(const fs::path& file)> prepare;
    // What they are after a write: the mode of the folder and of the file.
    mode_t folderMode;
    mode_t fileMode;
    // Whether the card reply reaches the file; if not, standard error says
    // once which of the two is not private.
    bool personalWritten;
    std::string notPrivate = {}; // "folder" or "file"
    bool needsRoot = false;
};

std::ostream& operator<<(std::ostream& out, const PrivacyCase& c) {
    return out << c.label;
}

class LogPrivacy : public testing::TestWithParam<PrivacyCase>, protected logtest::LogFixture {};

TEST_P(LogPrivacy, OnlyThisUserCanReadCardReplies) {
    const PrivacyCase& c = GetParam();
    if (c.needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    c.prepare(file);
    const std::string before = fs::exists(file) ? readBytes(file) : std::string();

    testing::internal::CaptureStderr();
    auto log = makeLog();
    std::vector<QString> memo;
    log.setMemoSink([&](const QString& text) { memo.push_back(text); });
    log.WriteLog(kCommand, LogContent::Plain);
    log.WriteLog(kCardReply, LogContent::Personal);
    log.WriteLog(kCardReply, LogContent::Personal);
    log.WriteLog(kNoCard, LogContent::Plain);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(modeOf(file.parent_path()), c.folderMode);
    EXPECT_EQ(modeOf(file), c.fileMode);
    const std::string written = readBytes(file).substr(before.size());
    std::string expected = gbk(QStringLiteral("2022/6/10 9:05:03: ") + kCommand + "\r\n");
    if (c.personalWritten) {
        expected += gbk(QStringLiteral("2022/6/10 9:05:04: ") + kCardReply + "\r\n" +
                        QStringLiteral("2022/6/10 9:05:05: ") + kCardReply + "\r\n");
    }
    expected += gbk(
        QStringLiteral("2022/6/10 9:05:0%1: %2\r\n").arg(c.personalWritten ? 6 : 4).arg(kNoCard));
    EXPECT_EQ(written, expected);
    // The window is the user's own.
    EXPECT_EQ(memo, (std::vector<QString>{kCommand, kCardReply, kCardReply, kNoCard}));

    if (c.notPrivate.empty()) {
        EXPECT_EQ(err, "");
    } else {
        const fs::path culprit = c.notPrivate == "folder" ? file.parent_path() : file;
        EXPECT_EQ(err, "Tavrel: card replies are left out of the activity log " + file.string() +
                           ": its " + c.notPrivate + " " + culprit.string() +
                           " belongs to another user (uid 65534)\n");
    }
}

class LogPrivacyOfOtherFiles : public testing::Test, protected logtest::LogFixture {};
// A log path that leads to a pipe or a device (a link to /dev/full, say) is
// not ours to tighten: changing its mode would lock other users out of it.
TEST_F(LogPrivacyOfOtherFiles, PipeAsTheLogKeepsItsMode) {
    fs::create_directories(file.parent_path());
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);

    auto log = makeLog();
    EXPECT_THROW(log.WriteLog(kCommand, LogContent::Plain), std::runtime_error);

    EXPECT_EQ(modeOf(file), 0666);
}

void makeFolder(const fs::path& folder, mode_t mode) {
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
}

void makeFile(const fs::path& file, mode_t mode) {
    writeBytes(file, "old\r\n");
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
}

void giveAway(const fs::path& path) {
    ASSERT_EQ(::chown(path.c_str(), kOtherUser, kOtherUser), 0) << path;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, LogPrivacy, testing::Values(
    PrivacyCase{"LooseFolderAndFileAreTightened", [](const fs::path& file) {
        makeFolder(file.parent_path(), 0755);
        makeFile(file, 0644);
    }, 0700, 0600, true},
    PrivacyCase{"LooseFolderWithoutAFileYet", [](const fs::path& file) {
        makeFolder(file.parent_path(), 0777);
    }, 0700, 0600, true},
    PrivacyCase{"OnlyTheOwnersBitsAreKept", [](const fs::path& file) {
        makeFolder(file.parent_path(), 0750);
        makeFile(file, 0664);
    }, 0700, 0600, true},
    PrivacyCase{"AnotherUsersFolderIsLeftAsItIs", [](const fs::path& file) {
        makeFolder(file.parent_path(), 0755);
        makeFile(file, 0644);
        giveAway(file.parent_path());
    }, 0755, 0600, false, "folder", true},
    PrivacyCase{"AnotherUsersFileIsLeftAsItIs", [](const fs::path& file) {
        makeFolder(file.parent_path(), 0700);
        makeFile(file, 0644);
        giveAway(file);
    }, 0700, 0644, false, "file", true}),
    ByLabel());
// clang-format on

} // namespace
