#pragma once

#include <QString>
#include <filesystem>
#include <optional>
#include <vector>

namespace admin {

// A browser whose managed policies we keep a file of ours in.
struct PolicyFolder {
    QString browser;
    std::filesystem::path folder;
};

// Where the administrator's files are. Every system path lies under `root`
// ("/" on a workstation; a scratch folder in tests).
class AdminPaths {
public:
    static constexpr const char* kDefaultProgramFolder = "/opt/tavrel";

    // `programFolder` as given is used as it is; without one the default
    // program folder under `root` is.
    AdminPaths(std::filesystem::path root, std::optional<std::filesystem::path> programFolder);

    const std::filesystem::path& programFolder() const { return programFolder_; }
    std::filesystem::path settingsFile() const;
    std::vector<PolicyFolder> policyFolders() const;
    std::filesystem::path readerRuleFile() const;

private:
    std::filesystem::path underRoot(const std::filesystem::path& absolute) const;

    std::filesystem::path root_;
    std::filesystem::path programFolder_;
};

} // namespace admin
