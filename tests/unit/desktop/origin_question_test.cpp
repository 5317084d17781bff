/*
 * Tests the non-modal dialogs that ask whether a web origin may use the card reader, with each
 * answer reaching a callback as true, false or empty. Answers records every callback call, so a
 * test can check that exactly one answer arrives and that it arrives only after ask() has
 * returned. The parameterized test drives one real dialog per user action. The other tests cover
 * two questions open at once, an asker destroyed with its dialogs still open, and fixed answers
 * that skip the dialog and arrive through the event loop.
 */
#include "case_label.h"
#include "desktop/origin_question_dialog.h"
#include "desktop_test_support.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

using desktop_test::waitUntil;

// Every answer given, in order.
struct Answers {
    std::vector<std::optional<bool>> given;
    // The returned callback captures this, so the Answers must outlive every dialog or pending
    // answer that holds the callback.
    std::function<void(std::optional<bool>)> sink() {
        return [this](std::optional<bool> allowed) { given.push_back(allowed); };
    }
};

// Pairs one user action on an open dialog with the answer that action must produce; label is used
// as the instance's name.
struct UserCase {
    std::string label;
    std::function<void(OriginQuestionDialog&)> act;
    std::optional<bool> expected;
};

class OriginQuestionByUser : public testing::TestWithParam<UserCase> {};

TEST_P(OriginQuestionByUser, AnswersOnceWithTheUsersChoice) {
    Answers answers;
    // With std::nullopt as the fixed answer, each question opens a real dialog, unlike the
    // AutoAnswer cases further down.
    OriginQuestionDialogs asker(std::nullopt);
    asker.ask(QStringLiteral("https://page.example:8443"), answers.sink());
    EXPECT_TRUE(answers.given.empty()) << "ask() must return before the user answers";

    ASSERT_EQ(asker.openDialogs().size(), 1u);
    // The QPointer becomes null once the dialog is deleted, which is how the test sees the
    // deletion that follows an answer.
    QPointer<OriginQuestionDialog> dialog = asker.openDialogs().front();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.data()));
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->findChild<QLabel*>()->text(),
              QStringLiteral("是否允许 https://page.example:8443 使用身份证读卡器?"));
    EXPECT_EQ(dialog->allowButton->text(), QStringLiteral("允许"));
    EXPECT_EQ(dialog->denyButton->text(), QStringLiteral("拒绝"));

    GetParam().act(*dialog);
    // Whatever happens to the window afterwards gives no second answer.
    if (dialog) {
        dialog->close();
    }
    // waitUntil keeps the event loop running until the dialog's deferred deletion has happened;
    // only then is the single answer checked.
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
        // Return must not act as a click on allow; the close that follows gives the dismissed
        // answer, which is empty.
        QTest::keyClick(&d, Qt::Key_Return);
        d.close(); }, std::nullopt}), ByLabel());
// clang-format on

TEST(OriginQuestionDialogsTest, EachQuestionHasItsOwnDialog) {
    Answers first, second;
    OriginQuestionDialogs asker(std::nullopt);
    asker.ask(QStringLiteral("http://a.example"), first.sink());
    asker.ask(QStringLiteral("http://b.example"), second.sink());
    ASSERT_EQ(asker.openDialogs().size(), 2u);

    // Answering only the second dialog must reach only the second sink, so each dialog keeps its
    // own callback.
    asker.openDialogs()[1]->denyButton->click();
    EXPECT_TRUE(first.given.empty());
    EXPECT_EQ(second.given, std::vector<std::optional<bool>>{false});
}

TEST(OriginQuestionDialogsTest, QuestionsOpenWhenTheProgramEndsAreDroppedUnanswered) {
    Answers answers;
    QPointer<OriginQuestionDialog> dialog;
    {
        OriginQuestionDialogs asker(std::nullopt);
        asker.ask(QStringLiteral("http://a.example"), answers.sink());
        dialog = asker.openDialogs().front();
    }
    // Destroying the asker deletes its open dialogs at once, and processing events afterwards
    // still delivers no answer.
    EXPECT_TRUE(dialog.isNull());
    QApplication::processEvents();
    EXPECT_TRUE(answers.given.empty());
}

TEST(OriginQuestionDialogsTest, FixedAnswersArriveFromTheEventLoop) {
    // Allow must give true, Deny false, and Dismiss the empty answer.
    const std::pair<AutoAnswer, std::optional<bool>> cases[] = {
        {AutoAnswer::Allow, true}, {AutoAnswer::Deny, false}, {AutoAnswer::Dismiss, std::nullopt}};
    for (const auto& [fixed, expected] : cases) {
        Answers answers;
        OriginQuestionDialogs asker(fixed);
        asker.ask(QStringLiteral("http://a.example"), answers.sink());
        // Right after ask() nothing has been answered and no dialog exists, because the fixed
        // answer waits for the event loop.
        EXPECT_TRUE(answers.given.empty());
        EXPECT_TRUE(asker.openDialogs().empty());
        EXPECT_TRUE(waitUntil([&] { return !answers.given.empty(); }));
        EXPECT_EQ(answers.given, std::vector<std::optional<bool>>{expected});
    }

    // An asker that is gone before the loop runs gives no answer any more.
    Answers late;
    {
        OriginQuestionDialogs asker(AutoAnswer::Allow);
        asker.ask(QStringLiteral("http://a.example"), late.sink());
    }
    // Running the loop after the asker is gone must not call the sink that was handed to it.
    QApplication::processEvents();
    EXPECT_TRUE(late.given.empty());
}

} // namespace
