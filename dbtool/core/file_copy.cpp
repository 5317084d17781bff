#include "dbtool/core/file_copy.h"

#include "dbtool/core/failure_reasons.h"
#include "dbtool/core/regular_files.h"
#include "jet4/errors.h"
#include "jet4/file_replacement.h"
#include "platform/atomic_file.h"

#include <cerrno>
#include <cstdint>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dbtool {

namespace {

std::string nameOf(const std::filesystem::path& file) {
    return file.filename().string();
}

} // namespace

StepResult copyFileReplacing(const std::filesystem::path& source,
                             const std::filesystem::path& target, const CopyCheck& check) {
    const OpenedFile in = openRegularFile(source);
    if (!in.result) {
        return in.result;
    }
    // The replacement would write through a link to wherever it points.
    if (StepResult replaceable = mayReplace(target); !replaceable) {
        return replaceable;
    }
    try {
        jet4::FileReplacement out(target, jet4::ReplacementMode::ReplaceExisting);
        std::vector<std::uint8_t> buffer(1 << 20);
        for (;;) {
            const ssize_t got = ::read(in.fd.get(), buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                // The destructor removes the partial copy.
                const int error = errno;
                return StepResult::failed("cannot read " + nameOf(source) + ": " +
                                          systemErrorText(error));
            }
            if (got == 0) {
                break;
            }
            out.append(std::span<const std::uint8_t>(buffer.data(), static_cast<size_t>(got)));
        }
        if (check) {
            out.flush();
            if (StepResult checked = check(out.temporaryPath()); !checked) {
                return checked;
            }
        }
        out.commit();
        return StepResult::done();
    } catch (const jet4::Jet4Error&) {
        return StepResult::failed(engineFailureReason(std::current_exception(), nameOf(target)));
    }
}

StepResult renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        return StepResult::failed("cannot rename " + nameOf(from) + " to " + nameOf(to) + ": " +
                                  systemErrorText(error));
    }
    // The rename has happened, and this step's result says only whether the
    // names changed: a folder that will not flush is no reason to treat the
    // files as they were (see platform/atomic_file.h).
    (void)platform::syncFolder(platform::folderOf(to));
    return StepResult::done();
}

void removeQuietly(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

} // namespace dbtool
