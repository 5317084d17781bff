// The appending writer against the old read-everything-and-rewrite writer: for
// every log the service can meet, both must leave the same bytes on disk.
#include "core/activity_log.h"
#include "legacy_log_rewrite.h"
#include "log_test_support.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

using logtest::gbk;
using logtest::readBytes;
using logtest::utf16be;
using logtest::utf16le;
using logtest::utf8;
using logtest::writeBytes;

namespace fs = std::filesystem;

// A log as the service may find it before writing; when `exists` is false no file is made and
// `bytes` is unused.
struct StartingLog {
    const char* name;
    bool exists;
    std::string bytes;
};

// Lets gtest name the case in failure messages instead of dumping its bytes.
void PrintTo(const StartingLog& log, std::ostream* out) {
    *out << log.name;
}

const QString kLines =
    QStringLiteral("2022/6/9 8:00:00: 启动\r\n2022/6/9 8:00:01: 读到命令:status\r\n");
// Ends in the middle of a line, so the first appended entry has to deal with the unfinished line
// the same way the old writer does.
const QString kOpenLine = QStringLiteral("2022/6/9 8:00:00: 启动\r\n写到一半");

// Each encoding the log can be in (plain GBK, or a UTF-8, UTF-16 LE or UTF-16 BE byte order mark)
// appears with only its mark or nothing, with whole lines, and with an unfinished last line.
std::vector<StartingLog> startingLogs() {
    return {
        {"absent", false, ""},
        {"empty", true, ""},
        {"GBK lines", true, gbk(kLines)},
        {"GBK, last line without line end", true, gbk(kOpenLine)},
        {"GBK, one blank line", true, "\r\n"},
        {"UTF-8 BOM only", true, "\xEF\xBB\xBF"},
        {"UTF-8 lines", true, "\xEF\xBB\xBF" + utf8(kLines)},
        {"UTF-8, last line without line end", true, "\xEF\xBB\xBF" + utf8(kOpenLine)},
        {"UTF-16 LE BOM only", true, "\xFF\xFE"},
        {"UTF-16 LE lines", true, "\xFF\xFE" + utf16le(kLines)},
        {"UTF-16 LE, last line without line end", true, "\xFF\xFE" + utf16le(kOpenLine)},
        {"UTF-16 BE BOM only", true, "\xFE\xFF"},
        {"UTF-16 BE lines", true, "\xFE\xFF" + utf16be(kLines)},
        {"UTF-16 BE, last line without line end", true, "\xFE\xFF" + utf16be(kOpenLine)},
    };
}

// Texts where the two writers could drift apart: mixed line breaks inside one entry, a trailing
// break, an empty entry, and a character GBK cannot hold.
const std::vector<QString> kTexts = {
    QStringLiteral("读到命令:status"),     QStringLiteral("多行\r\n第二行\n第三行\r第四行"),
    QStringLiteral("ends with a break\n"), QStringLiteral(""),
    QStringLiteral("不在 GBK 里: 😀"),
};

class LogReferenceTest : public ::testing::TestWithParam<StartingLog>,
                         protected logtest::LogFixture {};

TEST_P(LogReferenceTest, AppendingGivesTheSameBytesAsRewriting) {
    const StartingLog& start = GetParam();
    // The reference sits in the same folder and starts from the same bytes, so after each entry
    // the two files can be compared byte for byte.
    const fs::path reference = file.parent_path() / "reference.txt";
    fs::create_directories(file.parent_path());
    if (start.exists) {
        writeBytes(file, start.bytes);
        writeBytes(reference, start.bytes);
    }

    auto log = makeLog();
    for (const QString& text : kTexts) {
        SCOPED_TRACE(text.toStdString());
        // Read before WriteLog, because the fixture's clock bumps `calls` when the log reads it;
        // with `calls` at 0 both writers use 9:05:03 for the first text.
        const QDateTime now = logtest::kFirstCall.addSecs(calls);
        log.WriteLog(text);
        // The stamp is formatted with the same C-locale formats the fixture gives the log, so only
        // the writing itself can differ.
        legacy::rewriteLog(reference, core::formatLogTimestamp(
                                          now, core::LogTimeFormat::fromLocale(QLocale::c())) +
                                          QStringLiteral(": ") + text);
        // Line breaks inside an entry reached the old log as typed and became CR LF
        // on the old writer's next call; the settled log is the one to match.
        legacy::resaveLog(reference);

        // Stops at the first text that differs, since every later comparison would fail on the
        // same leftover difference.
        ASSERT_EQ(readBytes(file), readBytes(reference));
    }
}

// gtest allows only letters, digits and underscores in parameter names, so every other character
// becomes '_': "GBK, one blank line" gives "GBK__one_blank_line".
INSTANTIATE_TEST_SUITE_P(StartingLogs, LogReferenceTest, ::testing::ValuesIn(startingLogs()),
                         [](const ::testing::TestParamInfo<StartingLog>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

} // namespace
