#include "core/activity_log.h"

#include "core/log_encoding.h"
#include "core/log_file.h"
#include "platform/paths.h"

#include <utility>

namespace core {
namespace {

// CR LF, CR and LF inside the text all become CR LF, the log's line end.
QString withCrLf(const QString& text) {
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(u'\r', u'\n');
    lines.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return lines;
}

} // namespace

ActivityLog::ActivityLog(std::filesystem::path file, std::recursive_mutex& logLock,
                         LogTimeFormat format, Clock clock)
    : file_(std::move(file)), logLock_(logLock), format_(std::move(format)),
      clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); })) {}

std::filesystem::path ActivityLog::defaultLogFile() {
    return platform::userStateDirectory() / "Tavrel" / u8"日志.txt";
}

void ActivityLog::setMemoSink(MemoSink sink) {
    std::lock_guard lock(logLock_);
    memo_ = std::move(sink);
}

void ActivityLog::WriteLog(const QString& text) {
    std::lock_guard lock(logLock_);
    OpenLogFile existing(file_);
    if (existing.isOpen()) {
        const LogFileState state = existing.inspect();
        if (memo_) {
            memo_(text);
        }
        existing.append(encodeLogText(composeLine(state, text), state.encoding));
        return;
    }

    // A first line, or a log we may not read or write: step by step, so a
    // failure shows at the step it belongs to. A folder that cannot be made
    // shows up when the file cannot be created.
    const std::error_code folderError = createPrivateFolders(file_.parent_path());
    const LogFileState state = inspectLogFile(file_);
    if (memo_) {
        memo_(text);
    }
    appendToLogFile(file_, encodeLogText(composeLine(state, text), state.encoding), folderError);
}

QString ActivityLog::composeLine(const LogFileState& state, const QString& text) const {
    QString addition;
    if (state.lastLineOpen) {
        addition += QStringLiteral("\r\n");
    }
    addition += formatLogTimestamp(clock_(), format_);
    addition += QStringLiteral(": ");
    addition += withCrLf(text);
    addition += QStringLiteral("\r\n");
    return addition;
}

} // namespace core
