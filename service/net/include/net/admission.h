#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>

namespace net {

// Whether a WebSocket connection may talk to the service; see
// WebSocketHub::setAdmissionCheck().
enum class Admission {
    Admit,  // its messages are reported and broadcasts reach it
    Hold,   // open, but nothing reported or sent until admit() or refuse()
    Refuse, // closed at once; nothing reported or sent
};

// `origin` is what the client's handshake stated (RequestHead::statedOrigin),
// each byte taken as Latin-1; nullopt when it stated none.
using AdmissionCheck =
    std::function<Admission(quint64 connectionId, const std::optional<QString>& origin)>;

} // namespace net
