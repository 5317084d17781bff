#pragma once

#include <QtGlobal>
#include <array>

namespace net {

// Where one read from a socket lands before it is parsed: on the stack, so
// an idle connection keeps no read buffer at all. A client's message is far
// smaller; a bigger burst takes several reads.
class ReadChunk {
public:
    char* data() { return bytes_.data(); }
    qsizetype size() const { return qsizetype(bytes_.size()); }

private:
    std::array<char, 16 * 1024> bytes_;
};

} // namespace net
