#pragma once

// Shared by the desktop tests: one application object for the whole run
// (widgets need it; the tests run on the offscreen platform), and the bytes
// of a file.
#include <QString>
#include <filesystem>
#include <string>

namespace desktop_test {

std::string readBytes(const std::filesystem::path& file);
void writeBytes(const std::filesystem::path& file, const std::string& bytes);

// Runs the event loop until `done` holds or `timeoutMs` passed; returns `done()`.
template <typename Predicate> bool waitUntil(Predicate done, int timeoutMs = 5000);

} // namespace desktop_test

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

template <typename Predicate> bool desktop_test::waitUntil(Predicate done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return done();
}
