/*
 * Reads a whole regular file in 16 KiB chunks and gives up once the collected bytes pass the size
 * limit.
 */
#include "file_bytes.h"

#include <fstream>

namespace profile::detail {

std::optional<std::string> readFileBytes(const std::filesystem::path& file, std::size_t maxSize) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        return std::nullopt;
    }
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[16 * 1024];
    // This also takes the last, short chunk: read then reports failure, but gcount still holds its
    // bytes.
    while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(stream.gcount()));
        if (bytes.size() > maxSize) {
            return std::nullopt;
        }
    }
    // End of file sets eofbit and failbit; only badbit marks a real read error.
    if (stream.bad()) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace profile::detail
