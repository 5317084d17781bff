// Renders the main window (with a few log lines in Memo) and the settings
// dialog to PNG files for the documentation:
//
//     tavrel_screenshots OUTPUT_FOLDER
//
// Run it under a real X server (xvfb-run) so the fonts are the ones a desktop
// uses. Settings and log live in a scratch folder; the server takes a free
// port. Nothing here is part of the program.
#include "core/card_reader.h"
#include "desktop/desktop_application.h"
#include "desktop/form_setup.h"
#include "desktop/main_window.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <iostream>

namespace {

// No reader attached: the pictures need none.
class NoReader : public core::CardReader {
public:
    std::int32_t InitComm(std::int32_t) override { return 0; }
    std::int32_t Authenticate() override { return 0; }
    std::int32_t ReadBaseMsg(unsigned char*, std::int32_t*) override { return 0; }
    std::int32_t CloseComm() override { return 1; }
};

bool save(QWidget& widget, const QString& file) {
    QCoreApplication::processEvents();
    if (!widget.grab().save(file, "PNG")) {
        std::cerr << "cannot write " << file.toStdString() << '\n';
        return false;
    }
    std::cout << file.toStdString() << '\n';
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    app::DesktopApplication application(argc, argv);
    if (argc != 2) {
        std::cerr << "usage: tavrel_screenshots OUTPUT_FOLDER\n";
        return 2;
    }
    const QDir output(QString::fromLocal8Bit(argv[1]));
    QTemporaryDir scratch;
    const std::filesystem::path folder = scratch.path().toStdString();

    NoReader reader;
    app::TFrmMainWindow window({.settingsLocation = core::SettingsLocation(folder / "Tavrel.InI"),
                                .logFile = folder / "log.txt",
                                .port = 0},
                               reader);
    window.FormCreate();
    window.restoreFromTray();
    core::ActivityLog& log = *window.service().activityLog();
    log.WriteLog(QStringLiteral("读到命令:status"));
    log.WriteLog(QStringLiteral(R"({"code":"4","status":"成功连接身份证验证器"})"));
    log.WriteLog(QStringLiteral("读到命令:ReadCdr"));
    log.WriteLog(QStringLiteral(
        R"({"code":"2","status":"Success","studentid":"","name":"林晓燕","sex":"女","folk":"汉",)"
        R"("birthday":"19900315","addr":"演示省演示市示例区样例路4号","id":"00000019900315002X",)"
        R"("issue":"演示市公安局示例分局","begin":"20150601","end":"20350601"})"));
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::cerr << "the main window was never shown\n";
    }
    bool ok = save(window, output.filePath(QStringLiteral("main-window.png")));

    app::TFormSetup dialog(window.service().settings(),
                           core::SettingsLocation(folder / "Tavrel.InI"));
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog)) {
        std::cerr << "the settings dialog was never shown\n";
    }
    ok = save(dialog, output.filePath(QStringLiteral("settings-dialog.png"))) && ok;
    return ok ? 0 : 1;
}
