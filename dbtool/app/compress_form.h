#pragma once

#include "dbtool/core/disk_measures.h"
#include "dbtool/core/maintenance.h"
#include "dbtool/core/space_demands.h"

#include <QIcon>
#include <QList>
#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QFileDialog;
class QLabel;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QTimer;

namespace dbtool {

class OptimizeThread;

// The tool's one window, "Kvo70数据库管理工具": free space and the sizes of
// the two databases, what the tool is doing, the tray icon, and the state
// the commands share with the worker thread. It refuses to close while an
// operation runs.
class TCompressForm : public QWidget {
    Q_OBJECT

public:
    // `programFolder` holds the databases; `password` opens them and goes
    // nowhere else (no log, no text, no message).
    TCompressForm(std::filesystem::path programFolder, std::string password,
                  QWidget* parent = nullptr);
    ~TCompressForm() override;

    // Where the measures and the engines come from; the defaults are the
    // system's disk and our Jet 4 engine.
    void setMeasures(std::unique_ptr<DiskMeasures> measures);
    void setEngines(MaintenanceEngines engines);

    // Status lines, then the command file `commandFile`: it is read and
    // deleted. With "B" or "H" in it the window goes to the tray and the
    // automatic optimisation starts; otherwise the window shows and waits.
    // Returns the exit status to end with at once (the file vanished before
    // it could be read, or the optimisation was refused for lack of space),
    // or nothing: run the event loop.
    std::optional<int> FormCreate(const std::filesystem::path& commandFile);

    // The three status lines from the measures of now.
    void RefreshStatus();
    // The close guard: false, after saying why, while an operation runs.
    bool FormCloseQuery();

    // Tray menu "恢复" (and a double-click on the icon): the window comes
    // back from the tray in front.
    void N1Click();
    // Tray menu "退出": asks the window to close; FormCloseQuery decides.
    void N2Click();
    void TrayIcon1Restore() {}

    // The four commands. Each checks the disk, then starts a worker.
    void ComPressRzBitBtnClick();
    void ClearRzBitBtnClick();
    void BackUpRzBitBtnClick();
    void RestoreRzBitBtnClick();
    // The automatic optimisation the command file asked for. Returns false
    // when it was refused for lack of space: the program is to end with 0.
    bool StartAutoOptimize();

    // Runs on this window's thread once for every worker, after the worker's
    // last status text has arrived.
    void WorkerDone(OptimizeThread* sender);

    // Tray icon animation: the images of ImageList1 in turn, one a second.
    void setTrayAnimate(bool on);
    bool trayAnimating() const;
    void setTrayImageIndex(int index);
    int trayImageIndex() const { return trayImageIndex_; }

    // Shared with the worker thread; all start cleared.
    std::atomic<bool> Busy{false};
    bool OptimizeBlacklist = false;
    bool OptimizeRecords = false;
    std::int32_t OperationMode = 0;
    QString ClearBackupPath;
    std::atomic<bool> OperationOk{false};

    QLabel* InfoLabel = nullptr;
    QLabel* SpaceLabel = nullptr;
    QLabel* KvoLabel = nullptr;
    QLabel* KvodlLabel = nullptr;
    QPushButton* ComPressRzBitBtn = nullptr;
    QPushButton* BackUpRzBitBtn = nullptr;
    QPushButton* RestoreRzBitBtn = nullptr;
    QPushButton* ClearRzBitBtn = nullptr;
    QLabel* Image1 = nullptr;
    QFileDialog* SaveDialog1 = nullptr;
    QSystemTrayIcon* TrayIcon1 = nullptr;
    QList<QIcon> ImageList1;
    QMenu* PopupMenu1 = nullptr;
    QAction* N1 = nullptr;
    QAction* N2 = nullptr;

    // Seams for the tests. Messages ("提示" boxes owned by this window);
    // the default shows them, or writes them to standard error where
    // nobody can answer them.
    std::function<void(const QString& title, const QString& text)> showMessage;
    // The clearing command's file choice: the chosen file, or nothing when
    // the user cancelled. The default runs SaveDialog1.
    std::function<std::optional<QString>()> chooseClearBackupFile;
    // One line for each failed step of a run, in the order they failed. An
    // automatic run ends with status 0 whatever happened and nobody sees its
    // window, so this is the trace it leaves. The default writes to
    // standard error.
    std::function<void(const QByteArray& line)> writeTrace;

signals:
    // The window accepted a close: the program ends with status 0.
    void closed();
    // WorkerDone has run (for whoever waits on an operation).
    void workerDone();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    DatabaseSizes databaseSizes() const;
    std::int32_t programDriveFreeKb() const;
    void refuse(const char* text);
    void setButtonsEnabled(bool enabled);
    void startWorker(const char* busyText, std::int32_t mode);
    void onWaitCursor(bool waiting);
    void minimiseToTray();

    std::filesystem::path programFolder_;
    std::string password_;
    std::unique_ptr<DiskMeasures> measures_;
    MaintenanceEngines engines_;
    QTimer* trayTimer_ = nullptr;
    int trayImageIndex_ = 0;
    int waitCursors_ = 0;
    bool centred_ = false;
    OptimizeThread* worker_ = nullptr;
};

} // namespace dbtool
