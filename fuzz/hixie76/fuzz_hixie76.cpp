// Draft-76 frames come straight from the client after the handshake.
#include "net/hixie76_frame_parser.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using net::hixie76::FrameEvent;
using net::hixie76::FrameParser;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    // The first byte picks how the rest is cut into reads, so the chunking
    // is explored as well as the content.
    const qsizetype chunk = (data[0] & 0x1F) + 1;
    const QByteArrayView input(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    constexpr qsizetype kLimit = 64;

    FrameParser whole(kLimit);
    std::vector<FrameEvent> wholeEvents;
    whole.feed(input, wholeEvents);

    FrameParser pieces(kLimit);
    std::vector<FrameEvent> pieceEvents;
    for (qsizetype pos = 0; pos < input.size(); pos += chunk)
        pieces.feed(input.sliced(pos, std::min(chunk, input.size() - pos)), pieceEvents);

    // The same bytes must mean the same messages, however they arrive.
    if (wholeEvents.size() != pieceEvents.size())
        __builtin_trap();
    for (std::size_t i = 0; i < wholeEvents.size(); ++i) {
        if (wholeEvents[i].kind != pieceEvents[i].kind ||
            wholeEvents[i].payload != pieceEvents[i].payload)
            __builtin_trap();
        if (wholeEvents[i].payload.size() > kLimit)
            __builtin_trap();
    }
    (void)QString::fromUtf8(input.toByteArray());
    return 0;
}
