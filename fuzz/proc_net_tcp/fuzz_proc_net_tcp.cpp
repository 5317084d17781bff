// The kernel's TCP tables and the links in /proc/<pid>/fd decide whether the
// installer believes a program serves its port; every line and link is read
// as the installer reads them.
#include "platform/posix/proc_net_tcp.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        (void)platform::posix::isProcNetTcpHeading(line);
        (void)platform::posix::parseProcNetTcpLine(line);
        (void)platform::posix::socketInodeOfLink(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return 0;
}
