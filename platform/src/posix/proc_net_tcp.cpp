/*
 * Parses lines of the kernel's /proc/net/tcp and tcp6 tables into ProcNetTcpEntry values, checking
 * each field's exact form and rejecting anything else. It also reads a socket inode from the text
 * of a descriptor link. ProcNetTcpSearch takes lines one at a time through addLine and counts
 * entries matching one local and remote endpoint. owner then reports a user only when exactly one
 * entry matches and its state has an owner. ownerInProcNetTcp runs that search over a whole table
 * held in memory.
 */
#include "platform/posix/proc_net_tcp.h"

#include <array>
#include <bit>
#include <cstddef>

namespace platform::posix {
namespace {

// The kernel's lines are about 150 (IPv4) and 180 (IPv6) bytes long.
constexpr std::size_t kMaxLineLength = 1024;

// sl local rem st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
constexpr std::size_t kLocalField = 1;
constexpr std::size_t kRemoteField = 2;
constexpr std::size_t kStateField = 3;
// The queue, timer and retransmit fields are never read, but the inode is field 9, so a line needs
// at least ten fields.
constexpr std::size_t kUidField = 7;
constexpr std::size_t kInodeField = 9;

// The kernel's TCP states (include/net/tcp_states.h) of sockets that belong
// to a process: connected, or closing while the process still holds them.
constexpr std::uint8_t kEstablished = 0x01;
constexpr std::uint8_t kFinWait1 = 0x04;
constexpr std::uint8_t kFinWait2 = 0x05;
constexpr std::uint8_t kCloseWait = 0x08;
constexpr std::uint8_t kLastAck = 0x09;
constexpr std::uint8_t kClosing = 0x0B;

// Both cases are accepted, and -1 marks a byte that is no hex digit.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Exactly `digits` hex digits (at most 8), no more and no fewer.
std::optional<std::uint32_t> fixedHex(std::string_view text, std::size_t digits) {
    // The size is checked first, so at most 8 digits cannot overflow 32 bits: "0A" with 2 digits
    // gives 10, while "A" gives nothing.
    if (text.size() != digits) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : text) {
        const int digit = hexDigit(c);
        if (digit < 0) {
            return std::nullopt;
        }
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// Decimal digits only, within 64 bits.
std::optional<std::uint64_t> decimal(std::string_view text) {
    // UINT64_MAX has 20 digits, so longer text cannot fit; a 20-digit value above it is caught
    // inside the loop.
    if (text.empty() || text.size() > 20) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const std::uint64_t digit = std::uint64_t(c - '0');
        // value * 10 + digit stays within UINT64_MAX exactly when value <= (UINT64_MAX - digit) /
        // 10 under integer division.
        if (value > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// The first N fields separated by blanks; false when there are fewer.
template <std::size_t N>
bool splitFields(std::string_view line, std::array<std::string_view, N>& fields) {
    std::size_t at = 0;
    for (std::string_view& field : fields) {
        // Runs of spaces count as one separator and leading spaces are skipped; only ' '
        // separates, not tabs.
        while (at < line.size() && line[at] == ' ') {
            ++at;
        }
        const std::size_t begin = at;
        while (at < line.size() && line[at] != ' ') {
            ++at;
        }
        // An empty field here means the line ended before field N was reached.
        if (begin == at) {
            return false;
        }
        field = line.substr(begin, at - begin);
    }
    return true;
}

// "0100007F:2329": the address as the kernel prints it, each 32-bit word of
// the network-order address read as a number of this machine (so the bytes
// of a word appear reversed on a little-endian one), then the port as a
// plain number.
std::optional<TcpEndpoint> endpoint(std::string_view text) {
    const std::size_t colon = text.find(':');
    // find gives the first colon, which is at 8 for one IPv4 word or at 32 for four IPv6 words;
    // any other position is rejected.
    if (colon != 8 && colon != 32) {
        return std::nullopt;
    }
    // The rest after the colon must be exactly four digits: "2329" gives port 9001.
    const std::optional<std::uint32_t> port = fixedHex(text.substr(colon + 1), 4);
    if (!port) {
        return std::nullopt;
    }
    TcpEndpoint result;
    result.ipv6 = colon == 32;
    result.port = static_cast<std::uint16_t>(*port);
    for (std::size_t word = 0; word < colon / 8; ++word) {
        const std::optional<std::uint32_t> value = fixedHex(text.substr(word * 8, 8), 8);
        if (!value) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < 4; ++i) {
            const std::size_t shift = std::endian::native == std::endian::little ? i : 3 - i;
            result.address[word * 4 + i] = static_cast<std::uint8_t>(*value >> (8 * shift));
        }
    }
    return result;
}

} // namespace

bool isProcNetTcpHeading(std::string_view line) {
    std::array<std::string_view, 2> fields;
    // The kernel's heading starts "sl local_address", which no entry line can pass, since an
    // entry's first field must end in ':'.
    return line.size() <= kMaxLineLength && splitFields(line, fields) && fields[0] == "sl" &&
           fields[1] == "local_address";
}

std::optional<ProcNetTcpEntry> parseProcNetTcpLine(std::string_view line) {
    if (line.size() > kMaxLineLength) {
        return std::nullopt;
    }
    // Only the first ten fields are split; any fields after the inode are ignored.
    std::array<std::string_view, kInodeField + 1> fields;
    if (!splitFields(line, fields)) {
        return std::nullopt;
    }
    // "0:", the slot number.
    const std::string_view slot = fields[0];
    // "12:" passes, while ":" (no digits) and "12" (no colon) fail.
    if (slot.size() < 2 || slot.back() != ':' || !decimal(slot.substr(0, slot.size() - 1))) {
        return std::nullopt;
    }
    const std::optional<TcpEndpoint> local = endpoint(fields[kLocalField]);
    const std::optional<TcpEndpoint> remote = endpoint(fields[kRemoteField]);
    const std::optional<std::uint32_t> state = fixedHex(fields[kStateField], 2);
    const std::optional<std::uint64_t> owner = decimal(fields[kUidField]);
    const std::optional<std::uint64_t> inode = decimal(fields[kInodeField]);
    // Both ends must be of one family, and the uid must fit in 32 bits.
    if (!local || !remote || local->ipv6 != remote->ipv6 || !state || !owner ||
        *owner > UINT32_MAX || !inode) {
        return std::nullopt;
    }
    return ProcNetTcpEntry{*local, *remote, static_cast<std::uint8_t>(*state),
                           static_cast<UserId>(*owner), *inode};
}

std::optional<std::uint64_t> socketInodeOfLink(std::string_view target) {
    constexpr std::string_view prefix = "socket:[";
    // At least one byte must sit between the brackets: "socket:[]" is rejected, and
    // "socket:[12345]" gives 12345.
    if (target.size() <= prefix.size() + 1 || target.substr(0, prefix.size()) != prefix ||
        target.back() != ']') {
        return std::nullopt;
    }
    return decimal(target.substr(prefix.size(), target.size() - prefix.size() - 1));
}

// Only the six listed states count, so a listening socket or one in TIME_WAIT has no owner here.
bool stateHasOwner(std::uint8_t state) {
    switch (state) {
    case kEstablished:
    case kFinWait1:
    case kFinWait2:
    case kCloseWait:
    case kLastAck:
    case kClosing:
        return true;
    default:
        return false;
    }
}

void ProcNetTcpSearch::addLine(std::string_view line) {
    const std::optional<ProcNetTcpEntry> entry = parseProcNetTcpLine(line);
    if (!entry || entry->local != local_ || entry->remote != remote_) {
        return;
    }
    // Counting stops at 2, which is enough to tell one match from several.
    if (matches_ < 2) {
        ++matches_;
    }
    if (!stateHasOwner(entry->state)) {
        // This stays set once any match is ownerless, even if another match has an owner.
        ownerless_ = true;
    }
    // The last match wins, but the value is used only when there was exactly one.
    owner_ = entry->owner;
}

std::optional<UserId> ProcNetTcpSearch::owner() const {
    // Zero matches, several matches or an ownerless match all give no owner.
    if (matches_ != 1 || ownerless_) {
        return std::nullopt;
    }
    return owner_;
}

std::optional<UserId> ownerInProcNetTcp(std::string_view table, const TcpEndpoint& local,
                                        const TcpEndpoint& remote) {
    ProcNetTcpSearch search(local, remote);
    while (!table.empty()) {
        // npos marks a last line without a newline, and substr(0, npos) takes the rest of the
        // table.
        const std::size_t end = table.find('\n');
        search.addLine(table.substr(0, end));
        // Blank lines, such as one from a doubled newline, reach addLine and are rejected by the
        // parser.
        table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
    }
    return search.owner();
}

} // namespace platform::posix
