// The update's download window against an update server of the test's own:
// its texts, its bar, its Cancel, and that it goes when the download is over.
#include "desktop/download_progress_dialog.h"
#include "desktop_test_support.h"
#include "update_server.h"

#include <QApplication>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace app {
namespace {

namespace fs = std::filesystem;
using desktop_test::waitUntil;

using update_server::pathOf;

// Finds the first visible progress dialog among the top-level widgets, or nullptr when there is
// none, so tests can reach the window without a handle to it.
QProgressDialog* shownProgressDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QProgressDialog*>(widget);
        if (dialog != nullptr && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

class DownloadProgressDialogTest : public update_server::Fixture {
protected:
    DownloadProgressDialogTest() { publish("1.0.0.8"); }

    std::unique_ptr<Updater> make() {
        Updater::Options options = this->options(release.keys.publicKey);
        options.delay = std::chrono::milliseconds(10);
        options.ask = [](const QString&) { return true; };
        options.leave = [] {};
        auto updater = std::make_unique<Updater>(std::move(options));
        showDownloadProgress(*updater);
        return updater;
    }
};

TEST_F(DownloadProgressDialogTest, ShowsTheDownloadAndItsCancelStopsItLeavingNothingStaged) {
    // Judging by the expected bar below, this file's transfer stalls after 2000 of its 5000 bytes,
    // so the window stays up with a partial bar.
    server.set(pathOf("Tavrel"), {200, QByteArray(5000, 'P'), {}, {}, false, 2000});
    auto updater = make();
    QSignalSpy finished(updater.get(), &Updater::finished);
    updater->start();
    ASSERT_TRUE(waitUntil([] {
        const QProgressDialog* dialog = shownProgressDialog();
        return dialog != nullptr && dialog->value() > 0;
    }));
    QProgressDialog* dialog = shownProgressDialog();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("软件更新"));
    EXPECT_EQ(dialog->labelText(), QStringLiteral("正在下载新版本, 请稍候…"));
    EXPECT_FALSE(dialog->isModal()) << "the service keeps serving meanwhile";
    EXPECT_EQ(dialog->maximum(), 1000);
    // The bar runs from 0 to 1000 over the bytes of all files together: 5018 is this file's 5000
    // plus 18 of the others, so 2000 received gives 2000 * 1000 / 5018 = 398.
    EXPECT_EQ(dialog->value(), 2000 * 1000 / 5018) << "one bar over all the files";
    const auto buttons = dialog->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("取消"));

    buttons[0]->click();
    // The cancel may end the download within the click already.
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }))
        << "the stalled transfer is stopped at once";
    // The cancel removes the staging directory, so no half download is left to install.
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_TRUE(notices.isEmpty()) << "a cancel is not a lost connection";
    EXPECT_TRUE(installerStarts.isEmpty());
    EXPECT_TRUE(waitUntil([] { return shownProgressDialog() == nullptr; }));
}

TEST_F(DownloadProgressDialogTest, IsFullAndGoneBeforeTheInstallerTakesOver) {
    auto updater = make();
    // QPointer turns null once the dialog is deleted, which the last check waits for.
    QPointer<QProgressDialog> dialog;
    int valueAtEnd = -1;
    bool visibleWhenFinished = true;
    // Connected after the window's own: it exists when these run.
    QObject::connect(updater.get(), &Updater::downloadStarted, updater.get(),
                     [&] { dialog = shownProgressDialog(); });
    // Taken at downloadEnded to show that the bar reads full, 1000, once the download is over.
    QObject::connect(updater.get(), &Updater::downloadEnded, updater.get(), [&] {
        if (dialog) {
            valueAtEnd = dialog->value();
        }
    });
    // At finished the window must already be hidden, before the installer takes over.
    QObject::connect(updater.get(), &Updater::finished, updater.get(),
                     [&] { visibleWhenFinished = shownProgressDialog() != nullptr; });
    QSignalSpy finished(updater.get(), &Updater::finished);
    updater->start();
    // QSignalSpy::wait runs an event loop for up to 5 s until finished is emitted.
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(installerStarts.size(), 1);
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_EQ(valueAtEnd, 1000);
    EXPECT_FALSE(visibleWhenFinished);
    EXPECT_TRUE(waitUntil([&] { return dialog.isNull(); })) << "the window is not kept";
}

} // namespace
} // namespace app
