#pragma once

#include <QApplication>
#include <QByteArray>
#include <optional>
#include <string_view>

namespace app {

// The program's application object. Its one addition is the last-resort
// error handler: an exception that escapes an event handler, a slot or a
// queued call is dropped here, without a message box, so a failing command
// or a settings file that cannot be written never ends the service or puts a
// dialog in front of the user. Each one dropped leaves a line on standard
// error (see reportDroppedError): one that gets this far escaped the handlers
// meant for it, and somebody should hear of it.
class DesktopApplication : public QApplication {
    Q_OBJECT

public:
    DesktopApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

// While one lives, an application object made uses Qt's own event loop
// rather than GLib's. GLib's loop wakes itself through a file descriptor
// whenever a socket's write notifier is switched on or off, which Qt's
// sockets do around every write: three system calls for each reply the
// service sends, as many as the rest of a command's socket work. The
// service shows no GTK dialog that would need GLib's loop. End it once the
// application object is made, so that programs started later (the
// installer) find the environment as it was.
class QtOwnEventLoop {
public:
    QtOwnEventLoop();
    ~QtOwnEventLoop();
    QtOwnEventLoop(const QtOwnEventLoop&) = delete;
    QtOwnEventLoop& operator=(const QtOwnEventLoop&) = delete;

private:
    std::optional<QByteArray> before_;
};

// For a catch block that drops the exception being handled: writes
// "Tavrel: dropped an error in <where>: <type>: <message>" as one line to
// standard error. The message only of std::exception, which is what our own
// code throws and which never carries a card holder's data; of anything else
// only that its type is unknown.
void reportDroppedError(std::string_view where) noexcept;

} // namespace app
