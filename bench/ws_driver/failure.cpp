/*
 * Both exits print to standard error and end with status 1: fail adds the current errno text after
 * its label, failWith prints a formatted message and a newline.
 */
#include "failure.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace ws_bench {

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

[[noreturn]] __attribute__((format(printf, 1, 2))) void failWith(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    std::exit(1);
}

} // namespace ws_bench
