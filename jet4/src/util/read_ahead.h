#pragma once

#include "jet4/page.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace jet4 {

// Reads runs of pages on a second thread before they are asked for. A pass
// over a large database spends about a third of its time having the system
// copy pages out of its cache; done ahead on the other core, that copy
// overlaps the decoding of the pages before it.
//
// Only a guess: a run that is never taken is dropped for the next one asked
// for, and a read that fails is left to the caller to repeat, so its error is
// reported where it belongs. One caller thread.
// Reads `count` pages from `first` into `into`, as far as it goes: returns
// the bytes read, fewer than asked when the file ended first (`error` 0) or
// a read failed (`error` its errno). Shared by the page cache and its
// read-ahead.
std::size_t readPageRun(int fd, PageNumber first, PageNumber count, std::uint8_t* into, int& error);

class ReadAhead {
public:
    static constexpr PageNumber kRunPages = 16;
    using RunBytes = std::array<std::uint8_t, kRunPages * kPageSize>;

    // `fd` stays open for the object's life; `pageCount` bounds every read.
    ReadAhead(int fd, PageNumber pageCount);
    ~ReadAhead(); // waits for a read under way, then ends the thread
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Starts reading the run beginning at `first` unless it is already held
    // or under way. Never waits for a read.
    void request(PageNumber first);

    // The run beginning at `first` if it has been read, given in exchange for
    // `spare`, which a later read fills. Never waits: null when the run was
    // not requested, is not read yet, was dropped or could not be read, and
    // the caller reads it itself.
    std::unique_ptr<RunBytes> take(PageNumber first, std::unique_ptr<RunBytes>& spare);

private:
    enum class State { Free, Queued, Loading, Dropped, Ready };
    struct Slot {
        State state = State::Free;
        PageNumber first = 0;
        bool failed = false;
        std::uint64_t queuedAt = 0; // the oldest ready slot is dropped first
        std::unique_ptr<RunBytes> bytes;
    };
    // The runs a pass asks for ahead of it, and room for a couple it gave
    // up on that are still being read.
    static constexpr std::size_t kSlots = 12;
    // Queued runs that wake the thread.
    static constexpr std::size_t kWakeAfter = 4;

    void work(std::stop_token stop);
    Slot* slotFor(PageNumber first);
    bool readRun(PageNumber first, RunBytes& into) const;

    const int fd_;
    const PageNumber pageCount_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::array<Slot, kSlots> slots_;
    std::uint64_t requests_ = 0;
    std::size_t queued_ = 0; // slots in State::Queued
    bool idle_ = false;      // the thread waits for kWakeAfter queued runs
    std::jthread worker_;    // last: started once everything above exists
};

} // namespace jet4
