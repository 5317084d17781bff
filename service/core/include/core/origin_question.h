#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace core {
class OriginQuestion {
public:
    virtual ~OriginQuestion() = default;
    // Asks the user whether `origin` may use the card reader. Returns at once; calls `answer`
    // exactly once, later, on the calling (owner's) thread: true = allowed, false = refused.
    // Closing the question without choosing counts as refused for this connection attempt but is
    // not remembered (answer with std::nullopt).
    virtual void ask(const QString& origin,
                     std::function<void(std::optional<bool> allowed)> answer) = 0;
};
} // namespace core
