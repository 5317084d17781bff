/*
 * Tests how log time stamps come out of a LogTimeFormat: formatLogTimestamp turns a date and time
 * into text, LogTimestamper has to give the same text while reusing its stamp within a second,
 * fromLocale picks the date and time patterns (fixed ones for C and POSIX), and withoutTimeZone
 * strips zone fields from a time pattern. Most cases use the C locale's fixed formats, so the
 * expected strings do not depend on the desktop's locale.
 */
#include "core/activity_log.h"
#include "core/log_time_format.h"

#include <QTimeZone>
#include <gtest/gtest.h>
#include <vector>

namespace {

using core::formatLogTimestamp;
using core::LogTimeFormat;

TEST(LogTimestamp, FormatsDateAndTimeLeavingOutExactMidnight) {
    struct Case {
        QDateTime when;
        const char* expected;
    };
    const QDate day(2022, 6, 10);
    // Milliseconds never show (9:05:03.999 gives 9:05:03); exactly midnight gives the date alone,
    // but one millisecond past midnight already prints 0:00:00.
    const std::vector<Case> cases = {
        {QDateTime(day, QTime(9, 5, 3)), "2022/6/10 9:05:03"},
        {QDateTime(day, QTime(9, 5, 3, 999)), "2022/6/10 9:05:03"},
        {QDateTime(day, QTime(0, 0)), "2022/6/10"},
        {QDateTime(day, QTime(0, 0, 0, 1)), "2022/6/10 0:00:00"},
        {QDateTime(day, QTime(0, 0, 1)), "2022/6/10 0:00:01"},
        {QDateTime(QDate(2023, 1, 2), QTime(23, 59, 59)), "2023/1/2 23:59:59"},
        {QDateTime(QDate(2023, 12, 31), QTime(12, 0)), "2023/12/31 12:00:00"},
    };
    const LogTimeFormat format = LogTimeFormat::fromLocale(QLocale::c());
    for (const Case& c : cases) {
        EXPECT_EQ(formatLogTimestamp(c.when, format), QString::fromUtf8(c.expected))
            << c.when.toString(Qt::ISODateWithMs).toStdString();
    }
}

// Lines in a burst share the stamp of their second; each must still read
// exactly as if it were made afresh, whatever came before it.
TEST(LogTimestamp, KeptStampIsAlwaysTheFreshOne) {
    const QDate day(2022, 6, 10);
    // Ordered so that a reused stamp would go wrong: the same second on another day, a clock set
    // back, and midnight followed by a time just past it and by midnight again.
    const std::vector<QDateTime> sequence = {
        QDateTime(day, QTime(9, 5, 3, 1)),
        QDateTime(day, QTime(9, 5, 3, 998)),
        QDateTime(day, QTime(9, 5, 4)),
        QDateTime(day.addDays(1), QTime(9, 5, 4, 500)), // same second, next day
        QDateTime(day, QTime(9, 5, 3, 500)),            // clock set back
        QDateTime(day, QTime(23, 59, 59, 999)),
        QDateTime(day.addDays(1), QTime(0, 0)), // midnight: the date alone
        QDateTime(day.addDays(1), QTime(0, 0, 0, 300)),
        QDateTime(day.addDays(1), QTime(0, 0)),
        QDateTime(day.addDays(1), QTime(0, 0, 1)),
    };
    // The second format prints milliseconds, so a stamp kept for a whole second would show the
    // wrong digits there.
    const std::vector<LogTimeFormat> formats = {
        LogTimeFormat::fromLocale(QLocale::c()),
        {QStringLiteral("yyyy/M/d"), QStringLiteral("H:mm:ss.zzz"), QLocale::c()},
    };
    for (const LogTimeFormat& format : formats) {
        core::LogTimestamper stamper(format);
        for (const QDateTime& when : sequence) {
            EXPECT_EQ(stamper.stamp(when), formatLogTimestamp(when, format))
                << format.longTime.toStdString() << " at "
                << when.toString(Qt::ISODateWithMs).toStdString();
        }
    }
}

// Day names and the AM/PM marker come from the format's own locale, not from the locale the tests
// run in.
TEST(LogTimestamp, NamesComeFromTheFormatsLocale) {
    const LogTimeFormat format{QStringLiteral("ddd yyyy/M/d"), QStringLiteral("AP h:mm:ss"),
                               QLocale(QLocale::Chinese, QLocale::China)};

    EXPECT_EQ(formatLogTimestamp(QDateTime(QDate(2022, 6, 10), QTime(15, 5, 3)), format),
              QStringLiteral("周五 2022/6/10 下午 3:05:03"));
}

TEST(LogTimeFormat, CAndPosixLocalesUseFixedFormats) {
    for (const char* name : {"C", "POSIX"}) {
        const LogTimeFormat format = LogTimeFormat::fromLocale(QLocale(QString::fromLatin1(name)));
        EXPECT_EQ(format.shortDate, QStringLiteral("yyyy/M/d")) << name;
        EXPECT_EQ(format.longTime, QStringLiteral("H:mm:ss")) << name;
    }
}

TEST(LogTimeFormat, TimeZoneFieldIsRemoved) {
    struct Case {
        const char* format;
        const char* expected;
    };
    // Brackets or parentheses around the zone go with it, a zone field glued to another field
    // (tAP) loses only the t, tttt goes as one field, and a quoted 't' is text and stays.
    const std::vector<Case> cases = {
        {"HH:mm:ss t", "HH:mm:ss"},     {"h:mm:ss AP t", "h:mm:ss AP"},
        {"t HH:mm:ss", "HH:mm:ss"},     {"tAP h:mm:ss", "AP h:mm:ss"},
        {"H:mm:ss (t)", "H:mm:ss"},     {"Bh:mm:ss [t]", "Bh:mm:ss"},
        {"HH:mm:ss tttt", "HH:mm:ss"},  {"HH t mm", "HH mm"},
        {"H'h'mm 't' t", "H'h'mm 't'"}, {"h 'o''clock' t", "h 'o''clock'"},
        {"HH:mm:ss", "HH:mm:ss"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(core::withoutTimeZone(QString::fromUtf8(c.format)), QString::fromUtf8(c.expected))
            << c.format;
    }
}

// Whatever locale the desktop runs in, the time stamp shows no zone and starts
// and ends without a space.
TEST(LogTimeFormat, NoLocaleKeepsAZoneOrStraySpace) {
    const auto locales =
        QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
    ASSERT_FALSE(locales.isEmpty());
    // Nine hours ahead of UTC, so any zone field left in the pattern would show up as "+09".
    const QDateTime when(QDate(2022, 6, 10), QTime(9, 5, 3), QTimeZone(3600 * 9));
    for (const QLocale& locale : locales) {
        const LogTimeFormat format = LogTimeFormat::fromLocale(locale);
        const QString time = locale.toString(when, format.longTime);
        // Equal only if removing the zone left no space at either end.
        EXPECT_EQ(time, time.trimmed()) << locale.name().toStdString();
        EXPECT_FALSE(time.contains(QStringLiteral("+09"))) << locale.name().toStdString();
        EXPECT_FALSE(format.longTime.contains(QStringLiteral("  "))) << locale.name().toStdString();
    }
}

} // namespace
