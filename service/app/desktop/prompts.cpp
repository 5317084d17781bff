/*
 * Turns the TAVREL_AUTO_ANSWER value and the Qt platform name into an optional fixed answer, and
 * puts notices and yes/no questions to the user. showNotice and askYesNo take that optional: with
 * no value they open a blocking Qt message box, and with any value they write one line to standard
 * error and return at once.
 */
#include "prompts.h"

#include <QMessageBox>
#include <QPushButton>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

namespace app {

std::optional<AutoAnswer> autoAnswerFrom(const char* environmentValue) {
    // Both an unset variable (null) and an empty one mean no fixed answer. The matches below are
    // exact and case-sensitive, so "Allow" or "allow " throws.
    if (environmentValue == nullptr || *environmentValue == '\0') {
        return std::nullopt;
    }
    if (std::strcmp(environmentValue, "allow") == 0) {
        return AutoAnswer::Allow;
    }
    if (std::strcmp(environmentValue, "deny") == 0) {
        return AutoAnswer::Deny;
    }
    if (std::strcmp(environmentValue, "dismiss") == 0) {
        return AutoAnswer::Dismiss;
    }
    throw std::invalid_argument("TAVREL_AUTO_ANSWER must be allow, deny or dismiss, not \"" +
                                std::string(environmentValue) + '"');
}

std::optional<AutoAnswer> effectiveAutoAnswer(std::optional<AutoAnswer> fromEnvironment,
                                              const QString& platformName) {
    // A value from the environment wins over the platform, so a test on offscreen can still get
    // Allow or Deny.
    if (fromEnvironment) {
        return fromEnvironment;
    }
    if (platformName == QLatin1String("offscreen") || platformName == QLatin1String("minimal")) {
        return AutoAnswer::Dismiss;
    }
    return std::nullopt;
}

void showNotice(const QString& caption, const QString& text, std::optional<AutoAnswer> autoAnswer) {
    if (autoAnswer) {
        // All three fixed answers only print here, since OK is the notice's only answer.
        std::cerr << "Tavrel: " << caption.toStdString() << ' ' << text.toStdString() << '\n';
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok);
    // The text tells the user to press 确定, so the button must say so
    // whatever translations are installed.
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.exec();
}

bool askYesNo(const QString& caption, const QString& text, std::optional<AutoAnswer> autoAnswer) {
    if (autoAnswer) {
        // Dismiss counts as no, as Deny does, just as closing the real box answers no.
        const bool yes = *autoAnswer == AutoAnswer::Allow;
        std::cerr << "Tavrel: " << caption.toStdString() << ' ' << text.toStdString() << ' '
                  << (yes ? "是" : "否") << '\n';
        return yes;
    }
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("是"));
    box.button(QMessageBox::No)->setText(QStringLiteral("否"));
    // Nothing is installed by a stray Enter.
    box.setDefaultButton(QMessageBox::No);
    // Esc and the window's close button both give No, so exec returns Yes only for a click on "是".
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

} // namespace app
