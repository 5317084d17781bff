/*
 * Forwards each core::CardReader call unchanged to the reader library's global function of the
 * same name and returns its integer result as is.
 */
#include "sdtapi_card_reader.h"

#include <sdtapi.h>

namespace app {

std::int32_t SdtapiCardReader::InitComm(std::int32_t port) {
    return ::InitComm(port);
}

std::int32_t SdtapiCardReader::Authenticate() {
    return ::Authenticate();
}

std::int32_t SdtapiCardReader::ReadBaseMsg(unsigned char* record, std::int32_t* length) {
    return ::ReadBaseMsg(record, length);
}

std::int32_t SdtapiCardReader::CloseComm() {
    return ::CloseComm();
}

} // namespace app
