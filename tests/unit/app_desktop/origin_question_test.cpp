/*
 * Checks the per-origin permission question. OriginQuestionDialogs opens one non-modal
 * OriginQuestionDialog per ask() and passes one answer to the callback: true for allow, false for
 * deny, nullopt when closed or escaped, after which the dialog deletes itself. Clicks count only
 * after a delay measured from the moment ShownMoment reports the window shown, and each input is
 * judged by its own timestamp. With a fixed AutoAnswer no dialog opens and the answer arrives
 * through the event loop. Exceptions from the callback are caught and printed to stderr, and
 * dialogs still open when the asker is destroyed vanish unanswered.
 */
#include "case_label.h"
#include "desktop/origin_question_dialog.h"
#include "desktop_test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace app {
namespace {

using desktop_test::waitUntil;

// Every answer given, in order.
struct Answers {
    // One element per answer; nullopt means dismissed without a choice.
    std::vector<std::optional<bool>> given;
    // The sink captures this, so an Answers must outlive every dialog that may call it.
    std::function<void(std::optional<bool>)> sink() {
        return [this](std::optional<bool> allowed) { given.push_back(allowed); };
    }
};

struct UserCase {
    std::string label;
    std::function<void(OriginQuestionDialog&)> act;
    std::optional<bool> expected;
};

class OriginQuestionByUser : public testing::TestWithParam<UserCase> {};

// Clicks count at once, so the choices below are about what they choose;
// the delay has tests of its own.
constexpr std::chrono::milliseconds kNoDelay{0};

TEST_P(OriginQuestionByUser, AnswersOnceWithTheUsersChoice) {
    Answers answers;
    // nullopt means no fixed answer, so a dialog asks the user and answersAreTheUsers() is true.
    OriginQuestionDialogs asker(std::nullopt, kNoDelay);
    EXPECT_TRUE(asker.answersAreTheUsers());
    asker.ask(QStringLiteral("https://page.example:8443"), answers.sink());
    EXPECT_TRUE(answers.given.empty()) << "ask() must return before the user answers";

    ASSERT_EQ(asker.openDialogs().size(), 1u);
    QPointer<OriginQuestionDialog> dialog = asker.openDialogs().front();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.data()));
    EXPECT_FALSE(dialog->isModal());
    // The origin string is quoted exactly as given, port included.
    EXPECT_EQ(dialog->findChild<QLabel*>()->text(),
              QStringLiteral("是否允许 https://page.example:8443 使用身份证读卡器?"));
    EXPECT_EQ(dialog->allowButton->text(), QStringLiteral("允许"));
    EXPECT_EQ(dialog->denyButton->text(), QStringLiteral("拒绝"));

    // Each case acts on the dialog; the close that follows must not add a second answer.
    GetParam().act(*dialog);
    // Whatever happens to the window afterwards gives no second answer.
    if (dialog) {
        dialog->close();
    }
    // QPointer turns null once the dialog is deleted; it is polled because the deletion may happen
    // in a later pass of the event loop.
    EXPECT_TRUE(waitUntil([&] { return dialog.isNull(); }))
        << "the dialog is deleted once answered";
    ASSERT_EQ(answers.given.size(), 1u);
    EXPECT_EQ(answers.given[0], GetParam().expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Choices, OriginQuestionByUser, testing::Values(
    UserCase{"Allow", [](OriginQuestionDialog& d) { QTest::mouseClick(d.allowButton, Qt::LeftButton); }, true},
    UserCase{"Deny", [](OriginQuestionDialog& d) { QTest::mouseClick(d.denyButton, Qt::LeftButton); }, false},
    UserCase{"CloseButton", [](OriginQuestionDialog& d) { d.close(); }, std::nullopt},
    UserCase{"Escape", [](OriginQuestionDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, std::nullopt},
    UserCase{"EnterAllowsNothing", [](OriginQuestionDialog& d) {
        // Return presses no default button; only the close that follows answers, with nullopt.
        QTest::keyClick(&d, Qt::Key_Return);
        d.close(); }, std::nullopt}), ByLabel());
// clang-format on

// The window is activated when it appears, while the user may be typing
// elsewhere: no keystroke may answer it, except Esc, which decides nothing.
TEST(OriginQuestionDialogsTest, NoKeyAllowsOrDenies) {
    Answers answers;
    OriginQuestionDialogs asker(std::nullopt, kNoDelay);
    asker.ask(QStringLiteral("https://page.example"), answers.sink());
    QPointer<OriginQuestionDialog> dialog = asker.openDialogs().front();
    // Waits for activation because the keys below go to the focus widget.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.data()));
    ASSERT_TRUE(dialog->allowButton->isEnabled());

    // Tab and Backtab move focus around between activation keys. If focus ever landed on a button,
    // a following Space or Return would answer it.
    const Qt::Key keys[] = {Qt::Key_Space,  Qt::Key_Return, Qt::Key_Enter,   Qt::Key_Tab,
                            Qt::Key_Space,  Qt::Key_Return, Qt::Key_Backtab, Qt::Key_Space,
                            Qt::Key_Return, Qt::Key_Y};
    for (const Qt::Key key : keys) {
        QWidget* focus = QApplication::focusWidget();
        // Neither button may hold keyboard focus at any point.
        EXPECT_NE(focus, dialog->allowButton) << "key " << key;
        EXPECT_NE(focus, dialog->denyButton) << "key " << key;
        // With no focus widget the key goes to the dialog itself.
        QTest::keyClick(focus ? focus : dialog.data(), key);
        QApplication::processEvents();
        ASSERT_TRUE(answers.given.empty()) << "answered by key " << key;
    }
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());

    // Escape closes without a choice, giving a single nullopt.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog.data(),
                    Qt::Key_Escape);
    EXPECT_EQ(answers.given, std::vector<std::optional<bool>>{std::nullopt});
}

// A page cannot move the question under the pointer, but it knows when it
// appears and can get the user to click just then.
TEST(OriginQuestionDialogsTest, ClicksCountOnlyAfterTheDelay) {
    constexpr std::chrono::milliseconds delay{300};
    Answers answers;
    QElapsedTimer sinceAsked;
    sinceAsked.start();
    OriginQuestionDialogs asker(std::nullopt, delay);
    asker.ask(QStringLiteral("https://page.example"), answers.sink());
    QPointer<OriginQuestionDialog> dialog = asker.openDialogs().front();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.data()));

    // Real mouse clicks on both buttons and a programmatic click(), all within the delay; none of
    // them answers.
    QTest::mouseClick(dialog->allowButton, Qt::LeftButton);
    QTest::mouseClick(dialog->denyButton, Qt::LeftButton);
    dialog->allowButton->click();
    QApplication::processEvents();
    EXPECT_TRUE(answers.given.empty()) << "a click as the question appears counts for nothing";
    ASSERT_FALSE(dialog.isNull());

    // The buttons turn enabled once the delay has passed, at least 300 ms after the timer started
    // before ask().
    ASSERT_TRUE(waitUntil([&] { return dialog->allowButton->isEnabled(); }));
    EXPECT_GE(sinceAsked.elapsed(), delay.count());
    EXPECT_TRUE(dialog->denyButton->isEnabled());
    QTest::mouseClick(dialog->allowButton, Qt::LeftButton);
    EXPECT_EQ(answers.given, std::vector<std::optional<bool>>{true});
}

// Stands for the display's clock: the test says when the window appeared.
class ShownMomentByHand : public ShownMoment {
public:
    // Keeps the callback instead of reporting, so the test later calls it with the moment it
    // chooses.
    void measure(QWindow&, Done done) override { pending = std::move(done); }
    Done pending;
};

// Input as the display hands it over: stamped when it was made.
void clickStamped(QPushButton* button, quint64 stamp) {
    // Press then release at the button's centre, both carrying the same stamp; the release holds
    // no buttons.
    const QPointF centre = QRectF(button->rect()).center();
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, centre, button->mapToGlobal(centre), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        // This stamp, not the time of delivery, is compared with the shown moment.
        event.setTimestamp(stamp);
        QApplication::sendEvent(button, &event);
    }
}

void escapeStamped(QWidget* dialog, quint64 stamp) {
    // Only a key press is sent, stamped like the clicks.
    QKeyEvent event(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    event.setTimestamp(stamp);
    QApplication::sendEvent(dialog, &event);
}

// The window's thread may be held up (a reader call runs there) while the
// user clicks; the click is then handled after the first second has run out
// locally. What counts is when it was made, by the display's clock.
TEST(OriginQuestionDialogTest, InputMadeInTheFirstSecondOnScreenCountsForNothingHoweverLate) {
    constexpr std::chrono::milliseconds delay{200};
    Answers answers;
    auto clock = std::make_unique<ShownMomentByHand>();
    ShownMomentByHand* display = clock.get();
    // Built directly rather than through an asker so that it uses the hand-driven clock.
    QPointer<OriginQuestionDialog> dialog(new OriginQuestionDialog(
        QStringLiteral("https://page.example"), answers.sink(), delay, std::move(clock)));
    // Deletes the dialog at the end; if it already deleted itself, the QPointer is null and the
    // delete does nothing.
    const auto cleanup = qScopeGuard([&] { delete dialog.data(); });
    // Waits until measure() is called, shows that a click stamped 5000 after the moment counts for
    // nothing while the moment is unknown, then reports the moment and waits for the buttons to
    // enable.
    const auto waitForShowing = [&](quint64 shownAt) {
        // Measured only once the window is really on the screen.
        ASSERT_TRUE(waitUntil([&] { return bool(display->pending); }));
        clickStamped(dialog->allowButton, shownAt + 5000);
        ASSERT_TRUE(answers.given.empty()) << "taken before the window was known to be shown";
        // Clearing pending lets the next showing be detected as a fresh measure() call.
        std::exchange(display->pending, nullptr)(shownAt);
        ASSERT_TRUE(waitUntil([&] { return dialog->allowButton->isEnabled(); }));
    };

    dialog->show();
    waitForShowing(100000);
    // Stamps 150, 199 and 100 past the moment all fall inside the 200 ms delay, so none answers.
    clickStamped(dialog->allowButton, 100000 + 150);
    clickStamped(dialog->denyButton, 100000 + 199);
    escapeStamped(dialog, 100000 + 100);
    ASSERT_TRUE(answers.given.empty()) << "input made in the first second was taken";

    // Shown again: counted from the new moment, whatever the old one said.
    dialog->hide();
    dialog->show();
    // A new showing disables the buttons again until its own moment is reported.
    EXPECT_FALSE(dialog->allowButton->isEnabled());
    waitForShowing(900000);
    clickStamped(dialog->allowButton, 900000 + 150);
    ASSERT_TRUE(answers.given.empty());

    // 900200 - 900000 = 200, exactly the delay, so input at the boundary counts while 150 did not.
    clickStamped(dialog->allowButton, 900000 + 200);
    EXPECT_EQ(answers.given, std::vector<std::optional<bool>>{true});
}

TEST(OriginQuestionDialogsTest, NullSaysWhatKindOfPageAsks) {
    Answers answers;
    OriginQuestionDialogs asker(std::nullopt, kNoDelay);
    // The origin "null" gets a note in the question saying what kind of page sends it.
    asker.ask(QStringLiteral("null"), answers.sink());
    ASSERT_EQ(asker.openDialogs().size(), 1u);
    EXPECT_EQ(asker.openDialogs().front()->findChild<QLabel*>()->text(),
              QStringLiteral("是否允许 null (本地文件或沙箱页面) 使用身份证读卡器?"));
    asker.openDialogs().front()->denyButton->click();
    EXPECT_EQ(answers.given, std::vector<std::optional<bool>>{false});
}

TEST(OriginQuestionDialogsTest, AnswerThatFailsStopsAtTheDialog) {
    // Given from inside a button's click, which an exception must not pass.
    testing::internal::CaptureStderr();
    {
        OriginQuestionDialogs asker(std::nullopt, kNoDelay);
        asker.ask(QStringLiteral("https://page.example"),
                  [](std::optional<bool>) { throw std::runtime_error("settings unwritable"); });
        QPointer<OriginQuestionDialog> dialog = asker.openDialogs().front();
        // The click returns normally and the dialog still deletes itself.
        EXPECT_NO_THROW(QTest::mouseClick(dialog->allowButton, Qt::LeftButton));
        EXPECT_TRUE(waitUntil([&] { return dialog.isNull(); })) << "closed all the same";

        // A fixed answer arrives from the event loop, and its exception is caught there too.
        OriginQuestionDialogs fixed(AutoAnswer::Deny);
        bool asked = false;
        fixed.ask(QStringLiteral("https://page.example"), [&](std::optional<bool>) {
            asked = true;
            throw std::logic_error("gate broken");
        });
        EXPECT_TRUE(waitUntil([&] { return asked; }));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // Each caught exception is printed as its type name, a colon, then its message.
    EXPECT_NE(err.find("std::runtime_error: settings unwritable\n"), std::string::npos) << err;
    EXPECT_NE(err.find("std::logic_error: gate broken\n"), std::string::npos) << err;
}

TEST(OriginQuestionDialogsTest, EachQuestionHasItsOwnDialog) {
    Answers first, second;
    OriginQuestionDialogs asker(std::nullopt, kNoDelay);
    asker.ask(QStringLiteral("http://a.example"), first.sink());
    asker.ask(QStringLiteral("http://b.example"), second.sink());
    ASSERT_EQ(asker.openDialogs().size(), 2u);

    // openDialogs() follows the order of ask(), so index 1 is the second origin; answering it
    // leaves the first unanswered.
    asker.openDialogs()[1]->denyButton->click();
    EXPECT_TRUE(first.given.empty());
    EXPECT_EQ(second.given, std::vector<std::optional<bool>>{false});
}

TEST(OriginQuestionDialogsTest, QuestionsOpenWhenTheProgramEndsAreDroppedUnanswered) {
    Answers answers;
    QPointer<OriginQuestionDialog> dialog;
    {
        // No delay is given here, so the default applies.
        OriginQuestionDialogs asker(std::nullopt);
        asker.ask(QStringLiteral("http://a.example"), answers.sink());
        dialog = asker.openDialogs().front();
    }
    // Destroying the asker deletes its open dialogs at once, and no answer follows later from the
    // loop.
    EXPECT_TRUE(dialog.isNull());
    QApplication::processEvents();
    EXPECT_TRUE(answers.given.empty());
}

TEST(OriginQuestionDialogsTest, FixedAnswersArriveFromTheEventLoop) {
    const std::pair<AutoAnswer, std::optional<bool>> cases[] = {
        {AutoAnswer::Allow, true}, {AutoAnswer::Deny, false}, {AutoAnswer::Dismiss, std::nullopt}};
    for (const auto& [fixed, expected] : cases) {
        Answers answers;
        OriginQuestionDialogs asker(fixed);
        // Nobody chose them: the gate keeps them for the run only.
        EXPECT_FALSE(asker.answersAreTheUsers());
        asker.ask(QStringLiteral("http://a.example"), answers.sink());
        // No answer during ask() and no dialog; the fixed answer arrives only once the loop runs.
        EXPECT_TRUE(answers.given.empty());
        EXPECT_TRUE(asker.openDialogs().empty());
        EXPECT_TRUE(waitUntil([&] { return !answers.given.empty(); }));
        EXPECT_EQ(answers.given, std::vector<std::optional<bool>>{expected});
    }

    // An asker that is gone before the loop runs gives no answer any more.
    Answers late;
    {
        // Destroyed before the loop runs, so the posted answer is dropped.
        OriginQuestionDialogs asker(AutoAnswer::Allow);
        asker.ask(QStringLiteral("http://a.example"), late.sink());
    }
    QApplication::processEvents();
    EXPECT_TRUE(late.given.empty());
}

} // namespace
} // namespace app
