#include "desktop/desktop_application.h"
#include "desktop_test_support.h"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>

namespace app {
namespace {

// An object whose event handler fails on every event of its own type.
class Failing : public QObject {
public:
    static inline const QEvent::Type kType = static_cast<QEvent::Type>(QEvent::registerEventType());
    int handled = 0;

    bool event(QEvent* event) override {
        if (event->type() == kType) {
            ++handled;
            throw std::runtime_error("handler failed");
        }
        return QObject::event(event);
    }
};

TEST(DesktopApplicationTest, ErrorsEscapingEventHandlersAreDiscardedWithOneLineEach) {
    testing::internal::CaptureStderr();
    Failing target;
    QEvent direct(Failing::kType);
    EXPECT_NO_THROW(QApplication::sendEvent(&target, &direct));

    QApplication::postEvent(&target, new QEvent(Failing::kType));
    EXPECT_NO_THROW(QApplication::sendPostedEvents(&target, Failing::kType));

    // A queued call fails the same way and is dropped the same way; the loop
    // goes on with the next one.
    bool nextRan = false;
    QMetaObject::invokeMethod(
        &target, [] { throw std::logic_error("slot failed"); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        &target, [&] { nextRan = true; }, Qt::QueuedConnection);
    EXPECT_NO_THROW(QApplication::processEvents());

    EXPECT_EQ(target.handled, 2);
    EXPECT_TRUE(nextRan);

    const std::string err = testing::internal::GetCapturedStderr();
    const std::string handler =
        "Tavrel: dropped an error in an event handler: std::runtime_error: handler failed\n";
    EXPECT_EQ(err, handler + handler +
                       "Tavrel: dropped an error in an event handler: std::logic_error: slot "
                       "failed\n");
}

TEST(DesktopApplicationTest, ErrorsOfUnknownTypeAreReportedWithoutContent) {
    testing::internal::CaptureStderr();
    QObject target;
    QMetaObject::invokeMethod(
        &target, [] { throw 42; }, Qt::QueuedConnection);
    EXPECT_NO_THROW(QApplication::processEvents());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Tavrel: dropped an error in an event handler: an exception of unknown type\n");
}

TEST(DesktopApplicationTest, ClosingTheLastWindowDoesNotEndTheProgram) {
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
}

// Programs the service starts later (the installer) must find the
// environment as the user left it, whether or not it named the loop.
TEST(QtOwnEventLoopTest, AsksForQtsLoopOnlyWhileItLives) {
    for (const std::optional<QByteArray>& before :
         {std::optional<QByteArray>(), std::optional<QByteArray>("0")}) {
        SCOPED_TRACE(before ? before->toStdString() : "unset");
        if (before)
            qputenv("QT_NO_GLIB", *before);
        else
            qunsetenv("QT_NO_GLIB");
        {
            const QtOwnEventLoop ownLoop;
            EXPECT_EQ(qgetenv("QT_NO_GLIB"), "1");
        }
        EXPECT_EQ(qEnvironmentVariableIsSet("QT_NO_GLIB"), before.has_value());
        EXPECT_EQ(qgetenv("QT_NO_GLIB"), before.value_or(QByteArray()));
    }
    qunsetenv("QT_NO_GLIB");
}

} // namespace
} // namespace app
