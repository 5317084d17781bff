#pragma once

#include "core/capped_map.h"
#include "core/client_origin.h"
#include "core/origin_question.h"
#include "core/settings_location.h"

#include <QString>
#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace core {

// How much the user can be pestered and how much may wait for them. A page
// can open connections, and make up origins (sandboxed frames, made-up
// subdomains), as fast as it likes; without these, one page could bury the
// desktop in questions or hold memory without bound.
struct OriginGateLimits {
    // Origins with a question open or waiting its turn. One more origin is
    // refused without a question while they wait; it is asked when it comes
    // back once there is room.
    std::size_t maxQuestions = 8;
    // Connections waiting for an answer, from one origin and in all. One more
    // is refused; the question stays.
    std::size_t maxWaitingPerOrigin = 8;
    std::size_t maxWaiting = 64;
    // After a question is closed without a choice its origin is refused
    // without asking for this long: a page that simply reconnects must not
    // put the question straight back in front of the user.
    std::chrono::steady_clock::duration dismissedPause = std::chrono::seconds(60);
    // Origins remembered for this run in each of the gate's memories
    // (decisions for this run, pauses, warnings given). A page can make up
    // origins without end; past this the oldest is forgotten, and that
    // origin is decided, asked or warned about afresh.
    std::size_t maxRemembered = 256;
    // The clock for that pause (tests move it on by hand).
    std::function<std::chrono::steady_clock::time_point()> now = &std::chrono::steady_clock::now;
};

// Decides which connections may use the card reader. Every reply carries a
// card holder's personal data and goes to every admitted connection, so a web
// page the user merely visits must not be able to listen in or drive the
// reader.
//
// Local programs (no origin) and pages served from this workstation (loopback
// origins) are admitted at once; a malformed origin is refused. Any other
// origin, "null" included, is looked up in section [AllowedOrigins] of the
// settings file, key the normalised origin, value "allow" or "deny" (letter
// case aside; any other value counts as no decision). Without a decision the
// user is asked once: connections from that origin wait, and the answer
// admits or closes all of them and is written to the file.
//
// "null" is what a file page states, but so does a sandboxed frame that any
// web site can embed: the answer for it holds for this run only and is never
// written, or one "allow" would let every such frame in for good. Only a
// "null=allow" (or "=deny") written into the file by hand decides it for
// good. Where each user has a settings file of their own
// (SettingsLocation::perUser), an origin listed in the program folder's file
// is the administrator's to decide: that entry is final, the user is never
// asked about it and their file is not consulted for it. Answers given by a
// question that nobody reads
// (OriginQuestion::answersAreTheUsers) hold for this run only as well.
//
// The file is read afresh for every connection from such an origin, with no
// copy kept, so editing it changes the outcome for the next connection. A
// decision that could not be written is kept for the rest of the run instead,
// so the user is not asked again. A "deny", stored or answered, also closes
// the origin's connections admitted earlier. Closing the question without
// choosing refuses the connections waiting for it, and the origin's next
// ones for a pause (OriginGateLimits::dismissedPause); then it is asked
// again. Without a question (nullptr) an undecided origin is refused for the
// run, with one warning per origin.
//
// One question at a time: questions about other origins wait their turn, in
// the order their first connection came, within OriginGateLimits. What
// counts against those limits is what still waits: a question whose
// connections have all gone before its turn is dropped, and an origin turned
// away because the queue was full is asked when it comes back to a queue
// with room. The question on the screen stays until the user answers it,
// even once its connections have gone: taking it away and putting it back
// would let a page flash questions in front of the user, each taking the
// focus, by merely reconnecting.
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
    using Limits = OriginGateLimits;

    static constexpr std::u16string_view kSection = u"AllowedOrigins";
    static constexpr std::u16string_view kAllow = u"allow";
    static constexpr std::u16string_view kDeny = u"deny";

    // `question` may be null and must outlive the gate otherwise.
    OriginGate(SettingsLocation settings, OriginQuestion* question, Connections connections,
               Warn warn, Limits limits = {});
    ~OriginGate();
    OriginGate(const OriginGate&) = delete;
    OriginGate& operator=(const OriginGate&) = delete;

    // A new connection and the origin its handshake stated (nullopt: none).
    Verdict check(quint64 connection, const std::optional<QString>& origin);

    // The connection is gone: it is neither admitted nor closed by the gate
    // from now on. Unknown connections are ignored. A question not yet put
    // whose every connection is gone is dropped. Never throws: it is called
    // from the hub's signal that a connection closed.
    void forget(quint64 connection) noexcept;

private:
    Verdict checkUndecided(quint64 connection, const QString& origin);
    Verdict decided(quint64 connection, const QString& origin, bool allowed);
    void askNext();
    void settle(const QString& origin, std::optional<bool> allowed);
    void release(const QString& origin, bool admit);
    void queueShrank() noexcept;
    std::optional<bool> storedDecision(const QString& origin) const;
    void remember(const QString& origin, bool allowed);
    void closeAll(const QString& origin);
    std::size_t waitingCount() const;

    SettingsLocation settings_;
    OriginQuestion* question_;
    Connections connections_;
    Warn warn_;
    Limits limits_;
    // Connections from origins that needed a decision (waiting or admitted),
    // so a later "deny" reaches them all.
    std::unordered_map<quint64, QString> originOf_;
    // Origins with a question open or waiting its turn: the connections
    // waiting for each, in arrival order.
    std::map<QString, std::vector<quint64>> waiting_;
    // The origin whose question is open, and those waiting their turn.
    std::optional<QString> asked_;
    std::deque<QString> turns_;
    bool askingNext_ = false;
    // Decisions for this run only: "null", fixed answers, and what the
    // settings file would not take.
    CappedMap<QString, bool> forThisRun_;
    // Origins whose question was closed without a choice, and until when
    // they are refused unasked.
    CappedMap<QString, std::chrono::steady_clock::time_point> pausedUntil_;
    // Origins refused for this run because nobody could be asked, each
    // warned about once.
    CappedMap<QString, bool> unaskable_;
    // Set while the question queue turns origins away: one warning for each
    // time it fills up, however many origins a page makes up meanwhile.
    bool warnedQueueFull_ = false;
    // While check() runs: the connection it checks, and its fate if the
    // answer comes before check() returns.
    std::optional<quint64> checking_;
    std::optional<Verdict> answeredWhileChecking_;
    // Answers that arrive after the gate is gone find this expired.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace core
