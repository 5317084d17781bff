#include "origin_question_dialog.h"

#include "desktop_look.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <iostream>
#include <utility>

namespace {

enum : int { kDenied = QDialog::Rejected, kAllowed = QDialog::Accepted, kDenyClicked = 2 };

QString questionText(const QString& origin) {
    return QStringLiteral("是否允许 %1 使用身份证读卡器?").arg(origin);
}

} // namespace

OriginQuestionDialog::OriginQuestionDialog(const QString& origin, Answer answer, QWidget* parent)
    : QDialog(parent), answer_(std::move(answer)) {
    setWindowTitle(QStringLiteral("读卡程序"));
    setFont(yaHeiFont());
    setWindowIcon(trayIcon());
    setModal(false);
    setAttribute(Qt::WA_DeleteOnClose);
    // A page waits for this answer: the question comes to the front.
    setWindowFlag(Qt::WindowStaysOnTopHint);

    auto* text = new QLabel(questionText(origin), this);
    text->setTextFormat(Qt::PlainText); // the origin comes from the page
    text->setWordWrap(true);
    // Plain buttons, not a button box: a button box makes its accept button
    // the default, and nothing may be allowed by pressing Enter unread.
    allowButton = new QPushButton(QStringLiteral("允许"), this);
    denyButton = new QPushButton(QStringLiteral("拒绝"), this);
    for (QPushButton* button : {allowButton, denyButton}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(allowButton, &QPushButton::clicked, this, [this] { done(kAllowed); });
    connect(denyButton, &QPushButton::clicked, this, [this] { done(kDenyClicked); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(allowButton);
    buttons->addWidget(denyButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addLayout(buttons);
}

void OriginQuestionDialog::done(int result) {
    // Rejected is what closing the window or Esc gives: no choice was made.
    give(result == kAllowed       ? std::optional<bool>(true)
         : result == kDenyClicked ? std::optional<bool>(false)
                                  : std::nullopt);
    QDialog::done(result == kDenied ? QDialog::Rejected : result);
}

void OriginQuestionDialog::give(std::optional<bool> allowed) {
    if (Answer answer = std::exchange(answer_, nullptr)) {
        answer(allowed);
    }
}

OriginQuestionDialogs::OriginQuestionDialogs(std::optional<AutoAnswer> autoAnswer)
    : autoAnswer_(autoAnswer) {}

OriginQuestionDialogs::~OriginQuestionDialogs() {
    for (const auto& dialog : dialogs_) {
        if (dialog) {
            dialog->abandon();
            delete dialog.data();
        }
    }
}

void OriginQuestionDialogs::ask(const QString& origin,
                                std::function<void(std::optional<bool> allowed)> answer) {
    if (autoAnswer_) {
        const std::optional<bool> allowed = *autoAnswer_ == AutoAnswer::Allow ? std::optional(true)
                                            : *autoAnswer_ == AutoAnswer::Deny
                                                ? std::optional(false)
                                                : std::nullopt;
        std::cerr << "Tavrel: " << questionText(origin).toStdString() << ' '
                  << (allowed ? (*allowed ? "允许" : "拒绝") : "(closed)") << '\n';
        QTimer::singleShot(0, &pendingAnswers_,
                           [answer = std::move(answer), allowed] { answer(allowed); });
        return;
    }
    std::erase_if(dialogs_, [](const QPointer<OriginQuestionDialog>& d) { return d.isNull(); });
    auto* dialog = new OriginQuestionDialog(origin, std::move(answer));
    dialogs_.emplace_back(dialog);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

std::vector<OriginQuestionDialog*> OriginQuestionDialogs::openDialogs() const {
    std::vector<OriginQuestionDialog*> open;
    for (const auto& dialog : dialogs_) {
        if (dialog) {
            open.push_back(dialog.data());
        }
    }
    return open;
}
