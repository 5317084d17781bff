#include "regular_files.h"

#include "failure_reasons.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace dbtool {

namespace {

std::string nameOf(const std::filesystem::path& file) {
    return file.filename().string();
}

} // namespace

OpenedFile openRegularFile(const std::filesystem::path& file) {
    OpenedFile opened;
    int fd = -1;
    do {
        fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        opened.result = StepResult::failed(error == ENOENT ? nameOf(file) + " does not exist"
                                                           : "cannot open " + nameOf(file) + ": " +
                                                                 systemErrorText(error));
        return opened;
    }
    opened.fd.reset(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        opened.result =
            StepResult::failed("cannot open " + nameOf(file) + ": " + systemErrorText(error));
    } else if (!S_ISREG(status.st_mode)) {
        opened.result = StepResult::failed(nameOf(file) + " is not a regular file");
    }
    if (!opened.result) {
        opened.fd.reset();
    }
    return opened;
}

} // namespace dbtool
