#include "core/local_clock.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// A zone that moves from +1 h to +2 h at 01:00 UTC, as central Europe does in spring.
int offsetAt(const QDateTime& utc) {
    return utc < QDateTime(QDate(2024, 3, 31), QTime(1, 0), Qt::UTC) ? 3600 : 7200;
}

TEST(LocalClockTest, EveryReadingIsTheLocalTimeAndTheZoneIsAskedOncePerMinute) {
    const std::vector<QDateTime> readings = {
        QDateTime(QDate(2024, 3, 31), QTime(0, 58, 59, 900), Qt::UTC),
        QDateTime(QDate(2024, 3, 31), QTime(0, 58, 59, 999), Qt::UTC),
        QDateTime(QDate(2024, 3, 31), QTime(0, 59, 0, 0), Qt::UTC),
        QDateTime(QDate(2024, 3, 31), QTime(0, 59, 59, 999), Qt::UTC),
        // The switch, on the minute.
        QDateTime(QDate(2024, 3, 31), QTime(1, 0, 0, 0), Qt::UTC),
        QDateTime(QDate(2024, 3, 31), QTime(1, 0, 30), Qt::UTC),
        // The system clock set back.
        QDateTime(QDate(2024, 3, 31), QTime(0, 59, 30), Qt::UTC),
        // Before 1970: minutes still start on the minute.
        QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59), Qt::UTC),
        QDateTime(QDate(1970, 1, 1), QTime(0, 0, 0), Qt::UTC),
    };
    std::size_t next = 0;
    int asked = 0;
    core::LocalClock clock([&] { return readings[next]; },
                           [&](const QDateTime& utc) {
                               ++asked;
                               return utc.toOffsetFromUtc(offsetAt(utc));
                           });
    for (; next < readings.size(); ++next) {
        SCOPED_TRACE(readings[next].toString(Qt::ISODateWithMs).toStdString());
        const QDateTime local = clock.now();
        EXPECT_EQ(local, readings[next]);
        EXPECT_EQ(local.offsetFromUtc(), offsetAt(readings[next]));
    }
    // 00:58, 00:59, 01:00, 00:59 again, 1969, 1970.
    EXPECT_EQ(asked, 6);
}

TEST(LocalClockTest, ShowsWhatQtShowsForTheSystemsZone) {
    core::LocalClock clock;
    const QDateTime before = QDateTime::currentDateTime();
    const QDateTime local = clock.now();
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_GE(local, before);
    EXPECT_LE(local, after);
    EXPECT_EQ(local.offsetFromUtc(), after.offsetFromUtc());
    EXPECT_LE(before.date().daysTo(local.date()), 1);
    // The wall clock as Qt's local time shows it, to the second.
    EXPECT_LE(
        qAbs(QDateTime(local.date(), local.time()).secsTo(QDateTime(after.date(), after.time()))),
        1);
}

} // namespace
