#include "card_service.h"
#include "core/activity_log.h"
#include "core/card_settings.h"
#include "desktop/desktop_application.h"
#include "desktop/desktop_look.h"
#include "desktop/main_window.h"
#include "desktop/origin_question_dialog.h"
#include "desktop/prompts.h"
#include "platform/process_limits.h"
#include "platform/single_instance.h"
#include "platform/termination_signals.h"
#include "sdtapi_card_reader.h"
#include "service_port.h"

#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>

int main(int argc, char* argv[]) {
    // Every client connection is a file descriptor; the default soft limit of
    // 1024 would cap the number of pages that can be connected at once.
    platform::raiseOpenFileLimit();

    DesktopApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("读卡程序"));

    std::optional<AutoAnswer> autoAnswer;
    try {
        autoAnswer = effectiveAutoAnswer(autoAnswerFrom(std::getenv("TAVREL_AUTO_ANSWER")),
                                         QGuiApplication::platformName());
    } catch (const std::invalid_argument& error) {
        std::cerr << "Tavrel: " << error.what() << '\n';
        return 2;
    }

    // One copy per logon session. A second one says so and ends without
    // contacting the first. Where no lock can be had at all, this copy runs
    // as if it were the only one: refusing to start would be worse.
    const platform::SingleInstanceLock instance("Tavrel");
    if (instance.state() == platform::SingleInstanceLock::State::HeldElsewhere) {
        showNotice(QStringLiteral("提示!"), QStringLiteral("程序已经运行, 按确定关闭此窗口!"),
                   autoAnswer);
        return 0;
    }

    const auto port = servicePortFrom(std::getenv("TAVREL_PORT"));
    if (!port) {
        std::cerr << "Tavrel: TAVREL_PORT must be a port number from 1 to 65535\n";
        return 2;
    }

    app.setWindowIcon(trayIcon());

    // exit(), not quit(): newer Qt versions let quit() ask the windows to
    // close first, and the main window refuses every close.
    platform::TerminationSignals terminationSignals;
    QSocketNotifier terminationNotifier(terminationSignals.fileDescriptor(), QSocketNotifier::Read);
    QObject::connect(&terminationNotifier, &QSocketNotifier::activated, &app, [&] {
        terminationSignals.acknowledge();
        QCoreApplication::exit(0);
    });

    SdtapiCardReader reader;
    OriginQuestionDialogs originQuestions(autoAnswer);
    TFrmMainWindow FrmMainWindow({.settingsFile = core::settingsFilePath(),
                                  .logFile = core::ActivityLog::defaultLogFile(),
                                  .port = *port,
                                  .originQuestion = &originQuestions},
                                 reader);
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        std::cerr << "Tavrel: no system tray on this display; the service runs without its "
                     "tray icon (end it with a termination signal)\n";
    }
    try {
        FrmMainWindow.FormCreate();
        std::cerr << "Tavrel: listening on ws://127.0.0.1:"
                  << FrmMainWindow.service().listeningPort() << "/\n";
    } catch (const std::exception& error) {
        // Without a server the program stays in the tray, as it always did;
        // say why for whoever started it from a terminal.
        std::cerr << "Tavrel: the card service is not listening: " << error.what() << '\n';
    }
    return app.exec();
}
