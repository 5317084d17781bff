#include "card_service.h"
#include "core/activity_log.h"
#include "core/card_settings.h"
#include "core/settings_location.h"
#include "desktop/desktop_application.h"
#include "desktop/desktop_look.h"
#include "desktop/download_progress_dialog.h"
#include "desktop/main_window.h"
#include "desktop/origin_question_dialog.h"
#include "desktop/prompts.h"
#include "instance_channel.h"
#include "platform/paths.h"
#include "platform/process_limits.h"
#include "platform/single_instance.h"
#include "platform/termination_signals.h"
#include "sdtapi_card_reader.h"
#include "service_port.h"
#include "update/version.h"
#include "updater/interrupted_update.h"
#include "updater/updater.h"

#include <QAction>
#include <QCoreApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>

namespace app {
namespace {

// TAVREL_UPDATE_DELAY_MS shortens the wait before the automatic update check
// (tests); anything but a number of milliseconds leaves the 10 seconds.
std::chrono::milliseconds updateDelay() {
    const char* text = std::getenv("TAVREL_UPDATE_DELAY_MS");
    if (text == nullptr || *text == '\0') {
        return std::chrono::milliseconds(10000);
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return *end == '\0' && value > 0 && value <= 3600000 ? std::chrono::milliseconds(value)
                                                         : std::chrono::milliseconds(10000);
}

Updater::Options updaterOptions(const core::SettingsLocation& settings,
                                std::optional<AutoAnswer> autoAnswer, TFrmMainWindow& window) {
    Updater::Options options;
    // The build names the server; a site points its own in Tavrel.InI.
    options.server = QUrl(QString::fromStdU16String(settings.read(
        u"Update", u"Server", QStringLiteral(TAVREL_UPDATE_SERVER).toStdU16String())));
    options.programDirectory = platform::programDirectory();
    options.key = update::publisherKey(options.programDirectory);
    options.currentVersion = std::string(update::runningVersion());
    options.delay = updateDelay();
    options.ask = [autoAnswer](const QString& message) {
        return askYesNo(QStringLiteral("软件更新"), message, autoAnswer);
    };
    options.notify = [autoAnswer](const QString& text) {
        showNotice(QStringLiteral("软件更新"), text, autoAnswer);
    };
    options.startInstaller = [](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    };
    // The window is asked to close like any other time (it goes into the
    // tray), then the program ends and the port closes for the new version.
    options.leave = [&window] {
        window.close();
        QCoreApplication::exit(0);
    };
    return options;
}

// All of main's work, in the program's namespace so its names read unqualified.
int run(int argc, char* argv[]) {
    // Before anything else: the files this process came from may be half of
    // an interrupted update.
    finishInterruptedUpdate(argv);

    // Every client connection is a file descriptor; the default soft limit of
    // 1024 would cap the number of pages that can be connected at once.
    platform::raiseOpenFileLimit();

    // One copy per user (the user's sessions share the runtime folder). A
    // plain second start says so and ends without contacting the first;
    // "--settings" and "--quit" are passed to it. Where no lock can be had
    // at all, this copy runs as if it were the only one: refusing to start
    // would be worse.
    const std::optional<InstanceCommand> command = instanceCommandFromArguments(argc, argv);
    const platform::SingleInstanceLock instance("Tavrel");
    if (command && instance.state() == platform::SingleInstanceLock::State::HeldElsewhere) {
        // No screen needed to pass a command on.
        QCoreApplication passOn(argc, argv);
        if (const auto problem = sendInstanceCommand(instanceSocketFile(instance.lockFile()),
                                                     *command, std::chrono::seconds(15))) {
            std::cerr << "Tavrel: " << problem->toStdString() << '\n';
            return 1;
        }
        return 0;
    }
    if (command == InstanceCommand::Quit) {
        if (instance.state() == platform::SingleInstanceLock::State::Acquired) {
            std::cerr << "Tavrel: no running copy to end\n";
            return 0;
        }
        std::cerr << "Tavrel: cannot tell whether a copy runs: no private runtime folder "
                     "($XDG_RUNTIME_DIR) for its lock\n";
        return 1;
    }

    auto ownEventLoop = std::make_optional<QtOwnEventLoop>();
    DesktopApplication application(argc, argv);
    ownEventLoop.reset();
    QCoreApplication::setApplicationName(QStringLiteral("读卡程序"));

    std::optional<AutoAnswer> autoAnswer;
    try {
        autoAnswer = effectiveAutoAnswer(autoAnswerFrom(std::getenv("TAVREL_AUTO_ANSWER")),
                                         QGuiApplication::platformName());
    } catch (const std::invalid_argument& error) {
        std::cerr << "Tavrel: " << error.what() << '\n';
        return 2;
    }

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

    application.setWindowIcon(trayIcon());

    // exit(), not quit(): newer Qt versions let quit() ask the windows to
    // close first, and the main window refuses every close.
    platform::TerminationSignals terminationSignals;
    QSocketNotifier terminationNotifier(terminationSignals.fileDescriptor(), QSocketNotifier::Read);
    // An exit asked for while the start-up update check runs its own event
    // loop ends that loop only; this remembers it for after FormCreate.
    bool exitRequested = false;
    QObject::connect(&terminationNotifier, &QSocketNotifier::activated, &application, [&] {
        terminationSignals.acknowledge();
        exitRequested = true;
        QCoreApplication::exit(0);
    });

    SdtapiCardReader reader;
    OriginQuestionDialogs originQuestions(autoAnswer);
    const core::SettingsLocation settings = core::SettingsLocation::forThisProgram();
    TFrmMainWindow FrmMainWindow({.settingsLocation = settings,
                                  .logFile = core::ActivityLog::defaultLogFile(),
                                  .port = *port,
                                  .originQuestion = &originQuestions},
                                 reader);
    QObject::connect(FrmMainWindow.Action1, &QAction::triggered, &application,
                     [&exitRequested] { exitRequested = true; });
    // Later starts reach this copy here, also without a tray. Opened from
    // the event loop: the dialog runs a loop of its own.
    const auto openSettings = [&FrmMainWindow] {
        QTimer::singleShot(0, &FrmMainWindow, [&FrmMainWindow] { FrmMainWindow.Action4Execute(); });
    };
    InstanceCommandServer commands;
    QObject::connect(&commands, &InstanceCommandServer::commandReceived, &application,
                     [&FrmMainWindow, &openSettings](InstanceCommand received) {
                         if (received == InstanceCommand::Quit)
                             FrmMainWindow.Action1->trigger();
                         else
                             openSettings();
                     });
    if (instance.state() == platform::SingleInstanceLock::State::Acquired) {
        if (const auto problem = commands.listen(instanceSocketFile(instance.lockFile()))) {
            std::cerr << "Tavrel: \"--settings\" and \"--quit\" cannot reach this copy: "
                      << problem->toStdString() << '\n';
        }
    }
    std::unique_ptr<Updater> updater;
    if (settings.perUser()) {
        // An update could not be put in place: updates come with whatever
        // installed the program for every user.
        std::cerr << "Tavrel: no in-app updates: the program folder "
                  << settings.programFile().parent_path().string()
                  << " is not writable for this user, so updates come from the installed package\n";
    } else {
        try {
            updater =
                std::make_unique<Updater>(updaterOptions(settings, autoAnswer, FrmMainWindow));
            showDownloadProgress(*updater);
            FrmMainWindow.setStartupCheck([&updater] { updater->checkOnly(); });
        } catch (const std::exception& error) {
            std::cerr << "Tavrel: updates are off: " << error.what() << '\n';
        }
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        std::cerr << "Tavrel: no system tray on this display; the service runs without its "
                     "tray icon (\"Tavrel --settings\" opens its settings, \"Tavrel --quit\" "
                     "ends it)\n";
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
    if (exitRequested) {
        return 0;
    }
    if (command == InstanceCommand::OpenSettings) {
        openSettings();
    }
    if (updater) {
        updater->start();
    }
    return application.exec();
}

} // namespace
} // namespace app

int main(int argc, char* argv[]) {
    return app::run(argc, argv);
}
