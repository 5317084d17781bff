/*
 * Makes udev reread its rules and reapply them to USB and serial (tty) devices by running udevadm
 * twice. The result is a string: empty on success, otherwise a message naming the call that went
 * wrong. reloadUdevRules finds the program, then calls run for the reload and, only if that
 * succeeded, for the trigger.
 */
#include "admin/udev_reload.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace admin {
namespace {

// Bounds each call; udevadm answers at once unless udev is wedged.
constexpr int kTimeoutMs = 30000;

QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    // udevadm's error output reaches this process's standard error while its standard output is
    // discarded, so only failures show.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    const QString call = program + u' ' + arguments.join(u' ');
    if (!process.waitForFinished(kTimeoutMs)) {
        process.kill();
        // After kill, waits without a limit so the QProcess is not destroyed while its child still
        // runs.
        process.waitForFinished();
        return QStringLiteral("%1 did not finish").arg(call);
    }
    // A crash counts as failure even when the exit code reads 0.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("%1 failed (exit code %2)").arg(call).arg(process.exitCode());
    return {};
}

} // namespace

QString reloadUdevRules() {
    // root's PATH may lack the sbin folders where some systems keep it.
    QString udevadm = QStandardPaths::findExecutable(QStringLiteral("udevadm"));
    if (udevadm.isEmpty()) {
        udevadm = QStandardPaths::findExecutable(
            QStringLiteral("udevadm"), {QStringLiteral("/usr/bin"), QStringLiteral("/usr/sbin"),
                                        QStringLiteral("/bin"), QStringLiteral("/sbin")});
    }
    if (udevadm.isEmpty())
        return QStringLiteral("udevadm was not found");
    if (QString problem = run(udevadm, {QStringLiteral("control"), QStringLiteral("--reload")});
        !problem.isEmpty())
        return problem;
    return run(udevadm,
               {QStringLiteral("trigger"), QStringLiteral("--action=change"),
                QStringLiteral("--subsystem-match=usb"), QStringLiteral("--subsystem-match=tty")});
}

} // namespace admin
