#include "early_input_guard.h"

#include <cstdint>

namespace app {

void EarlyInputGuard::hidden() {
    state_ = State::Hidden;
    shownStamp_.reset();
}

void EarlyInputGuard::shown(std::optional<quint64> stamp) {
    state_ = State::Shown;
    shownStamp_ = stamp;
}

void EarlyInputGuard::delayElapsed() {
    if (state_ == State::Shown)
        state_ = State::Open;
}

bool EarlyInputGuard::takes(quint64 eventStamp) const {
    if (delay_ <= std::chrono::milliseconds::zero())
        return true;
    if (state_ != State::Open)
        return false;
    if (!shownStamp_)
        return true;
    // X server time is 32 bits of milliseconds and wraps after 49 days;
    // Qt hands it on as it is. The difference taken in 32 bits stays right
    // across the wrap, and an event stamped before the window was shown
    // comes out negative.
    const auto since = static_cast<std::int32_t>(static_cast<std::uint32_t>(eventStamp) -
                                                 static_cast<std::uint32_t>(*shownStamp_));
    return since >= delay_.count();
}

} // namespace app
