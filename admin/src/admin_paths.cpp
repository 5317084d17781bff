/*
 * Derives every path the tool touches from a root and an optional program folder: system paths are
 * absolute paths re-rooted under the root, and the settings file sits in the program folder. With
 * root "/tmp/t", for example, the reader rule file is
 * /tmp/t/etc/udev/rules.d/60-tavrel-reader.rules.
 */
#include "admin/admin_paths.h"

namespace admin {

AdminPaths::AdminPaths(std::filesystem::path root,
                       std::optional<std::filesystem::path> programFolder)
    : root_(std::move(root)) {
    // A program folder that was given is not re-rooted, even when a root was given too.
    programFolder_ = programFolder ? std::move(*programFolder) : underRoot(kDefaultProgramFolder);
}

std::filesystem::path AdminPaths::underRoot(const std::filesystem::path& absolute) const {
    // relative_path() drops the leading "/", because root_ / "/etc/x" would discard root_ and
    // yield "/etc/x".
    return root_ / absolute.relative_path();
}

std::filesystem::path AdminPaths::settingsFile() const {
    return programFolder_ / "Tavrel.InI";
}

// One managed-policies folder per browser, always in this order, which sets the order of updates
// and of list output.
std::vector<PolicyFolder> AdminPaths::policyFolders() const {
    return {
        {QStringLiteral("Chromium"), underRoot("/etc/chromium/policies/managed")},
        {QStringLiteral("Google Chrome"), underRoot("/etc/opt/chrome/policies/managed")},
        {QStringLiteral("Microsoft Edge"), underRoot("/etc/opt/edge/policies/managed")},
    };
}

std::filesystem::path AdminPaths::readerRuleFile() const {
    return underRoot("/etc/udev/rules.d/60-tavrel-reader.rules");
}

} // namespace admin
