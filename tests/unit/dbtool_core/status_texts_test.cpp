/*
 * Pins the exact status texts the core builds from KiB measures. Free disk space shows in whole
 * MiB up to 1024 MiB and in GiB with two decimals above that. The two database-size lines show KiB
 * up to 1024 KiB and MiB with one decimal above that. A last test checks that the decimal point
 * survives a locale that writes a comma.
 */
#include "case_label.h"
#include "dbtool/core/status_texts.h"

#include <clocale>
#include <gtest/gtest.h>

namespace {

struct TextCase {
    std::string label;
    // Measure in KiB.
    std::int32_t kb;
    // For free space this is the whole sentence; for the size lines it is only the size, which the
    // test wraps in each line's prefix and closing full stop.
    std::string expected;
};

class FreeSpaceText : public testing::TestWithParam<TextCase> {};

TEST_P(FreeSpaceText, FormatsWholeMebibytes) {
    EXPECT_EQ(dbtool::freeSpaceText(GetParam().kb).toStdString(), GetParam().expected);
}

// Worked: 10 000 000 KiB is 9765 whole MiB, and 9765 / 1024 = 9.536, printed 9.54. INT32_MAX KiB
// is 2 097 151 MiB, or 2047.999 GiB, printed 2048.00.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, FreeSpaceText,
    testing::Values(TextCase{"Exactly1024MiB", 1024 * 1024, "当前磁盘共1024M剩余空间。"},
                    TextCase{"Just1025MiB", 1025 * 1024, "当前磁盘共1.00G剩余空间。"},
                    // The KiB below a whole MiB are dropped before the comparison.
                    TextCase{"OneKiBShortOf1025MiB", 1025 * 1024 - 1, "当前磁盘共1024M剩余空间。"},
                    TextCase{"OneKiBShortOf1024MiB", 1'048'575, "当前磁盘共1023M剩余空间。"},
                    TextCase{"TenMillionKiB", 10'000'000, "当前磁盘共9.54G剩余空间。"},
                    TextCase{"Nothing", 0, "当前磁盘共0M剩余空间。"},
                    TextCase{"LessThanOneMiB", 1023, "当前磁盘共0M剩余空间。"},
                    // 1152 MiB is exactly 1.125 GiB: printf rounds the tie to even.
                    TextCase{"ExactTieRoundsToEven", 1152 * 1024, "当前磁盘共1.12G剩余空间。"},
                    TextCase{"LargestMeasure", INT32_MAX, "当前磁盘共2048.00G剩余空间。"}),
    ByLabel{});

class SizeText : public testing::TestWithParam<TextCase> {};

TEST_P(SizeText, RecordsAndBlacklistUseTheSameThresholds) {
    EXPECT_EQ(dbtool::recordsSizeText(GetParam().kb).toStdString(),
              "身份证记录数据库文件大小为" + GetParam().expected + "。");
    EXPECT_EQ(dbtool::blacklistSizeText(GetParam().kb).toStdString(),
              "黑名单记录数据库文件大小为" + GetParam().expected + "。");
}

INSTANTIATE_TEST_SUITE_P(Thresholds, SizeText,
                         testing::Values(TextCase{"Exactly1024KiB", 1024, "1024K"},
                                         TextCase{"Just1025KiB", 1025, "1.0M"},
                                         TextCase{"OneAndAHalfMiB", 1536, "1.5M"},
                                         TextCase{"MissingFile", 0, "0K"},
                                         TextCase{"TwentyFiveMiB", 25'804, "25.2M"},
                                         TextCase{"JustBelowOnePointOhFive", 1075, "1.0M"}),
                         ByLabel{});

TEST(StatusTexts, IgnoreTheDesktopLocale) {
    // Qt sets the C library's locale from the environment; a German
    // desktop must not turn the decimal point into a comma.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The string setlocale returns may be overwritten by the next call, so the name is copied
    // before switching.
    const std::string saved = previous != nullptr ? previous : "C";
    // A null return means the locale is not installed and the current one stays as it was, so the
    // test is skipped.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "no German locale installed";
    }
    EXPECT_EQ(dbtool::recordsSizeText(1536).toStdString(), "身份证记录数据库文件大小为1.5M。");
    // Restored after EXPECT, which does not abort on failure, so later tests run under the saved
    // locale.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

} // namespace
