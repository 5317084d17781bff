#pragma once

#include <memory>

// Tells a process that keeps a file open when someone else changes what that
// file is: renames, deletes or replaces it, changes its permissions or owner,
// or closes it after opening it for writing. The process's own writes through
// its descriptor are not reported, so a quiet watch costs nothing per write.
//
// Reports wait on a descriptor that an event loop watches for reading; the
// owner then calls takeChanges(). Changes that close nothing (a length cut
// with truncate(2), a writer that keeps the file open, a folder above it
// renamed) are not reported: an owner that must see those looks itself now
// and then.
namespace platform {

class FileChangeWatch {
public:
    // Null where the system cannot watch files, or its limits are reached:
    // the owner then looks at the file itself before each use.
    static std::unique_ptr<FileChangeWatch> create();
    ~FileChangeWatch();
    FileChangeWatch(const FileChangeWatch&) = delete;
    FileChangeWatch& operator=(const FileChangeWatch&) = delete;

    // Readable while reports wait; the same for the watch's whole life.
    int descriptor() const;

    // Watches the file open as `fd` (exactly that file, whatever its name
    // leads to now) instead of the one before. False when it cannot.
    bool watch(int fd);
    // Stops watching. Call it before closing the watched descriptor, or the
    // close (a close after writing) is reported like anyone else's.
    void stop();

    // Takes the waiting reports without blocking: true when anything happened
    // to the watched file since the last call, or when that cannot be known
    // (the system dropped reports).
    bool takeChanges();

private:
    struct State;
    explicit FileChangeWatch(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace platform
