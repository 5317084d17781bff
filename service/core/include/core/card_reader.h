#pragma once

#include <cstdint>

namespace core {

// The reader library's four functions as the command handler sees them, so
// tests can stand in for the library. Results are the library's own 32-bit
// signed values; their reading is the handler's business.
class CardReader {
public:
    virtual ~CardReader() = default;
    virtual std::int32_t InitComm(std::int32_t port) = 0;
    virtual std::int32_t Authenticate() = 0;
    // `record` points to the 192-byte base record, `length` to the length value.
    virtual std::int32_t ReadBaseMsg(unsigned char* record, std::int32_t* length) = 0;
    virtual std::int32_t CloseComm() = 0;
};

} // namespace core
