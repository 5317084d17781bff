// Whoever can write to the tool's working folder chooses the command file's
// bytes; they decide which databases are rebuilt without anyone watching.
#include "dbtool/core/command_file.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace {

// Whether `letter` stands in the text the tool reads: the bytes read, up to
// the first zero byte.
bool inText(std::span<const std::uint8_t> bytes, std::uint8_t letter) {
    for (std::size_t i = 0; i < bytes.size() && i < dbtool::kCommandBytesRead; ++i) {
        if (bytes[i] == 0) {
            return false;
        }
        if (bytes[i] == letter) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const dbtool::CommandLetters letters = dbtool::lettersIn(bytes);
    if (letters.optimizeBlacklist != inText(bytes, 'B') ||
        letters.optimizeRecords != inText(bytes, 'H'))
        __builtin_trap();
    // Nothing past the bytes read can change the outcome.
    if (size > dbtool::kCommandBytesRead &&
        dbtool::lettersIn(bytes.first(dbtool::kCommandBytesRead)) != letters)
        __builtin_trap();
    return 0;
}
