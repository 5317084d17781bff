#pragma once

#include <QDateTime>
#include <QString>
#include <filesystem>
#include <functional>
#include <mutex>

namespace core {

// How a log line's time stamp is written: the locale's short date format, and
// its long time format (left out at exactly midnight). Qt format strings.
struct LogTimeFormat {
    QString shortDate;
    QString longTime;

    // From the process's locale; the C and POSIX locales give yyyy/M/d and H:mm:ss.
    static LogTimeFormat fromSystemLocale();
};

// The activity log: one time-stamped line per WriteLog call.
class ActivityLog {
public:
    using Clock = std::function<QDateTime()>;
    using MemoSink = std::function<void(const QString&)>;

    // `logLock` is the process's LogLock, held for each whole WriteLog.
    ActivityLog(std::filesystem::path file, std::recursive_mutex& logLock,
                LogTimeFormat format = LogTimeFormat::fromSystemLocale(), Clock clock = {});

    // $XDG_STATE_HOME/Tavrel/日志.txt (~/.local/state/Tavrel/日志.txt by default).
    static std::filesystem::path defaultLogFile();

    // Appends "<timestamp>: <text>" and CR LF. Throws std::runtime_error with a
    // message naming the file when the folder or file cannot be made or written.
    void WriteLog(const QString& text);

    // Once set (the main window's shown state), every text also goes here,
    // without time stamp, before it is written to the file.
    void setMemoSink(MemoSink sink);

    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
    std::recursive_mutex& logLock_;
    LogTimeFormat format_;
    Clock clock_;
    MemoSink memo_;
};

// The time stamp of one log line for `when` (exposed for tests).
QString formatLogTimestamp(const QDateTime& when, const LogTimeFormat& format);

} // namespace core
