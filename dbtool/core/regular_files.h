#pragma once

#include "platform/posix/unique_fd.h"
#include "step_result.h"

#include <filesystem>

// How the tool opens every file it reads: the databases, their backups and
// the compaction's working files. Only a regular file will do.
namespace dbtool {

struct OpenedFile {
    platform::posix::UniqueFd fd; // valid only when `result` is ok
    StepResult result = StepResult::done();
};

// Opens `file` for reading without waiting: a pipe or device under the name
// would otherwise block the open (and the tool, beyond the reach of a
// termination request) until someone writes to it. Anything but a regular
// file is refused right after the open.
OpenedFile openRegularFile(const std::filesystem::path& file);

} // namespace dbtool
