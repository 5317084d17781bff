// The kernel's TCP tables and the links in /proc/<pid>/fd decide whether the
// installer believes a program serves its port, and whether a connection
// belongs to the user who runs the card service. The kernel writes them, but
// they are read as text, and a line that is only half understood must never
// lend its owner to another socket.
#include "platform/posix/proc_net_tcp.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using platform::posix::ownerInProcNetTcp;
using platform::posix::parseProcNetTcpLine;

void checkLine(std::string_view line) {
    (void)platform::posix::isProcNetTcpHeading(line);
    (void)platform::posix::socketInodeOfLink(line);
    const auto entry = parseProcNetTcpLine(line);
    if (!entry)
        return;
    if (entry->local.ipv6 != entry->remote.ipv6)
        __builtin_trap();
    // A table of this one line finds the socket it names, with its owner
    // exactly when its state has one.
    const auto owner = ownerInProcNetTcp(line, entry->local, entry->remote);
    if (owner.has_value() != platform::posix::stateHasOwner(entry->state))
        __builtin_trap();
    if (owner && *owner != entry->owner)
        __builtin_trap();
    // Listed twice, it is nobody's.
    std::string twice(line);
    twice += '\n';
    twice += line;
    if (ownerInProcNetTcp(twice, entry->local, entry->remote))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        checkLine(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    // The whole text as a table, looked up for loopback on the service's port.
    platform::TcpEndpoint local;
    local.address = {127, 0, 0, 1};
    local.port = 41000;
    platform::TcpEndpoint remote = local;
    remote.port = 9001;
    (void)ownerInProcNetTcp(text, local, remote);
    return 0;
}
