#include "jet4/page_file.h"

#include "jet4/errors.h"
#include "util/read_ahead.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace jet4 {
namespace {

static_assert(ReadAhead::kRunPages == 16);

// Below this a pass is over before a second thread would have paid for itself.
constexpr PageNumber kReadAheadFrom = 1024;

// How far ahead of a pass its runs are read: a few, so that a thread the
// system runs late still finds some work done.
constexpr PageNumber kRunsAhead = 8;

} // namespace

PageFile::PageFile(const std::filesystem::path& path) : path_(path) {
    // O_NONBLOCK: a pipe or device under the name would block the open until
    // someone writes to it; it is refused as no regular file right after.
    fd_.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_.fd < 0) {
        throw FileError("cannot open " + path.string() + ": " + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(fd_.fd, &info) != 0) {
        const int error = errno;
        throw FileError("cannot read " + path.string() + ": " + std::strerror(error));
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (!S_ISREG(info.st_mode) || size == 0 || size % kPageSize != 0) {
        if (!S_ISREG(info.st_mode)) {
            throw NotJet4Database(path.string() + " is not a regular file");
        }
        throw NotJet4Database(path.string() + " is not a Jet 4 database: its length (" +
                              std::to_string(size) + " bytes) is not a whole number of " +
                              std::to_string(kPageSize) +
                              "-byte pages (truncated or another format)");
    }
    // Page numbers are 24 bits wide; a longer file cannot be a Jet 4 database.
    if (size / kPageSize > 0xFFFFFF) {
        throw NotJet4Database(path.string() + " is too large to be a Jet 4 database");
    }
    pageCount_ = static_cast<PageNumber>(size / kPageSize);
    cache_ = std::make_unique<std::array<CachedRun, kCachedRuns>>();
}

PageFile::Descriptor::~Descriptor() {
    if (fd >= 0) {
        ::close(fd);
    }
}

PageFile::~PageFile() = default;

void PageFile::read(PageNumber page, std::span<std::uint8_t, kPageSize> into) const {
    if (page >= pageCount_) {
        throw CorruptDatabase("page " + std::to_string(page) + " is beyond the end of the file (" +
                              std::to_string(pageCount_) + " pages)");
    }
    const CachedRun& run = runHolding(page);
    const std::size_t at = std::size_t(page - run.first) * kPageSize;
    std::copy_n(run.bytes->begin() + static_cast<std::ptrdiff_t>(at), kPageSize, into.begin());
}

PageFile::CachedRun& PageFile::runHolding(PageNumber page) const {
    const PageNumber first = page - page % kRunPages;
    // Most reads are of the run the last one was in.
    if (lastRun_ != nullptr && lastRun_->count != 0 && lastRun_->first == first) {
        return *lastRun_;
    }
    CachedRun* oldest = &(*cache_)[0];
    for (CachedRun& run : *cache_) {
        if (run.count != 0 && run.first == first) {
            run.lastUse = ++uses_;
            lastRun_ = &run;
            return run;
        }
        if (run.lastUse < oldest->lastUse) {
            oldest = &run;
        }
    }
    lastRun_ = nullptr; // until it holds the run
    fill(first, *oldest);
    oldest->lastUse = ++uses_;
    lastRun_ = oldest;
    readOnAhead(first);
    return *oldest;
}

bool PageFile::cached(PageNumber first) const {
    return std::ranges::any_of(
        *cache_, [first](const CachedRun& run) { return run.count != 0 && run.first == first; });
}

void PageFile::fill(PageNumber first, CachedRun& into) const {
    into.count = 0;
    if (!into.bytes) {
        // Not zeroed: a run is read before its bytes are used.
        into.bytes = std::make_unique_for_overwrite<RunBytes>();
    }
    if (readAhead_) {
        if (std::unique_ptr<RunBytes> read = readAhead_->take(first, into.bytes)) {
            into.bytes = std::move(read);
            into.first = first;
            into.count = std::min<PageNumber>(kRunPages, pageCount_ - first);
            return;
        }
    }
    readRun(first, into);
}

void PageFile::readOnAhead(PageNumber missed) const {
    const bool inOrder = lastMissed_ && *lastMissed_ + kRunPages == missed;
    lastMissed_ = missed;
    if (!inOrder || pageCount_ < kReadAheadFrom) {
        return;
    }
    if (!readAhead_) {
        if (!mayReadAhead_) {
            return;
        }
        try {
            readAhead_ = std::make_unique<ReadAhead>(fd_.fd, pageCount_);
        } catch (const std::system_error&) {
            // No thread to spare: the pass reads every run itself, as it can.
            mayReadAhead_ = false;
            return;
        }
    }
    for (PageNumber ahead = 1; ahead <= kRunsAhead; ++ahead) {
        const std::uint64_t next = std::uint64_t(missed) + std::uint64_t(ahead) * kRunPages;
        if (next < pageCount_ && !cached(PageNumber(next))) {
            readAhead_->request(PageNumber(next));
        }
    }
}

void PageFile::readRun(PageNumber first, CachedRun& into) const {
    const PageNumber count = std::min<PageNumber>(kRunPages, pageCount_ - first);
    int error = 0;
    const std::size_t got = readPageRun(fd_.fd, first, count, into.bytes->data(), error);
    if (got < std::size_t(count) * kPageSize) {
        throw FileError("cannot read page " + std::to_string(first + got / kPageSize) + " of " +
                        path_.string() + ": " +
                        (error != 0 ? std::strerror(error) : "the file got shorter"));
    }
    into.first = first;
    into.count = count;
}

PageBuffer PageFile::read(PageNumber page) const {
    PageBuffer buffer;
    read(page, buffer);
    return buffer;
}

} // namespace jet4
