#pragma once

#include <QApplication>

namespace dbtool {

// The tool's application object. An exception that escapes an event
// handler is shown in a message box with its message (an empty one for a
// thrown object that is not a std::exception), and then the program ends
// with status 0: a maintenance run must never hang on an error nobody sees,
// and the caller's script treats 0 as "done".
class CompressApplication : public QApplication {
    Q_OBJECT

public:
    CompressApplication(int& argc, char** argv, bool answeredAutomatically);

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows `message` as the exception display does and ends the event loop
    // with 0. Also used by main for exceptions outside the loop.
    void reportException(const QString& message);

private:
    bool answeredAutomatically_;
    bool reporting_ = false;
};

} // namespace dbtool
