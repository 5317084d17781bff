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
    //
    // The gate puts one question at a time: the next only once this one is answered.
    virtual void ask(const QString& origin,
                     std::function<void(std::optional<bool> allowed)> answer) = 0;

    // False when nobody reads the questions and the answers are fixed in
    // advance (a test, a machine without a screen): such an answer holds for
    // this run only and is never written to the settings file, where it
    // would pass for the user's own decision.
    virtual bool answersAreTheUsers() const { return true; }
};
} // namespace core
