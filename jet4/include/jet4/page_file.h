#pragma once

#include "jet4/page.h"

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

namespace jet4 {

class ReadAhead;

// A database file opened read-only, read one page at a time, so memory does
// not grow with the file. Every page number is checked against the file's
// length: a pointer past the end is damage, not a read of garbage.
class PageFile {
public:
    // Throws FileError when the file cannot be opened, NotJet4Database when
    // it is empty or its length is not a whole number of pages.
    explicit PageFile(const std::filesystem::path& path);
    ~PageFile();
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    PageNumber pageCount() const { return pageCount_; }
    std::uint64_t sizeBytes() const { return std::uint64_t(pageCount_) * kPageSize; }

    // Throws CorruptDatabase naming `page` when it lies beyond the file, and
    // FileError when the read fails.
    void read(PageNumber page, std::span<std::uint8_t, kPageSize> into) const;
    PageBuffer read(PageNumber page) const;

private:
    // Pages are read in runs of kRunPages and the most recently used runs
    // kept: every pass over a database walks its pages mostly in order, and
    // one system call per page would cost more than the work done with the
    // page. Passes interleave (a table's rows and the long values they point
    // to), so the runs are kept by last use rather than by position.
    static constexpr PageNumber kRunPages = 16;
    static constexpr std::size_t kCachedRuns = 64;
    using RunBytes = std::array<std::uint8_t, kRunPages * kPageSize>;
    struct CachedRun {
        PageNumber first = 0;
        PageNumber count = 0; // 0: empty
        std::uint64_t lastUse = 0;
        std::unique_ptr<RunBytes> bytes; // allocated on first use
    };
    CachedRun& runHolding(PageNumber page) const;
    void fill(PageNumber first, CachedRun& into) const;
    void readRun(PageNumber first, CachedRun& into) const;
    void readOnAhead(PageNumber missed) const;
    bool cached(PageNumber first) const;

    // The open file, closed with the PageFile (also when its constructor
    // throws).
    struct Descriptor {
        int fd = -1;
        Descriptor() = default;
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        ~Descriptor();
    };

    std::filesystem::path path_;
    Descriptor fd_;
    PageNumber pageCount_ = 0;
    std::unique_ptr<std::array<CachedRun, kCachedRuns>> cache_;
    mutable std::uint64_t uses_ = 0;
    // The run of the latest read, found without a search; its use count is
    // the highest already.
    mutable CachedRun* lastRun_ = nullptr;
    // The run that last had to be read: the next run after it being asked
    // for means a pass in page order, which is worth reading ahead of.
    mutable std::optional<PageNumber> lastMissed_;
    // Started by the first pass in page order over a large file.
    mutable std::unique_ptr<ReadAhead> readAhead_;
    mutable bool mayReadAhead_ = true; // false once no thread could be started
};

} // namespace jet4
