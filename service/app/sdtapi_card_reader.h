#pragma once

#include "core/card_reader.h"

namespace app {

// The card reader through the reader library bound at load time.
class SdtapiCardReader : public core::CardReader {
public:
    std::int32_t InitComm(std::int32_t port) override;
    std::int32_t Authenticate() override;
    std::int32_t ReadBaseMsg(unsigned char* record, std::int32_t* length) override;
    std::int32_t CloseComm() override;
};

} // namespace app
