/*
 * Tests CardCommandHandler. It takes a websocket message that starts with "status" or "ReadCdr",
 * drives a card reader through InitComm, Authenticate, ReadBaseMsg and CloseComm, sends a JSON
 * reply and logs. Harness routes every reader call, sent reply and log line into one events list
 * through FakeCardReader and two callbacks, so each test compares the exact order of effects. The
 * table tests vary settings and reader return codes. The failure tests make a reader call or a log
 * write throw and check which cleanup ran and that the command lock is free again. Further tests
 * check that settings are read for each command and that the lock is held during reader calls.
 */
#include "core/card_command_handler.h"
#include "core/card_reply.h"
#include "fake_card_reader.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

using core::CardSettings;

namespace {

// Messages are matched by their start, so "statusXYZ 1" logs this same line.
const QString kStatusLine = QStringLiteral("log 读到命令:status");
const QString kReadLine = QStringLiteral("log 读到命令:ReadCdr");

QString sent(const QString& reply) {
    return QStringLiteral("send ") + reply;
}
QString logged(const QString& reply) {
    return QStringLiteral("log ") + reply;
}
// Held back from a log that others could read.
QString loggedPersonal(const QString& reply) {
    return QStringLiteral("log personal ") + reply;
}

// Members are declared in the order the handler needs: events, settings, reader and lock are built
// first so the handler can be constructed over them. Reassigning settings after construction
// changes what the handler does, as SettingsAreReadAfreshAtEveryCommand relies on.
struct Harness {
    QStringList events;
    CardSettings settings{QStringLiteral("OstrelKvo80"), QStringLiteral("USB"),
                          QStringLiteral("关")};
    FakeCardReader reader{events};
    std::recursive_mutex commandLock;
    QString failLogOf; // a text whose logging throws
    core::CardCommandHandler handler{
        settings, reader, commandLock, [this](const QString& text) { events << sent(text); },
        [this](const QString& text, core::LogContent content) {
            // The log event is recorded before the throw, so expected lists still show the log
            // line whose write failed.
            events << (content == core::LogContent::Personal ? loggedPersonal(text) : logged(text));
            if (text == failLogOf) {
                throw std::runtime_error("log file is read-only");
            }
        }};
};

struct Case {
    const char* name;
    QString text;
    CardSettings settings;
    // Return codes that the fake reader gives for InitComm, Authenticate and ReadBaseMsg.
    std::int32_t init, auth, read;
    QStringList expected;
};

// The rows show these rules. Port USB opens InitComm 1001, and COM1 and COM2 open 1 and 2. For
// status only an init result of 1 counts as open, so 5 answers no reader, while for a read any
// nonzero result does, even -1. A read that finds no reader skips CloseComm, but status always
// closes. No-card replies are logged even without debug. Messages that do not start exactly with
// "status" or "ReadCdr" are dropped without a log line.
std::vector<Case> handlerCases() {
    const QString r4 = core::reply::readerConnected();
    const QString r0 = core::reply::noReader();
    const QString r1 = core::reply::noCard();
    // Each triple is device type, port and debug flag. "开" turns on logging of every reply.
    const CardSettings usb80{"OstrelKvo80", "USB", "关"};
    const CardSettings usb80Debug{"OstrelKvo80", "USB", "开"};
    const CardSettings com1Kvo70{"OstrelKvo70", "COM1", "否"};
    const CardSettings com2{"OstrelKvo80", "COM2", ""};
    // With this device type the handler only logs the command and never touches the reader. The
    // device type is matched case-sensitively, as the lower-case row shows.
    const CardSettings initial{"Ostrel80", "USB", "否"};
    // An unrecognised port answers no reader without calling InitComm, yet status still calls
    // CloseComm.
    const CardSettings noPort{"OstrelKvo80", "LPT1", "开"};
    const QString closeComm = "call CloseComm";
    return {
        {"status_reader_answers",
         "status",
         usb80,
         1,
         1,
         1,
         {kStatusLine, "call InitComm 1001", sent(r4), closeComm}},
        {"status_debug_logs_reply_after_broadcast",
         "status",
         usb80Debug,
         1,
         1,
         1,
         {kStatusLine, "call InitComm 1001", sent(r4), logged(r4), closeComm}},
        {"status_no_reader_still_closes",
         "status",
         usb80,
         0,
         1,
         1,
         {kStatusLine, "call InitComm 1001", sent(r0), closeComm}},
        {"status_only_one_means_open",
         "status",
         usb80Debug,
         5,
         1,
         1,
         {kStatusLine, "call InitComm 1001", sent(r0), logged(r0), closeComm}},
        {"status_com1_kvo70",
         "status",
         com1Kvo70,
         1,
         1,
         1,
         {kStatusLine, "call InitComm 1", sent(r4), closeComm}},
        {"status_com2",
         "status",
         com2,
         1,
         1,
         1,
         {kStatusLine, "call InitComm 2", sent(r4), closeComm}},
        {"status_with_trailing_text",
         "statusXYZ 1",
         usb80,
         1,
         1,
         1,
         {kStatusLine, "call InitComm 1001", sent(r4), closeComm}},
        {"status_unknown_port_answers_no_reader",
         "status",
         noPort,
         1,
         1,
         1,
         {kStatusLine, sent(r0), logged(r0), closeComm}},
        {"initial_settings_status_logs_only", "status", initial, 1, 1, 1, {kStatusLine}},
        {"initial_settings_read_logs_only", "ReadCdr", initial, 1, 1, 1, {kReadLine}},
        {"device_type_is_case_sensitive",
         "status",
         {"ostrelkvo80", "USB", "开"},
         1,
         1,
         1,
         {kStatusLine}},
        {"leading_space_dropped", " status", usb80, 1, 1, 1, {}},
        {"capitals_dropped", "STATUS", usb80, 1, 1, 1, {}},
        {"small_letters_dropped", "readcdr", usb80, 1, 1, 1, {}},
        {"empty_message_dropped", "", usb80, 1, 1, 1, {}},
        {"read_no_reader_leaves_port",
         "ReadCdr",
         usb80,
         0,
         1,
         1,
         {kReadLine, "call InitComm 1001", sent(r0)}},
        {"read_no_reader_debug",
         "ReadCdr",
         usb80Debug,
         0,
         1,
         1,
         {kReadLine, "call InitComm 1001", sent(r0), logged(r0)}},
        {"read_unknown_port_answers_no_reader",
         "ReadCdr",
         noPort,
         1,
         1,
         1,
         {kReadLine, sent(r0), logged(r0)}},
        {"read_no_card_always_logged",
         "ReadCdr",
         usb80,
         1,
         0,
         1,
         {kReadLine, "call InitComm 1001", "call Authenticate", sent(r1), logged(r1), closeComm}},
        {"read_any_nonzero_init_is_open",
         "ReadCdr",
         com2,
         -1,
         2,
         1,
         {kReadLine, "call InitComm 2", "call Authenticate", sent(r1), logged(r1), closeComm}},
        {"read_failed_zero",
         "ReadCdr",
         usb80,
         1,
         1,
         0,
         {kReadLine, "call InitComm 1001", "call Authenticate", "call ReadBaseMsg", sent(r1),
          logged(r1), closeComm}},
        {"read_failed_negative",
         "ReadCdrstatus",
         usb80,
         1,
         1,
         -3,
         {kReadLine, "call InitComm 1001", "call Authenticate", "call ReadBaseMsg", sent(r1),
          logged(r1), closeComm}},
    };
}

class HandlerCases : public testing::TestWithParam<Case> {};

// Each run uses a fresh Harness, so events hold only this row's effects.
TEST_P(HandlerCases, CallsRepliesAndLogsInOrder) {
    const Case& c = GetParam();
    Harness h;
    h.settings = c.settings;
    h.reader.initResult = c.init;
    h.reader.authResult = c.auth;
    h.reader.readResult = c.read;
    h.handler.sgcWebSocketServerMessage(7, c.text);
    EXPECT_EQ(h.events, c.expected);
}

// The row name becomes the test name, so names must be unique and contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, HandlerCases, testing::ValuesIn(handlerCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CardCommandHandler, ReadSuccessBroadcastsFieldsThenLogsSameTextWhenDebug) {
    // The same read is checked with debug on and off. Only the logging of the reply differs.
    for (const QString& debug : {QStringLiteral("开"), QStringLiteral("关")}) {
        Harness h;
        h.settings.DebugMode = debug;
        // Writes at offsets 0 and 124 of the raw record show up as the name and id members of the
        // reply, as the checks below expect.
        h.reader.setField(0, "\xD5\xC5\xC8\xFD"); // 张三 in GBK, the rest NUL
        h.reader.setField(124, "00000019491231002X");
        h.handler.sgcWebSocketServerMessage(1, QStringLiteral("ReadCdr9999"));
        // The ASSERT stops the test before events[4] is indexed if fewer events were recorded.
        ASSERT_GE(h.events.size(), 5);
        // mid(5) drops the "send " prefix to recover the reply text, which must then appear
        // unchanged in the personal log.
        const QString reply = h.events[4].mid(5);
        EXPECT_TRUE(h.events[4].startsWith("send {\"code\":\"2\",\"status\":\"Success\","
                                           "\"studentid\":\"\",\"name\":\"张三\",\"sex\":\"\""))
            << h.events[4].toStdString();
        EXPECT_TRUE(reply.contains("\"id\":\"00000019491231002X\""));
        QStringList expected{kReadLine, "call InitComm 1001", "call Authenticate",
                             "call ReadBaseMsg", sent(reply)};
        if (debug == QStringLiteral("开")) {
            // In debug mode the whole card reply is logged as Personal content, after the send and
            // before CloseComm.
            expected << loggedPersonal(reply);
        }
        expected << "call CloseComm";
        EXPECT_EQ(h.events, expected);
    }
}

TEST(CardCommandHandler, SettingsAreReadAfreshAtEveryCommand) {
    Harness h;
    h.settings = {"Ostrel80", "USB", "否"};
    // The first command runs under the settings that only log. The second, after reassignment,
    // opens COM2, so the handler reads settings anew for each command.
    h.handler.sgcWebSocketServerMessage(1, "status");
    h.settings = {"OstrelKvo70", "COM2", "否"};
    h.handler.sgcWebSocketServerMessage(1, "status");
    EXPECT_EQ(h.events, (QStringList{kStatusLine, kStatusLine, "call InitComm 2",
                                     sent(core::reply::readerConnected()), "call CloseComm"}));
}

struct FailureCase {
    const char* name;
    QString text;
    QString throwIn;   // reader function that throws
    bool failReplyLog; // logging the reply throws
    std::int32_t auth;
    QStringList expected;
};

class HandlerFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(HandlerFailures, CleanUpOfTheStageThenRethrow) {
    const FailureCase& c = GetParam();
    Harness h;
    h.settings.DebugMode = QStringLiteral("开");
    h.reader.throwIn = c.throwIn;
    h.reader.authResult = c.auth;
    if (c.failReplyLog) {
        // auth selects which reply's log write throws. auth 1 gives a status command the
        // reader-connected reply, and auth 0 gives a read the no-card reply.
        h.failLogOf = c.auth == 1 ? core::reply::readerConnected() : core::reply::noCard();
    }
    // The handler rethrows after its cleanup, so the call must throw.
    EXPECT_ANY_THROW(h.handler.sgcWebSocketServerMessage(1, c.text));
    EXPECT_EQ(h.events, c.expected);
    // CommandLock is free again: another thread can take it.
    std::thread other([&] {
        EXPECT_TRUE(h.commandLock.try_lock());
        h.commandLock.unlock();
    });
    other.join();
}

// These rows show which stages clean up: a throwing InitComm leaves no CloseComm, while a throw
// from Authenticate or ReadBaseMsg, or a failing reply log, still closes the port exactly once
// before rethrowing.
std::vector<FailureCase> failureCases() {
    const QString r4 = core::reply::readerConnected();
    const QString r1 = core::reply::noCard();
    return {
        {"read_init_throws_port_not_closed",
         "ReadCdr",
         "InitComm",
         false,
         1,
         {kReadLine, "call InitComm 1001"}},
        {"status_init_throws_port_not_closed",
         "status",
         "InitComm",
         false,
         1,
         {kStatusLine, "call InitComm 1001"}},
        {"authenticate_throws_port_closed",
         "ReadCdr",
         "Authenticate",
         false,
         1,
         {kReadLine, "call InitComm 1001", "call Authenticate", "call CloseComm"}},
        {"read_throws_port_closed",
         "ReadCdr",
         "ReadBaseMsg",
         false,
         1,
         {kReadLine, "call InitComm 1001", "call Authenticate", "call ReadBaseMsg",
          "call CloseComm"}},
        {"reply_log_fails_port_closed",
         "ReadCdr",
         "",
         true,
         0,
         {kReadLine, "call InitComm 1001", "call Authenticate", sent(r1), logged(r1),
          "call CloseComm"}},
        {"status_reply_log_fails_port_closed_once",
         "status",
         "",
         true,
         1,
         {kStatusLine, "call InitComm 1001", sent(r4), logged(r4), "call CloseComm"}},
    };
}

INSTANTIATE_TEST_SUITE_P(Table, HandlerFailures, testing::ValuesIn(failureCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CardCommandHandler, CommandLineThatCannotBeLoggedStopsBeforeTheReader) {
    Harness h;
    // The command line is logged before any reader call, so a failure there leaves no reader
    // events.
    h.failLogOf = QStringLiteral("读到命令:ReadCdr");
    EXPECT_ANY_THROW(h.handler.sgcWebSocketServerMessage(1, "ReadCdr"));
    EXPECT_EQ(h.events, QStringList{kReadLine});
}

TEST(CardCommandHandler, CommandLockIsHeldDuringTheReaderCalls) {
    Harness h;
    // Starts true so the test fails if Authenticate never runs the probe.
    bool heldElsewhere = true;
    // Probe from another thread while the handler is inside the reader.
    struct ProbingReader : FakeCardReader {
        using FakeCardReader::FakeCardReader;
        std::recursive_mutex* lock = nullptr;
        bool* free = nullptr;
        // The probe runs on another thread while the handler is inside the reader; try_lock must
        // fail there. Returning 0 ends the read at no card.
        std::int32_t Authenticate() override {
            std::thread t([&] {
                *free = lock->try_lock();
                if (*free) {
                    lock->unlock();
                }
            });
            t.join();
            return 0;
        }
    } reader(h.events);
    reader.lock = &h.commandLock;
    reader.free = &heldElsewhere;
    // The sinks do nothing, since this test checks only the lock.
    core::CardCommandHandler handler(
        h.settings, reader, h.commandLock, [](const QString&) {},
        [](const QString&, core::LogContent) {});
    handler.sgcWebSocketServerMessage(1, "ReadCdr");
    EXPECT_FALSE(heldElsewhere);
}

} // namespace
