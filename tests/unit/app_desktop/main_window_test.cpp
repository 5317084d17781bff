/*
 * Checks the tray-resident main window TFrmMainWindow over a real CardService. Each test gets a
 * window already past FormCreate, with a temporary folder holding the settings file and log file,
 * a server on a system-chosen port, and a FakeCardReader that records events. The tests cover
 * starting hidden with the tray icon and menu, and Memo mirroring log lines only after the first
 * restore and being cleared by each close request. They also cover hiding instead of closing, the
 * settings action opening one modal TFormSetup at a time, and exit ending the event loop with the
 * server stopped.
 */
#include "desktop/form_setup.h"
#include "desktop/main_window.h"
#include "desktop_test_support.h"
#include "fake_card_reader.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace app {
namespace {

using desktop_test::readBytes;
using desktop_test::waitUntil;

// Connects to localhost and waits until the socket either connects or drops back to unconnected
// (refused). The final state therefore tells whether anything listens on the port.
bool acceptsConnections(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    waitUntil([&] {
        return socket.state() == QAbstractSocket::ConnectedState ||
               socket.state() == QAbstractSocket::UnconnectedState;
    });
    return socket.state() == QAbstractSocket::ConnectedState;
}

// A started main window over a scratch folder: settings file, log file and
// a server on a free port.
class MainWindowTest : public testing::Test {
protected:
    // Port 0 asks the system for any free port; tests read the actual port back through
    // listeningPort().
    MainWindowTest() {
        window = std::make_unique<TFrmMainWindow>(
            CardService::Options{.settingsLocation =
                                     core::SettingsLocation(folder() / "Tavrel.InI"),
                                 .logFile = folder() / "log.txt",
                                 .port = 0},
            reader);
        // Every test starts from the state the first test checks: hidden, tray icon set and server
        // listening.
        window->FormCreate();
    }

    std::filesystem::path folder() const { return dir.path().toStdString(); }
    // Goes through the service's activity log, the same path that writes the log file and feeds
    // Memo.
    void log(const QString& text) { window->service().activityLog()->WriteLog(text); }
    QString memo() const { return window->Memo->toPlainText(); }

    // Members are destroyed in reverse order, so the window is destroyed before the reader and the
    // events list it records into.
    QTemporaryDir dir;
    QStringList events;
    FakeCardReader reader{events};
    std::unique_ptr<TFrmMainWindow> window;
};

TEST_F(MainWindowTest, StartsHiddenWithItsTrayIconServing) {
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->shownState());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("本地服务器"));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::Tool));
    EXPECT_EQ(window->RzTrayIcon->toolTip(), QStringLiteral("本地服务"));
    EXPECT_FALSE(window->RzTrayIcon->icon().isNull());
    ASSERT_EQ(window->RzTrayIcon->contextMenu(), window->PopupMenu);
    const QList<QAction*> items = window->PopupMenu->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), QStringLiteral("设置"));
    EXPECT_EQ(items[1]->text(), QStringLiteral("退出"));
    EXPECT_TRUE(window->Memo->isReadOnly());
    EXPECT_TRUE(acceptsConnections(window->service().listeningPort()));
}

TEST_F(MainWindowTest, RestoreShowsTheClientAreaFilledByMemo) {
    window->restoreFromTray();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(window->size(), QSize(367, 262));
    EXPECT_EQ(window->Memo->geometry(), window->rect());
}

TEST_F(MainWindowTest, MemoGetsTextsOnlyFromTheFirstRestoreUntilTheNextCloseRequest) {
    log(QStringLiteral("before"));
    EXPECT_EQ(memo(), "") << "nothing reaches Memo before the window was ever shown";
    // The log file receives every line whether or not the window was ever shown; the text follows
    // whatever prefix the logger adds.
    EXPECT_NE(readBytes(folder() / "log.txt").find(": before\r\n"), std::string::npos);

    window->restoreFromTray();
    log(QStringLiteral("shown"));
    EXPECT_EQ(memo(), "shown");

    // Back in the tray: the shown state stays, only the text goes.
    EXPECT_FALSE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(memo(), "");
    // The shown state survives hiding, so lines logged while hidden still reach Memo, a multi-line
    // text arriving whole.
    EXPECT_TRUE(window->shownState());
    log(QStringLiteral("hidden 1\nhidden 2"));
    EXPECT_EQ(memo(), "hidden 1\nhidden 2");
}

TEST_F(MainWindowTest, EveryCloseRequestHidesIntoTheTrayAndTheServiceGoesOn) {
    window->restoreFromTray();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    log(QStringLiteral("line"));

    // The window manager's close (close button, Alt+F4) arrives as a close event.
    QCloseEvent event;
    // An ignored close event (isAccepted false) is how the window refuses the close.
    QApplication::sendEvent(window.get(), &event);
    EXPECT_FALSE(event.isAccepted());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(memo(), "");

    // The end-of-session query takes the same path.
    window->restoreFromTray();
    log(QStringLiteral("again"));
    // Returning false refuses the end-of-session close in the same way.
    EXPECT_FALSE(window->FormCloseQuery());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(memo(), "");

    EXPECT_TRUE(acceptsConnections(window->service().listeningPort()));
}

TEST_F(MainWindowTest, MinimisingHidesIntoTheTrayKeepingMemo) {
    window->restoreFromTray();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    log(QStringLiteral("kept"));
    // Unlike a close request, minimising keeps Memo's text; the hide is waited for rather than
    // checked at once.
    window->setWindowState(Qt::WindowMinimized);
    EXPECT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    EXPECT_EQ(memo(), "kept");

    window->restoreFromTray();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
}

// Counts TFormSetup top-level widgets still alive, to detect a second dialog or one not destroyed
// after closing.
int openSetupDialogs() {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        count += qobject_cast<TFormSetup*>(widget) != nullptr;
    }
    return count;
}

TEST_F(MainWindowTest, SettingsOpensAFreshModalDialogEachTime) {
    // Changed in memory after start, to show that each dialog reads memory as it is when opened.
    window->service().settings().IDConnectType = "COM2";
    for (int opening = 0; opening < 2; ++opening) {
        bool opened = false;
        // Action4 opens a modal dialog whose loop blocks trigger(). The zero-delay timer runs
        // inside that nested loop, checks the dialog and closes it so trigger() returns. If no
        // modal widget exists, opened stays false and the check below fails.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<TFormSetup*>(QApplication::activeModalWidget());
            if (!dialog) {
                return;
            }
            opened = true;
            EXPECT_EQ(dialog->rows().ConnectType, "COM2");
            // "设置" again while it is open opens no second dialog.
            window->Action4->trigger();
            EXPECT_EQ(openSetupDialogs(), 1);
            dialog->close();
        });
        window->Action4->trigger();
        EXPECT_TRUE(opened) << "opening " << opening;
        // Zero after closing means each dialog is deleted when closed, so the next opening builds
        // a fresh one.
        EXPECT_EQ(openSetupDialogs(), 0) << "destroyed after it closed";
    }
}

TEST_F(MainWindowTest, ExitEndsTheEventLoopAndThePortStopsListening) {
    // Shown once, the window has a native window that refuses to close; exit
    // must not depend on it agreeing.
    window->restoreFromTray();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const quint16 port = window->service().listeningPort();
    ASSERT_TRUE(acceptsConnections(port));

    bool stillRunning = false;
    // Triggered from inside exec() so that exit has a running loop to end.
    QTimer::singleShot(0, window.get(), [&] { window->Action1->trigger(); });
    // After 5 s the watchdog ends the loop with code 1, turning a hang into a failure; exec()
    // returning 0 with stillRunning false means exit ended the loop itself.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        stillRunning = true;
        QCoreApplication::exit(1);
    });
    watchdog.start(5000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(stillRunning);

    // Checked once the window is destroyed.
    window.reset();
    EXPECT_FALSE(acceptsConnections(port));
}

} // namespace
} // namespace app
