#include "core/origin_gate.h"

#include "profile/profile_file.h"

#include <exception>
#include <numeric>
#include <utility>

namespace core {
namespace {

// The key that stands for every page without an origin of its own.
const QString kNull = QStringLiteral("null");

// Puts a member back to its idle value however the scope is left, so an
// exception (a warning that cannot be written, a full heap) does not leave
// the gate believing it is still inside a call.
template <typename T> class ResetOnExit {
public:
    ResetOnExit(T& member, T idle) : member_(member), idle_(std::move(idle)) {}
    ~ResetOnExit() { member_ = std::move(idle_); }
    ResetOnExit(const ResetOnExit&) = delete;
    ResetOnExit& operator=(const ResetOnExit&) = delete;

private:
    T& member_;
    T idle_;
};

// "allow" or "deny", letter case aside; any other value decides nothing.
std::optional<bool> decision(const std::u16string& stored) {
    const QString value = QString::fromStdU16String(stored);
    if (value.compare(QStringView(OriginGate::kAllow), Qt::CaseInsensitive) == 0)
        return true;
    if (value.compare(QStringView(OriginGate::kDeny), Qt::CaseInsensitive) == 0)
        return false;
    return std::nullopt;
}

} // namespace

OriginGate::OriginGate(SettingsLocation settings, OriginQuestion* question, Connections connections,
                       Warn warn, Limits limits)
    : settings_(std::move(settings)), question_(question), connections_(std::move(connections)),
      warn_(std::move(warn)), limits_(std::move(limits)), forThisRun_(limits_.maxRemembered),
      pausedUntil_(limits_.maxRemembered), unaskable_(limits_.maxRemembered) {}

OriginGate::~OriginGate() = default;

OriginGate::Verdict OriginGate::check(quint64 connection, const std::optional<QString>& origin) {
    const ClassifiedOrigin classified = classifyOrigin(origin);
    switch (classified.kind) {
    case OriginKind::Absent:
    case OriginKind::Loopback:
        return Verdict::Admit;
    case OriginKind::Malformed:
        return Verdict::Refuse;
    case OriginKind::Null:
    case OriginKind::Other:
        break;
    }
    checking_ = connection;
    answeredWhileChecking_.reset();
    const ResetOnExit<std::optional<quint64>> doneChecking(checking_, std::nullopt);
    const Verdict verdict = checkUndecided(connection, classified.normalized);
    // A question answered before check() returns (an answer given from
    // inside ask()) decided this connection; its caller has not started
    // waiting yet and learns the outcome from here.
    if (verdict == Verdict::Wait && answeredWhileChecking_)
        return *std::exchange(answeredWhileChecking_, std::nullopt);
    return verdict;
}

OriginGate::Verdict OriginGate::checkUndecided(quint64 connection, const QString& key) {
    // The answer to come decides for everyone from that origin, even should
    // the file change meanwhile: one question, one outcome.
    if (const auto open = waiting_.find(key); open != waiting_.end()) {
        if (open->second.size() >= limits_.maxWaitingPerOrigin ||
            waitingCount() >= limits_.maxWaiting)
            return Verdict::Refuse;
        open->second.push_back(connection);
        originOf_[connection] = key;
        return Verdict::Wait;
    }
    if (const std::optional<bool> stored = storedDecision(key))
        return decided(connection, key, *stored);
    if (const bool* kept = forThisRun_.find(key))
        return decided(connection, key, *kept);

    const QString section = QString::fromStdU16String(std::u16string(kSection));
    const QString file =
        QString::fromStdString(settings_.writeFile().empty() ? settings_.readFile().string()
                                                             : settings_.writeFile().string());
    // What to tell whoever runs the service about letting it in after all.
    const QString howToAllow =
        key == kNull
            ? QStringLiteral("\"null=allow\" in section [%1] of %2 would admit it, and with it "
                             "every sandboxed frame of any web site")
                  .arg(section, file)
            : QStringLiteral("to allow it, add \"%1=allow\" to section [%2] of %3")
                  .arg(key, section, file);
    if (!question_) {
        if (unaskable_.put(key, true)) {
            warn_(QStringLiteral("refusing %1 for this run: nobody can be asked whether it may use "
                                 "the card reader; %2")
                      .arg(key, howToAllow));
        }
        return Verdict::Refuse;
    }
    const auto now = limits_.now();
    if (const auto* paused = pausedUntil_.find(key)) {
        if (now < *paused)
            return Verdict::Refuse;
        pausedUntil_.erase(key);
    }
    if (waitingCount() >= limits_.maxWaiting)
        return Verdict::Refuse;
    if (waiting_.size() >= limits_.maxQuestions) {
        // Only this connection: remembering the refusal would let a page
        // that fills the queue for a moment shut a real origin out for the
        // rest of the run.
        if (!std::exchange(warnedQueueFull_, true)) {
            warn_(QStringLiteral("refusing %1 without asking, and any other new origin until there "
                                 "is room: %2 questions are waiting for an answer already; %3")
                      .arg(key)
                      .arg(waiting_.size())
                      .arg(howToAllow));
        }
        return Verdict::Refuse;
    }
    waiting_[key].push_back(connection);
    originOf_[connection] = key;
    turns_.push_back(key);
    askNext();
    return Verdict::Wait;
}

void OriginGate::forget(quint64 connection) noexcept {
    const auto known = originOf_.find(connection);
    if (known == originOf_.end())
        return;
    const QString origin = known->second;
    originOf_.erase(known);
    if (const auto open = waiting_.find(origin); open != waiting_.end()) {
        std::erase(open->second, connection);
        // A question still waiting its turn is of no use to anybody now; one
        // on the screen cannot be taken back, and its answer still counts.
        if (open->second.empty() && asked_ != origin) {
            waiting_.erase(open);
            std::erase(turns_, origin);
            queueShrank();
        }
    }
}

void OriginGate::queueShrank() noexcept {
    if (waiting_.size() < limits_.maxQuestions)
        warnedQueueFull_ = false;
}

OriginGate::Verdict OriginGate::decided(quint64 connection, const QString& origin, bool allowed) {
    if (allowed) {
        originOf_[connection] = origin;
        return Verdict::Admit;
    }
    closeAll(origin);
    return Verdict::Refuse;
}

void OriginGate::askNext() {
    // An answer given from inside ask() settles and calls here again; the
    // loop below goes on with the next question instead.
    if (askingNext_)
        return;
    askingNext_ = true;
    const ResetOnExit<bool> doneAsking(askingNext_, false);
    while (!asked_ && !turns_.empty()) {
        const QString origin = turns_.front();
        turns_.pop_front();
        asked_ = origin;
        // The question may outlive the gate (a dialog still open while the
        // service shuts down), and must count only its first answer.
        const std::weak_ptr<int> alive = alive_;
        auto answered = std::make_shared<bool>(false);
        try {
            question_->ask(origin, [this, alive, origin, answered](std::optional<bool> allowed) {
                if (alive.expired() || std::exchange(*answered, true))
                    return;
                settle(origin, allowed);
            });
        } catch (...) {
            // A question that cannot be put cannot be answered: nobody would
            // ever release its connections. Nothing is remembered.
            if (!std::exchange(*answered, true)) {
                asked_.reset();
                release(origin, false);
            }
        }
    }
}

void OriginGate::settle(const QString& origin, std::optional<bool> allowed) {
    if (asked_ == origin)
        asked_.reset();
    if (allowed) {
        remember(origin, *allowed);
    } else {
        const auto now = limits_.now();
        // Pauses that are over need no memory.
        pausedUntil_.eraseIf([now](auto until) { return until <= now; });
        pausedUntil_.put(origin, now + limits_.dismissedPause);
    }
    release(origin, allowed.value_or(false));
    if (allowed == false)
        closeAll(origin);
    askNext();
}

void OriginGate::release(const QString& origin, bool admit) {
    std::vector<quint64> waiting;
    if (auto node = waiting_.extract(origin))
        waiting = std::move(node.mapped());
    queueShrank();
    if (!admit) {
        for (quint64 connection : waiting)
            originOf_.erase(connection);
    }
    for (quint64 connection : waiting) {
        if (checking_ == connection) {
            answeredWhileChecking_ = admit ? Verdict::Admit : Verdict::Refuse;
            continue;
        }
        if (admit)
            connections_.admit(connection);
        else
            connections_.close(connection);
    }
}

std::optional<bool> OriginGate::storedDecision(const QString& origin) const {
    const std::u16string key = origin.toStdU16String();
    if (const auto administrator = settings_.administratorFile()) {
        if (const auto decided =
                decision(profile::readProfileString(*administrator, kSection, key, u"")))
            return decided;
    }
    return decision(settings_.read(kSection, key, u""));
}

void OriginGate::remember(const QString& origin, bool allowed) {
    if (origin == kNull || !question_->answersAreTheUsers()) {
        forThisRun_.put(origin, allowed);
        return;
    }
    try {
        settings_.write(kSection, origin.toStdU16String(), allowed ? kAllow : kDeny);
    } catch (const std::exception&) {
        // Nothing to tell the user that would help them: the answer holds
        // until the service restarts, and they are asked again then.
        forThisRun_.put(origin, allowed);
    }
}

void OriginGate::closeAll(const QString& origin) {
    // Collected first: closing may report the connection gone at once,
    // which calls forget() and changes originOf_.
    std::vector<quint64> admitted;
    for (auto it = originOf_.begin(); it != originOf_.end();) {
        if (it->second == origin) {
            admitted.push_back(it->first);
            it = originOf_.erase(it);
        } else {
            ++it;
        }
    }
    for (quint64 connection : admitted)
        connections_.close(connection);
}

std::size_t OriginGate::waitingCount() const {
    return std::accumulate(
        waiting_.begin(), waiting_.end(), std::size_t(0),
        [](std::size_t sum, const auto& open) { return sum + open.second.size(); });
}

} // namespace core
