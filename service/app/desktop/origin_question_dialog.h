#pragma once

#include "core/origin_question.h"
#include "early_input_guard.h"
#include "prompts.h"
#include "shown_moment.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPushButton;

namespace app {

// One question "是否允许 <origin> 使用身份证读卡器?" with the buttons "允许" and
// "拒绝". Not modal: the service keeps serving while it is open. The answer
// is given exactly once: true, false, or nullopt when the window is closed
// (close button, Esc) without a choice.
//
// The page being asked about decides when the question appears, so it must
// not be answerable by accident: no key answers it but Esc (which decides
// nothing), and it takes no click and no key made in its first `clickDelay`
// on the screen (EarlyInputGuard), so a click the page lured the user into
// does not land on "允许". Its buttons stay disabled for that time too, to
// show it.
class OriginQuestionDialog : public QDialog {
    Q_OBJECT

public:
    using Answer = std::function<void(std::optional<bool> allowed)>;

    static constexpr std::chrono::milliseconds kClickDelay{1000};

    // `shownMoment` null: the kind the display supports.
    OriginQuestionDialog(const QString& origin, Answer answer,
                         std::chrono::milliseconds clickDelay = kClickDelay,
                         std::unique_ptr<ShownMoment> shownMoment = nullptr,
                         QWidget* parent = nullptr);

    QPushButton* allowButton = nullptr;
    QPushButton* denyButton = nullptr;

    // Forgets the answer without giving it: the program is ending and the
    // asker may be gone.
    void abandon() { answer_ = nullptr; }

protected:
    void done(int result) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void give(std::optional<bool> allowed);
    void setButtonsEnabled(bool enabled);
    void measureShownMoment();

    Answer answer_;
    std::chrono::milliseconds clickDelay_;
    std::unique_ptr<ShownMoment> shownMoment_;
    EarlyInputGuard guard_;
    QTimer clickable_;
    // Counts the times the window was shown, so that a measurement meant
    // for an earlier showing is ignored.
    quint64 showing_ = 0;
    bool awaitingExpose_ = false;
};

// The service's way of asking the user whether a web page may use the
// reader: one dialog per question (the gate puts one at a time). With a
// fixed answer (tests, or no screen) the question goes to standard error and
// is answered from the event loop, never from inside ask(), as a user's click
// would be; such answers are not the user's and say so.
class OriginQuestionDialogs : public core::OriginQuestion {
public:
    explicit OriginQuestionDialogs(
        std::optional<AutoAnswer> autoAnswer,
        std::chrono::milliseconds clickDelay = OriginQuestionDialog::kClickDelay);
    ~OriginQuestionDialogs() override;

    void ask(const QString& origin,
             std::function<void(std::optional<bool> allowed)> answer) override;
    bool answersAreTheUsers() const override { return !autoAnswer_; }

    // Dialogs still waiting for the user.
    std::vector<OriginQuestionDialog*> openDialogs() const;

private:
    std::optional<AutoAnswer> autoAnswer_;
    std::chrono::milliseconds clickDelay_;
    std::vector<QPointer<OriginQuestionDialog>> dialogs_;
    // Context of the fixed answers not yet given: they are dropped with it.
    QObject pendingAnswers_;
};

} // namespace app
