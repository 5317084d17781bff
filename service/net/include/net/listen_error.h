#pragma once

#include <stdexcept>

namespace net {

// The hub could not listen on its loopback address; what() names the
// address, the port and the reason.
class ListenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace net
