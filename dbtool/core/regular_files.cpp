/*
 * Opens or checks the tool's files so that only a regular file, with no link in its own place, is
 * read or replaced. openRegularFile opens without following a link or blocking, then checks the
 * opened descriptor; mayReplace checks a name with lstat.
 */
#include "dbtool/core/regular_files.h"

#include "dbtool/core/failure_reasons.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace dbtool {

namespace {

std::string nameOf(const std::filesystem::path& file) {
    return file.filename().string();
}

StepResult refusedType(const std::filesystem::path& file, mode_t mode) {
    return StepResult::failed(nameOf(file) +
                              (S_ISLNK(mode) ? " is a symbolic link" : " is not a regular file"));
}

} // namespace

OpenedFile openRegularFile(const std::filesystem::path& file) {
    OpenedFile opened;
    int fd = -1;
    do {
        // O_NOFOLLOW makes a link as the last component fail with ELOOP, and O_NONBLOCK keeps a
        // FIFO from blocking; an interrupted open is retried.
        fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // errno is saved first because lstat may overwrite it.
        const int error = errno;
        struct stat entry {};
        // ELOOP can have other causes, so lstat decides the wording: a link is named as one,
        // anything else as not a regular file. If lstat fails, the generic text is used.
        if (error == ELOOP && ::lstat(file.c_str(), &entry) == 0) {
            opened.result = refusedType(file, entry.st_mode);
        } else if (error == ENOENT) {
            opened.result = StepResult::failed(nameOf(file) + " does not exist");
        } else {
            opened.result =
                StepResult::failed("cannot open " + nameOf(file) + ": " + systemErrorText(error));
        }
        return opened;
    }
    opened.fd.reset(fd);
    struct stat status {};
    // The type comes from the open descriptor, so the file checked is the file read even if the
    // name changes meanwhile.
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        opened.result =
            StepResult::failed("cannot open " + nameOf(file) + ": " + systemErrorText(error));
    } else if (!S_ISREG(status.st_mode)) {
        opened.result = refusedType(file, status.st_mode);
    }
    if (!opened.result) {
        opened.fd.reset();
    }
    return opened;
}

StepResult mayReplace(const std::filesystem::path& file) {
    struct stat entry {};
    if (::lstat(file.c_str(), &entry) != 0) {
        const int error = errno;
        return error == ENOENT ? StepResult::done()
                               : StepResult::failed("cannot look at " + nameOf(file) + ": " +
                                                    systemErrorText(error));
    }
    return S_ISREG(entry.st_mode) ? StepResult::done() : refusedType(file, entry.st_mode);
}

} // namespace dbtool
