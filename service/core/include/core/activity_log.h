#pragma once

#include "core/log_content.h"
#include "core/log_file.h"
#include "core/log_privacy.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {
class FileChangeWatch;
}

namespace core {

// How a log line's time stamp is written: the locale's short date format, and
// its long time format (left out at exactly midnight). Qt format strings;
// `locale` supplies month and day names and the AM/PM text.
struct LogTimeFormat {
    QString shortDate;
    QString longTime;
    QLocale locale = QLocale::c();

    // From the process's locale; the C and POSIX locales give yyyy/M/d and H:mm:ss.
    static LogTimeFormat fromSystemLocale();
    // The same for any locale; the long time format loses its time-zone field.
    static LogTimeFormat fromLocale(const QLocale& locale);
};

// formatLogTimestamp() for lines that come many a second: the stamp made for
// the last line is kept while the clock stays within the same second, as
// the stamp shows nothing finer (a format showing milliseconds is made
// afresh each time).
class LogTimestamper {
public:
    explicit LogTimestamper(LogTimeFormat format);

    const QString& stamp(const QDateTime& when);

private:
    LogTimeFormat format_;
    bool showsFractions_;
    QDate date_;
    QTime second_;
    QString stamp_;
};

// The activity log: one time-stamped line per WriteLog call.
//
// The file stays open between lines. Each line first looks whether the path
// still names that file as it was left; a log that was moved, deleted,
// replaced, cut or written by someone else meanwhile is opened and read
// afresh, so every line comes out as if the file were opened for it alone.
// An owner with an event loop can have a watch report such changes instead
// (watchFileChanges), which spares each line that look.
//
// Only the user who runs the service may read it: every write makes the
// log's folder 0700 and the file 0600 where they are the user's and looser
// (new ones are made so). Where that cannot be done (another user owns them,
// or the change fails), lines with personal data are left out of the file,
// and standard error says so once.
class ActivityLog {
public:
    using Clock = std::function<QDateTime()>;
    using MemoSink = std::function<void(const QString&)>;

    // `logLock` is the process's LogLock, held for each whole WriteLog.
    ActivityLog(std::filesystem::path file, std::recursive_mutex& logLock,
                LogTimeFormat format = LogTimeFormat::fromSystemLocale(), Clock clock = {});
    ~ActivityLog();
    ActivityLog(const ActivityLog&) = delete;
    ActivityLog& operator=(const ActivityLog&) = delete;

    // How long a folder found private is trusted before the next line
    // looks at it again (and tightens it again if its owner opened it up).
    static constexpr std::chrono::milliseconds kFolderCheckInterval{1000};

    // How long a watched log goes without a look at its path: the changes
    // a watch does not report (a writer that keeps the file open, a length
    // cut without opening it, a folder above it renamed) show within this.
    static constexpr std::chrono::milliseconds kWatchedFileCheckInterval{1000};

    // From now on lines look at the path only when noticeFileChanges() was
    // told of a change, and once every kWatchedFileCheckInterval. The owner
    // waits for the returned descriptor to be readable and then calls
    // noticeFileChanges(). -1 when the system cannot watch: every line then
    // looks, as before the call.
    int watchFileChanges();
    // Takes what the watch reported; the next line looks at the path when
    // anything happened to the file.
    void noticeFileChanges();

    // $XDG_STATE_HOME/Tavrel/日志.txt (~/.local/state/Tavrel/日志.txt by default).
    static std::filesystem::path defaultLogFile();

    // Appends "<timestamp>: <text>" and CR LF; each line break inside `text`
    // starts a further line (written CR LF) without time stamp. Throws
    // std::runtime_error with a message naming the file when the file cannot be
    // read, made or written; the memo has the text already in the last two cases.
    // Personal text goes to the memo but not to a log others could read.
    void WriteLog(const QString& text, LogContent content = LogContent::Plain);

    // Once set (the main window's shown state), every text also goes here,
    // without time stamp, before it is written to the file.
    void setMemoSink(MemoSink sink);

    const std::filesystem::path& file() const { return file_; }

private:
    // The bytes to add for `text`: a missing line end first, then the line.
    QString composeLine(const LogFileState& state, const QString& text);
    // Whether `content` may go into a log whose privacy is `privacy`; says
    // why not once per run.
    bool mayWrite(LogContent content, const LogPrivacy& privacy);
    // Whether the file kept open is still the log, as it was left.
    bool keptFileUnchanged();
    // The usual line: to the file kept open since the last one, unchanged.
    void writeToKeptFile(const QString& text, LogContent content);
    void watchKeptFile();
    void dropKeptFile();

    std::filesystem::path file_;
    std::recursive_mutex& logLock_;
    LogTimestamper stamps_;
    Clock clock_;
    MemoSink memo_;
    bool toldWithheld_ = false;
    std::unique_ptr<OpenLogFile> kept_;
    // What the kept file ends with, and its folder as last found.
    LogFileState keptState_;
    LogPrivacy keptFolderPrivacy_;
    std::chrono::steady_clock::time_point folderCheckedAt_;
    // Null unless the owner asked for a watch (and the system has one).
    std::unique_ptr<platform::FileChangeWatch> watch_;
    // The watch reports on the kept file; since the path was last found to
    // lead to it unchanged, nothing was reported.
    bool keptWatched_ = false;
    bool changeReported_ = false;
    std::chrono::steady_clock::time_point keptCheckedAt_;
};

// The time stamp of one log line for `when` (exposed for tests).
QString formatLogTimestamp(const QDateTime& when, const LogTimeFormat& format);

} // namespace core
