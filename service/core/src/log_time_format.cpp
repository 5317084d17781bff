/*
 * Turns a locale's formats into the log's timestamp text. withoutTimeZone strips the zone field
 * from the long time format, fromLocale pairs the result with the short date format, and
 * formatLogTimestamp joins date and time. LogTimestamper wraps these and reuses its last stamp
 * while the date and whole second stay the same.
 */
#include "core/log_time_format.h"

#include "core/activity_log.h"

namespace core {
namespace {

bool isOpeningBracket(QChar c) {
    return c == u'(' || c == u'[';
}

bool closes(QChar opening, QChar c) {
    return (opening == u'(' && c == u')') || (opening == u'[' && c == u']');
}

} // namespace

// Quote characters are copied and toggle a quoted span, so a 't' inside quotes is literal text and
// stays.
QString withoutTimeZone(const QString& timeFormat) {
    QString result;
    bool quoted = false;
    qsizetype i = 0;
    while (i < timeFormat.size()) {
        const QChar c = timeFormat[i];
        if (c == u'\'') {
            quoted = !quoted;
        }
        if (quoted || c != u't') {
            result += c;
            ++i;
            continue;
        }
        // A run of t of any length is one zone field and is skipped whole.
        while (i < timeFormat.size() && timeFormat[i] == u't') {
            ++i;
        }
        // "(t)" and "[t]" go as a whole.
        if (!result.isEmpty() && i < timeFormat.size() && closes(result.back(), timeFormat[i]) &&
            isOpeningBracket(result.back())) {
            result.chop(1);
            ++i;
        }
        // Spaces on both sides of the zone are dropped and replaced by one only when text follows:
        // "h:mm (t) a" gives "h:mm a", and "HH:mm:ss t" gives "HH:mm:ss".
        bool hadSpace = false;
        while (!result.isEmpty() && result.back().isSpace()) {
            result.chop(1);
            hadSpace = true;
        }
        while (i < timeFormat.size() && timeFormat[i].isSpace()) {
            ++i;
            hadSpace = true;
        }
        // The zone sat between two fields: keep them apart by one space.
        if (hadSpace && !result.isEmpty() && i < timeFormat.size()) {
            result += u' ';
        }
    }
    return result;
}

LogTimeFormat LogTimeFormat::fromLocale(const QLocale& locale) {
    // The C locale gets fixed numeric formats instead of its own.
    if (locale.language() == QLocale::C) {
        return {QStringLiteral("yyyy/M/d"), QStringLiteral("H:mm:ss"), QLocale::c()};
    }
    return {locale.dateFormat(QLocale::ShortFormat),
            withoutTimeZone(locale.timeFormat(QLocale::LongFormat)), locale};
}

LogTimeFormat LogTimeFormat::fromSystemLocale() {
    return fromLocale(QLocale::system());
}

QString formatLogTimestamp(const QDateTime& when, const LogTimeFormat& format) {
    QString stamp = format.locale.toString(when.date(), format.shortDate);
    // Exactly midnight shows as the date alone.
    if (when.time() != QTime(0, 0)) {
        stamp += u' ';
        stamp += format.locale.toString(when.time(), format.longTime);
    }
    return stamp;
}

// A 'z' in the time format prints milliseconds, so two stamps within one second can differ and
// none may be reused.
LogTimestamper::LogTimestamper(LogTimeFormat format)
    : format_(std::move(format)), showsFractions_(format_.longTime.contains(u'z')) {}

const QString& LogTimestamper::stamp(const QDateTime& when) {
    const QTime time = when.time();
    const QTime second(time.hour(), time.minute(), time.second());
    // Exactly midnight has a stamp of its own, unlike the rest of its second.
    const bool midnight = second == QTime(0, 0);
    // formatLogTimestamp drops the time only at 00:00:00.000, so 00:00:00.500 needs the time
    // again; any midnight-second stamp is rebuilt.
    if (showsFractions_ || midnight || stamp_.isNull() || when.date() != date_ ||
        second != second_) {
        stamp_ = formatLogTimestamp(when, format_);
        date_ = when.date();
        second_ = second;
    }
    return stamp_;
}

} // namespace core
