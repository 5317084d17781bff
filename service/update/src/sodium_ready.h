#pragma once

#include <sodium.h>
#include <stdexcept>

namespace update {

// libsodium must be initialised once before use; sodium_init() is safe to
// call again and from several threads.
inline void requireSodium() {
    if (sodium_init() < 0) {
        throw std::runtime_error("the cryptography library cannot be initialised");
    }
}

} // namespace update
