/*
 * Stores the journal of a file swap in the program folder. It holds a heading line, a Version
 * line, and one File line per file. Each File line gives the name, whether an earlier file of that
 * name existed (1 or 0), and the device and inode numbers of the new file. writeSwapJournal writes
 * the journal durably, readSwapJournal parses it strictly and refuses anything not in that form,
 * and removeSwapJournal deletes it.
 */
#include "update/swap_journal.h"

#include "platform/posix/unique_fd.h"
#include "update/durable_files.h"
#include "update/update_info.h"
#include "update/version.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace update {
namespace {

constexpr std::string_view kHeading = "Tavrel swap 1";
// A heading, a version and kMaxUpdateFiles lines of at most ~150 bytes.
constexpr std::size_t kMaxJournalSize = 8192;

std::filesystem::path journalFile(const std::filesystem::path& programDirectory) {
    return programDirectory / kSwapJournalName;
}

// Reads the whole journal up to kMaxJournalSize plus one byte. `missing` is set, and nothing is
// thrown, only when the file does not exist. O_NOFOLLOW refuses a link, O_NONBLOCK keeps a FIFO
// from blocking the open, and anything not regular is refused before reading.
std::string readBounded(const std::filesystem::path& file, bool& missing) {
    const platform::posix::UniqueFd descriptor(
        ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const int fd = descriptor.get();
    if (fd < 0) {
        if (errno == ENOENT) {
            missing = true;
            return {};
        }
        throw SwapJournalError("cannot read " + file.string() + ": " + std::strerror(errno));
    }
    struct stat info {};
    std::string text(kMaxJournalSize + 1, '\0');
    std::size_t size = 0;
    bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // read may return less than asked, so the loop goes on until end of file or a full buffer, and
    // an interrupted read is retried.
    while (regular && size < text.size()) {
        const ssize_t got = ::read(fd, text.data() + size, text.size() - size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            regular = got == 0;
            break;
        }
        size += static_cast<std::size_t>(got);
    }
    if (!regular) {
        throw SwapJournalError(file.string() + " is not a regular file that can be read");
    }
    // A buffer filled to kMaxJournalSize + 1 bytes means the file is larger than any journal.
    if (size > kMaxJournalSize) {
        throw SwapJournalError(file.string() + " is too large to be a journal");
    }
    text.resize(size);
    return text;
}

// Only a whole string of decimal digits that fits in 64 bits gives a value; empty text, trailing
// characters or overflow give nullopt.
std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// Empty parts are kept: "a  b" split on ' ' gives "a", "" and "b", and empty text gives one empty
// part, so a doubled separator changes the count.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == separator) {
            parts.push_back(text.substr(begin, i - begin));
            begin = i + 1;
        }
    }
    return parts;
}

} // namespace

void writeSwapJournal(const std::filesystem::path& programDirectory, const SwapJournal& journal) {
    std::ostringstream text;
    text << kHeading << "\nVersion: " << journal.version << '\n';
    for (const SwapJournalFile& file : journal.files) {
        text << "File: " << file.name << ' ' << (file.hadPrevious ? 1 : 0) << ' ' << file.newDevice
             << ' ' << file.newInode << '\n';
    }
    writeFileDurably(journalFile(programDirectory), text.str());
}

std::optional<SwapJournal> readSwapJournal(const std::filesystem::path& programDirectory) {
    const auto file = journalFile(programDirectory);
    bool missing = false;
    const std::string text = readBounded(file, missing);
    if (missing) {
        return std::nullopt;
    }
    const auto bad = [&file](const std::string& why) {
        return SwapJournalError(file.string() + " is not a journal of this installer: " + why);
    };
    if (text.empty() || text.back() != '\n') {
        throw bad("it does not end with a line break");
    }
    // The final line break is cut off first, so the last line does not yield an empty part.
    std::vector<std::string_view> lines =
        split(std::string_view(text).substr(0, text.size() - 1), '\n');
    if (lines.size() < 2 || lines[0] != kHeading) {
        throw bad("no heading");
    }
    constexpr std::string_view versionPrefix = "Version: ";
    if (lines[1].substr(0, versionPrefix.size()) != versionPrefix ||
        !parseVersion(lines[1].substr(versionPrefix.size()))) {
        throw bad("no version");
    }
    SwapJournal journal;
    journal.version = std::string(lines[1].substr(versionPrefix.size()));
    // lines holds at least two entries here, so the subtraction cannot wrap.
    if (lines.size() - 2 > kMaxUpdateFiles) {
        throw bad("too many files");
    }
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const std::vector<std::string_view> fields = split(lines[i], ' ');
        // A File line needs exactly five fields separated by single spaces, a name that passes
        // isPlainFileName, and a flag of 0 or 1.
        if (fields.size() != 5 || fields[0] != "File:" || !isPlainFileName(fields[1]) ||
            (fields[2] != "0" && fields[2] != "1")) {
            throw bad("line " + std::to_string(i + 1));
        }
        const auto device = number(fields[3]);
        const auto inode = number(fields[4]);
        if (!device || !inode) {
            throw bad("line " + std::to_string(i + 1));
        }
        for (const SwapJournalFile& earlier : journal.files) {
            if (earlier.name == fields[1]) {
                throw bad("a file named twice");
            }
        }
        journal.files.push_back({std::string(fields[1]), fields[2] == "1", *device, *inode});
    }
    return journal;
}

void removeSwapJournal(const std::filesystem::path& programDirectory) {
    removeFileDurably(journalFile(programDirectory));
}

} // namespace update
