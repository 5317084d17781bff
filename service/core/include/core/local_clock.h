#pragma once

#include <QDateTime>
#include <functional>

namespace core {

// The wall-clock time here, for log lines, without asking the system for its
// time zone at every reading: Qt does that for each local time it makes (a
// look at /etc/localtime, a system call per log line). The offset from UTC
// is taken afresh whenever a reading falls into another minute than the last
// one that asked. Offsets change only on whole minutes (a daylight-saving
// switch, a new zone set by the administrator), so every reading is the one
// QDateTime::currentDateTime() would give; a zone set by hand shows within a
// minute.
class LocalClock {
public:
    // The time now in UTC, and the local time at a UTC time: tests replace them.
    using UtcNow = std::function<QDateTime()>;
    using ToLocal = std::function<QDateTime(const QDateTime& utc)>;

    LocalClock();
    LocalClock(UtcNow utcNow, ToLocal toLocal);

    // The local time now, as a date and time at a fixed offset from UTC.
    QDateTime now();

private:
    UtcNow utcNow_;
    ToLocal toLocal_;
    qint64 minute_ = -1;
    int offsetSeconds_ = 0;
};

} // namespace core
