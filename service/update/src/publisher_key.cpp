/*
 * Finds the key that update signatures are checked against. A key file in the program folder, when
 * present, replaces the key built in at compile time. A key file that exists but fails any check
 * yields no key at all rather than the built-in one. Each refusal comes back as a message ending
 * in "updates are not taken".
 */
#include "update/publisher_key.h"

#include "platform/posix/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace update {

std::optional<PublicKey> builtInPublisherKey() {
    return PublicKey::fromHex(TAVREL_UPDATE_PUBLIC_KEY);
}

PublisherKey publisherKey(const std::filesystem::path& programDirectory) {
    const auto file = programDirectory / kPublicKeyFileName;
    // O_NOFOLLOW: a link could point anywhere, including a file others may write.
    const platform::posix::UniqueFd descriptor(
        ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    const int fd = descriptor.get();
    if (fd < 0) {
        if (errno == ENOENT) {
            if (auto key = builtInPublisherKey()) {
                return {key, {}};
            }
            return {std::nullopt, "no publisher key is built in and there is no " + file.string() +
                                      ": updates are not taken"};
        }
        return {std::nullopt, "cannot read " + file.string() + " (" + std::strerror(errno) +
                                  "): updates are not taken"};
    }
    struct stat info {};
    struct stat folder {};
    std::string problem;
    // The file must be regular, writable by neither group nor others, and owned by root or by the
    // owner of the program folder.
    if (::fstat(fd, &info) != 0 || ::stat(programDirectory.c_str(), &folder) != 0) {
        problem = "cannot inspect " + file.string();
    } else if (!S_ISREG(info.st_mode)) {
        problem = file.string() + " is not a regular file";
    } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        problem = file.string() + " may be written by others than its owner";
    } else if (info.st_uid != 0 && info.st_uid != folder.st_uid) {
        problem = file.string() + " belongs to someone other than the program folder's owner";
    }
    char buffer[256];
    // At most 256 bytes are read, and only once every check has passed.
    const ssize_t got = problem.empty() ? ::read(fd, buffer, sizeof buffer) : 0;
    if (!problem.empty()) {
        return {std::nullopt, problem + ": updates are not taken"};
    }
    std::string text(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
    // Trailing line breaks, carriage returns and spaces are trimmed, so a key saved with CRLF or a
    // final space still reads as 64 hex digits.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    if (auto key = PublicKey::fromHex(text)) {
        return {key, {}};
    }
    return {std::nullopt,
            file.string() + " holds no public key (64 hex digits): updates are not taken"};
}

} // namespace update
