#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// What the installer is about to replace, written to the program folder
// before the first file moves:
//
//   Tavrel swap 1
//   Version: 1.0.0.8
//   File: Tavrel 1 2049 1835017
//   File: libphoto.so 0 2049 1835020
//
// One line per file: its plain name, whether a previous file of that name
// was there (kept in the backup folder under the same name before the new one
// replaces it), and the device and inode of the new file, which a rename
// keeps, so the new file is told from the old one without reading either.
// The new files come from the staging folder. The journal is written and
// removed durably; while it is there, the swap is unfinished.
namespace update {

inline constexpr const char* kSwapJournalName = "Tavrel.swap-journal";

struct SwapJournalFile {
    std::string name;
    bool hadPrevious = false;
    std::uint64_t newDevice = 0;
    std::uint64_t newInode = 0;

    friend bool operator==(const SwapJournalFile&, const SwapJournalFile&) = default;
};

struct SwapJournal {
    std::string version;
    std::vector<SwapJournalFile> files;

    friend bool operator==(const SwapJournal&, const SwapJournal&) = default;
};

class SwapJournalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws std::runtime_error when it cannot be written and flushed to disk.
void writeSwapJournal(const std::filesystem::path& programDirectory, const SwapJournal& journal);

// nullopt when there is none. Throws SwapJournalError when it is there but
// cannot be read, or is not a journal this installer wrote (a bad line, an
// unsafe or repeated name, more files than an update carries).
std::optional<SwapJournal> readSwapJournal(const std::filesystem::path& programDirectory);

void removeSwapJournal(const std::filesystem::path& programDirectory);

} // namespace update
