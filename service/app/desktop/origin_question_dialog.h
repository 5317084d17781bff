#pragma once

#include "core/origin_question.h"
#include "prompts.h"

#include <QDialog>
#include <QPointer>
#include <functional>
#include <optional>
#include <vector>

class QPushButton;

// One question "是否允许 <origin> 使用身份证读卡器?" with the buttons "允许" and
// "拒绝". Not modal: the service keeps serving while it is open. The answer
// is given exactly once: true, false, or nullopt when the window is closed
// (close button, Esc) without a choice.
class OriginQuestionDialog : public QDialog {
    Q_OBJECT

public:
    using Answer = std::function<void(std::optional<bool> allowed)>;

    OriginQuestionDialog(const QString& origin, Answer answer, QWidget* parent = nullptr);

    QPushButton* allowButton = nullptr;
    QPushButton* denyButton = nullptr;

    // Forgets the answer without giving it: the program is ending and the
    // asker may be gone.
    void abandon() { answer_ = nullptr; }

protected:
    void done(int result) override;

private:
    void give(std::optional<bool> allowed);

    Answer answer_;
};

// The service's way of asking the user whether a web page may use the
// reader: one dialog per question. With a fixed answer (tests, or no screen)
// the question goes to standard error and is answered from the event loop,
// never from inside ask(), as a user's click would be.
class OriginQuestionDialogs : public core::OriginQuestion {
public:
    explicit OriginQuestionDialogs(std::optional<AutoAnswer> autoAnswer);
    ~OriginQuestionDialogs() override;

    void ask(const QString& origin,
             std::function<void(std::optional<bool> allowed)> answer) override;

    // Dialogs still waiting for the user.
    std::vector<OriginQuestionDialog*> openDialogs() const;

private:
    std::optional<AutoAnswer> autoAnswer_;
    std::vector<QPointer<OriginQuestionDialog>> dialogs_;
    // Context of the fixed answers not yet given: they are dropped with it.
    QObject pendingAnswers_;
};
