#include "origin_question_dialog.h"

#include "desktop_application.h"
#include "desktop_look.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QInputEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <iostream>
#include <utility>

namespace app {

namespace {

// kDismissed is what closing the window or Esc gives: no choice was made.
enum : int { kDismissed = QDialog::Rejected, kAllowed = QDialog::Accepted, kDenyClicked = 2 };

QString questionText(const QString& origin) {
    // "null" means nothing to the user; say what kind of page states it.
    const QString shown = origin == u"null" ? QStringLiteral("null (本地文件或沙箱页面)") : origin;
    return QStringLiteral("是否允许 %1 使用身份证读卡器?").arg(shown);
}

// The answer reaches the gate and the hub from inside Qt's signal code (a
// click, a timer), which an exception must not pass through.
void giveSafely(const OriginQuestionDialog::Answer& answer, std::optional<bool> allowed) {
    try {
        answer(allowed);
    } catch (...) {
        reportDroppedError("the answer to an origin question");
    }
}

// Input that could answer the question: presses and releases of any kind.
bool couldAnswer(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

} // namespace

OriginQuestionDialog::OriginQuestionDialog(const QString& origin, Answer answer,
                                           std::chrono::milliseconds clickDelay,
                                           std::unique_ptr<ShownMoment> shownMoment,
                                           QWidget* parent)
    : QDialog(parent), answer_(std::move(answer)), clickDelay_(clickDelay),
      shownMoment_(shownMoment ? std::move(shownMoment) : ShownMoment::forThisDisplay()),
      guard_(clickDelay) {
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
    // the default, and nothing may be allowed by pressing Enter unread. Nor
    // may they take the focus: the window is activated when it appears, and
    // Space clicks the focused button, so a user typing elsewhere would
    // answer the question with their next keystroke.
    allowButton = new QPushButton(QStringLiteral("允许"), this);
    denyButton = new QPushButton(QStringLiteral("拒绝"), this);
    for (QPushButton* button : {allowButton, denyButton}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setFocusPolicy(Qt::NoFocus);
    }
    connect(allowButton, &QPushButton::clicked, this, [this] { done(kAllowed); });
    connect(denyButton, &QPushButton::clicked, this, [this] { done(kDenyClicked); });

    clickable_.setSingleShot(true);
    // Not cut short by the coarse timers' leeway.
    clickable_.setTimerType(Qt::PreciseTimer);
    connect(&clickable_, &QTimer::timeout, this, [this] {
        guard_.delayElapsed();
        setButtonsEnabled(true);
    });
    // Keys go to the dialog (nothing in it takes the focus), clicks to the
    // buttons.
    for (QObject* target : {static_cast<QObject*>(this), static_cast<QObject*>(allowButton),
                            static_cast<QObject*>(denyButton)})
        target->installEventFilter(this);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(allowButton);
    buttons->addWidget(denyButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addLayout(buttons);
}

void OriginQuestionDialog::done(int result) {
    give(result == kAllowed       ? std::optional<bool>(true)
         : result == kDenyClicked ? std::optional<bool>(false)
                                  : std::nullopt);
    QDialog::done(result);
}

void OriginQuestionDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Every time it appears, restored from the taskbar too: a page cannot
    // know where the pointer is, but it can guess when a click comes.
    if (clickDelay_ <= std::chrono::milliseconds::zero())
        return;
    // show() only asks for the window; it is on the screen once the display
    // has exposed it and it has been painted, which a busy thread delays.
    ++showing_;
    guard_.hidden();
    clickable_.stop();
    setButtonsEnabled(false);
    awaitingExpose_ = true;
    if (QWindow* window = windowHandle())
        window->installEventFilter(this); // once: a second call only moves it to the front
}

bool OriginQuestionDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == windowHandle()) {
        if (event->type() == QEvent::Expose && awaitingExpose_ && windowHandle()->isExposed()) {
            awaitingExpose_ = false;
            // After the expose has been handled, and the window painted.
            QMetaObject::invokeMethod(
                this,
                [this, showing = showing_] {
                    if (showing == showing_)
                        measureShownMoment();
                },
                Qt::QueuedConnection);
        }
        return false;
    }
    if (couldAnswer(event->type()) &&
        !guard_.takes(static_cast<const QInputEvent*>(event)->timestamp()))
        return true;
    return QDialog::eventFilter(watched, event);
}

void OriginQuestionDialog::measureShownMoment() {
    QWindow* window = windowHandle();
    if (!window)
        return;
    shownMoment_->measure(*window, [this, showing = showing_](std::optional<quint64> stamp) {
        if (showing != showing_)
            return;
        guard_.shown(stamp);
        clickable_.start(clickDelay_);
    });
}

void OriginQuestionDialog::setButtonsEnabled(bool enabled) {
    allowButton->setEnabled(enabled);
    denyButton->setEnabled(enabled);
}

void OriginQuestionDialog::give(std::optional<bool> allowed) {
    if (Answer answer = std::exchange(answer_, nullptr)) {
        giveSafely(answer, allowed);
    }
}

OriginQuestionDialogs::OriginQuestionDialogs(std::optional<AutoAnswer> autoAnswer,
                                             std::chrono::milliseconds clickDelay)
    : autoAnswer_(autoAnswer), clickDelay_(clickDelay) {}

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
                           [answer = std::move(answer), allowed] { giveSafely(answer, allowed); });
        return;
    }
    std::erase_if(dialogs_, [](const QPointer<OriginQuestionDialog>& d) { return d.isNull(); });
    auto* dialog = new OriginQuestionDialog(origin, std::move(answer), clickDelay_);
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

} // namespace app
