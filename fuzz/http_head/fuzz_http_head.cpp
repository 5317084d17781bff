// Request heads come from any program on the workstation that opens the port.
#include "net/request_head.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    // A small limit as well, so the over-limit paths are reached often.
    for (qsizetype limit : {net::kDefaultMaxHeadBytes, qsizetype(64)}) {
        const net::HeadParseResult result = net::parseRequestHead(input, limit);
        if (result.status != net::HeadStatus::Complete)
            continue;
        if (result.length > limit || result.length > input.size())
            __builtin_trap();
        const net::RequestHead& head = result.head;
        (void)net::classifyRequest(head);
        (void)head.path();
        (void)head.origin();
        (void)head.host();
        (void)head.statedOrigin();
        // What is echoed back in a response must never break its head.
        for (const QByteArray& value : {head.origin(), head.host(), head.target})
            if (value.contains('\r') || value.contains('\n'))
                __builtin_trap();
    }
    return 0;
}
