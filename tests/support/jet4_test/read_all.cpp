/*
 * Reads a whole file in binary mode into a string; it throws std::runtime_error naming the file
 * when the file cannot be opened.
 */
#include "jet4_test/read_all.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace jet4_test {

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

} // namespace jet4_test
