#pragma once

#include <filesystem>
#include <string>

namespace core {

// Whether only the user who runs the service can read the log, and if not,
// why not, in words for that user.
struct LogPrivacy {
    std::string problem;

    bool isPrivate() const { return problem.empty(); }
};

// Makes the log's folder 0700 (clears the group's and others' bits) when it
// is this user's and looser. A folder of another user is left as it is, and
// is not private: its owner can read what goes in. A missing folder is no
// problem here; creating it is.
LogPrivacy makeLogFolderPrivate(const std::filesystem::path& folder);

// The same for the open log file `fd`, made 0600.
LogPrivacy makeLogFilePrivate(int fd, const std::filesystem::path& file);

} // namespace core
