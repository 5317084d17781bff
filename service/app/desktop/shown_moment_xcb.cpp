#include "shown_moment.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <xcb/xcb.h>

namespace app {

namespace {

constexpr char kAtomName[] = "_TAVREL_SHOWN_AT";

xcb_atom_t internAtom(xcb_connection_t* connection) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, std::strlen(kAtomName), kAtomName);
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Qt selects property changes on every window it makes (it follows the
// window manager's state properties that way), so the PropertyNotify comes
// back through Qt's own event reading, where a native event filter sees it.
class XServerShownMoment : public ShownMoment, private QAbstractNativeEventFilter {
public:
    XServerShownMoment(xcb_connection_t* connection, xcb_atom_t atom)
        : connection_(connection), atom_(atom) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~XServerShownMoment() override {
        if (QCoreApplication* app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
    }
    XServerShownMoment(const XServerShownMoment&) = delete;
    XServerShownMoment& operator=(const XServerShownMoment&) = delete;

    void measure(QWindow& window, Done done) override {
        window_ = static_cast<xcb_window_t>(window.winId());
        done_ = std::move(done);
        // Appending nothing changes nothing but is a change all the same:
        // the server answers with a PropertyNotify stamped with its time.
        xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window_, atom_, XCB_ATOM_STRING, 8,
                            0, nullptr);
        xcb_flush(connection_);
    }

private:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (!done_ || eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (notify->window != window_ || notify->atom != atom_)
            return false;
        // Taken out first: the answer may start another measurement.
        std::exchange(done_, nullptr)(notify->time);
        return true;
    }

    xcb_connection_t* connection_;
    xcb_atom_t atom_;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    Done done_;
};

} // namespace

std::unique_ptr<ShownMoment> makeXServerShownMoment() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return nullptr;
    const xcb_atom_t atom = internAtom(connection);
    if (atom == XCB_ATOM_NONE)
        return nullptr;
    return std::make_unique<XServerShownMoment>(connection, atom);
}

} // namespace app
