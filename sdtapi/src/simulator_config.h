#pragma once

#include "card_text.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace sdtapi_sim {

// What the simulated reader does, from the UTF-8 INI file named by the
// environment variable SDTAPI_SIM; every member starts at its default.
struct SimulatorConfig {
    std::vector<std::int32_t> ports{1001};
    std::int32_t card = 1;
    std::int32_t read = 1;
    std::int32_t delayMs = 0;
    std::filesystem::path journal;
    CardText cardText = demoCard();
};

// Read anew at every call so a test can change the reader between commands.
// No variable, an unreadable file and malformed numbers all give defaults.
// Without a file named the defaults never change, so every call shares one
// copy made the first time rather than building the demo card again.
std::shared_ptr<const SimulatorConfig> loadSimulatorConfig();

} // namespace sdtapi_sim
