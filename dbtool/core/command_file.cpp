#include "dbtool/core/command_file.h"

#include "platform/posix/unique_fd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dbtool {
namespace {

template <typename Call> auto retryOnInterrupt(Call call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

// The first bytes of the file, or none when it cannot be opened, is no
// regular file, is locked by someone else or cannot be read.
CommandLetters readLetters(const std::filesystem::path& file) {
    // O_NONBLOCK keeps the open itself from waiting on a pipe planted under
    // the name; it is refused by the regular-file check right after.
    const platform::posix::UniqueFd fd(retryOnInterrupt([&] {
        return ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }));
    struct stat status {};
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return {};
    }
    if (retryOnInterrupt([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
        return {};
    }
    std::array<std::uint8_t, kCommandBytesRead> buffer{};
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t got = retryOnInterrupt(
            [&] { return ::read(fd.get(), buffer.data() + filled, buffer.size() - filled); });
        if (got < 0) {
            return {};
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    // Closing the descriptor drops the lock.
    return lettersIn(std::span(buffer.data(), filled));
}

} // namespace

bool commandFilePresent(const std::filesystem::path& file) {
    struct stat status {};
    return ::lstat(file.c_str(), &status) == 0;
}

std::optional<CommandLetters> consumeCommandFile(const std::filesystem::path& file) {
    if (!commandFilePresent(file)) {
        return std::nullopt;
    }
    const CommandLetters letters = readLetters(file);
    ::unlink(file.c_str());
    return letters;
}

CommandLetters lettersIn(std::span<const std::uint8_t> firstBytes) {
    CommandLetters letters;
    for (const std::uint8_t byte :
         firstBytes.first(std::min(firstBytes.size(), kCommandBytesRead))) {
        if (byte == 0) {
            break;
        }
        if (byte == 'B') {
            letters.optimizeBlacklist = true;
        } else if (byte == 'H') {
            letters.optimizeRecords = true;
        }
    }
    return letters;
}

} // namespace dbtool
