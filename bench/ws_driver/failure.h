// A half-measured run is no result: the driver stops at the first fault with
// a message on standard error and exit status 1, and run.mjs reports it.
#pragma once

namespace ws_bench {

[[noreturn]] void fail(const char* what);

[[noreturn]] __attribute__((format(printf, 1, 2))) void failWith(const char* format, ...);

} // namespace ws_bench
