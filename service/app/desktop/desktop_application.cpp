#include "desktop_application.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <typeinfo>
#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace app {

namespace {

std::string typeName(const std::type_info& type) {
#if defined(__GNUG__)
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> readable(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    if (status == 0 && readable)
        return readable.get();
#endif
    return type.name();
}

// One line, whatever the message holds.
std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return text;
}

} // namespace

namespace {

constexpr char kNoGlib[] = "QT_NO_GLIB";

} // namespace

QtOwnEventLoop::QtOwnEventLoop() {
    if (qEnvironmentVariableIsSet(kNoGlib))
        before_ = qgetenv(kNoGlib);
    qputenv(kNoGlib, "1");
}

QtOwnEventLoop::~QtOwnEventLoop() {
    if (before_)
        qputenv(kNoGlib, *before_);
    else
        qunsetenv(kNoGlib);
}

DesktopApplication::DesktopApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The window lives in the tray: hiding or closing it must never end the
    // program; only the tray menu's "退出" (or a termination signal) does.
    setQuitOnLastWindowClosed(false);
}

bool DesktopApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // Dropped: whoever threw has cleaned up after itself, and the
        // service must go on answering.
        reportDroppedError("an event handler");
        return false;
    }
}

void reportDroppedError(std::string_view where) noexcept {
    try {
        std::string line = "Tavrel: dropped an error in " + std::string(where) + ": ";
        const std::exception_ptr current = std::current_exception();
        try {
            if (current)
                std::rethrow_exception(current);
            line += "nothing was thrown";
        } catch (const std::exception& error) {
            line += typeName(typeid(error)) + ": " + oneLine(error.what());
        } catch (...) {
            line += "an exception of unknown type";
        }
        std::cerr << line << '\n' << std::flush;
    } catch (...) {
        // Not even a line could be written (no memory, no standard error):
        // nothing more can be done from here.
    }
}

} // namespace app
