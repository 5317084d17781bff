#include "main_window.h"

#include "desktop_look.h"
#include "form_setup.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif

namespace app {

TFrmMainWindow::TFrmMainWindow(CardService::Options options, core::CardReader& reader,
                               QWidget* parent)
    : QWidget(parent, Qt::Tool), settingsLocation_(options.settingsLocation),
      service_(std::make_unique<CardService>(std::move(options), reader)) {
    setWindowTitle(QStringLiteral("本地服务器"));
    setWindowIcon(trayIcon());
    setFont(songTiFont());
    resize(367, 262);

    Memo = new QPlainTextEdit(this);
    Memo->setReadOnly(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Memo);

    Action4 = new QAction(QStringLiteral("设置"), this);
    Action1 = new QAction(QStringLiteral("退出"), this);
    connect(Action4, &QAction::triggered, this, &TFrmMainWindow::Action4Execute);
    connect(Action1, &QAction::triggered, this, &TFrmMainWindow::Action1Execute);
    PopupMenu = new QMenu(this);
    PopupMenu->addAction(Action4);
    PopupMenu->addAction(Action1);

    RzTrayIcon = new QSystemTrayIcon(trayIcon(), this);
    RzTrayIcon->setToolTip(QStringLiteral("本地服务"));
    RzTrayIcon->setContextMenu(PopupMenu);
    connect(RzTrayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::DoubleClick) {
                    restoreFromTray();
                }
            });
    // On X11 the icon is shown even where no tray is there yet: it docks as
    // soon as a panel with a tray starts. Platforms without any screen have
    // no tray to wait for.
    if (QSystemTrayIcon::isSystemTrayAvailable() ||
        QGuiApplication::platformName() == QLatin1String("xcb")) {
        RzTrayIcon->show();
    }

#if QT_CONFIG(sessionmanager)
    // Log-off or shutdown asks the window to close like any other request
    // and is refused like any other, so the card service is not ended behind
    // the back of a page that relies on it.
    connect(
        qGuiApp, &QGuiApplication::commitDataRequest, this,
        [this](QSessionManager& manager) {
            if (!FormCloseQuery() && manager.allowsInteraction()) {
                manager.cancel();
                manager.release();
            }
        },
        Qt::DirectConnection);
#endif
}

TFrmMainWindow::~TFrmMainWindow() {
    // The service goes before the widgets: no log text may reach a Memo that
    // is being destroyed, and the port stops listening before the tray icon
    // disappears.
    service_.reset();
}

void TFrmMainWindow::FormCreate() {
    // The memo is connected also when the server fails: the log is in place.
    struct ConnectMemoAfterwards {
        TFrmMainWindow* window;
        ~ConnectMemoAfterwards() { window->connectMemo(); }
    } afterwards{this};
    service_->FormCreate();
    if (startupCheck_) {
        // Like every error after the error handler is in place: dropped
        // without a message.
        try {
            startupCheck_();
        } catch (...) {
        }
    }
}

bool TFrmMainWindow::FormCloseQuery() {
    hide();
    Memo->clear();
    return false;
}

void TFrmMainWindow::closeEvent(QCloseEvent* event) {
    if (FormCloseQuery()) {
        event->accept();
    } else {
        event->ignore();
    }
}

void TFrmMainWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Minimising sends the window into the tray instead of a taskbar it has
    // no button on. Hidden from the event loop: hiding inside the state
    // change confuses some window managers.
    if (event->type() == QEvent::WindowStateChange && isMinimized()) {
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

void TFrmMainWindow::restoreFromTray() {
    shown_ = true;
    connectMemo();
    showNormal();
    raise();
    activateWindow();
}

void TFrmMainWindow::connectMemo() {
    if (!shown_ || memoConnected_) {
        return;
    }
    if (core::ActivityLog* log = service_->activityLog()) {
        log->setMemoSink([this](const QString& text) { Memo->appendPlainText(text); });
        memoConnected_ = true;
    }
}

void TFrmMainWindow::Action4Execute() {
    // One dialog at a time: a tray menu that stays usable while the dialog
    // is open (a D-Bus tray) brings the open one to the front.
    if (setup_) {
        setup_->raise();
        setup_->activateWindow();
        return;
    }
    TFormSetup dialog(service_->settings(), settingsLocation_);
    setup_ = &dialog;
    dialog.exec();
}

void TFrmMainWindow::Action1Execute() {
    // exit(), not quit(): newer Qt versions let quit() ask every window to
    // close first, which this one always refuses. exit() also ends the loop
    // of a settings dialog that is open.
    QCoreApplication::exit(0);
}

} // namespace app
