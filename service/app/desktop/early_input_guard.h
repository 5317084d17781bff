#pragma once

#include <QtGlobal>
#include <chrono>
#include <optional>

namespace app {

// Decides which input a window takes while it is new on the screen. A web
// page decides when the question about it appears and can get the user to
// click just then; input made in the first `delay` the window was really on
// the screen is dropped.
//
// "Made" is the input event's own timestamp, not the moment it is handled:
// the window's thread may be held up (a reader call runs there), and input
// made meanwhile is handled in a burst later, together with the timers that
// fell due. Where the display has a clock the window can be measured in (X
// server time), the moment it was shown comes in that clock and every event
// is compared with it; where it has none, only the local timer counts.
// Both must have passed, whichever is later.
//
// Plain logic without widgets: the dialog feeds it.
class EarlyInputGuard {
public:
    // A zero delay takes every input at once.
    explicit EarlyInputGuard(std::chrono::milliseconds delay) : delay_(delay) {}

    // Not on the screen (yet, or again): nothing is taken.
    void hidden();
    // Really on the screen since `stamp`, in the clock of the input events'
    // timestamps; nullopt when the display gives no such clock.
    void shown(std::optional<quint64> stamp);
    // The local timer started at shown() has run `delay`.
    void delayElapsed();

    bool takes(quint64 eventStamp) const;

private:
    enum class State { Hidden, Shown, Open };

    std::chrono::milliseconds delay_;
    State state_ = State::Hidden;
    std::optional<quint64> shownStamp_;
};

} // namespace app
