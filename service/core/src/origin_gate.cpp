#include "core/origin_gate.h"

#include "profile/profile_file.h"

#include <exception>
#include <utility>

namespace core {

OriginGate::OriginGate(std::filesystem::path settingsFile, OriginQuestion* question,
                       Connections connections, Warn warn)
    : settingsFile_(std::move(settingsFile)), question_(question),
      connections_(std::move(connections)), warn_(std::move(warn)) {}

OriginGate::~OriginGate() = default;

OriginGate::Verdict OriginGate::check(quint64 connection, const std::optional<QString>& origin) {
    const ClassifiedOrigin classified = classifyOrigin(origin);
    switch (classified.kind) {
    case OriginKind::Absent:
    case OriginKind::Null:
    case OriginKind::Loopback:
        return Verdict::Admit;
    case OriginKind::Malformed:
        return Verdict::Refuse;
    case OriginKind::Other:
        break;
    }
    const QString& key = classified.normalized;

    // The answer to come decides for everyone from that origin, even should
    // the file change meanwhile: one question, one outcome.
    if (const auto open = waiting_.find(key); open != waiting_.end()) {
        open->second.push_back(connection);
        originOf_[connection] = key;
        return Verdict::Wait;
    }
    if (const std::optional<bool> stored = storedDecision(key))
        return decided(connection, key, *stored);
    if (const auto kept = unwritten_.find(key); kept != unwritten_.end())
        return decided(connection, key, kept->second);
    if (!question_) {
        if (unaskable_.insert(key).second) {
            warn_(QStringLiteral("refusing %1 for this run: nobody can be asked whether it may use "
                                 "the card reader; to allow it, add \"%1=allow\" to section [%2] "
                                 "of %3")
                      .arg(key, QString::fromStdU16String(std::u16string(kSection)),
                           QString::fromStdString(settingsFile_.string())));
        }
        return Verdict::Refuse;
    }
    return ask(connection, key);
}

void OriginGate::forget(quint64 connection) {
    const auto known = originOf_.find(connection);
    if (known == originOf_.end())
        return;
    if (const auto open = waiting_.find(known->second); open != waiting_.end())
        std::erase(open->second, connection);
    originOf_.erase(known);
}

OriginGate::Verdict OriginGate::decided(quint64 connection, const QString& origin, bool allowed) {
    if (allowed) {
        originOf_[connection] = origin;
        return Verdict::Admit;
    }
    closeAll(origin);
    return Verdict::Refuse;
}

OriginGate::Verdict OriginGate::ask(quint64 connection, const QString& origin) {
    waiting_[origin].push_back(connection);
    originOf_[connection] = origin;
    asking_ = connection;
    answeredWhileAsking_.reset();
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
        // ever release the connection.
        asking_.reset();
        waiting_.erase(origin);
        originOf_.erase(connection);
        return Verdict::Refuse;
    }
    asking_.reset();
    return std::exchange(answeredWhileAsking_, std::nullopt).value_or(Verdict::Wait);
}

void OriginGate::settle(const QString& origin, std::optional<bool> allowed) {
    std::vector<quint64> waiting;
    if (auto node = waiting_.extract(origin))
        waiting = std::move(node.mapped());
    if (allowed)
        remember(origin, *allowed);

    const bool admit = allowed.value_or(false);
    if (!admit) {
        for (quint64 connection : waiting)
            originOf_.erase(connection);
    }
    for (quint64 connection : waiting) {
        // Answered before ask() returned: its caller learns the verdict from
        // ask() and has not started waiting yet.
        if (asking_ == connection) {
            answeredWhileAsking_ = admit ? Verdict::Admit : Verdict::Refuse;
            continue;
        }
        if (admit)
            connections_.admit(connection);
        else
            connections_.close(connection);
    }
    if (allowed == false)
        closeAll(origin);
}

std::optional<bool> OriginGate::storedDecision(const QString& origin) const {
    const QString value = QString::fromStdU16String(
        profile::readProfileString(settingsFile_, kSection, origin.toStdU16String(), u""));
    if (value.compare(QStringView(kAllow), Qt::CaseInsensitive) == 0)
        return true;
    if (value.compare(QStringView(kDeny), Qt::CaseInsensitive) == 0)
        return false;
    return std::nullopt;
}

void OriginGate::remember(const QString& origin, bool allowed) {
    try {
        profile::writeProfileString(settingsFile_, kSection, origin.toStdU16String(),
                                    allowed ? kAllow : kDeny);
    } catch (const std::exception&) {
        // Nothing to tell the user that would help them: the answer holds
        // until the service restarts, and they are asked again then.
        unwritten_[origin] = allowed;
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

} // namespace core
