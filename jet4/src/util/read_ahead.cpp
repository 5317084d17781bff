#include "util/read_ahead.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace jet4 {

std::size_t readPageRun(int fd, PageNumber first, PageNumber count, std::uint8_t* into,
                        int& error) {
    const std::size_t wanted = std::size_t(count) * kPageSize;
    const off_t base = static_cast<off_t>(first) * static_cast<off_t>(kPageSize);
    std::size_t got = 0;
    error = 0;
    while (got < wanted) {
        const ssize_t n = ::pread(fd, into + got, wanted - got, base + off_t(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

ReadAhead::ReadAhead(int fd, PageNumber pageCount) : fd_(fd), pageCount_(pageCount) {
    for (Slot& slot : slots_) {
        slot.bytes = std::make_unique_for_overwrite<RunBytes>();
    }
    worker_ = std::jthread([this](std::stop_token stop) { work(stop); });
}

// The thread, declared last, is stopped and joined first, before the slots
// it fills go.
ReadAhead::~ReadAhead() = default;

ReadAhead::Slot* ReadAhead::slotFor(PageNumber first) {
    for (Slot& slot : slots_) {
        if (slot.state != State::Free && slot.first == first) {
            return &slot;
        }
    }
    return nullptr;
}

void ReadAhead::request(PageNumber first) {
    if (first >= pageCount_ || first % kRunPages != 0) {
        return;
    }
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        if (slotFor(first) != nullptr) {
            return;
        }
        Slot* chosen = nullptr;
        for (Slot& slot : slots_) {
            if (slot.state == State::Free) {
                chosen = &slot;
                break;
            }
            // A run read but never taken: the reader went elsewhere.
            if (slot.state == State::Ready &&
                (chosen == nullptr || slot.queuedAt < chosen->queuedAt)) {
                chosen = &slot;
            }
        }
        if (chosen == nullptr) {
            return;
        }
        chosen->state = State::Queued;
        chosen->first = first;
        chosen->failed = false;
        chosen->queuedAt = ++requests_;
        ++queued_;
        wake = idle_ && queued_ >= kWakeAfter;
    }
    if (wake) {
        changed_.notify_one();
    }
}

std::unique_ptr<ReadAhead::RunBytes> ReadAhead::take(PageNumber first,
                                                     std::unique_ptr<RunBytes>& spare) {
    const std::lock_guard lock(mutex_);
    Slot* slot = slotFor(first);
    if (slot == nullptr) {
        return nullptr;
    }
    if (slot->state != State::Ready) {
        // Not read yet. Waiting would tie the caller to a thread that a busy
        // machine may not run for a while; reading it here costs no more
        // than without this class, and what the thread reads is dropped.
        if (slot->state == State::Queued) {
            slot->state = State::Free;
            --queued_;
        } else {
            slot->state = State::Dropped;
        }
        return nullptr;
    }
    slot->state = State::Free;
    if (slot->failed || !spare) {
        return nullptr;
    }
    std::unique_ptr<RunBytes> taken = std::move(slot->bytes);
    slot->bytes = std::move(spare);
    return taken;
}

void ReadAhead::work(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        Slot* next = nullptr;
        for (Slot& slot : slots_) {
            if (slot.state == State::Queued &&
                (next == nullptr || slot.queuedAt < next->queuedAt)) {
                next = &slot;
            }
        }
        if (next == nullptr) {
            // Woken for a few runs at a time: a wake-up per run would cost
            // the caller a system call for each.
            idle_ = true;
            changed_.wait(lock, stop, [this] { return queued_ >= kWakeAfter; });
            idle_ = false;
            continue;
        }
        next->state = State::Loading;
        --queued_;
        const PageNumber first = next->first;
        RunBytes& bytes = *next->bytes;
        lock.unlock();
        const bool read = readRun(first, bytes);
        lock.lock();
        next->failed = !read;
        next->state = next->state == State::Dropped ? State::Free : State::Ready;
    }
}

bool ReadAhead::readRun(PageNumber first, RunBytes& into) const {
    const PageNumber count = std::min<PageNumber>(kRunPages, pageCount_ - first);
    int error = 0;
    return readPageRun(fd_, first, count, into.data(), error) == std::size_t(count) * kPageSize;
}

} // namespace jet4
