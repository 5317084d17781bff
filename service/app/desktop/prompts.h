#pragma once

#include <QString>
#include <optional>

namespace app {

// How the program puts questions to its user. Normally as dialogs; but a copy
// started by a test, or on a machine without a screen (the offscreen
// platform), has nobody to click them. There every question is written to
// standard error as one line and answered at once, so the program never waits
// on a window nobody can see.
enum class AutoAnswer {
    Allow,   // questions with a yes/no answer get "yes"
    Deny,    // ... get "no"
    Dismiss, // ... are closed without a choice
};

// TAVREL_AUTO_ANSWER: "allow", "deny" or "dismiss"; unset or empty means no
// fixed answer. Any other text throws std::invalid_argument saying so.
std::optional<AutoAnswer> autoAnswerFrom(const char* environmentValue);

// The fixed answer to use: the environment's, else Dismiss on the platforms
// that show nothing to anybody ("offscreen", "minimal"), else none (dialogs).
std::optional<AutoAnswer> effectiveAutoAnswer(std::optional<AutoAnswer> fromEnvironment,
                                              const QString& platformName);

// A message box with only an OK button ("确定") and no icon; returns once it
// is answered. With a fixed answer it only writes "Tavrel: <caption> <text>"
// to standard error and returns at once: OK is its only possible answer.
void showNotice(const QString& caption, const QString& text, std::optional<AutoAnswer> autoAnswer);

// A yes/no question ("是" / "否"), modal; true for yes. Closing it answers no.
// With a fixed answer it writes "Tavrel: <caption> <text> 是|否" to standard
// error and returns Allow's yes or Deny's (and Dismiss's) no at once.
bool askYesNo(const QString& caption, const QString& text, std::optional<AutoAnswer> autoAnswer);

} // namespace app
