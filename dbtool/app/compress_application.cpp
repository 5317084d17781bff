#include "dbtool/app/compress_application.h"

#include "dbtool/app/compress_prompts.h"

#include <exception>

namespace dbtool {

CompressApplication::CompressApplication(int& argc, char** argv, bool answeredAutomatically)
    : QApplication(argc, argv), answeredAutomatically_(answeredAutomatically) {
    // The window hides in the tray; only its own close (or a termination
    // signal) ends the program, never the last visible window going away.
    setQuitOnLastWindowClosed(false);
}

bool CompressApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        reportException(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        reportException(QString());
    }
    return false;
}

void CompressApplication::reportException(const QString& message) {
    // A second exception while the box is open ends the program the same
    // way; one box is enough.
    if (!reporting_) {
        reporting_ = true;
        showInformation(activeWindow(), applicationDisplayName(), message, answeredAutomatically_);
    }
    exit(0);
}

} // namespace dbtool
