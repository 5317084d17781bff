/*
 * Gives the current time at the local offset, asking the time-zone conversion only when the minute
 * changes and reusing that offset for the rest of the minute.
 */
#include "core/local_clock.h"

#include <utility>

namespace core {

LocalClock::LocalClock()
    : LocalClock([] { return QDateTime::currentDateTimeUtc(); },
                 [](const QDateTime& utc) { return utc.toLocalTime(); }) {}

LocalClock::LocalClock(UtcNow utcNow, ToLocal toLocal)
    : utcNow_(std::move(utcNow)), toLocal_(std::move(toLocal)) {}

QDateTime LocalClock::now() {
    const QDateTime utc = utcNow_();
    // Floor division: a clock set before 1970 still counts whole minutes.
    const qint64 seconds = utc.toSecsSinceEpoch();
    // For -1 seconds, (-1 - 59) / 60 gives minute -1, where plain division would give 0.
    const qint64 minute = seconds >= 0 ? seconds / 60 : (seconds - 59) / 60;
    if (minute != minute_) {
        offsetSeconds_ = toLocal_(utc).offsetFromUtc();
        minute_ = minute;
    }
    return utc.toOffsetFromUtc(offsetSeconds_);
}

} // namespace core
