#pragma once

#include "platform/atomic_file.h"

#include <cstdint>
#include <filesystem>
#include <future>
#include <span>
#include <vector>

namespace jet4 {

enum class ReplacementMode {
    // The new file takes the place of `target` (which may be missing); a
    // reader that has the old file open keeps reading the old bytes.
    ReplaceExisting,
    // `target` must not exist, neither now nor at commit: an existing file is
    // never overwritten, even one created by someone else in the meantime.
    CreateNew,
};

// Writes a file under a temporary name in the target's folder and moves it
// into place only on commit(), so the target is at every moment either the
// old file or the complete new one, also across a crash or power loss.
// Until commit() the destructor removes the temporary file; after a crash
// one named "<target name>.<8 hex digits>.tmp" may be left behind. The
// temporary file is locked (exclusively) for as long as it is written, so a
// leftover can be told from a file still being written, and removed: see
// removeAbandonedTemporaries().
//
// The new file gets the mode of the file it replaces (and its owner where
// the process may set it); a new file gets 0666 less the umask, as any
// newly created file. A symbolic link as target is followed: the file it
// points to is replaced, the link stays.
class FileReplacement {
public:
    // Throws FileError when the temporary file cannot be created, or, for
    // CreateNew, when `target` already exists.
    FileReplacement(const std::filesystem::path& target, ReplacementMode mode);
    ~FileReplacement();
    FileReplacement(FileReplacement&& other) noexcept;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    FileReplacement& operator=(FileReplacement&&) = delete;

    const std::filesystem::path& target() const { return file_.target(); }
    const std::filesystem::path& temporaryPath() const { return file_.temporaryPath(); }
    // One past the last byte written so far.
    std::uint64_t size() const { return size_; }

    // Writes after the last byte written so far / at `offset`. Throws
    // FileError (disk full, I/O error). Writes that continue the previous one
    // are gathered and reach the file together, so an error may be reported
    // by a later call or by commit().
    void append(std::span<const std::uint8_t> bytes);
    void writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);

    // Hands every byte written so far to the system, so that the temporary
    // file can be read back before commit(), and starts putting it on disk
    // meanwhile. Throws FileError.
    void flush();

    // Flushes the file to disk, moves it to `target` (still locked, so that
    // nobody takes it for a leftover on the way) and flushes the folder.
    // Throws FileError when any step fails; if the move itself failed the
    // target is untouched and the temporary file is removed by the
    // destructor. A failed flush of the folder comes after the move: the
    // message then says that the new file is in place. No writes are
    // possible afterwards.
    void commit();

private:
    void flushGathered();
    // 0, or the errno of the flush flush() started.
    int awaitBackgroundSync();
    void writeThrough(std::uint64_t offset, std::span<const std::uint8_t> bytes);

    platform::AtomicFile file_;
    std::uint64_t size_ = 0;
    // Bytes not yet handed to the system, to be written at gatheredAt_.
    std::vector<std::uint8_t> gathered_;
    std::uint64_t gatheredAt_ = 0;
    // Bytes handed to the system since its write-back was last started.
    std::uint64_t unsynced_ = 0;
    // A flush to disk started by flush(): 0, or the errno it failed with.
    std::future<int> backgroundSync_;
};

// A temporary file of a replacement of some target, found beside it.
struct ReplacementTemporary {
    std::filesystem::path path;
    // Someone holds its lock: a replacement is being written right now.
    // Otherwise it was left by a writer that was killed or lost its power,
    // and nothing will ever move it into place.
    bool inUse = false;
};

// The temporary files of replacements of `target` (a link is followed, as
// FileReplacement does): regular files named "<target name>.<8 hex
// digits>.tmp" in its folder, by name.
std::vector<ReplacementTemporary> findReplacementTemporaries(const std::filesystem::path& target);

// Removes the temporary files of replacements of `target` whose lock nobody
// holds; they are whole or partial copies of the file, often with personal
// data, that nothing else would ever remove. Those being written are left
// alone. Returns the files removed; never throws for one that cannot be.
std::vector<std::filesystem::path> removeAbandonedTemporaries(const std::filesystem::path& target);

} // namespace jet4
