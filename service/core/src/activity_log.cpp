#include "core/activity_log.h"

#include "core/local_clock.h"
#include "core/log_encoding.h"
#include "core/log_file.h"
#include "core/log_privacy.h"
#include "platform/file_change_watch.h"
#include "platform/paths.h"

#include <iostream>
#include <memory>
#include <utility>

namespace core {
namespace {

// CR LF, CR and LF inside the text all become CR LF, the log's line end.
QString withCrLf(const QString& text) {
    if (!text.contains(u'\r') && !text.contains(u'\n')) {
        return text;
    }
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(u'\r', u'\n');
    lines.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return lines;
}

} // namespace

ActivityLog::ActivityLog(std::filesystem::path file, std::recursive_mutex& logLock,
                         LogTimeFormat format, Clock clock)
    : file_(std::move(file)), logLock_(logLock), stamps_(std::move(format)),
      clock_(clock ? std::move(clock)
                   : Clock([local = std::make_shared<LocalClock>()] { return local->now(); })) {}

std::filesystem::path ActivityLog::defaultLogFile() {
    return platform::userStateDirectory() / "Tavrel" / u8"日志.txt";
}

void ActivityLog::setMemoSink(MemoSink sink) {
    std::lock_guard lock(logLock_);
    memo_ = std::move(sink);
}

ActivityLog::~ActivityLog() = default;

int ActivityLog::watchFileChanges() {
    std::lock_guard lock(logLock_);
    if (!watch_) {
        watch_ = platform::FileChangeWatch::create();
        if (watch_ && kept_) {
            watchKeptFile();
        }
    }
    return watch_ ? watch_->descriptor() : -1;
}

void ActivityLog::noticeFileChanges() {
    std::lock_guard lock(logLock_);
    if (watch_ && watch_->takeChanges()) {
        changeReported_ = true;
    }
}

bool ActivityLog::keptFileUnchanged() {
    const auto now = std::chrono::steady_clock::now();
    if (keptWatched_ && !changeReported_ && now - keptCheckedAt_ < kWatchedFileCheckInterval) {
        return true;
    }
    changeReported_ = false;
    if (!kept_->sameAsLastUse()) {
        return false;
    }
    keptCheckedAt_ = now;
    return true;
}

void ActivityLog::watchKeptFile() {
    keptWatched_ = watch_ && kept_->watchWith(*watch_);
    if (keptWatched_) {
        // What happened between opening and watching was not reported: one
        // look now that it would be.
        changeReported_ = !kept_->sameAsLastUse();
        keptCheckedAt_ = std::chrono::steady_clock::now();
    }
}

void ActivityLog::dropKeptFile() {
    // Before the descriptor closes: our own close is no change to report.
    if (watch_) {
        watch_->stop();
    }
    keptWatched_ = false;
    kept_.reset();
}

void ActivityLog::WriteLog(const QString& text, LogContent content) {
    std::lock_guard lock(logLock_);
    if (kept_ && keptFileUnchanged()) {
        writeToKeptFile(text, content);
        return;
    }
    dropKeptFile();

    // A folder that cannot be made shows up when the file cannot be created.
    const std::filesystem::path folder = file_.parent_path();
    const std::error_code folderError = createPrivateFolders(folder);
    const LogPrivacy folderPrivacy = makeLogFolderPrivate(folder);

    auto existing = std::make_unique<OpenLogFile>(file_);
    if (existing->isOpen()) {
        const LogPrivacy filePrivacy = existing->makePrivate();
        const LogFileState state = existing->inspect();
        if (memo_) {
            memo_(text);
        }
        keptState_ = state;
        if (mayWrite(content, folderPrivacy.isPrivate() ? filePrivacy : folderPrivacy)) {
            existing->append(encodeLogText(composeLine(state, text), state.encoding));
            keptState_.lastLineOpen = false;
        }
        kept_ = std::move(existing);
        keptFolderPrivacy_ = folderPrivacy;
        folderCheckedAt_ = std::chrono::steady_clock::now();
        watchKeptFile();
        return;
    }

    // A first line (the file is made 0600 by this user), or a log we may not
    // read or write: step by step, so a failure shows at the step it
    // belongs to.
    const LogFileState state = inspectLogFile(file_);
    if (memo_) {
        memo_(text);
    }
    if (mayWrite(content, folderPrivacy)) {
        appendToLogFile(file_, encodeLogText(composeLine(state, text), state.encoding),
                        folderError);
    }
}

void ActivityLog::writeToKeptFile(const QString& text, LogContent content) {
    // The file is looked at as keptFileUnchanged() says; its folder, which
    // only its owner can open up, once a second at most.
    const auto now = std::chrono::steady_clock::now();
    if (now - folderCheckedAt_ >= kFolderCheckInterval) {
        keptFolderPrivacy_ = makeLogFolderPrivate(file_.parent_path());
        folderCheckedAt_ = now;
    }
    if (memo_) {
        memo_(text);
    }
    if (!mayWrite(content, keptFolderPrivacy_)) {
        return;
    }
    try {
        kept_->append(encodeLogText(composeLine(keptState_, text), keptState_.encoding));
    } catch (...) {
        // What reached the file is unknown: the next line looks afresh.
        dropKeptFile();
        throw;
    }
    keptState_.lastLineOpen = false;
}

bool ActivityLog::mayWrite(LogContent content, const LogPrivacy& privacy) {
    if (content == LogContent::Plain || privacy.isPrivate()) {
        return true;
    }
    if (!std::exchange(toldWithheld_, true)) {
        std::cerr << "Tavrel: card replies are left out of the activity log " << file_.string()
                  << ": " << privacy.problem << '\n';
    }
    return false;
}

QString ActivityLog::composeLine(const LogFileState& state, const QString& text) {
    const QString& stamp = stamps_.stamp(clock_());
    const QString lines = withCrLf(text);
    QString addition;
    addition.reserve(2 + stamp.size() + 2 + lines.size() + 2);
    if (state.lastLineOpen) {
        addition += QStringLiteral("\r\n");
    }
    addition += stamp;
    addition += u": ";
    addition += lines;
    addition += u"\r\n";
    return addition;
}

} // namespace core
