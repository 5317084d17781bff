#pragma once

#include "stream_socket.h"

#include <QByteArrayView>
#include <QtGlobal>
#include <array>

namespace net {

// Where one read from a socket lands before it is parsed: on the stack, so
// an idle connection keeps no read buffer at all. A client's message is far
// smaller; a bigger burst takes several reads.
class ReadChunk {
public:
    char* data() { return bytes_.data(); }
    qsizetype size() const { return qsizetype(bytes_.size()); }

private:
    std::array<char, 16 * 1024> bytes_;
};

// Reads what the socket holds, a chunk at a time, and hands each to
// `consume`, which returns false once nothing more is to be read. A client
// that sends without pause gets a turn, not the event loop: after a few
// chunks the rest waits for the next wake-up, behind everyone else.
template <typename Consume> void readInChunks(StreamSocket& socket, Consume&& consume) {
    constexpr int kChunksPerTurn = 4;
    ReadChunk chunk;
    for (int turn = 0; turn < kChunksPerTurn; ++turn) {
        const qsizetype received = socket.read(chunk.data(), chunk.size());
        if (received == 0) {
            // A WebSocket client that stops sending without a closing
            // handshake has left.
            if (socket.peerEnded())
                socket.abort();
            return;
        }
        if (!consume(QByteArrayView(chunk.data(), received)) || received < chunk.size())
            return;
    }
}

// Starts a connection whose handshake was answered: what the client sent
// along with the handshake first, then whatever the socket reports, each
// through `consume`. A client that ended its direction along with the
// handshake is let go once that is done.
template <typename Consume>
void startReading(StreamSocket& socket, QByteArray early, Consume consume) {
    socket.setReadHandler([&socket, consume] { readInChunks(socket, consume); });
    // After false the socket may be gone with its connection.
    if (!early.isEmpty() && !consume(QByteArrayView(early)))
        return;
    if (socket.peerEnded())
        socket.abort();
}

} // namespace net
