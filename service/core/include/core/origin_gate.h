#pragma once

#include "core/client_origin.h"
#include "core/origin_question.h"

#include <QString>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace core {

// Decides which connections may use the card reader. Every reply carries a
// card holder's personal data and goes to every admitted connection, so a web
// page the user merely visits must not be able to listen in or drive the
// reader.
//
// Local programs (no origin), file pages ("null") and pages served from this
// workstation (loopback origins) are admitted at once; a malformed origin is
// refused. Any other origin is looked up in section [AllowedOrigins] of the
// settings file, key the normalised origin, value "allow" or "deny" (letter
// case aside; any other value counts as no decision). Without a decision the
// user is asked once: connections from that origin wait, and the answer
// admits or closes all of them and is written to the file.
//
// The file is read afresh for every connection from such an origin, with no
// copy kept, so editing it changes the outcome for the next connection. A
// decision that could not be written is kept for the rest of the run instead,
// so the user is not asked again. A "deny", stored or answered, also closes
// the origin's connections admitted earlier. Closing the question without
// choosing refuses only the connections waiting for it; the next one asks
// again. Without a question (nullptr) an undecided origin is refused for the
// run, with one warning per origin.
//
// Qt Core only: no sockets, so the hub and the tests drive it alike. One
// thread: the one that owns the gate, the hub and the question.
class OriginGate {
public:
    enum class Verdict {
        Admit,  // final
        Wait,   // the gate calls admit or close for it later, unless forgotten
        Refuse, // final: the caller closes it
    };

    // What the gate does to a connection that waits, from the answer's call.
    struct Connections {
        std::function<void(quint64 connection)> admit;
        // Also used for admitted connections of an origin that is denied.
        std::function<void(quint64 connection)> close;
    };

    // One line, without a line break, for whoever runs the service.
    using Warn = std::function<void(const QString& line)>;

    static constexpr std::u16string_view kSection = u"AllowedOrigins";
    static constexpr std::u16string_view kAllow = u"allow";
    static constexpr std::u16string_view kDeny = u"deny";

    // `question` may be null and must outlive the gate otherwise.
    OriginGate(std::filesystem::path settingsFile, OriginQuestion* question,
               Connections connections, Warn warn);
    ~OriginGate();
    OriginGate(const OriginGate&) = delete;
    OriginGate& operator=(const OriginGate&) = delete;

    // A new connection and the origin its handshake stated (nullopt: none).
    Verdict check(quint64 connection, const std::optional<QString>& origin);

    // The connection is gone: it is neither admitted nor closed by the gate
    // from now on. Unknown connections are ignored.
    void forget(quint64 connection);

private:
    Verdict decided(quint64 connection, const QString& origin, bool allowed);
    Verdict ask(quint64 connection, const QString& origin);
    void settle(const QString& origin, std::optional<bool> allowed);
    std::optional<bool> storedDecision(const QString& origin) const;
    void remember(const QString& origin, bool allowed);
    void closeAll(const QString& origin);

    std::filesystem::path settingsFile_;
    OriginQuestion* question_;
    Connections connections_;
    Warn warn_;
    // Connections from origins that needed a decision (waiting or admitted),
    // so a later "deny" reaches them all.
    std::unordered_map<quint64, QString> originOf_;
    // Open questions: the connections waiting for each, in arrival order.
    std::map<QString, std::vector<quint64>> waiting_;
    // Decisions the settings file would not take.
    std::map<QString, bool> unwritten_;
    // Origins refused for this run because nobody could be asked.
    std::set<QString> unaskable_;
    // While ask() runs: the connection it asks for, and its fate if the
    // answer comes before ask() returns.
    std::optional<quint64> asking_;
    std::optional<Verdict> answeredWhileAsking_;
    // Answers that arrive after the gate is gone find this expired.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace core
