/*
 * Runs the update cycle over Qt networking. A timer starts the automatic check, whose reply goes
 * to onInfo, which asks the user and starts download. Each file's finished handler goes through
 * onFileDone to the next file until finishDownload verifies the staging folder, starts the
 * installer and leaves. busy_ marks a fetch or download in flight so checkOnly stays out of the
 * way, reply_ tracks the current reply for cancel and destruction, and downloading_ pairs each
 * downloadStarted with one downloadEnded.
 */
#include "updater.h"

#include "update/installed_version.h"
#include "update/staged_update.h"
#include "update/version.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <iostream>
#include <optional>
#include <unistd.h>

namespace app {

namespace {

namespace fs = std::filesystem;

// Qt aborts a request after this long with no data moving, not after this long in total; classify
// then sees a cancel error.
constexpr int kTransferTimeoutMs = 30000;

// A view into the array's bytes, valid only while the array lives unchanged.
std::string_view viewOf(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// The newer version the signed info file offers; nullopt for a bad file or
// no newer version.
std::optional<update::UpdateInfo> offerIn(const QByteArray& body, const update::PublicKey& key,
                                          const std::string& current, std::string* problem) {
    // problem is filled only when reading throws; a sound file with no newer version returns
    // nullopt and leaves it empty.
    try {
        update::UpdateInfo info = update::readSignedInfo(viewOf(body), key);
        if (update::isNewerVersion(info.version, current)) {
            return info;
        }
    } catch (const std::exception& error) {
        if (problem != nullptr) {
            *problem = error.what();
        }
    }
    return std::nullopt;
}

} // namespace

Updater::Updater(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
    // Single-shot: start() and each unreachable retry in onInfo arm it again, so at most one check
    // is pending.
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &Updater::automaticCheck);
    // Not through whatever proxy the desktop has: the server's address is
    // configured for this service alone.
    network_.setProxy(QNetworkProxy::NoProxy);
    // Redirects are followed except from HTTPS to HTTP.
    network_.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

Updater::~Updater() {
    // Disconnected from this first, so the finished signal of the abort cannot run handlers that
    // capture this while it is being destroyed.
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
    }
    // Whoever shows the download is not left waiting for its end.
    endDownload();
    // An open file means a download was cut short here; its partial staging folder is removed.
    if (file_) {
        file_.reset();
        removeStaging();
    }
}

fs::path Updater::stagingFolder() const {
    return options_.programDirectory / update::kStagingFolderName;
}

QUrl Updater::urlOf(const QString& name) const {
    QUrl url = options_.server;
    url.setPath(QString::fromLatin1(update::kServerFolder) + name);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QNetworkReply* Updater::get(const QString& name) {
    QNetworkRequest request(urlOf(name));
    request.setTransferTimeout(kTransferTimeoutMs);
    // A cached info file could hide a new version.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    return network_.get(request);
}

// No error with status 200 is Ok, and with any other status Missing; an error carrying, say, 404
// is Missing; an error with status 200 or no status is ConnectionLost once bytes had arrived or a
// status came, otherwise Unreachable.
Updater::Fetched Updater::classify(QNetworkReply* reply, bool started) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->error() == QNetworkReply::NoError) {
        return status.toInt() == 200 ? Fetched::Ok : Fetched::Missing;
    }
    if (status.isValid() && status.toInt() != 200) {
        return Fetched::Missing; // 404 and every other answer that is not the file
    }
    // The server answered and then the connection broke (or stalled past the
    // transfer timeout, which Qt reports as a cancel): a lost connection.
    // Before any answer it is a server that cannot be reached. A cancel of
    // our own (the user, an oversized file) is known before this is asked.
    return started || status.isValid() ? Fetched::ConnectionLost : Fetched::Unreachable;
}

bool Updater::checkOnly() {
    // No key means nothing could be verified; busy_ stops a second fetch while the automatic check
    // or a download runs.
    if (!options_.key.key || busy_) {
        return false;
    }
    QNetworkReply* reply = get(QString::fromLatin1(update::kInfoFileName));
    QByteArray body;
    bool tooLarge = false;
    // The local loop keeps events served while this call waits; the connections and the timer are
    // tied to the loop and go away with it on return.
    QEventLoop loop;
    connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        body += reply->readAll();
        if (body.size() > qsizetype(update::kMaxInfoFileSize)) {
            tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // An abort at the timeout ends in finished with a cancel error, which classify turns into
    // ConnectionLost or Unreachable, so the answer is false.
    QTimer::singleShot(options_.checkOnlyTimeout, &loop, [reply] { reply->abort(); });
    // A reply already finished would not emit finished again, and exec would wait forever.
    if (!reply->isFinished()) {
        loop.exec();
    }
    body += reply->readAll();
    // An oversized body is Refused before classify, since its own abort would otherwise read as a
    // lost connection.
    const Fetched result = tooLarge ? Fetched::Refused : classify(reply, !body.isEmpty());
    reply->deleteLater();
    // Asked with false, so the start-up check prints nothing about an unusable record.
    const auto floor = versionToExceed(false);
    return result == Fetched::Ok && floor &&
           offerIn(body, *options_.key.key, *floor, nullptr).has_value();
}

void Updater::start() {
    // Restarts the countdown if one is already pending.
    timer_.start(options_.delay);
}

void Updater::automaticCheck() {
    // The flag keeps the key's problem to one line per Updater, and the check ends at once without
    // a fetch.
    if (!options_.key.key) {
        if (!keyProblemSaid_) {
            std::cerr << "Tavrel: " << options_.key.problem << '\n';
            keyProblemSaid_ = true;
        }
        end();
        return;
    }
    busy_ = true;
    QNetworkReply* reply = get(QString::fromLatin1(update::kInfoFileName));
    reply_ = reply;
    // Shared so the buffer and flag outlive this function and reach both handlers, which run later
    // from the event loop.
    auto body = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::readyRead, this, [reply, body, tooLarge] {
        *body += reply->readAll();
        if (body->size() > qsizetype(update::kMaxInfoFileSize)) {
            *tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, body, tooLarge] {
        *body += reply->readAll();
        // Same precedence as in checkOnly: a size refusal is decided before classify.
        const Fetched result = *tooLarge ? Fetched::Refused : classify(reply, !body->isEmpty());
        reply->deleteLater();
        onInfo(result, *body);
    });
}

void Updater::onInfo(Fetched result, const QByteArray& body) {
    busy_ = false;
    switch (result) {
    // The only case that retries; finished is not emitted while the timer waits the same delay
    // again.
    case Fetched::Unreachable:
        timer_.start(options_.delay);
        return;
    case Fetched::ConnectionLost:
        options_.notify(QString::fromUtf8(kConnectionLost));
        end();
        return;
    case Fetched::Ok:
        break;
    // Missing, Refused and Cancelled end silently.
    default:
        end();
        return;
    }
    // Asked to say why, so an unusable record is reported once on standard error.
    const auto floor = versionToExceed(true);
    if (!floor) {
        end();
        return;
    }
    std::string problem;
    const auto offer = offerIn(body, *options_.key.key, *floor, &problem);
    if (!offer) {
        // An empty problem means the file was sound but offered nothing newer: no message.
        if (!problem.empty()) {
            std::cerr << "Tavrel: the update server's info file is refused: " << problem << '\n';
        }
        end();
        return;
    }
    // Refusing stops the automatic check for this run: no question again.
    if (!options_.ask(QString::fromStdString(offer->message))) {
        end();
        return;
    }
    // The raw body is passed on so the staging folder holds the signed text as it came.
    download(*offer, body);
}

void Updater::download(const update::UpdateInfo& info, const QByteArray& infoText) {
    info_ = info;
    // Counters reset for each download; total_ sums the signed sizes, so files of 3,000 and 1,000
    // bytes give 4,000.
    total_ = 0;
    receivedBefore_ = 0;
    cancelled_ = false;
    for (const update::UpdateFile& file : info_.files) {
        total_ += file.size;
    }
    std::error_code error;
    // Leftovers of an earlier attempt are cleared first; the new folder is then made owner-only
    // (0700).
    removeStaging();
    fs::create_directory(stagingFolder(), error);
    if (!error) {
        fs::permissions(stagingFolder(), fs::perms::owner_all, error);
    }
    QFile infoFile(QString::fromStdString((stagingFolder() / update::kInfoFileName).string()));
    // Failing here gives up before downloading_ is set, so neither downloadStarted nor
    // downloadEnded is emitted.
    if (error || !infoFile.open(QIODevice::WriteOnly) ||
        infoFile.write(infoText) != infoText.size() || !infoFile.flush()) {
        giveUp("cannot write the staging folder " + stagingFolder().string());
        return;
    }
    infoFile.close();
    busy_ = true;
    downloading_ = true;
    emit downloadStarted();
    // Files come one at a time: each finished handler leads through onFileDone to the next index.
    downloadFile(0);
}

void Updater::downloadFile(std::size_t index) {
    // Past the last file, including a list with no files, verification follows.
    if (index == info_.files.size()) {
        finishDownload();
        return;
    }
    const update::UpdateFile& entry = info_.files[index];
    file_ =
        std::make_unique<QFile>(QString::fromStdString((stagingFolder() / entry.name).string()));
    if (!file_->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        giveUp("cannot write " + file_->fileName().toStdString());
        return;
    }
    // received_ counts this file only; with receivedBefore_ at 3,000 and 500 bytes in, progress
    // reads 3,500 of 4,000.
    received_ = 0;
    oversize_ = false;
    QNetworkReply* reply = get(QString::fromStdString(entry.name));
    reply_ = reply;
    const std::uint64_t expected = entry.size;
    // A transfer larger than announced is cut at once, not after it has
    // filled the disk.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply, expected] {
        // A Content-Length above the signed size aborts before the body comes; without the header
        // the byte count below decides.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toULongLong() > expected) {
            oversize_ = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, expected] {
        // Once aborted for size, later chunks are dropped unread.
        if (oversize_) {
            return;
        }
        const QByteArray data = reply->readAll();
        received_ += std::uint64_t(data.size());
        if (received_ > expected) {
            oversize_ = true;
            reply->abort();
            return;
        }
        // A short write ends as Refused, with the same message as an oversized file.
        if (file_->write(data) != data.size()) {
            oversize_ = true; // cannot be kept: refused like a bad file
            reply->abort();
            return;
        }
        emit downloadProgress(qint64(receivedBefore_ + received_), qint64(total_));
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, index] {
        // On a clean finish the last unread bytes are checked and written like any chunk; after an
        // error they are ignored.
        if (!oversize_ && reply->error() == QNetworkReply::NoError) {
            const QByteArray rest = reply->readAll();
            received_ += std::uint64_t(rest.size());
            if (received_ > info_.files[index].size || file_->write(rest) != rest.size()) {
                oversize_ = true;
            } else if (!rest.isEmpty()) {
                emit downloadProgress(qint64(receivedBefore_ + received_), qint64(total_));
            }
        }
        // A size refusal wins over a cancel, and a cancel over classify, because both come from an
        // abort of our own, which Qt reports as a cancel error.
        const Fetched result = oversize_    ? Fetched::Refused
                               : cancelled_ ? Fetched::Cancelled
                                            : classify(reply, received_ > 0);
        reply->deleteLater();
        onFileDone(index, result);
    });
}

void Updater::onFileDone(std::size_t index, Fetched result) {
    // Flushed before close so a failed write of buffered data shows; the file is released before
    // any giveUp, which then has nothing to close.
    const bool written = file_->flush();
    file_->close();
    file_.reset();
    switch (result) {
    case Fetched::Ok:
        if (!written) {
            giveUp("cannot write " + info_.files[index].name);
            return;
        }
        // Adds the signed size, so the next file's progress starts from the sum of earlier files'
        // sizes.
        receivedBefore_ += info_.files[index].size;
        downloadFile(index + 1);
        return;
    case Fetched::ConnectionLost:
        // giveUp runs first: the download ends, staging is removed and finished is emitted before
        // the user is told.
        giveUp({});
        options_.notify(QString::fromUtf8(kConnectionLost));
        return;
    case Fetched::Refused:
        giveUp(info_.files[index].name + " is larger than the info file announces");
        return;
    default: // missing on the server, unreachable meanwhile, cancelled
        giveUp({});
        return;
    }
}

void Updater::finishDownload() {
    try {
        // The floor is read again, so verification uses the folder's record as it stands after the
        // download.
        const auto floor = versionToExceed(true);
        if (!floor) {
            giveUp({});
            return;
        }
        // A throw here becomes a refusal that empties the staging folder.
        update::verifyStagedUpdate(stagingFolder(), *options_.key.key, *floor);
    } catch (const std::exception& error) {
        giveUp(std::string("the downloaded update is refused: ") + error.what());
        return;
    }
    // Ended before the installer starts; if the start fails, giveUp finds downloading_ already
    // false and downloadEnded is not sent twice.
    endDownload();
    const QString installer =
        QString::fromStdString((options_.programDirectory / "tavrel-installer").string());
    // The installer gets --pid with this process id and --version with currentVersion.
    if (!options_.startInstaller(installer, {QStringLiteral("--pid"), QString::number(::getpid()),
                                             QStringLiteral("--version"),
                                             QString::fromStdString(options_.currentVersion)})) {
        giveUp("cannot start " + installer.toStdString());
        return;
    }
    busy_ = false;
    emit finished();
    // leave closes the window and exits the event loop so the installer can replace the files.
    options_.leave();
}

std::optional<std::string> Updater::versionToExceed(bool sayWhyNot) {
    std::string problem;
    auto floor =
        update::versionToExceed(options_.programDirectory, options_.currentVersion, &problem);
    // Said once per Updater, and only for callers that ask: the start-up check passes false.
    if (!floor && sayWhyNot && !recordProblemSaid_) {
        std::cerr << "Tavrel: updates are off: " << problem << '\n';
        recordProblemSaid_ = true;
    }
    return floor;
}

void Updater::giveUp(const std::string& why) {
    // An empty reason gives up without a line.
    if (!why.empty()) {
        std::cerr << "Tavrel: update not installed: " << why << '\n';
    }
    // Closed before removeStaging deletes the folder it is in.
    if (file_) {
        file_->close();
        file_.reset();
    }
    endDownload();
    removeStaging();
    end();
}

void Updater::cancelDownload() {
    if (!downloading_) {
        return;
    }
    // The aborted reply's finished handler then maps to Cancelled unless a size refusal came
    // first, and giveUp ends quietly.
    cancelled_ = true;
    // reply_ is a QPointer, null once the reply has been deleted.
    if (reply_) {
        reply_->abort();
    }
}

void Updater::endDownload() {
    // Keeps downloadEnded to one for each downloadStarted across giveUp, finishDownload and the
    // destructor.
    if (!downloading_) {
        return;
    }
    // Cleared first: whoever listens may answer with a cancel (a progress
    // window reports its own closing as one).
    downloading_ = false;
    emit downloadEnded();
}

void Updater::removeStaging() {
    // Errors are ignored; a folder that does not exist is no error.
    std::error_code ignored;
    fs::remove_all(stagingFolder(), ignored);
}

void Updater::end() {
    // Clears busy_ so checkOnly may fetch again, and reports the check as over for this run.
    busy_ = false;
    emit finished();
}

} // namespace app
