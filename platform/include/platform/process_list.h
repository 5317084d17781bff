#pragma once

#include <string>
#include <string_view>

namespace platform {

// How many running processes, this one included, run an executable whose file
// name (the last path component, without its folder) equals `fileName`
// without regard to ASCII letter case. Counting stops as soon as `limit` is
// reached, so the answer is at most `limit` (0 for a limit of 0 or less).
//
// A process is recognised by its executable as the system records it
// (/proc/<pid>/exe on Linux). A process whose executable this one may not
// read is not counted: in practice those are other users' processes, which
// are no copies of ours to bring forward. A program file replaced or deleted
// while the process runs still counts under its old name. A name that the
// system reports in command-line form only (comm, cmdline) is not used: it can
// be truncated or set by the process itself.
int countRunningCopies(std::string_view fileName, int limit);

// The file name of this process's own executable, as countRunningCopies
// compares it; empty when it cannot be read.
std::string runningExecutableName();

} // namespace platform
