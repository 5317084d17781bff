/*
 * Exercises WebSocketHub's admission check. For each new connection the hub calls the check with
 * the connection's id and the Origin it stated, over either the RFC 6455 or the hixie-76
 * handshake, and the answer admits, holds or refuses it. Messages from a held connection are kept
 * unreported until admit() delivers them in order or refuse() closes the connection. Options cap
 * what one held connection may keep and how many may be held at once. The fixture records each
 * check and each closed id, the HubTest base records reported messages, and the tests poll these
 * with waitUntil.
 */
#include "test_clients.h"

#include <QWebSocketProtocol>
#include <map>
#include <stdexcept>

namespace net::test {
namespace {

// Origins the gated hub holds or refuses; any other origin, or none, is admitted.
const QString kHeld = QStringLiteral("https://held.example");
const QString kRefused = QStringLiteral("https://refused.example");

// A hub whose admission check holds or refuses by origin and admits the rest,
// recording what it was asked.
class AdmissionTest : public HubTest {
protected:
    // The check is recorded before onCheck runs, so a connection whose onCheck throws is still
    // counted by idOf. Origins are compared in order, the held one first.
    void startGatedHub(HubOptions options = {}) {
        startHub(options, [this](quint64 id, const std::optional<QString>& origin) {
            checked.emplace_back(id, origin);
            if (onCheck)
                onCheck(id);
            if (origin == kHeld)
                return Admission::Hold;
            if (origin == kRefused)
                return Admission::Refuse;
            return Admission::Admit;
        });
        // Passing the hub as context object ties the slot's connection to the hub's lifetime.
        QObject::connect(hub.get(), &WebSocketHub::connectionClosed, hub.get(),
                         [this](quint64 id) { closed.push_back(id); });
    }

    // The id the hub gave the n-th connection (from 1), once it was checked.
    quint64 idOf(size_t n) {
        // Ids come in the order checks happened, so n counts every connection the test opened so
        // far, refused ones included. After a timed-out wait it returns 0 instead of indexing past
        // the end.
        EXPECT_TRUE(waitUntil([&] { return checked.size() >= n; }));
        return checked.size() >= n ? checked[n - 1].first : 0;
    }

    // Texts the hub reported from one connection, in the order they were reported.
    QStringList textsFrom(quint64 id) const {
        QStringList texts;
        for (const auto& [from, text] : messages) {
            if (from == id)
                texts.append(text);
        }
        return texts;
    }

    // One entry per call of the check: the connection id and the origin as the hub parsed it,
    // nullopt when the request stated none.
    std::vector<std::pair<quint64, std::optional<QString>>> checked;
    // Ids in the order connectionClosed fired.
    std::vector<quint64> closed;
    // Runs inside each check when set; tests use it to throw or to close other connections.
    std::function<void(quint64)> onCheck;
};

TEST_F(AdmissionTest, CheckSeesTheOriginEachKindOfHandshakeStated) {
    startGatedHub();
    const QByteArray rfcHead =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\n";
    const QByteArray hixieHead = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\n"
                                 "Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\n";
    // An absent header gives nullopt but an empty one an empty string. Two Origin headers are
    // joined with a comma and a space, and a non-ASCII byte is read as Latin-1.
    struct Case {
        const char* name;
        QByteArray request;
        std::optional<QString> origin;
    } const cases[] = {
        {"rfc6455 without", rfcHead + "\r\n", std::nullopt},
        // Qt's own origin() reports this one as missing.
        {"rfc6455 empty", rfcHead + "Origin:\r\n\r\n", QString()},
        {"rfc6455 origin", rfcHead + "Origin: https://a.example\r\n\r\n", "https://a.example"},
        // Qt does not read this header at all.
        {"rfc6455 older draft's header",
         rfcHead + "Sec-WebSocket-Origin: https://a.example\r\n\r\n", "https://a.example"},
        {"rfc6455 two origins",
         rfcHead + "Origin: http://localhost\r\nOrigin: https://a.example\r\n\r\n",
         "http://localhost, https://a.example"},
        {"hixie76 without", hixieHead + "\r\n^n:ds[4U", std::nullopt},
        {"hixie76 origin", hixieHead + "Origin: https://a.example\r\n\r\n^n:ds[4U",
         "https://a.example"},
        {"hixie76 non-ASCII byte", hixieHead + "Origin: https://\xE4.example\r\n\r\n^n:ds[4U",
         QString::fromLatin1("https://\xE4.example")},
    };
    for (const Case& c : cases) {
        // A raw TCP socket lets each case send exactly the header bytes listed, and leaving scope
        // closes it before the next case.
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, hub->port());
        ASSERT_TRUE(client.waitForConnected(20000));
        const size_t before = checked.size();
        client.write(c.request);
        ASSERT_TRUE(waitUntil([&] { return checked.size() > before; })) << c.name;
        EXPECT_EQ(checked.back().second, c.origin) << c.name;
        EXPECT_EQ(checked.back().second.has_value(), c.origin.has_value()) << c.name;
    }
    EXPECT_EQ(checked.size(), std::size(cases)) << "one check per connection";
}

struct Kind {
    const char* name;
    bool rfc;
};

// Lets gtest print a parameter by its name in failure messages.
void PrintTo(const Kind& k, std::ostream* os) {
    *os << k.name;
}

// One client of either kind with a given origin, seen through one interface.
struct AnyClient {
    // Exactly one of the two clients exists. The last RfcClient argument is set for the refused
    // origin, as it is elsewhere here for clients the hub is expected to close. The hixie client
    // takes the origin as Latin-1 bytes.
    AnyClient(bool rfc, quint16 port, const QString& origin) {
        if (rfc)
            rfcClient = std::make_unique<RfcClient>(port, QStringLiteral("127.0.0.1"), origin,
                                                    origin == kRefused);
        else
            hixieClient = std::make_unique<HixieClient>(port, origin.toLatin1());
    }
    void send(const QString& text) {
        if (rfcClient)
            rfcClient->socket.sendTextMessage(text);
        else
            hixieClient->send(text);
    }
    const QStringList& received() const {
        return rfcClient ? rfcClient->received : hixieClient->received;
    }
    bool disconnected() const {
        return rfcClient ? rfcClient->disconnected : hixieClient->disconnected;
    }

    std::unique_ptr<RfcClient> rfcClient;
    std::unique_ptr<HixieClient> hixieClient;
};

class HeldConnection : public AdmissionTest, public testing::WithParamInterface<Kind> {};

TEST_P(HeldConnection, MessagesWaitAndArriveInOrderOnceAdmitted) {
    startGatedHub();
    AnyClient held(GetParam().rfc, hub->port(), kHeld);
    const quint64 heldId = idOf(1);
    RfcClient other(hub->port());
    const quint64 otherId = idOf(2);

    QStringList sent;
    for (int i = 0; i < 5; ++i) {
        sent.append(QStringLiteral("held-%1").arg(i));
        held.send(sent.last());
    }
    // All of them read by the hub and kept, none reported: what admit()
    // delivers below was held, not merely late.
    ASSERT_TRUE(waitUntil([&] { return hub->heldMessageCount() == sent.size(); }));
    // The marker shows the hub still reports other connections while the five texts stay held.
    other.socket.sendTextMessage("marker");
    ASSERT_TRUE(waitUntil([&] { return !messages.empty(); }));
    EXPECT_EQ(messages, (std::vector<std::pair<quint64, QString>>{{otherId, "marker"}}));
    EXPECT_EQ(hub->heldMessageCount(), sent.size());

    // Sent while the first connection is held: the held one never receives it, not even after
    // admission, as its received list below holds only the later broadcast.
    hub->Broadcast("for the admitted only");
    ASSERT_TRUE(waitUntil([&] { return other.received.size() == 1; }));

    hub->admit(heldId);
    EXPECT_EQ(hub->heldMessageCount(), 0);
    EXPECT_EQ(textsFrom(heldId), sent) << "delivered by admit() itself, in order";
    held.send("after admission");
    sent.append("after admission");
    ASSERT_TRUE(waitUntil([&] { return textsFrom(heldId).size() == sent.size(); }));
    EXPECT_EQ(textsFrom(heldId), sent);

    hub->Broadcast("now for both");
    ASSERT_TRUE(waitUntil([&] { return held.received().size() == 1; }));
    EXPECT_EQ(held.received(), QStringList{"now for both"});
    EXPECT_FALSE(held.disconnected());
}

TEST_P(HeldConnection, RefusedOnesAreClosedAndGetNothing) {
    startGatedHub();
    RfcClient admitted(hub->port());
    idOf(1);
    AnyClient held(GetParam().rfc, hub->port(), kHeld);
    const quint64 heldId = idOf(2);
    AnyClient refused(GetParam().rfc, hub->port(), kRefused);
    const quint64 refusedId = idOf(3);
    // Possibly before the refused one's closing handshake has even started.
    hub->Broadcast("card data");
    held.send("status");
    refused.send("ReadCdr");

    ASSERT_TRUE(waitUntil([&] { return refused.disconnected(); }));
    // Only an RFC 6455 client has a close code to check.
    if (refused.rfcClient) {
        EXPECT_EQ(refused.rfcClient->socket.closeCode(),
                  QWebSocketProtocol::CloseCodePolicyViolated);
    }
    ASSERT_TRUE(waitUntil([&] { return closed.size() == 1; }));
    EXPECT_EQ(closed[0], refusedId);

    // refuse() works on a connection held since its check, and the admit() that follows finds
    // nothing left to deliver.
    hub->refuse(heldId);
    ASSERT_TRUE(waitUntil([&] { return held.disconnected(); }));
    ASSERT_TRUE(waitUntil([&] { return closed.size() == 2; }));
    EXPECT_EQ(closed[1], heldId);
    hub->admit(heldId); // too late: nothing held is delivered

    hub->Broadcast("more card data");
    ASSERT_TRUE(waitUntil([&] { return admitted.received.size() == 2; }));
    EXPECT_TRUE(messages.empty()) << "nothing from a held or refused connection is reported";
    EXPECT_TRUE(held.received().isEmpty());
    EXPECT_TRUE(refused.received().isEmpty());
    EXPECT_EQ(hub->openConnectionCount(), 1);
}

TEST_P(HeldConnection, HoldingTooMuchClosesIt) {
    // The limits are three messages or ten characters in all. Four one-letter texts break the
    // first, and 5 + 6 = 11 characters break the second. The final 4 + 3 + 3 = 10 characters in
    // three messages meet both exactly.
    HubOptions options;
    options.maxHeldMessages = 3;
    options.maxHeldTextLength = 10;
    startGatedHub(options);
    struct Overflow {
        const char* what;
        QStringList texts;
    } const cases[] = {
        {"one message too many", {"a", "b", "c", "d"}},
        {"too much text", {"12345", "123456"}},
    };
    size_t n = 0;
    for (const Overflow& c : cases) {
        AnyClient held(GetParam().rfc, hub->port(), kHeld);
        const quint64 id = idOf(++n);
        for (const QString& text : c.texts)
            held.send(text);
        EXPECT_TRUE(waitUntil([&] { return held.disconnected(); })) << c.what;
        hub->admit(id);
    }
    // At the limits exactly, it stays.
    AnyClient full(GetParam().rfc, hub->port(), kHeld);
    const quint64 fullId = idOf(++n);
    const QStringList atLimits = {"1234", "123", "123"};
    for (const QString& text : atLimits)
        full.send(text);
    RfcClient marker(hub->port());
    idOf(++n);
    marker.socket.sendTextMessage("marker");
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 1; }));
    hub->admit(fullId);
    ASSERT_TRUE(waitUntil([&] { return textsFrom(fullId).size() == 3; }));
    EXPECT_EQ(textsFrom(fullId), atLimits);
    EXPECT_FALSE(full.disconnected());
}

TEST_P(HeldConnection, HeldConnectionsAreCappedInAll) {
    HubOptions options;
    // Only held connections count toward the cap of 2: the admitted third connection does not, so
    // the fourth connection, the third held one, is closed.
    options.maxHeldConnections = 2;
    startGatedHub(options);
    AnyClient first(GetParam().rfc, hub->port(), kHeld);
    const quint64 firstId = idOf(1);
    AnyClient second(GetParam().rfc, hub->port(), kHeld);
    idOf(2);
    RfcClient admitted(hub->port());
    idOf(3);
    RfcClient third(hub->port(), QStringLiteral("127.0.0.1"), kHeld, true);
    const quint64 thirdId = idOf(4);
    ASSERT_TRUE(waitUntil([&] { return third.disconnected; }));
    EXPECT_EQ(third.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);

    // Room again once one of them is no longer held.
    hub->admit(firstId);
    RfcClient fourth(hub->port(), QStringLiteral("127.0.0.1"), kHeld);
    const quint64 fourthId = idOf(5);
    fourth.socket.sendTextMessage("kept");
    // Its message is held, one in all, which shows it was held rather than closed.
    ASSERT_TRUE(waitUntil([&] { return hub->heldMessageCount() == 1; }));
    hub->admit(fourthId);
    EXPECT_EQ(textsFrom(fourthId), QStringList{"kept"});
    EXPECT_FALSE(first.disconnected() || second.disconnected() || admitted.disconnected);
    EXPECT_EQ(closed, std::vector<quint64>{thirdId});
}

// Runs each held-connection test once per handshake, naming each run after its kind.
INSTANTIATE_TEST_SUITE_P(BothKinds, HeldConnection,
                         testing::Values(Kind{"rfc6455", true}, Kind{"hixie76", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Clients that read next to nothing: they never answer the server's closing
// frame, nor see the connection end (the hub's count tells).
TEST_F(AdmissionTest, RefusedClientThatStoppedReadingIsCutOff) {
    HubOptions options;
    options.handshakeTimeout = 300ms;
    // Never dropped for what it leaves unread: only the refusal may end it.
    options.maxPendingOutputBytes = qint64(1) << 40;
    startGatedHub(options);
    const auto rfc6455 = [](const QString& origin) {
        return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
               "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
               "Sec-WebSocket-Version: 13\r\nOrigin: " +
               origin.toLatin1() + "\r\n\r\n";
    };
    const auto hixie76 = [](const QString& origin) {
        return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nSec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\n"
               "Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\nOrigin: " +
               origin.toLatin1() + "\r\n\r\n^n:ds[4U";
    };
    struct Case {
        const char* what;
        QByteArray request;
        bool stuffed; // admitted first, with far more queued for it than the kernel takes
    } const cases[] = {
        {"rfc6455 refused at once", rfc6455(kRefused), false},
        {"hixie76 refused at once", hixie76(kRefused), false},
        {"rfc6455 refused later", rfc6455("https://a.example"), true},
        {"hixie76 refused later", hixie76("https://a.example"), true},
    };
    for (const Case& c : cases) {
        QTcpSocket client;
        // A one-byte read buffer stops the client from draining what the hub sends, so it never
        // reads the closing frame.
        client.setReadBufferSize(1);
        client.connectToHost(QHostAddress::LocalHost, hub->port());
        ASSERT_TRUE(client.waitForConnected(20000));
        const size_t before = closed.size();
        const size_t checks = checked.size();
        client.write(c.request);
        ASSERT_TRUE(waitUntil([&] { return checked.size() > checks; })) << c.what;
        // 64 broadcasts of 256 Ki characters queue 16,777,216 characters for the connection before
        // refuse() is called on it.
        if (c.stuffed) {
            const QString chunk(256 * 1024, 'x');
            for (int i = 0; i < 64; ++i)
                hub->Broadcast(chunk);
            hub->refuse(checked.back().first);
        }
        // closed grows only once the hub ends the connection on its own.
        EXPECT_TRUE(waitUntil([&] { return closed.size() > before; })) << c.what;
    }
    EXPECT_EQ(hub->openConnectionCount(), 0);
}

TEST_F(AdmissionTest, CheckThatThrowsRefusesThatConnectionOnly) {
    // Called from Qt's signal code: an exception must end there, not in Qt.
    startGatedHub();
    RfcClient before(hub->port());
    idOf(1);
    // The check is recorded before this throw, which is why idOf(3) below finds three checks:
    // before, failing and failingOld.
    onCheck = [](quint64) { throw std::runtime_error("settings unreadable"); };
    RfcClient failing(hub->port(), QStringLiteral("127.0.0.1"), {}, true);
    HixieClient failingOld(hub->port());
    idOf(3);
    EXPECT_TRUE(waitUntil([&] { return failing.disconnected && failingOld.disconnected; }));
    EXPECT_EQ(failing.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);

    onCheck = nullptr;
    RfcClient after(hub->port());
    idOf(4);
    // One broadcast must reach the connections admitted before and after the throwing checks, and
    // neither refused one.
    hub->Broadcast("still served");
    EXPECT_TRUE(
        waitUntil([&] { return before.received.size() == 1 && after.received.size() == 1; }));
    EXPECT_TRUE(failing.received.isEmpty());
    EXPECT_TRUE(failingOld.received.isEmpty());
}

TEST_F(AdmissionTest, CheckMayCloseOtherConnections) {
    // A "deny" written to the settings file reaches the origin's connections
    // admitted earlier, from inside the check of the next one.
    startGatedHub();
    RfcClient earlier(hub->port(), QStringLiteral("127.0.0.1"),
                      QStringLiteral("https://a.example"));
    const quint64 earlierId = idOf(1);
    // refuse() on an earlier connection is called from inside the check of the next one, and that
    // next one is still admitted and served.
    onCheck = [&](quint64) { hub->refuse(earlierId); };
    RfcClient next(hub->port());
    idOf(2);
    EXPECT_TRUE(waitUntil([&] { return earlier.disconnected; }));
    hub->Broadcast("still served");
    EXPECT_TRUE(waitUntil([&] { return next.received.size() == 1; }));
    EXPECT_TRUE(earlier.received.isEmpty());
}

} // namespace
} // namespace net::test
