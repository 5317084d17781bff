#pragma once

#include "card_service.h"

#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QPlainTextEdit;
class QSystemTrayIcon;

namespace app {

class TFormSetup;

// The main window "本地服务器". It owns the card service and lives in the
// tray: it starts hidden, a left double-click on the tray icon brings it up,
// and every request to close it (close button, Alt+F4, end of session) sends
// it back into the tray with `Memo` emptied. Only the tray menu's "退出" ends
// the program.
class TFrmMainWindow : public QWidget {
    Q_OBJECT

public:
    TFrmMainWindow(CardService::Options options, core::CardReader& reader,
                   QWidget* parent = nullptr);
    ~TFrmMainWindow() override;

    // Starts the service: settings, CommandLock then LogLock, the server,
    // and last the start-up update check, if one is set. Throws
    // std::runtime_error saying why when the server cannot listen (the check
    // is then skipped); the window, the tray icon and the log stay in place
    // all the same. Whatever the check throws is dropped.
    void FormCreate();

    // The start-up update check: it runs the event loop while it waits, so
    // the tray and the clients are served meanwhile; its answer is not used.
    void setStartupCheck(std::function<void()> check) { startupCheck_ = std::move(check); }

    // Every close request comes here: back into the tray, `Memo` emptied.
    // Returns whether the window may close: never.
    bool FormCloseQuery();

    // The tray icon's left double-click: shows the window in front. From the
    // first time on, every log text also reaches `Memo`.
    void restoreFromTray();
    // Whether the window has ever been brought up from the tray.
    bool shownState() const { return shown_; }

    // Tray menu "设置": the settings dialog, modal, made anew each time.
    void Action4Execute();
    // Tray menu "退出": ends the program.
    void Action1Execute();

    CardService& service() { return *service_; }

    QPlainTextEdit* Memo = nullptr;
    QSystemTrayIcon* RzTrayIcon = nullptr;
    QMenu* PopupMenu = nullptr;
    QAction* Action4 = nullptr;
    QAction* Action1 = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void connectMemo();

    core::SettingsLocation settingsLocation_;
    std::unique_ptr<CardService> service_;
    bool shown_ = false;
    bool memoConnected_ = false;
    QPointer<TFormSetup> setup_;
    std::function<void()> startupCheck_;
};

} // namespace app
