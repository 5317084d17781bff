/*
 * Answers the two page commands that arrive over the WebSocket. Under the shared command lock, it
 * checks the device type and connection port from the settings, opens the reader, and broadcasts a
 * JSON reply. Status only probes whether the port opens; ReadCdr also authenticates a card and
 * reads its base record. Each command is logged, and replies are logged only in debug mode, except
 * the no-card reply, which is always logged.
 */
#include "core/card_command_handler.h"

#include "core/base_msg_record.h"
#include "core/card_reply.h"

namespace core {
namespace {

// Port codes handed to InitComm for the IDConnectType values COM1, COM2 and USB.
constexpr std::int32_t kPortCom1 = 1;
constexpr std::int32_t kPortCom2 = 2;
constexpr std::int32_t kPortUsb = 1001;

} // namespace

CardCommandHandler::CardCommandHandler(const CardSettings& settings, CardReader& reader,
                                       std::recursive_mutex& commandLock, Broadcast broadcast,
                                       WriteLog writeLog)
    : settings_(settings), reader_(reader), commandLock_(commandLock),
      broadcast_(std::move(broadcast)), writeLog_(std::move(writeLog)) {}

// The connection is not used: every reply goes out through broadcast_.
void CardCommandHandler::sgcWebSocketServerMessage(quint64 /*connection*/, const QString& text) {
    std::lock_guard commandLock(commandLock_);
    // Commands are recognised by their first letters only, exactly as pages
    // send them; whatever follows the command word is ignored.
    if (text.startsWith(QStringLiteral("status"))) {
        runStatusSequence();
    } else if (text.startsWith(QStringLiteral("ReadCdr"))) {
        runReadSequence();
    }
}

void CardCommandHandler::runStatusSequence() {
    writeLog_(QStringLiteral("读到命令:status"), LogContent::Plain);
    if (!deviceTypeAccepted()) {
        return;
    }
    const std::int32_t port = selectedPortCode();
    // An unrecognised connection type gives port 0, so InitComm is not called and the result 0
    // reports no reader.
    const std::int32_t result = port != 0 ? reader_.InitComm(port) : 0;
    // The status probe closes the port whatever happened, even when none opened.
    try {
        broadcastAndMaybeLog(result == 1 ? reply::readerConnected() : reply::noReader());
    } catch (...) {
        reader_.CloseComm();
        throw;
    }
    reader_.CloseComm();
}

void CardCommandHandler::runReadSequence() {
    writeLog_(QStringLiteral("读到命令:ReadCdr"), LogContent::Plain);
    if (!deviceTypeAccepted()) {
        return;
    }
    const std::int32_t port = selectedPortCode();
    // The read command takes any non-zero answer as an open port, and leaves a
    // port that did not open alone.
    const std::int32_t result = port != 0 ? reader_.InitComm(port) : 0;
    if (result == 0) {
        broadcastAndMaybeLog(reply::noReader());
        return;
    }
    try {
        if (reader_.Authenticate() != 1) {
            const QString noCard = reply::noCard();
            broadcast_(noCard);
            writeLog_(noCard, LogContent::Plain);
        } else {
            BaseMsgRecord record{};
            std::int32_t length = 0;
            // Any result of zero or less counts as no card, the same reply as a failed
            // authentication.
            if (reader_.ReadBaseMsg(record.data(), &length) <= 0) {
                const QString noCard = reply::noCard();
                broadcast_(noCard);
                writeLog_(noCard, LogContent::Plain);
            } else {
                const DecodedBaseMsg decoded(record);
                // Only the card's contents are marked Personal; every other log line here is
                // Plain.
                broadcastAndMaybeLog(reply::cardRead(decoded.fields()), LogContent::Personal);
            }
        }
    } catch (...) {
        reader_.CloseComm();
        throw;
    }
    reader_.CloseComm();
}

bool CardCommandHandler::deviceTypeAccepted() const {
    // Only these two exact spellings pass; any other type stops the command after it is logged,
    // with no reply at all.
    return settings_.IDDeviceType == QStringLiteral("OstrelKvo70") ||
           settings_.IDDeviceType == QStringLiteral("OstrelKvo80");
}

std::int32_t CardCommandHandler::selectedPortCode() const {
    if (settings_.IDConnectType == QStringLiteral("COM1")) {
        return kPortCom1;
    }
    if (settings_.IDConnectType == QStringLiteral("COM2")) {
        return kPortCom2;
    }
    if (settings_.IDConnectType == QStringLiteral("USB")) {
        return kPortUsb;
    }
    return 0;
}

void CardCommandHandler::broadcastAndMaybeLog(const QString& reply, LogContent content) {
    broadcast_(reply);
    // Logging needs DebugMode to be exactly "开"; the default "否" and any other value keep replies
    // out of the log.
    if (settings_.DebugMode == QStringLiteral("开")) {
        writeLog_(reply, content);
    }
}

} // namespace core
