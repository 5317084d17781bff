#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <functional>

namespace admin {

// What the command needs from the system, so tests can stand in for it.
struct AdminSystem {
    // Whether the process may change system files (runs as root).
    bool runsAsRoot = false;
    // Makes udev read its rules again and apply them to devices present.
    // Returns what went wrong, or an empty string. Used only when the files
    // are the workstation's own (no --root).
    std::function<QString()> reloadUdevRules;
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs one tavrel-admin command line (`arguments` without the program name);
// returns the exit code. Results go to `out`, problems to `err`.
int runAdminCommand(const QStringList& arguments, QTextStream& out, QTextStream& err,
                    const AdminSystem& system);

} // namespace admin
