#pragma once

#include "failure.h"

#include <cstdint>
#include <sys/random.h>

namespace ws_bench {

// xorshift64*: masks and keys need to be unpredictable to a page script, not
// to an attacker of this benchmark; getrandom() per frame would cost a system call.
class Random {
public:
    Random() {
        if (::getrandom(&state_, sizeof state_, 0) != sizeof state_) {
            fail("getrandom");
        }
        state_ |= 1;
    }
    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1DULL;
    }

private:
    std::uint64_t state_ = 0;
};

} // namespace ws_bench
