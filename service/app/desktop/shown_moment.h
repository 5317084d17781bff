#pragma once

#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>

class QWindow;

namespace app {

// Tells when a window was really on the screen, in the clock the display
// stamps input events with, so that input can be compared with it however
// late either is handled.
//
// Qt gives no public way to read the X server's clock, and the local clock
// says nothing about it (the server may run on another machine, and its time
// starts anywhere). So on X the server is asked: the window appends nothing
// to a property of its own, and the server stamps the resulting
// PropertyNotify with its time of that moment (the way ICCCM advises
// clients to learn the server time). The request is made only once the
// window is exposed and painted, so the answer is no earlier than the
// question appearing; a thread held up in between only makes it later,
// which drops more input, never less. Elsewhere there is no such clock and
// the answer is nullopt: "now".
class ShownMoment {
public:
    using Done = std::function<void(std::optional<quint64> stamp)>;

    virtual ~ShownMoment() = default;

    // Call once `window` is on the screen. `done` is called once, now or
    // from the event loop, unless this object goes first. A new call drops
    // the answer to an earlier one.
    virtual void measure(QWindow& window, Done done) = 0;

    // The kind the running display supports.
    static std::unique_ptr<ShownMoment> forThisDisplay();
};

// For displays without a clock of their own: answers "now" at once.
class ShownMomentNow : public ShownMoment {
public:
    void measure(QWindow& window, Done done) override;
};

} // namespace app
