#include "desktop_application.h"

DesktopApplication::DesktopApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The window lives in the tray: hiding or closing it must never end the
    // program; only the tray menu's "退出" (or a termination signal) does.
    setQuitOnLastWindowClosed(false);
}

bool DesktopApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // Discarded on purpose: whoever threw has cleaned up after itself,
        // and the service must go on answering.
        return false;
    }
}
