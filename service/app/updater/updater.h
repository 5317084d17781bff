#pragma once

#include "update/publisher_key.h"
#include "update/update_info.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QFile;
class QNetworkReply;

namespace app {

// Keeps the service up to date from the update server: the info file at
// /Update/Tavrel/Tavrel.inf, signed with the publisher's key, names the
// newest version and its files (the program, the reader library and its
// support libraries, by plain name).
//
// - checkOnly(): the start-up check. Fetches and compares while the event
//   loop keeps serving the tray and the clients; says nothing, whatever
//   happens, and its answer is only for whoever wants it.
// - start(): the automatic check after a delay, repeated after the same delay
//   while the server cannot be reached. A signed, greater version is offered
//   to the user with the info file's message; on consent every file is
//   downloaded into the staging folder inside the program folder and checked
//   (size and SHA-256 as signed), the installer beside the program is started,
//   and the service leaves so the installer can swap the files.
//
// The download reports its progress and can be cancelled; whoever shows it
// (the desktop's progress window) listens to the download signals.
//
// A connection lost during a transfer is the one condition the user is told
// about; an unreachable server, a missing info file or listed file, no newer
// version, a bad signature or a file that does not match pass silently (the
// last two with a line on standard error), leaving nothing staged.
class Updater : public QObject {
    Q_OBJECT

public:
    struct Options {
        // Scheme, host and port of the update server; the paths are fixed.
        QUrl server;
        std::filesystem::path programDirectory;
        update::PublisherKey key;
        // This build's version; the installer is told it too. An update must
        // also be greater than the highest version installed in the folder.
        std::string currentVersion;
        // Before the automatic check, and between tries while the server
        // cannot be reached.
        std::chrono::milliseconds delay{10000};
        // The start-up check gives up after this long.
        std::chrono::milliseconds checkOnlyTimeout{15000};
        // Puts the info file's message to the user; true to update.
        std::function<bool(const QString& message)> ask;
        // Tells the user something (the lost connection).
        std::function<void(const QString& text)> notify;
        // Starts the installer detached; false when it could not be started.
        std::function<bool(const QString& program, const QStringList& arguments)> startInstaller;
        // Asks the main window to close and ends the program.
        std::function<void()> leave;
    };

    static constexpr const char* kConnectionLost = "网络连接中断, 更新未完成。";

    explicit Updater(Options options, QObject* parent = nullptr);
    ~Updater() override;

    // Whether the server offers a signed version greater than ours.
    bool checkOnly();

    // Schedules the automatic check.
    void start();

    // Where the download goes before the installer takes it.
    std::filesystem::path stagingFolder() const;

public slots:
    // Stops the download under way as if the update had been refused:
    // nothing is left staged, the user is told nothing, and finished()
    // follows. Does nothing when no download is under way.
    void cancelDownload();

signals:
    // The automatic check is over for this run: no offer, refused, failed,
    // or the installer was started. Not emitted while a retry is pending.
    void finished();

    // The user consented and the files start coming.
    void downloadStarted();
    // Bytes received so far of all the update's files together, and their
    // total as signed.
    void downloadProgress(qint64 received, qint64 total);
    // The download is over: every file came and passed its checks (the
    // installer is about to take over), or it was given up or cancelled.
    // Emitted once for each downloadStarted().
    void downloadEnded();

private:
    enum class Fetched { Ok, Unreachable, Missing, ConnectionLost, Refused, Cancelled };
    using Done = std::function<void(Fetched result, const QByteArray& body)>;

    QUrl urlOf(const QString& name) const;
    QNetworkReply* get(const QString& name);
    static Fetched classify(QNetworkReply* reply, bool started);

    void automaticCheck();
    void onInfo(Fetched result, const QByteArray& body);
    void download(const update::UpdateInfo& info, const QByteArray& infoText);
    void downloadFile(std::size_t index);
    void onFileDone(std::size_t index, Fetched result);
    void finishDownload();
    // The version an offer must be greater than; nullopt (said once on
    // standard error when asked to) while the folder's record is unusable.
    std::optional<std::string> versionToExceed(bool sayWhyNot);
    void giveUp(const std::string& why);
    void endDownload();
    void removeStaging();
    void end();

    Options options_;
    QNetworkAccessManager network_;
    QTimer timer_;
    bool keyProblemSaid_ = false;
    bool recordProblemSaid_ = false;
    bool busy_ = false;

    // The download under way.
    update::UpdateInfo info_;
    QPointer<QNetworkReply> reply_;
    std::unique_ptr<QFile> file_;
    std::uint64_t received_ = 0;
    std::uint64_t receivedBefore_ = 0;
    std::uint64_t total_ = 0;
    bool oversize_ = false;
    bool cancelled_ = false;
    bool downloading_ = false;
};

} // namespace app
