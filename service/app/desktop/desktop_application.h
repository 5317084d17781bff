#pragma once

#include <QApplication>

// The program's application object. Its one addition is the silent error
// handler: an exception that escapes an event handler, a slot or a queued
// call is dropped here, without a message box and without a log line, so a
// failing command or a settings file that cannot be written never ends the
// service or puts a dialog in front of the user.
class DesktopApplication : public QApplication {
    Q_OBJECT

public:
    DesktopApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
