#include "platform/posix/proc_net_tcp.h"

#include <array>

namespace platform::posix {
namespace {

// The kernel's lines are about 150 (IPv4) and 180 (IPv6) bytes long.
constexpr std::size_t kMaxLineLength = 1024;
constexpr std::size_t kInodeField = 9;

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

unsigned hexValue(char c) {
    return c <= '9' ? unsigned(c - '0') : (unsigned(c) | 0x20u) - 'a' + 10;
}

bool allHex(std::string_view text) {
    for (const char c : text) {
        if (!isHex(c)) {
            return false;
        }
    }
    return !text.empty();
}

std::optional<std::uint64_t> decimal(std::string_view text) {
    if (text.empty() || text.size() > 20) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const std::uint64_t digit = std::uint64_t(c - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// The first `count` fields separated by blanks; false when there are fewer.
template <std::size_t N>
bool splitFields(std::string_view line, std::array<std::string_view, N>& fields) {
    std::size_t at = 0;
    for (std::string_view& field : fields) {
        while (at < line.size() && line[at] == ' ') {
            ++at;
        }
        const std::size_t begin = at;
        while (at < line.size() && line[at] != ' ') {
            ++at;
        }
        if (begin == at) {
            return false;
        }
        field = line.substr(begin, at - begin);
    }
    return true;
}

} // namespace

bool isProcNetTcpHeading(std::string_view line) {
    std::array<std::string_view, 2> fields;
    return line.size() <= kMaxLineLength && splitFields(line, fields) && fields[0] == "sl" &&
           fields[1] == "local_address";
}

std::optional<ProcNetTcpEntry> parseProcNetTcpLine(std::string_view line) {
    if (line.size() > kMaxLineLength) {
        return std::nullopt;
    }
    std::array<std::string_view, kInodeField + 1> fields;
    if (!splitFields(line, fields)) {
        return std::nullopt;
    }
    // "0:", the slot number.
    const std::string_view slot = fields[0];
    if (slot.size() < 2 || slot.back() != ':' || !decimal(slot.substr(0, slot.size() - 1))) {
        return std::nullopt;
    }
    const std::string_view local = fields[1];
    const std::size_t colon = local.find(':');
    if (colon == std::string_view::npos || (colon != 8 && colon != 32) ||
        !allHex(local.substr(0, colon)) || local.size() != colon + 5 ||
        !allHex(local.substr(colon + 1))) {
        return std::nullopt;
    }
    const std::string_view state = fields[3];
    if (state.size() != 2 || !allHex(state)) {
        return std::nullopt;
    }
    const auto inode = decimal(fields[kInodeField]);
    if (!inode) {
        return std::nullopt;
    }
    ProcNetTcpEntry entry;
    for (const char c : local.substr(colon + 1)) {
        entry.localPort = static_cast<std::uint16_t>(entry.localPort * 16 + hexValue(c));
    }
    entry.listening = hexValue(state[0]) * 16 + hexValue(state[1]) == 0x0A;
    entry.inode = *inode;
    return entry;
}

std::optional<std::uint64_t> socketInodeOfLink(std::string_view target) {
    constexpr std::string_view prefix = "socket:[";
    if (target.size() <= prefix.size() + 1 || target.substr(0, prefix.size()) != prefix ||
        target.back() != ']') {
        return std::nullopt;
    }
    return decimal(target.substr(prefix.size(), target.size() - prefix.size() - 1));
}

} // namespace platform::posix
