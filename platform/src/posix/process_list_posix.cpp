#include "platform/process_list.h"

#include <cerrno>
#include <dirent.h>
#include <limits.h>
#include <string>
#include <unistd.h>

namespace platform {
namespace {

// The kernel appends this to the link of an executable that was deleted or
// replaced (an update installed while the program runs) after it started.
constexpr std::string_view kDeletedMark = " (deleted)";

// The file name of the executable behind /proc/<entry>/exe, or nothing when
// it cannot be read (another user's process, a kernel thread, a process that
// ended a moment ago).
std::string executableNameOf(const char* procEntry) {
    const std::string link = std::string("/proc/") + procEntry + "/exe";
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
        return {};
    }
    std::string_view path(target, static_cast<std::size_t>(length));
    if (path.ends_with(kDeletedMark)) {
        path.remove_suffix(kDeletedMark.size());
    }
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool isProcessEntry(const char* name) {
    if (*name == '\0') {
        return false;
    }
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9') {
            return false;
        }
    }
    return true;
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only ASCII letters fold: other bytes of a UTF-8 name compare exactly.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

class ProcDirectory {
public:
    ProcDirectory() : dir_(::opendir("/proc")) {}
    ~ProcDirectory() {
        if (dir_ != nullptr) {
            ::closedir(dir_);
        }
    }
    ProcDirectory(const ProcDirectory&) = delete;
    ProcDirectory& operator=(const ProcDirectory&) = delete;

    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

} // namespace

int countRunningCopies(std::string_view fileName, int limit) {
    if (limit <= 0 || fileName.empty()) {
        return 0;
    }
    const ProcDirectory proc;
    if (proc.get() == nullptr) {
        return 0;
    }
    int count = 0;
    // /proc lists processes, not their threads, so a process counts once.
    while (const dirent* entry = ::readdir(proc.get())) {
        if (!isProcessEntry(entry->d_name)) {
            continue;
        }
        const std::string name = executableNameOf(entry->d_name);
        if (!name.empty() && equalIgnoringCase(name, fileName) && ++count >= limit) {
            break;
        }
    }
    return count;
}

std::string runningExecutableName() {
    return executableNameOf("self");
}

} // namespace platform
