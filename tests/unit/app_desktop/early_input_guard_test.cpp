#include "case_label.h"
#include "desktop/early_input_guard.h"

#include <functional>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace app {
namespace {

using namespace std::chrono_literals;

struct GuardCase {
    std::string label;
    std::chrono::milliseconds delay;
    // What happened to the window before the input below came.
    std::function<void(EarlyInputGuard&)> happened;
    // Input events by their own timestamp, and whether each is taken.
    std::vector<std::pair<quint64, bool>> input;
};

std::ostream& operator<<(std::ostream& out, const GuardCase& c) {
    return out << c.label;
}

class EarlyInput : public testing::TestWithParam<GuardCase> {};

TEST_P(EarlyInput, IsJudgedByWhenItWasMade) {
    const GuardCase& c = GetParam();
    EarlyInputGuard guard(c.delay);
    c.happened(guard);
    for (const auto& [stamp, taken] : c.input)
        EXPECT_EQ(guard.takes(stamp), taken) << "input stamped " << stamp;
}

constexpr quint64 kShown = 100000;
// Shown 512 ms before the X server's 32-bit clock wraps.
constexpr quint64 kShownBeforeWrap = 0xFFFFFE00;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, EarlyInput, testing::Values(
    GuardCase{"NotShownYet", 1000ms, [](EarlyInputGuard&) {}, {{0, false}, {kShown, false}}},
    GuardCase{"TimerNotRunOut", 1000ms, [](EarlyInputGuard& g) { g.shown(kShown); },
              {{kShown + 5000, false}}},
    // A thread held up hands over, late and together, input made at once
    // after the window appeared and the timer that ran out meanwhile.
    GuardCase{"MadeInTheFirstSecondButHandledLate", 1000ms,
              [](EarlyInputGuard& g) { g.shown(kShown); g.delayElapsed(); },
              {{kShown - 300, false}, {kShown, false}, {kShown + 999, false},
               {kShown + 1000, true}, {kShown + 60000, true}}},
    GuardCase{"AcrossTheServerClockWrap", 1000ms,
              [](EarlyInputGuard& g) { g.shown(kShownBeforeWrap); g.delayElapsed(); },
              {{0xFFFFFFFF, false}, {487, false}, {488, true}, {kShownBeforeWrap - 10, false}}},
    // Where the display has no clock the local timer alone counts.
    GuardCase{"NoClockBeforeTheTimer", 1000ms, [](EarlyInputGuard& g) { g.shown(std::nullopt); },
              {{0, false}, {kShown + 5000, false}}},
    GuardCase{"NoClockAfterTheTimer", 1000ms,
              [](EarlyInputGuard& g) { g.shown(std::nullopt); g.delayElapsed(); },
              {{0, true}, {kShown, true}}},
    GuardCase{"HiddenAgainStartsOver", 1000ms,
              [](EarlyInputGuard& g) {
                  g.shown(kShown); g.delayElapsed();
                  g.hidden(); g.delayElapsed(); // a stale timer opens nothing
              },
              {{kShown + 5000, false}}},
    GuardCase{"ShownAgainCountsFromTheNewMoment", 1000ms,
              [](EarlyInputGuard& g) {
                  g.shown(kShown); g.delayElapsed();
                  g.hidden(); g.shown(kShown + 5000); g.delayElapsed();
              },
              {{kShown + 5500, false}, {kShown + 6000, true}}},
    GuardCase{"NoDelayTakesEverything", 0ms, [](EarlyInputGuard&) {}, {{0, true}, {kShown, true}}}),
    ByLabel());
// clang-format on

} // namespace
} // namespace app
