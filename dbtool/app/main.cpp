#include "dbtool/app/compress_application.h"
#include "dbtool/app/compress_form.h"
#include "dbtool/app/compress_prompts.h"
#include "dbtool/app/startup_gate.h"
#include "dbtool/core/command_file.h"
#include "dbtool/core/compress_settings.h"
#include "dbtool/core/compress_texts.h"
#include "platform/paths.h"
#include "platform/termination_signals.h"

#include <QSocketNotifier>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>

int main(int argc, char* argv[]) {
    // Read before the application exists: it decides how messages are
    // shown, including those of the exception display.
    bool answeredAutomatically = false;
    try {
        // The platform is not known before QApplication; "offscreen" and
        // "minimal" are given through QT_QPA_PLATFORM, so look there.
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        answeredAutomatically = dbtool::messagesAnsweredAutomatically(
            std::getenv("COMPRESS_AUTO_ANSWER"),
            QString::fromLocal8Bit(platform != nullptr ? platform : ""));
    } catch (const std::invalid_argument& error) {
        std::cerr << "compress: " << error.what() << '\n';
        return 2;
    }

    dbtool::CompressApplication app(argc, argv, answeredAutomatically);
    QCoreApplication::setApplicationName(QStringLiteral("compress"));
    QGuiApplication::setApplicationDisplayName(QString::fromUtf8(dbtool::texts::kCaption));

    try {
        dbtool::StartupGate gate;
        // The command file lies in the working folder; the databases and
        // the settings beside the program.
        if (auto status = gate.pass(std::filesystem::current_path() / dbtool::kCommandFileName)) {
            return *status;
        }
        const std::filesystem::path programFolder = platform::programDirectory();

        // A termination request ends the loop as a normal end; a running
        // operation is let finish by the window's destruction.
        platform::TerminationSignals terminationSignals;
        QSocketNotifier terminationNotifier(terminationSignals.fileDescriptor(),
                                            QSocketNotifier::Read);
        QObject::connect(&terminationNotifier, &QSocketNotifier::activated, &app, [&] {
            terminationSignals.acknowledge();
            QCoreApplication::exit(0);
        });

        dbtool::TCompressForm CompressForm(programFolder, dbtool::databasePassword(programFolder));
        QObject::connect(&gate, &dbtool::StartupGate::bringForwardRequested, &CompressForm,
                         &dbtool::TCompressForm::N1Click);
        QObject::connect(
            &CompressForm, &dbtool::TCompressForm::closed, &app, [] { QCoreApplication::exit(0); },
            Qt::QueuedConnection);
        if (auto status = CompressForm.FormCreate(std::filesystem::current_path() /
                                                  dbtool::kCommandFileName)) {
            return *status;
        }
        return app.exec();
    } catch (const std::exception& error) {
        app.reportException(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        app.reportException(QString());
    }
    return 0;
}
