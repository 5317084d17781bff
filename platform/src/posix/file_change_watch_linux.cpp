#include "platform/file_change_watch.h"
#include "platform/posix/unique_fd.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

// A close of a descriptor opened for writing stands for someone else's
// writes: ours go through a descriptor that stays open, so they are never
// reported, while the usual writers (an editor, `echo >>`, another program
// appending a line) close the file when done.
constexpr std::uint32_t kChanges = IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_CLOSE_WRITE;

} // namespace

struct FileChangeWatch::State {
    posix::UniqueFd instance;
    int watched = -1;
};

FileChangeWatch::FileChangeWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

FileChangeWatch::~FileChangeWatch() = default;

std::unique_ptr<FileChangeWatch> FileChangeWatch::create() {
    posix::UniqueFd instance(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!instance.valid()) {
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->instance = std::move(instance);
    return std::unique_ptr<FileChangeWatch>(new FileChangeWatch(std::move(state)));
}

int FileChangeWatch::descriptor() const {
    return state_->instance.get();
}

bool FileChangeWatch::watch(int fd) {
    stop();
    // The descriptor's entry under /proc names the open file itself, not the
    // path it was opened by, so a rename just before this call cannot put
    // another file under watch.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    state_->watched = ::inotify_add_watch(state_->instance.get(), self.c_str(), kChanges);
    return state_->watched >= 0;
}

void FileChangeWatch::stop() {
    if (state_->watched >= 0) {
        ::inotify_rm_watch(state_->instance.get(), state_->watched);
        state_->watched = -1;
    }
}

bool FileChangeWatch::takeChanges() {
    bool changed = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(state_->instance.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return changed;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Reports of a watch already given up (its removal included)
            // say nothing about the file watched now.
            if (event->wd == state_->watched || (event->mask & IN_Q_OVERFLOW) != 0) {
                changed = true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

} // namespace platform
