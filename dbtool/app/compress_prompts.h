#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace dbtool {

// Messages of the tool are boxes with one OK button that wait for the user.
// A copy started by a test, or on the offscreen platform, has nobody to
// press OK: there each message is written to standard error as one line,
// "compress: <title> <text>", and counts as answered at once.
//
// COMPRESS_AUTO_ANSWER set to "ok" answers them so; unset or empty, only
// the platforms that show nothing ("offscreen", "minimal") do. Any other
// value throws std::invalid_argument saying so.
bool messagesAnsweredAutomatically(const char* environmentValue, const QString& platformName);

// An information box (icon, OK button "确定") owned by `owner`, or the line
// on standard error when `answeredAutomatically`.
void showInformation(QWidget* owner, const QString& title, const QString& text,
                     bool answeredAutomatically);

} // namespace dbtool
