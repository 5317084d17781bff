/*
 * Decides whether a message needs a person and shows it accordingly. messagesAnsweredAutomatically
 * depends only on its arguments, so main can call it before the application exists, using the
 * value of QT_QPA_PLATFORM as the platform name. showInformation either writes one line to
 * standard error or runs a modal box.
 */
#include "dbtool/app/compress_prompts.h"

#include <QMessageBox>
#include <QPushButton>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

namespace dbtool {

bool messagesAnsweredAutomatically(const char* environmentValue, const QString& platformName) {
    // Only a non-empty value decides here; an unset or empty one falls through to the platform
    // check.
    if (environmentValue != nullptr && *environmentValue != '\0') {
        if (std::strcmp(environmentValue, "ok") == 0) {
            return true;
        }
        throw std::invalid_argument("COMPRESS_AUTO_ANSWER must be ok or empty, not \"" +
                                    std::string(environmentValue) + '"');
    }
    return platformName == QLatin1String("offscreen") || platformName == QLatin1String("minimal");
}

void showInformation(QWidget* owner, const QString& title, const QString& text,
                     bool answeredAutomatically) {
    if (answeredAutomatically) {
        std::cerr << "compress: " << title.toStdString() << ' ' << text.toStdString() << std::endl;
        return;
    }
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, owner);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    // The window it belongs to stays on top; so must the box, or it could
    // open hidden behind it.
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

} // namespace dbtool
