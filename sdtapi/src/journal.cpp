/*
 * Appends one line to the journal file, creating it with mode 0644 when missing. An empty path or
 * a failed open is passed over silently, and the result of write is not checked.
 */
#include "journal.h"

#include "platform/posix/unique_fd.h"

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace sdtapi_sim {

using platform::posix::UniqueFd;

void appendJournalLine(const std::filesystem::path& journal, std::string_view line) {
    if (journal.empty()) {
        return;
    }
    const UniqueFd file(::open(journal.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!file.valid()) {
        return;
    }
    std::string record(line);
    record += '\n';
    [[maybe_unused]] const auto written = ::write(file.get(), record.data(), record.size());
}

} // namespace sdtapi_sim
