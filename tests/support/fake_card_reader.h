#pragma once

#include "core/card_reader.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

// A reader library stand-in that answers from a script and writes every call
// to a shared event list, so tests see calls, replies and log lines in order.
class FakeCardReader : public core::CardReader {
public:
    explicit FakeCardReader(QStringList& events) : events_(events) {}

    std::int32_t initResult = 1;
    std::int32_t authResult = 1;
    std::int32_t readResult = 1;
    std::array<unsigned char, 192> record{};
    QString throwIn; // name of a function that throws instead of answering

    std::int32_t InitComm(std::int32_t port) override {
        call(QStringLiteral("InitComm %1").arg(port), QStringLiteral("InitComm"));
        return initResult;
    }
    std::int32_t Authenticate() override {
        call(QStringLiteral("Authenticate"), QStringLiteral("Authenticate"));
        return authResult;
    }
    std::int32_t ReadBaseMsg(unsigned char* out, std::int32_t* length) override {
        // The handler must hand over a zero-filled record and length.
        const bool zeroed = std::all_of(out, out + 192, [](unsigned char b) { return b == 0; });
        call(QStringLiteral("ReadBaseMsg%1").arg(zeroed && *length == 0 ? "" : " (not zeroed)"),
             QStringLiteral("ReadBaseMsg"));
        if (readResult > 0) {
            std::memcpy(out, record.data(), record.size());
            *length = 192;
        }
        return readResult;
    }
    std::int32_t CloseComm() override {
        call(QStringLiteral("CloseComm"), QStringLiteral("CloseComm"));
        return 1;
    }

    void setField(std::size_t offset, const std::string& bytes) {
        std::memcpy(record.data() + offset, bytes.data(), bytes.size());
    }

private:
    void call(const QString& event, const QString& name) {
        events_ << QStringLiteral("call ") + event;
        if (throwIn == name) {
            throw std::runtime_error("reader failure in " + name.toStdString());
        }
    }

    QStringList& events_;
};
