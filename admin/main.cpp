// tavrel-admin: the administrator's command line; see admin_command.h.
#include "admin/admin_command.h"
#include "admin/udev_reload.h"
#include "platform/privileges.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

// Wires the real system into the command: root status comes from the platform check and udev
// reloads go to the real udevadm runner, where tests pass an AdminSystem of their own.
int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    admin::AdminSystem system;
    system.runsAsRoot = platform::runsAsSuperUser();
    system.reloadUdevRules = &admin::reloadUdevRules;
    QStringList arguments = QCoreApplication::arguments();
    // Qt's argument list starts with the program name, which runAdminCommand does not expect.
    arguments.removeFirst();
    return admin::runAdminCommand(arguments, out, err, system);
}
