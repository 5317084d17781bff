/*
 * Shared helpers for the log tests: byte-exact reading and writing of files, encoders that give
 * the byte forms a log can hold, and a fixture that builds an ActivityLog in a fresh temporary
 * folder. The fixture's clock bumps `calls` on every read, so a test that sets `calls` back to
 * zero starts the time sequence over.
 */
#pragma once

#include "codepage/ansi_codepage.h"
#include "core/activity_log.h"

#include <QStringEncoder>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

namespace logtest {

inline std::string readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    // Creates the missing folders first and truncates, so the file holds exactly `bytes`
    // afterwards.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string gbk(const QString& text) {
    return codepage::utf16ToAnsi(text.toStdU16String());
}

inline std::string utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

inline std::string utf16le(const QString& text) {
    return QStringEncoder(QStringEncoder::Utf16LE)(text).operator QByteArray().toStdString();
}

inline std::string utf16be(const QString& text) {
    return QStringEncoder(QStringEncoder::Utf16BE)(text).operator QByteArray().toStdString();
}

inline const QDateTime kFirstCall(QDate(2022, 6, 10), QTime(9, 5, 3));

// A log two folder levels below a private temporary folder, written with the
// C locale's formats and a clock that starts at kFirstCall and moves one second
// per call.
class LogFixture {
public:
    // The log sits two levels below the temporary folder, so tests that remove
    // `file.parent_path().parent_path()` wipe only "state" and keep `dir`.
    LogFixture()
        : file(std::filesystem::path(dir.path().toStdString()) / "state" / "Tavrel" /
               u8"日志.txt") {}

    // Each clock read returns kFirstCall plus `calls`, then increments it: the first line is
    // stamped 9:05:03, the next 9:05:04. makeLog itself leaves `calls` as it is.
    core::ActivityLog makeLog() {
        return core::ActivityLog(file, lock, core::LogTimeFormat::fromLocale(QLocale::c()),
                                 [this] { return kFirstCall.addSecs(calls++); });
    }

    QTemporaryDir dir;
    std::filesystem::path file;
    std::recursive_mutex lock;
    int calls = 0;
};

} // namespace logtest
