#pragma once

#include "dbtool/core/step_result.h"
#include "platform/posix/unique_fd.h"

#include <filesystem>

// The one rule for every file the tool reads or replaces: the databases,
// their backups, the compaction's working files and the clearing backup.
// Only a regular file will do, and never through a symbolic link in its
// place.
//
// Links are refused, not followed. Following one would compact or restore
// a file in whatever folder the link points to and write a backup wherever
// it points, so a link planted beside the program would steer the tool's
// writes; and a compaction, whose rename replaces the name and not what it
// points to, would put a regular file where the link was while the target
// stayed as it was. Refusing behaves the same for compaction, backup and
// restore, and the operation's failure text tells the user.
namespace dbtool {

struct OpenedFile {
    platform::posix::UniqueFd fd; // valid only when `result` is ok
    StepResult result = StepResult::done();
};

// Opens `file` for reading without following a link in its place and
// without waiting: a pipe or device under the name would otherwise block
// the open (and the tool, beyond the reach of a termination request) until
// someone writes to it. Anything but a regular file is refused right after
// the open.
OpenedFile openRegularFile(const std::filesystem::path& file);

// Whether `file` may be replaced or changed in place: it does not exist
// yet, or it is a regular file and not a link.
StepResult mayReplace(const std::filesystem::path& file);

} // namespace dbtool
