/*
 * Builds a SimulatorConfig from the INI file named by SDTAPI_SIM, starting from the struct's
 * defaults and overwriting only what the file gives and what parses. ConfigReader wraps one parsed
 * ProfileDocument. Reader settings come from section "reader" and card text from section "card".
 */
#include "simulator_config.h"

#include "codepage/ansi_codepage.h"
#include "profile/profile_file.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace sdtapi_sim {
namespace {

constexpr std::u16string_view kReaderSection = u"reader";
constexpr std::u16string_view kCardSection = u"card";

// Non-ASCII text is refused before the copy to std::string, which narrows each char16_t to one
// char and would turn a wider code unit into an unrelated byte. from_chars takes a leading '-' but
// no '+' or blanks, and the whole text must be consumed, so "12a" or an out-of-range number gives
// nothing.
std::optional<std::int32_t> parseNumber(std::u16string_view text) {
    if (text.empty() ||
        std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0x7F; })) {
        return std::nullopt;
    }
    const std::string ascii(text.begin(), text.end());
    std::int32_t number = 0;
    const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), number);
    if (error != std::errc() || end != ascii.data() + ascii.size()) {
        return std::nullopt;
    }
    return number;
}

// "1, 2,1001": blanks around each code allowed; an empty value opens no port.
std::optional<std::vector<std::int32_t>> parsePortList(std::u16string_view text) {
    std::vector<std::int32_t> ports;
    if (text.empty()) {
        return ports;
    }
    while (true) {
        const auto comma = text.find(u',');
        std::u16string_view item = text.substr(0, comma);
        while (!item.empty() && (item.front() == u' ' || item.front() == u'\t')) {
            item.remove_prefix(1);
        }
        while (!item.empty() && (item.back() == u' ' || item.back() == u'\t')) {
            item.remove_suffix(1);
        }
        const auto port = parseNumber(item);
        if (!port) {
            return std::nullopt;
        }
        ports.push_back(*port);
        if (comma == std::u16string_view::npos) {
            return ports;
        }
        text.remove_prefix(comma + 1);
    }
}

class ConfigReader {
public:
    explicit ConfigReader(profile::ProfileDocument document) : document_(std::move(document)) {}

    std::optional<std::u16string> text(std::u16string_view section, std::u16string_view key) const {
        return document_.value(section, key);
    }

    // A missing key and a value that does not parse both leave the target unchanged.
    void readNumber(std::u16string_view key, std::int32_t& target) const {
        if (const auto value = text(kReaderSection, key)) {
            target = parseNumber(*value).value_or(target);
        }
    }

    // The current field value serves as the default, and profileString cuts every result to
    // kMaxValueLength, so a field given in the file may be shortened before it is encoded.
    void readCardField(std::u16string_view key, std::u16string& target) const {
        target = profile::profileString(document_, kCardSection, key, target);
    }

private:
    profile::ProfileDocument document_;
};

} // namespace

std::shared_ptr<const SimulatorConfig> loadSimulatorConfig() {
    const char* file = std::getenv("SDTAPI_SIM");
    // An empty variable counts as unset.
    if (file == nullptr || file[0] == '\0') {
        // Built once, on the first call without a file, and then shared by every such call.
        static const auto defaults = std::make_shared<const SimulatorConfig>();
        return defaults;
    }
    auto config = std::make_shared<SimulatorConfig>();
    // When the file cannot be read, an empty document is used, so every lookup below misses and
    // the defaults stay.
    const ConfigReader reader(profile::loadProfile(file, profile::PlainEncoding::Utf8));

    if (const auto ports = reader.text(kReaderSection, u"ports")) {
        config->ports = parsePortList(*ports).value_or(config->ports);
    }
    reader.readNumber(u"card", config->card);
    reader.readNumber(u"read", config->read);
    reader.readNumber(u"delay_ms", config->delayMs);
    // A negative delay is clamped to 0, so "-5" gives no wait.
    config->delayMs = std::max(config->delayMs, 0);
    if (const auto journal = reader.text(kReaderSection, u"journal")) {
        // A journal key with an empty value gives an empty path, which appendJournalLine skips.
        config->journal = codepage::utf16ToUtf8(*journal);
    }

    CardText& card = config->cardText;
    reader.readCardField(u"name", card.name);
    reader.readCardField(u"sex", card.sex);
    reader.readCardField(u"folk", card.folk);
    reader.readCardField(u"birthday", card.birthday);
    reader.readCardField(u"addr", card.addr);
    reader.readCardField(u"id", card.id);
    reader.readCardField(u"issue", card.issue);
    reader.readCardField(u"begin", card.begin);
    reader.readCardField(u"end", card.end);
    return config;
}

} // namespace sdtapi_sim
