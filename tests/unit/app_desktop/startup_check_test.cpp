// The start-up check's place in FormCreate, and the yes/no question the
// offer is put with.
#include "desktop/main_window.h"
#include "desktop/prompts.h"
#include "fake_card_reader.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>

namespace app {
namespace {

// Connects to the given loopback port and reports whether the connection is made within 2000 ms.
// The first test calls it from inside the start-up check to see whether the service is already
// accepting connections at that moment.
bool listens(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(2000);
}

// Members are built in declaration order, so dir exists before window's constructor calls
// folder(), and events exists before reader is built from it. Reordering them would hand the
// window a path or a reader that is not built yet.
struct Window {
    explicit Window(quint16 port)
        : window(CardService::Options{.settingsLocation =
                                          core::SettingsLocation(folder() / "Tavrel.InI"),
                                      .logFile = folder() / "log.txt",
                                      .port = port},
                 reader) {}
    std::filesystem::path folder() const { return dir.path().toStdString(); }

    QTemporaryDir dir;
    QStringList events;
    FakeCardReader reader{events};
    TFrmMainWindow window;
};

TEST(StartupCheck, RunsLastWithTheServerListeningAndWhatItThrowsIsDropped) {
    Window w(0);
    bool ran = false;
    bool listeningMeanwhile = false;
    // The check records that it ran and probes the port, then throws. EXPECT_NO_THROW below then
    // shows that FormCreate drops what the check throws instead of passing it on.
    w.window.setStartupCheck([&] {
        ran = true;
        listeningMeanwhile = listens(w.window.service().listeningPort());
        throw std::runtime_error("the update server said something odd");
    });
    EXPECT_NO_THROW(w.window.FormCreate());
    EXPECT_TRUE(ran);
    EXPECT_TRUE(listeningMeanwhile);
}

TEST(StartupCheck, DoesNotRunWhenTheServerCannotListen) {
    // The blocker holds a loopback port, so the window's service is given a port it cannot listen
    // on. FormCreate must then throw before it reaches the check.
    QTcpServer blocker;
    ASSERT_TRUE(blocker.listen(QHostAddress::LocalHost));
    Window w(blocker.serverPort());
    bool ran = false;
    w.window.setStartupCheck([&] { ran = true; });
    EXPECT_THROW(w.window.FormCreate(), std::runtime_error);
    EXPECT_FALSE(ran);
}

TEST(UpdateQuestion, AFixedAnswerDecidesWithoutAWindow) {
    // With a fixed answer, askYesNo decides without asking anyone: only Allow gives yes, and Deny
    // and Dismiss both give no.
    const struct {
        AutoAnswer answer;
        bool yes;
    } cases[] = {
        {AutoAnswer::Allow, true}, {AutoAnswer::Deny, false}, {AutoAnswer::Dismiss, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(askYesNo(QStringLiteral("软件更新"), QStringLiteral("升级?"), c.answer), c.yes);
    }
}

} // namespace
} // namespace app
