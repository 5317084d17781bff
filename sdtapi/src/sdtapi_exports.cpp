// The four exported functions. Nothing may leave them as an exception: the
// caller is C code (or a program binding the symbols at load time), so any
// failure inside becomes the function's "failed" result.
#include "base_record.h"
#include "journal.h"
#include "sdtapi.h"
#include "simulator_config.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

using sdtapi_sim::SimulatorConfig;

// Every call reads the configuration, takes the configured time and leaves
// its line in the journal.
std::shared_ptr<const SimulatorConfig> beginCall(const std::string& journalLine) {
    auto config = sdtapi_sim::loadSimulatorConfig();
    if (config->delayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(config->delayMs));
    }
    sdtapi_sim::appendJournalLine(config->journal, journalLine);
    return config;
}

template <typename Call> int32_t guarded(int32_t failed, Call call) noexcept {
    try {
        return call();
    } catch (...) {
        return failed;
    }
}

} // namespace

extern "C" {

SDTAPI_EXPORT int32_t SDTAPI_CALL InitComm(int32_t port) {
    return guarded(0, [port] {
        const auto config = beginCall("InitComm " + std::to_string(port));
        const auto& ports = config->ports;
        return std::find(ports.begin(), ports.end(), port) != ports.end() ? 1 : 0;
    });
}

SDTAPI_EXPORT int32_t SDTAPI_CALL Authenticate(void) {
    return guarded(0, [] { return beginCall("Authenticate")->card == 1 ? 1 : 0; });
}

SDTAPI_EXPORT int32_t SDTAPI_CALL ReadBaseMsg(unsigned char* record, int32_t* length) {
    return guarded(0, [record, length] {
        const auto config = beginCall("ReadBaseMsg");
        if (config->read <= 0) {
            return config->read;
        }
        if (record == nullptr) {
            return 0;
        }
        const sdtapi_sim::BaseRecord encoded = sdtapi_sim::encodeBaseRecord(config->cardText);
        std::memcpy(record, encoded.data(), encoded.size());
        if (length != nullptr) {
            *length = static_cast<int32_t>(sdtapi_sim::kBaseRecordSize);
        }
        return config->read;
    });
}

SDTAPI_EXPORT int32_t SDTAPI_CALL CloseComm(void) {
    return guarded(1, [] {
        beginCall("CloseComm");
        return 1;
    });
}

} // extern "C"
