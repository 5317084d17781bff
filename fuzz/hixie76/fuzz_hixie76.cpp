// Draft-76 frames come straight from the client after the handshake.
#include "fed_in_pieces.h"
#include "net/hixie76_frame_parser.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using net::hixie76::FrameEvent;
using net::hixie76::FrameParser;

// Both parsers get the same limit, and each keeps its events in its own list, so the whole feed
// and the piece-by-piece feed can be compared one event at a time.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input yields nothing. Otherwise the first byte's low five bits plus one give the
    // piece size, so 0x25 gives 5 + 1 = 6-byte pieces.
    const std::optional<fuzz::ChunkedStream> stream = fuzz::chunkedStream(data, size);
    if (!stream)
        return 0;
    constexpr qsizetype kLimit = 64;
    const fuzz::FedTwice<FrameParser, FrameEvent> run(*stream, kLimit);
    const std::vector<FrameEvent>& wholeEvents = run.wholeEvents;
    const std::vector<FrameEvent>& pieceEvents = run.pieceEvents;

    // The same bytes must mean the same messages, however they arrive.
    if (wholeEvents.size() != pieceEvents.size())
        __builtin_trap();
    for (std::size_t i = 0; i < wholeEvents.size(); ++i) {
        // Events must match in order, not just as a set.
        if (wholeEvents[i].kind != pieceEvents[i].kind ||
            wholeEvents[i].payload != pieceEvents[i].payload)
            __builtin_trap();
        // No message may carry more bytes than the limit handed to the parser.
        if (wholeEvents[i].payload.size() > kLimit)
            __builtin_trap();
    }
    (void)QString::fromUtf8(stream->bytes.toByteArray());
    return 0;
}
