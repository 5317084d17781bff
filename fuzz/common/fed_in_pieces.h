#pragma once

#include <QByteArrayView>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// For stream parsers, whose input arrives cut into reads anywhere: one fuzz
// input is fed to two parsers, once whole and once in pieces, so the
// chunking is explored as well as the content.
namespace fuzz {

struct ChunkedStream {
    QByteArrayView bytes;
    qsizetype chunk;
};

// The first byte picks the size of the pieces; the rest is the stream.
// Nothing for an input too short to hold either.
inline std::optional<ChunkedStream> chunkedStream(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return std::nullopt;
    return ChunkedStream{
        QByteArrayView(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)),
        (data[0] & 0x1F) + 1};
}

template <typename Parser, typename Event> struct FedTwice {
    FedTwice(const ChunkedStream& stream, qsizetype limit) : whole(limit), pieces(limit) {
        const QByteArrayView input = stream.bytes;
        whole.feed(input, wholeEvents);
        for (qsizetype pos = 0; pos < input.size(); pos += stream.chunk)
            pieces.feed(input.sliced(pos, std::min(stream.chunk, input.size() - pos)), pieceEvents);
    }

    Parser whole;
    Parser pieces;
    std::vector<Event> wholeEvents;
    std::vector<Event> pieceEvents;
};

} // namespace fuzz
