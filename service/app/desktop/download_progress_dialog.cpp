#include "download_progress_dialog.h"

#include "updater/updater.h"

#include <QProgressDialog>

namespace app {

namespace {

// The bar counts in thousandths, whatever the size of the files.
constexpr int kSteps = 1000;

} // namespace

void showDownloadProgress(Updater& updater) {
    QObject::connect(&updater, &Updater::downloadStarted, &updater, [&updater] {
        auto* dialog = new QProgressDialog(QStringLiteral("正在下载新版本, 请稍候…"),
                                           QStringLiteral("取消"), 0, kSteps);
        dialog->setWindowTitle(QStringLiteral("软件更新"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setMinimumDuration(0);
        // It stays up to the end of the download, also after a cancel, and
        // only the updater closes it.
        dialog->setAutoClose(false);
        dialog->setAutoReset(false);
        QObject::connect(&updater, &Updater::downloadProgress, dialog,
                         [dialog](qint64 received, qint64 total) {
                             if (total > 0) {
                                 dialog->setValue(int(received * kSteps / total));
                             }
                         });
        QObject::connect(&updater, &Updater::downloadEnded, dialog, &QWidget::close);
        // Closing the window (its close button, Esc) cancels too.
        QObject::connect(dialog, &QProgressDialog::canceled, &updater, &Updater::cancelDownload);
        dialog->show();
    });
}

} // namespace app
