#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string_view>
#include <system_error>

// A file written under a temporary name in its target's folder and moved
// into place in one step, so that the target is at every moment either the
// old file or the complete new one, also across a crash or a power loss:
// write, flush the file to disk, rename, flush the folder.
//
// A failed flush of the folder, after the rename: the rename has happened,
// readers already see the new file and the old one is gone, so there is
// nothing to undo (a rename back would need the same folder flush to be
// durable). It is not hidden either: commit() returns it, and the caller
// says that the new file is in place but may not survive a power cut. File
// systems that cannot flush a folder at all (EINVAL) have nothing to lose
// and count as flushed.
namespace platform {

enum class AtomicFileMode {
    // The new file takes the place of the target (which may be missing); a
    // reader that has the old file open keeps reading the old bytes.
    ReplaceExisting,
    // The target must not exist, neither now nor at commit: an existing file
    // is never overwritten, even one created by someone else meanwhile.
    CreateNew,
};

struct AtomicFileOptions {
    AtomicFileMode mode = AtomicFileMode::ReplaceExisting;
    // The permissions of a file that replaces none: less the umask, unless
    // exactMode. A file that replaces one gets that one's mode (and its
    // owner where the process may give files away), before any byte is
    // written, so the content is never more exposed than it was.
    unsigned newFileMode = 0666;
    bool exactMode = false;
    // Holds an exclusive advisory lock on the temporary file until it is
    // removed or in place, so that a leftover of a killed writer can be told
    // from a file being written (see file_lock.h).
    bool lockTemporary = false;
};

// What failed; the step tells a caller how to word it.
class AtomicFileError : public std::system_error {
public:
    enum class Step {
        Target,      // the target is not a regular file, or a link that leads nowhere
        Exists,      // CreateNew, and the target exists
        Create,      // no temporary file could be created
        Permissions, // the temporary file could not get the old mode
        Write,       // disk full, I/O error
        Sync,        // the file could not be flushed to disk
        Move,        // the rename failed; the target is untouched
    };
    AtomicFileError(Step step, int error, const std::string& what)
        : std::system_error(error, std::generic_category(), what), step_(step) {}
    Step step() const { return step_; }

private:
    Step step_;
};

class AtomicFile {
public:
    // Creates the temporary file "<target name>.<8 hex digits>.tmp"; a link
    // as target is followed (the file it leads to is replaced, the link
    // stays). Throws AtomicFileError.
    AtomicFile(const std::filesystem::path& target, const AtomicFileOptions& options = {});
    // Until commit() the temporary file is removed (still locked, when it
    // is locked at all).
    ~AtomicFile();
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    AtomicFile& operator=(AtomicFile&&) = delete;

    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& temporaryPath() const { return temporary_; }
    // The temporary file, for reading it back or flushing it meanwhile; -1
    // once it is in place.
    int fd() const { return fd_; }

    // Writes all of `bytes` at `offset`. Throws AtomicFileError (Write).
    void writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    void writeAt(std::uint64_t offset, std::string_view bytes);

    // Flushes the file to disk, moves it to the target (still locked) and
    // flushes the folder. Throws AtomicFileError (Sync, Move, Exists); the
    // target is then untouched and the destructor removes the temporary
    // file. The returned error is the folder flush's (see above): the new
    // file is in place whatever it says.
    [[nodiscard]] std::error_code commit();

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    AtomicFileMode mode_;
    int fd_ = -1;
    bool committed_ = false;
};

// Flushes the entries of `folder` (renames, new and removed names) to disk.
// See above for what a failure means and which do not count.
std::error_code syncFolder(const std::filesystem::path& folder);

// The folder a file named `file` is in; "." for a bare name.
std::filesystem::path folderOf(const std::filesystem::path& file);

// Whether a file called `name` is what AtomicFile names the temporary file
// of a target called `targetName` ("<target name>.<8 hex digits>.tmp").
bool isAtomicFileTemporaryName(std::string_view name, std::string_view targetName);

// For tests: while one lives, every AtomicFile in the process fails its
// writes with `error` once `bytesAllowed` more bytes have been written, as a
// disk that fills up does; the bytes up to that point reach the file.
class ScopedWriteFault {
public:
    explicit ScopedWriteFault(std::uint64_t bytesAllowed, int error = 28 /* ENOSPC */);
    ~ScopedWriteFault();
    ScopedWriteFault(const ScopedWriteFault&) = delete;
    ScopedWriteFault& operator=(const ScopedWriteFault&) = delete;
};

} // namespace platform
