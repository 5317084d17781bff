// The updater against an HTTP server of the test's own on loopback: what is
// offered, what is downloaded and checked, and what the user is told. No
// widgets: the updater only reports its download, and runs on a plain
// QCoreApplication.
#include "update_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <unistd.h>

namespace app {
namespace {

namespace fs = std::filesystem;

class ApplicationEnvironment : public testing::Environment {
public:
    // The updater needs a Qt application object. One is created for the whole test run and
    // destroyed after the last test.
    void SetUp() override { app_ = std::make_unique<QCoreApplication>(argc_, argv_); }
    void TearDown() override { app_.reset(); }

private:
    // Qt keeps references to argc and argv for the application's lifetime, so these are members
    // that live exactly as long as app_.
    int argc_ = 1;
    char name_[16] = "updater_test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};
// Registers the environment during static initialisation. Google Test takes ownership of the
// pointer, and the constant is never read.
[[maybe_unused]] testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

using update_server::bytesOf;
using update_server::kFiles;
using update_server::kInfoPath;
using update_server::kMessage;
using update_server::pathOf;

class UpdaterTest : public update_server::Fixture {
protected:
    // Builds an updater with short timings for the tests: 100 ms between tries and 2000 ms before
    // the start-up check gives up. Each question is appended to asks and answered with the current
    // consent. Each call to leave is counted.
    std::unique_ptr<Updater> make(std::optional<update::PublicKey> key) {
        Updater::Options options = this->options(key);
        options.delay = std::chrono::milliseconds(100);
        options.checkOnlyTimeout = std::chrono::milliseconds(2000);
        options.ask = [this](const QString& message) {
            asks << message;
            return consent;
        };
        options.leave = [this] { ++leaves; };
        return std::make_unique<Updater>(std::move(options));
    }
    std::unique_ptr<Updater> make() { return make(release.keys.publicKey); }

    // Runs the automatic check until it is over for this run.
    bool runToTheEnd(Updater& updater, int timeoutMs = 10000) {
        // The spy is attached before start(), so a finished signal emitted at any point after
        // start is still caught.
        QSignalSpy finished(&updater, &Updater::finished);
        updater.start();
        return finished.wait(timeoutMs);
    }

    int requestsFor(const QString& path) const { return int(server.requests.count(path)); }

    // The answer the ask callback gives. Tests set it to false to refuse the offer.
    bool consent = true;
    QStringList asks;
    int leaves = 0;
};

TEST_F(UpdaterTest, TheSameVersionIsNotOffered) {
    publish("1.0.0.7");
    auto updater = make();
    EXPECT_FALSE(updater->checkOnly());
    ASSERT_TRUE(runToTheEnd(*updater));
    EXPECT_TRUE(asks.isEmpty());
    EXPECT_EQ(requestsFor(pathOf("Tavrel")), 0);
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(UpdaterTest, AGreaterVersionIsOfferedWithItsMessageAndARefusalLeavesEverything) {
    publish("1.0.0.8");
    consent = false;
    auto updater = make();
    // checkOnly reports that an update exists without asking. Only the automatic run started by
    // start() puts the question.
    EXPECT_TRUE(updater->checkOnly());
    EXPECT_TRUE(asks.isEmpty()) << "the start-up check never asks";

    ASSERT_TRUE(runToTheEnd(*updater));
    EXPECT_EQ(asks, QStringList{kMessage});
    EXPECT_EQ(requestsFor(pathOf("Tavrel")), 0);
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_TRUE(installerStarts.isEmpty());
    // Not asked again in this run.
    QTest::qWait(400);
    // Still exactly one question after the extra wait, so a refusal is not followed by another
    // offer in this run.
    EXPECT_EQ(asks.size(), 1);
}

TEST_F(UpdaterTest, OnConsentTheCheckedFilesAreStagedAndTheInstallerTakesOver) {
    publish("1.0.0.8");
    auto updater = make();
    ASSERT_TRUE(runToTheEnd(*updater));
    EXPECT_EQ(asks, QStringList{kMessage});
    ASSERT_EQ(installerStarts.size(), 1);
    // The installer is started with this process's id and the version being replaced. leave is
    // then called once so the program can make way.
    EXPECT_EQ(installerStarts[0],
              QString::fromStdString((dir.path() / "tavrel-installer").string()) +
                  QStringLiteral(" --pid ") + QString::number(::getpid()) +
                  QStringLiteral(" --version 1.0.0.7"));
    EXPECT_EQ(leaves, 1);
    EXPECT_TRUE(notices.isEmpty());
    for (const auto& [name, bytes] : kFiles) {
        EXPECT_EQ(update_release::readFile(staging() / name), bytes) << name;
    }
    EXPECT_EQ(update_release::readFile(staging() / "Tavrel.inf"),
              release.infoFor("1.0.0.8", kFiles, kMessage.toStdString()));
}

TEST_F(UpdaterTest, TheDownloadReportsItsProgressOverAllTheFilesAndEndsBeforeTheInstaller) {
    publish("1.0.0.8");
    auto updater = make();
    // The expected total is the sum of all file sizes. Every progress report must state this
    // total, not the size of the file currently being fetched.
    qint64 total = 0;
    for (const auto& [name, bytes] : kFiles) {
        total += qint64(bytes.size());
    }
    int started = 0;
    int ended = 0;
    int installerStartsAtEnd = -1;
    std::vector<std::pair<qint64, qint64>> reports;
    QObject::connect(updater.get(), &Updater::downloadStarted, updater.get(), [&] {
        ++started;
        EXPECT_TRUE(reports.empty());
    });
    QObject::connect(updater.get(), &Updater::downloadProgress, updater.get(),
                     [&](qint64 received, qint64 of) { reports.emplace_back(received, of); });
    QObject::connect(updater.get(), &Updater::downloadEnded, updater.get(), [&] {
        ++ended;
        // Recording how many installer starts had happened when downloadEnded arrived shows the
        // order of the two. Zero means the end was signalled first.
        installerStartsAtEnd = int(installerStarts.size());
    });
    ASSERT_TRUE(runToTheEnd(*updater));
    EXPECT_EQ(started, 1);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(installerStartsAtEnd, 0) << "the window goes before the installer takes over";
    EXPECT_EQ(installerStarts.size(), 1);
    ASSERT_FALSE(reports.empty());
    // Received counts must never go down and must end exactly at the total.
    qint64 before = 0;
    for (const auto& [received, of] : reports) {
        EXPECT_EQ(of, total);
        EXPECT_GE(received, before);
        EXPECT_LE(received, total);
        before = received;
    }
    EXPECT_EQ(reports.back().first, total);
}

TEST_F(UpdaterTest, ACancelMidDownloadStopsTheTransferSilentlyAndLeavesNothingStaged) {
    publish("1.0.0.8");
    server.set(pathOf("Tavrel"), {200, QByteArray(5000, 'P'), {}, {}, false, 2000});
    auto updater = make();
    // Cancelling before any download is under way must be a no-op. The later counts of asks,
    // requests and ended signals would show otherwise.
    updater->cancelDownload(); // nothing under way yet: no effect
    qint64 receivedAtCancel = 0;
    bool stagedAtCancel = false;
    int ended = 0;
    QObject::connect(updater.get(), &Updater::downloadProgress, updater.get(),
                     [&](qint64 received, qint64) {
                         // Only the first progress report triggers a cancel. The queued call makes
                         // the cancel run after this handler returns, from the event loop.
                         if (receivedAtCancel == 0) {
                             receivedAtCancel = received;
                             // The first file is already on disk when the cancel comes. Its
                             // absence at the end therefore shows the staging folder is removed,
                             // not merely never created.
                             stagedAtCancel = fs::exists(staging() / "Tavrel");
                             // As a click does: from the event loop.
                             QMetaObject::invokeMethod(updater.get(), &Updater::cancelDownload,
                                                       Qt::QueuedConnection);
                         }
                     });
    QObject::connect(updater.get(), &Updater::downloadEnded, updater.get(), [&] { ++ended; });
    // Well before the transfer timeout, which would report a lost connection.
    ASSERT_TRUE(runToTheEnd(*updater, 5000));
    EXPECT_GT(receivedAtCancel, 0);
    EXPECT_LE(receivedAtCancel, 2000);
    EXPECT_TRUE(stagedAtCancel);
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_TRUE(installerStarts.isEmpty());
    EXPECT_EQ(leaves, 0);
    // The cancel stops the whole download, so the file listed after the cancelled one is never
    // requested.
    EXPECT_EQ(requestsFor(pathOf("libsdtapi.so")), 0) << "no file after the cancelled one";
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.closedAfter.contains(pathOf("Tavrel")); }))
        << "the transfer's connection is closed";
    // Over for this run: neither asked again nor retried.
    updater->cancelDownload();
    QTest::qWait(400);
    EXPECT_EQ(asks.size(), 1);
    // The cancelled file was requested once, so a cancel is not treated as a failure to retry.
    EXPECT_EQ(requestsFor(pathOf("Tavrel")), 1);
}

TEST_F(UpdaterTest, AnUpdaterGoneMidDownloadEndsItAndLeavesNothingStaged) {
    publish("1.0.0.8");
    server.set(pathOf("Tavrel"), {200, QByteArray(5000, 'P'), {}, {}, false, 2000});
    auto updater = make();
    int ended = 0;
    QObject::connect(updater.get(), &Updater::downloadEnded, updater.get(), [&] { ++ended; });
    updater->start();
    // Waits until the first file appears in staging, so the updater is destroyed while a transfer
    // is under way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(staging() / "Tavrel"); }));
    // Destroying the updater must still emit downloadEnded and clear staging. Both are checked
    // right after reset, with no event loop run in between.
    updater.reset();
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_TRUE(notices.isEmpty());
}

struct Spoiled {
    const char* label;
    std::function<void(TestHttpServer&)> spoil;
    // Damage to a single file is only found after the user has agreed, so the offer was made.
    // Damage to the info file stops the check before any offer.
    bool asked; // whether the offer still reaches the user
};

TEST_F(UpdaterTest, ABadUpdateIsRefusedSilentlyLeavingNothingStaged) {
    const Spoiled cases[] = {
        {"a file with other bytes than signed",
         [](TestHttpServer& s) {
             s.set(pathOf("Tavrel"), {200, QByteArray(5000, 'X'), {}, {}});
         },
         true},
        {"a file larger than announced",
         [](TestHttpServer& s) {
             s.set(pathOf("Tavrel"), {200, QByteArray(9000, 'P'), {}, {}});
         },
         true},
        {"a file shorter than announced",
         [](TestHttpServer& s) {
             s.set(pathOf("Tavrel"), {200, QByteArray(10, 'P'), {}, {}});
         },
         true},
        {"a listed file missing", [](TestHttpServer& s) { s.remove(pathOf("libsdtapi.so")); },
         true},
        {"a spoiled signature",
         [this](TestHttpServer& s) {
             std::string info = release.infoFor("1.0.0.8", kFiles, kMessage.toStdString());
             // Changes one character near the end of the signed info text: a '0' becomes '1',
             // anything else becomes '0'. The served text then differs from what was signed.
             info[info.size() - 3] = info[info.size() - 3] == '0' ? '1' : '0';
             s.set(kInfoPath, {200, bytesOf(info), {}, {}});
         },
         false},
        {"signed with another key",
         [](TestHttpServer& s) {
             const update_release::Release other;
             s.set(kInfoPath, {200, bytesOf(other.infoFor("1.0.0.8", kFiles)), {}, {}});
         },
         false},
        {"no info file", [](TestHttpServer& s) { s.remove(kInfoPath); }, false},
    };
    for (const Spoiled& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from a fresh publication and an empty question list, so damage from one
        // case cannot carry into the next.
        asks.clear();
        publish("1.0.0.8");
        c.spoil(server);
        auto updater = make();
        ASSERT_TRUE(runToTheEnd(*updater));
        EXPECT_EQ(asks.size(), c.asked ? 1 : 0);
        EXPECT_TRUE(installerStarts.isEmpty());
        EXPECT_EQ(leaves, 0);
        EXPECT_TRUE(notices.isEmpty());
        EXPECT_FALSE(fs::exists(staging()));
    }
}

// The program file may be older than what was installed here once (copied
// back by hand, or a roll-back): a version at or below that is not taken.
TEST_F(UpdaterTest, NothingAtOrBelowTheHighestVersionInstalledIsOffered) {
    // A record equal to the offered version, above it, or not readable as a version all block the
    // offer.
    const char* const records[] = {"1.0.0.8\n", "1.0.0.9\n", "not a version\n"};
    for (const char* record : records) {
        SCOPED_TRACE(record);
        dir.write("Tavrel.highest-version", record);
        publish("1.0.0.8");
        auto updater = make();
        EXPECT_FALSE(updater->checkOnly());
        ASSERT_TRUE(runToTheEnd(*updater));
        EXPECT_TRUE(asks.isEmpty());
        EXPECT_EQ(requestsFor(pathOf("Tavrel")), 0);
    }
    // A record below the program's own version does not block an update.
    dir.write("Tavrel.highest-version", "1.0.0.7\n");
    auto updater = make();
    EXPECT_TRUE(updater->checkOnly());
}

TEST_F(UpdaterTest, AnUnreachableServerIsTriedAgainWithoutAWord) {
    const quint16 port = server.port();
    // The port is kept so the server can come back on the same address later.
    server.close();
    auto updater = make();
    EXPECT_FALSE(updater->checkOnly());
    QSignalSpy finished(updater.get(), &Updater::finished);
    updater->start();
    QTest::qWait(450); // several tries at 100 ms
    EXPECT_EQ(finished.size(), 0) << "a retry is pending, the check is not over";
    EXPECT_TRUE(asks.isEmpty());
    EXPECT_TRUE(notices.isEmpty());

    // Refusing lets the check finish right after the question, without a download.
    consent = false;
    ASSERT_TRUE(server.listen(port));
    publish("1.0.0.8");
    // Once the server listens again, a pending retry reaches it, and the check ends with one
    // question.
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(asks, QStringList{kMessage});
}

TEST_F(UpdaterTest, AConnectionCutDuringATransferIsReportedOnce) {
    publish("1.0.0.8");
    server.set(pathOf("Tavrel"), {200, QByteArray(5000, 'P'), {}, 2000});
    auto updater = make();
    ASSERT_TRUE(runToTheEnd(*updater));
    EXPECT_EQ(notices, QStringList{QString::fromUtf8(Updater::kConnectionLost)});
    EXPECT_TRUE(installerStarts.isEmpty());
    EXPECT_EQ(leaves, 0);
    EXPECT_FALSE(fs::exists(staging()));
    QTest::qWait(400);
    EXPECT_EQ(notices.size(), 1);
    // Only one request for the file, so a lost connection is reported but not retried.
    EXPECT_EQ(requestsFor(pathOf("Tavrel")), 1);
}

TEST_F(UpdaterTest, TheStartUpCheckSaysNothingWhateverHappens) {
    publish("1.0.0.8");
    std::string info = release.infoFor("1.0.0.8", kFiles, kMessage.toStdString());
    // The info file is served only in part. checkOnly fails quietly, while the automatic run below
    // reports the same cut as one notice.
    server.set(kInfoPath, {200, bytesOf(info), {}, qint64(info.size() / 2)});
    auto updater = make();
    EXPECT_FALSE(updater->checkOnly());
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_TRUE(asks.isEmpty());

    // The automatic check reports the same cut.
    ASSERT_TRUE(runToTheEnd(*updater));
    EXPECT_EQ(notices.size(), 1);
}

TEST_F(UpdaterTest, TheStartUpCheckKeepsTheEventLoopRunningAndGivesUpInTime) {
    // The info request is never answered, so checkOnly can only return by giving up.
    server.set(kInfoPath, {200, {}, {}, {}, true});
    auto updater = make();
    bool served = false;
    // This timer can only fire if checkOnly keeps handling events while it waits.
    QTimer::singleShot(50, [&] { served = true; });
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(updater->checkOnly());
    EXPECT_TRUE(served) << "events are handled while the check waits";
    // The bounds sit around the 2000 ms checkOnlyTimeout set in make().
    EXPECT_GE(clock.elapsed(), 1500) << "given up too early";
    EXPECT_LT(clock.elapsed(), 6000);
}

TEST_F(UpdaterTest, WithoutAKeyNothingIsFetched) {
    publish("1.0.0.8");
    // Without a public key nothing could be verified, so no request reaches the server at all.
    auto updater = make(std::nullopt);
    EXPECT_FALSE(updater->checkOnly());
    ASSERT_TRUE(runToTheEnd(*updater));
    EXPECT_TRUE(server.requests.isEmpty());
    EXPECT_TRUE(asks.isEmpty());
}

} // namespace
} // namespace app
