/*
 * Runs the tool's single window: it shows free space and the two database sizes, checks disk room
 * before each maintenance command, and hands the command to an OptimizeThread built from a copy of
 * its fields. startWorker disables the buttons, starts the tray animation and connects the
 * worker's signals. WorkerDone is reached through the queued finished signal; it restores the
 * window, waits for the thread and deletes it later. FormCreate must run after construction, since
 * it consumes the command file. Busy is set by the worker and cleared in WorkerDone, and closing
 * is refused while it is set.
 */
#include "dbtool/app/compress_form.h"

#include "dbtool/app/compress_look.h"
#include "dbtool/app/compress_prompts.h"
#include "dbtool/app/optimize_thread.h"
#include "dbtool/core/command_file.h"
#include "dbtool/core/compress_texts.h"
#include "dbtool/core/leftovers.h"
#include "dbtool/core/space_demands.h"
#include "dbtool/core/status_texts.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace dbtool {

namespace {

// Every caption passes through here as UTF-8, so the texts:: constants and the Chinese button
// captions display intact.
QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Builds one status line at 15 pixels with the parent's text colour, unlike InfoLabel, which is
// red.
QLabel* statusLabel(QWidget* parent, const QRect& geometry) {
    auto* label = new QLabel(parent);
    label->setGeometry(geometry);
    label->setFont(songTiFont(15));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, parent->palette().color(QPalette::WindowText));
    label->setPalette(palette);
    return label;
}

QPushButton* hiddenButton(QWidget* parent, const char* caption, const QRect& geometry) {
    auto* button = new QPushButton(text(caption), parent);
    button->setGeometry(geometry);
    // The buttons lie below the visible client area and stay hidden; their
    // handlers are complete all the same.
    button->hide();
    return button;
}

} // namespace

// With CustomizeWindowHint and no maximise hint, the title bar offers only minimise and close.
// measures_ can read programFolder_ after the move because that member is declared, and so
// initialised, before measures_.
TCompressForm::TCompressForm(std::filesystem::path programFolder, std::string password,
                             QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      programFolder_(std::move(programFolder)), password_(std::move(password)),
      measures_(std::make_unique<SystemDiskMeasures>(programFolder_)) {
    setObjectName(QStringLiteral("CompressForm"));
    setWindowTitle(text(texts::kCaption));
    // Only the info line and the three status lines fit in this size; the buttons and Image1 are
    // placed outside it.
    setFixedSize(282, 130);

    // The red line shows, in turn, the initial text, the busy text, the worker's progress texts,
    // and the completion text.
    InfoLabel = new QLabel(text(texts::kInitialInfo), this);
    InfoLabel->setGeometry(0, 12, 280, 20);
    InfoLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    InfoLabel->setWordWrap(true);
    InfoLabel->setFont(songTiFont(16));
    QPalette red = InfoLabel->palette();
    red.setColor(QPalette::WindowText, QColor(0xff, 0x00, 0x00));
    InfoLabel->setPalette(red);

    SpaceLabel = statusLabel(this, QRect(30, 40, 248, 19));
    KvoLabel = statusLabel(this, QRect(30, 70, 248, 19));
    KvodlLabel = statusLabel(this, QRect(30, 100, 248, 19));

    ComPressRzBitBtn = hiddenButton(this, "压缩数据库", QRect(152, 133, 107, 28));
    BackUpRzBitBtn = hiddenButton(this, "备份数据库", QRect(25, 158, 107, 28));
    RestoreRzBitBtn = hiddenButton(this, "恢复数据库", QRect(152, 159, 107, 28));
    ClearRzBitBtn = hiddenButton(this, "清理数据库", QRect(25, 134, 107, 28));
    setTabOrder(ComPressRzBitBtn, BackUpRzBitBtn);
    setTabOrder(BackUpRzBitBtn, RestoreRzBitBtn);
    setTabOrder(RestoreRzBitBtn, ClearRzBitBtn);
    connect(ComPressRzBitBtn, &QPushButton::clicked, this, &TCompressForm::ComPressRzBitBtnClick);
    connect(BackUpRzBitBtn, &QPushButton::clicked, this, &TCompressForm::BackUpRzBitBtnClick);
    connect(RestoreRzBitBtn, &QPushButton::clicked, this, &TCompressForm::RestoreRzBitBtnClick);
    connect(ClearRzBitBtn, &QPushButton::clicked, this, &TCompressForm::ClearRzBitBtnClick);

    Image1 = new QLabel(this);
    Image1->setGeometry(-2, 131, 35, 38);
    Image1->hide();

    // This dialog is used only by the clearing command. An existing file is taken without asking,
    // and a name typed without a suffix gets .mdb.
    SaveDialog1 = new QFileDialog(this);
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1->setDefaultSuffix(QStringLiteral("mdb"));
    SaveDialog1->setNameFilter(text(texts::kMdbFilter));
    SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite);

    // first() needs a non-empty list; trayImages returns three icons, with index 0 as the resting
    // one.
    ImageList1 = trayImages();
    setWindowIcon(ImageList1.first());
    N1 = new QAction(QStringLiteral("恢复"), this);
    N2 = new QAction(QStringLiteral("退出"), this);
    connect(N1, &QAction::triggered, this, &TCompressForm::N1Click);
    connect(N2, &QAction::triggered, this, &TCompressForm::N2Click);
    PopupMenu1 = new QMenu(this);
    PopupMenu1->addAction(N1);
    PopupMenu1->addAction(N2);

    TrayIcon1 = new QSystemTrayIcon(ImageList1.first(), this);
    TrayIcon1->setToolTip(text(texts::kCaption));
    TrayIcon1->setContextMenu(PopupMenu1);
    // A double-click behaves like the tray menu's restore entry.
    connect(TrayIcon1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::DoubleClick) {
                    N1Click();
                }
            });
    // On X11 the icon docks as soon as a panel with a tray starts, so it is
    // shown even where there is none yet; the offscreen platform has none.
    if (QSystemTrayIcon::isSystemTrayAvailable() ||
        QGuiApplication::platformName() == QLatin1String("xcb")) {
        TrayIcon1->show();
    }
    // Each tick advances the index modulo the list size, so with three images the icon runs 0, 1,
    // 2, 0, … and the resting image is part of the cycle.
    trayTimer_ = new QTimer(this);
    trayTimer_->setInterval(1000);
    connect(trayTimer_, &QTimer::timeout, this,
            [this] { setTrayImageIndex((trayImageIndex_ + 1) % ImageList1.size()); });

    // The environment is read again for every message. A value other than empty or "ok" makes
    // messagesAnsweredAutomatically throw out of this call.
    showMessage = [this](const QString& title, const QString& message) {
        showInformation(this, title, message,
                        messagesAnsweredAutomatically(std::getenv("COMPRESS_AUTO_ANSWER"),
                                                      QGuiApplication::platformName()));
    };
    // Each line is flushed at once, so the trace reaches standard error even if the program ends
    // right after.
    writeTrace = [](const QByteArray& line) {
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    };
    // Returns nothing when the dialog is cancelled or returns no file.
    chooseClearBackupFile = [this]() -> std::optional<QString> {
        if (SaveDialog1->exec() != QDialog::Accepted || SaveDialog1->selectedFiles().isEmpty()) {
            return std::nullopt;
        }
        // Offered again next time.
        const QString chosen = SaveDialog1->selectedFiles().first();
        SaveDialog1->selectFile(chosen);
        return chosen;
    };
}

TCompressForm::~TCompressForm() {
    // A worker still running (the program was told to end mid-operation)
    // finishes its operation first; its destructor waits for it.
    delete worker_;
    // Pops every wait cursor the worker pushed but never restored, leaving the application's
    // override cursor stack as it was found.
    while (waitCursors_ > 0) {
        onWaitCursor(false);
    }
}

// The status lines keep their old text until RefreshStatus runs again.
void TCompressForm::setMeasures(std::unique_ptr<DiskMeasures> measures) {
    measures_ = std::move(measures);
}

void TCompressForm::setEngines(MaintenanceEngines engines) {
    engines_ = std::move(engines);
}

std::optional<int> TCompressForm::FormCreate(const std::filesystem::path& commandFile) {
    // Filled first, so the figures are in place whether the window shows or goes to the tray.
    RefreshStatus();
    const std::optional<CommandLetters> letters = consumeCommandFile(commandFile);
    if (!letters) {
        // Gone between the start-up's look and now: end without a window.
        return 0;
    }
    // The request copies these letters, and WorkerDone reads them to close the window after an
    // automatic run.
    OptimizeBlacklist = letters->optimizeBlacklist;
    OptimizeRecords = letters->optimizeRecords;
    if (OptimizeBlacklist || OptimizeRecords) {
        minimiseToTray();
        // On a refusal StartAutoOptimize has already brought the window back and shown the
        // message.
        if (!StartAutoOptimize()) {
            return 0;
        }
        return std::nullopt;
    }
    show();
    return std::nullopt;
}

// Minimising and then hiding keeps the window out of the taskbar; N1Click undoes both steps.
void TCompressForm::minimiseToTray() {
    setWindowState(Qt::WindowMinimized);
    hide();
}

// Free space is that of the program folder's drive; the sizes are looked up under the two database
// name constants.
void TCompressForm::RefreshStatus() {
    SpaceLabel->setText(freeSpaceText(programDriveFreeKb()));
    KvoLabel->setText(recordsSizeText(measures_->FileSizeKb(kRecordsDbSizeName)));
    KvodlLabel->setText(blacklistSizeText(measures_->FileSizeKb(kBlacklistDbSizeName)));
}

std::int32_t TCompressForm::programDriveFreeKb() const {
    return measures_->FreeSpaceKb(programFolder_);
}

DatabaseSizes TCompressForm::databaseSizes() const {
    return {.records = measures_->FileSizeKb(kRecordsDbSizeName),
            .blacklist = measures_->FileSizeKb(kBlacklistDbSizeName)};
}

// Busy is atomic because the worker thread sets it while this runs on the window's thread.
bool TCompressForm::FormCloseQuery() {
    if (Busy) {
        showMessage(text(texts::kPromptTitle), text(texts::kCloseRefused));
        return false;
    }
    return true;
}

// The closed signal reaches main through a queued connection, which then ends the event loop with
// status 0.
void TCompressForm::closeEvent(QCloseEvent* event) {
    if (FormCloseQuery()) {
        event->accept();
        emit closed();
    } else {
        event->ignore();
    }
}

void TCompressForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Minimised, the window leaves the taskbar and lives in the tray. Hidden
    // from the event loop: hiding inside the state change confuses some
    // window managers.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && isVisible()) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (isMinimized()) {
                    hide();
                }
            },
            Qt::QueuedConnection);
    }
}

void TCompressForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Centring happens on the first show only, so later shows keep the user's position. With no
    // screen, centred_ is still set and centring is never retried.
    if (!centred_) {
        centred_ = true;
        if (const QScreen* screen = this->screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
}

void TCompressForm::N1Click() {
    // Clearing only the minimised bit, then showNormal, reverses minimiseToTray; raise and
    // activateWindow put the window in front.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    showNormal();
    raise();
    activateWindow();
    TrayIcon1Restore();
}

void TCompressForm::N2Click() {
    // Goes through closeEvent, so a running operation still blocks the exit.
    close();
}

void TCompressForm::refuse(const char* message) {
    showMessage(text(texts::kPromptTitle), text(message));
}

void TCompressForm::ComPressRzBitBtnClick() {
    // Room is the program drive's free space as freeKbWithoutLeftovers reports it, compared with
    // compactDemand for the current sizes. A refusal starts nothing.
    if (!hasRoomFor(freeKbWithoutLeftovers(*measures_, programFolder_),
                    compactDemand(databaseSizes()))) {
        refuse(texts::kNoRoomCompact);
        return;
    }
    startWorker(texts::kBusyCompact, kModeCompact);
}

void TCompressForm::ClearRzBitBtnClick() {
    // The title is set on each use because the same dialog object is reused.
    SaveDialog1->setWindowTitle(text(texts::kClearDialogTitle));
    const std::optional<QString> chosen = chooseClearBackupFile();
    if (!chosen) {
        return;
    }
    const std::filesystem::path target = chosen->toStdString();
    // Room is checked on the drive of the chosen file, not the program drive. ClearBackupPath
    // changes only after this check passes, so a cancel or a refusal leaves the previous value.
    if (!hasRoomFor(measures_->FreeSpaceKb(target), clearDemand(databaseSizes()))) {
        refuse(texts::kNoRoomBackUp);
        return;
    }
    ClearBackupPath = *chosen;
    startWorker(texts::kBusyClear, kModeClear);
}

void TCompressForm::BackUpRzBitBtnClick() {
    // The backup is checked against the program drive's plain free space, without the leftovers
    // adjustment.
    if (!hasRoomFor(programDriveFreeKb(), backUpDemand(databaseSizes()))) {
        refuse(texts::kNoRoomBackUp);
        return;
    }
    startWorker(texts::kBusyBackUp, kModeBackUp);
}

void TCompressForm::RestoreRzBitBtnClick() {
    // Restore starts with no space check.
    startWorker(texts::kBusyRestore, kModeRestore);
}

bool TCompressForm::StartAutoOptimize() {
    // The demand depends on which of the two databases the command file asked for. The run uses
    // the compact mode, with both letters carried in the request.
    const std::int32_t demand =
        autoOptimizeDemand(databaseSizes(), OptimizeBlacklist, OptimizeRecords);
    if (!hasRoomFor(freeKbWithoutLeftovers(*measures_, programFolder_), demand)) {
        // The refusal is said with the window in view, then the program
        // ends as after a normal run.
        N1Click();
        refuse(texts::kNoRoomOptimize);
        return false;
    }
    startWorker(texts::kBusyOptimize, kModeCompact);
    return true;
}

void TCompressForm::setButtonsEnabled(bool enabled) {
    for (QPushButton* button : {BackUpRzBitBtn, RestoreRzBitBtn, ComPressRzBitBtn, ClearRzBitBtn}) {
        button->setEnabled(enabled);
    }
}

void TCompressForm::startWorker(const char* busyText, std::int32_t mode) {
    InfoLabel->setText(text(busyText));
    setButtonsEnabled(false);
    // Stored before the request below copies it.
    OperationMode = mode;
    setTrayAnimate(true);

    // Everything the worker reads of this window, taken now: none of it
    // changes while it runs.
    OperationRequest request{.programFolder = programFolder_,
                             .mode = OperationMode,
                             .clearBackupPath = ClearBackupPath.toStdString(),
                             .optimizeBlacklist = OptimizeBlacklist,
                             .optimizeRecords = OptimizeRecords,
                             .password = password_};
    // The worker gets a reference to the window so it can write Busy and OperationOk. Every
    // connection is made before start, so no signal from the thread is missed.
    auto* worker = new OptimizeThread(*this, std::move(request), engines_);
    connect(worker, &OptimizeThread::infoTextChanged, this,
            [this](const QString& message) { InfoLabel->setText(message); });
    connect(worker, &OptimizeThread::waitCursorChanged, this, &TCompressForm::onWaitCursor);
    connect(worker, &OptimizeThread::failureNoted, this,
            [this](const QByteArray& line) { writeTrace(line); });
    // Queued: posted behind the worker's last text, delivered here once.
    connect(
        worker, &QThread::finished, this, [this, worker] { WorkerDone(worker); },
        Qt::QueuedConnection);
    worker_ = worker;
    worker->start(QThread::NormalPriority);
}

// Counts pushes so the destructor can pop exactly those. A false with a count of zero does
// nothing.
void TCompressForm::onWaitCursor(bool waiting) {
    if (waiting) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        ++waitCursors_;
    } else if (waitCursors_ > 0) {
        QGuiApplication::restoreOverrideCursor();
        --waitCursors_;
    }
}

void TCompressForm::WorkerDone(OptimizeThread* sender) {
    // On failure the last text the worker sent stays in view.
    if (OperationOk) {
        InfoLabel->setText(text(texts::kOperationDone));
    }
    setButtonsEnabled(true);
    setTrayAnimate(false);
    // Puts the tray back on the resting image after the animation stops.
    setTrayImageIndex(0);
    RefreshStatus();
    // Busy is cleared before the close below, so FormCloseQuery lets an automatic run end.
    Busy = false;

    // finished is emitted just before the thread ends; wait for that, then
    // the worker can go.
    sender->wait();
    // worker_ is cleared only if it still points to this worker, so a newer one is never
    // forgotten.
    if (worker_ == sender) {
        worker_ = nullptr;
    }
    // Deleted later, not at once, because this code runs from a slot connected to the sender's own
    // signal.
    sender->deleteLater();
    emit workerDone();

    if (OptimizeBlacklist || OptimizeRecords) {
        close();
    }
}

void TCompressForm::setTrayAnimate(bool on) {
    if (on) {
        trayTimer_->start();
    } else {
        trayTimer_->stop();
    }
}

bool TCompressForm::trayAnimating() const {
    return trayTimer_->isActive();
}

void TCompressForm::setTrayImageIndex(int index) {
    trayImageIndex_ = index;
    // at() needs an index from 0 to size − 1; the timer's modulo keeps it in that range.
    TrayIcon1->setIcon(ImageList1.at(index));
}

} // namespace dbtool
