#pragma once

#include "core/card_reader.h"
#include "core/card_settings.h"
#include "core/log_content.h"

#include <QString>
#include <functional>
#include <mutex>

namespace core {

// Handles the card commands "status" and "ReadCdr" sent by web pages. Keeps
// nothing from one command to the next: each command reads the settings
// afresh and opens and closes the reader port itself.
//
// Errors (a log line that cannot be written, a reader adapter that throws)
// leave through an exception after the clean-up of the stage they interrupt
// (the port is closed once opened, CommandLock is released); the caller
// discards them.
class CardCommandHandler {
public:
    using Broadcast = std::function<void(const QString&)>;
    // Card replies come marked LogContent::Personal.
    using WriteLog = std::function<void(const QString&, LogContent)>;

    CardCommandHandler(const CardSettings& settings, CardReader& reader,
                       std::recursive_mutex& commandLock, Broadcast broadcast, WriteLog writeLog);

    // One complete text message from any client. `connection` names the sender;
    // replies go to every client through the broadcast, never to the sender alone.
    void sgcWebSocketServerMessage(quint64 connection, const QString& text);

private:
    void runStatusSequence();
    void runReadSequence();
    bool deviceTypeAccepted() const;
    // The port code for IDConnectType, or 0 when it names none of the three.
    std::int32_t selectedPortCode() const;
    void broadcastAndMaybeLog(const QString& reply, LogContent content = LogContent::Plain);

    const CardSettings& settings_;
    CardReader& reader_;
    std::recursive_mutex& commandLock_;
    Broadcast broadcast_;
    WriteLog writeLog_;
};

} // namespace core
