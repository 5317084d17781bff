#include "card_service.h"
#include "core/activity_log.h"
#include "core/card_settings.h"
#include "platform/process_limits.h"
#include "platform/termination_signals.h"
#include "sdtapi_card_reader.h"
#include "service_port.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdlib>
#include <exception>
#include <iostream>

int main(int argc, char* argv[]) {
    // Every client connection is a file descriptor; the default soft limit of
    // 1024 would cap the number of pages that can be connected at once.
    platform::raiseOpenFileLimit();

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("读卡程序"));

    const auto port = servicePortFrom(std::getenv("TAVREL_PORT"));
    if (!port) {
        std::cerr << "Tavrel: TAVREL_PORT must be a port number from 1 to 65535\n";
        return 2;
    }

    platform::TerminationSignals terminationSignals;
    QSocketNotifier terminationNotifier(terminationSignals.fileDescriptor(), QSocketNotifier::Read);
    QObject::connect(&terminationNotifier, &QSocketNotifier::activated, &app, [&] {
        terminationSignals.acknowledge();
        QCoreApplication::quit();
    });

    SdtapiCardReader reader;
    CardService service({core::settingsFilePath(), core::ActivityLog::defaultLogFile(), *port},
                        reader);
    try {
        service.FormCreate();
        std::cerr << "Tavrel: listening on ws://127.0.0.1:" << service.listeningPort() << "/\n";
    } catch (const std::exception& error) {
        // Without a server the program stays up, as it always did; say why
        // for whoever started it from a terminal.
        std::cerr << "Tavrel: the card service is not listening: " << error.what() << '\n';
    }
    return app.exec();
}
