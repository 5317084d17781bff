/*
 * Tests the prompt helpers and the application's handling of exceptions.
 * messagesAnsweredAutomatically decides from an environment value and the Qt platform name whether
 * messages are answered without a window. showInformation in that mode writes the message to
 * standard error. The last test asserts that the running application instance is a
 * CompressApplication, then checks that an exception thrown from an event handler is shown and
 * ends exec with status zero.
 */
#include "dbtool/app/compress_application.h"
#include "dbtool/app/compress_prompts.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

TEST(MessagesAnsweredAutomatically, ByEnvironmentOrPlatform) {
    struct Case {
        const char* environment;
        const char* platform;
        bool automatic;
    };
    // An unset or empty environment value leaves the choice to the platform: offscreen and minimal
    // answer automatically, while xcb and wayland do not. The value "ok" makes it automatic even
    // on xcb.
    for (const Case& c :
         {Case{nullptr, "xcb", false}, Case{"", "wayland", false}, Case{nullptr, "offscreen", true},
          Case{"", "minimal", true}, Case{"ok", "xcb", true}}) {
        SCOPED_TRACE(std::string(c.environment ? c.environment : "(unset)") + " " + c.platform);
        EXPECT_EQ(
            dbtool::messagesAnsweredAutomatically(c.environment, QString::fromLatin1(c.platform)),
            c.automatic);
    }
    // "yes" is rejected with invalid_argument rather than being taken as true.
    EXPECT_THROW(dbtool::messagesAnsweredAutomatically("yes", QStringLiteral("xcb")),
                 std::invalid_argument);
}

TEST(ShowInformation, AnsweredAutomaticallyGoesToStandardError) {
    testing::internal::CaptureStderr();
    dbtool::showInformation(nullptr, QStringLiteral("提示"), QStringLiteral("正在进行数据库操作"),
                            true);
    // The expected line is the prefix "compress: ", then the title, a space, the text and a
    // newline.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "compress: 提示 正在进行数据库操作\n");
}

// An object whose every event handler throws, as a failing slot would.
class Thrower : public QObject {
public:
    explicit Thrower(bool standard) : standard_(standard) {}
    // User events throw either a std::runtime_error or a plain int, so both kinds of catch in the
    // application are exercised. Other events go to QObject as usual.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) {
            if (standard_) {
                throw std::runtime_error("磁盘已满");
            }
            throw 42;
        }
        return QObject::event(event);
    }

private:
    bool standard_;
};

TEST(CompressApplication, ExceptionIsShownAndEndsTheLoopWithZero) {
    auto* app = qobject_cast<dbtool::CompressApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    for (bool standard : {true, false}) {
        SCOPED_TRACE(standard ? "std::exception" : "int");
        Thrower thrower(standard);
        // The posted event is delivered only once exec runs the loop, so the throw happens inside
        // exec.
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        // Ends the loop with another status should the exception go unseen.
        QTimer timeout;
        timeout.setSingleShot(true);
        // Status 99 tells a timeout apart from the expected 0.
        QObject::connect(&timeout, &QTimer::timeout, app, [] { QCoreApplication::exit(99); });
        timeout.start(5000);
        testing::internal::CaptureStderr();
        const int status = app->exec();
        const std::string shown = testing::internal::GetCapturedStderr();
        // Only the std::exception case checks the text, since a thrown int carries no message.
        EXPECT_EQ(status, 0);
        if (standard) {
            EXPECT_NE(shown.find("磁盘已满"), std::string::npos) << shown;
        }
    }
}

} // namespace
