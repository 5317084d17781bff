/*
 * Tests through GoogleTest how core::OriginGate decides, for each connection id and web origin,
 * whether to admit it, hold it waiting on a question, or refuse it. Each OriginGateTest builds its
 * gate over a scratch settings file and a FakeQuestion that keeps every question open until the
 * test calls the stored answer. The gate also gets a clock the test moves by hand and connection
 * call-backs that log "admit N" and "close N" into events, while warnings collect in a
 * QStringList. A test calls check(), reads question.asked, answers, then compares the verdicts,
 * the events, the file text and the verdicts of later connections. The cases cover file lookups,
 * stored and run-only answers, pauses after dismissal, queue and waiting limits, file edits,
 * missing or failing questions, and a split between administrator and user files.
 */
#include "case_label.h"
#include "core/origin_gate.h"
#include "test_files.h"

#include <QStringList>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <stdexcept>

// Strings as text in failure messages.
static void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace core {

// Verdicts by name in failure messages.
void PrintTo(OriginGate::Verdict verdict, std::ostream* out) {
    // The verdict's integer value indexes this array, so the names must stay in the same order as
    // Verdict's enumerators.
    constexpr const char* names[] = {"Admit", "Wait", "Refuse"};
    *out << names[static_cast<int>(verdict)];
}

} // namespace core

namespace {

using core::OriginGate;
using Verdict = OriginGate::Verdict;
using test_files::ScratchDir;

// Used by most tests, with scheme, host and default port in the form the file's keys are written
// in.
const QString kPortal = QStringLiteral("https://portal.example.com");

// Keeps every question open until the test answers it.
class FakeQuestion : public core::OriginQuestion {
public:
    // One recorded call to ask(). Tests call answer with true, false, or nullopt for a question
    // closed without a choice.
    struct Asked {
        QString origin;
        std::function<void(std::optional<bool>)> answer;
    };

    void ask(const QString& origin,
             std::function<void(std::optional<bool> allowed)> answer) override {
        // Nothing is answered here, so check() returns Wait and the test decides when and how the
        // answer arrives.
        asked.push_back({origin, std::move(answer)});
    }
    // Tests set byUser to false to make answers count for the run only; such answers are never
    // written to the file.
    bool answersAreTheUsers() const override { return byUser; }

    std::vector<Asked> asked;
    bool byUser = true;
};

class OriginGateTest : public testing::Test {
protected:
    // Every gate gets the fixture's file location, clock and logging call-backs. A gate made again
    // (a "restart") therefore shares the file, events and warnings but none of the old gate's
    // memory. The limits passed in are used except for now, which is always overridden.
    std::unique_ptr<OriginGate> makeGate(core::OriginQuestion* q, OriginGate::Limits limits = {}) {
        // Captures this, so each call reads clock as it stands then; adding to clock moves the
        // gate's time.
        limits.now = [this] { return clock; };
        return std::make_unique<OriginGate>(
            location, q,
            OriginGate::Connections{
                .admit = [this](quint64 id) { events.push_back("admit " + std::to_string(id)); },
                .close = [this](quint64 id) { events.push_back("close " + std::to_string(id)); },
            },
            [this](const QString& line) { warnings.append(line); }, std::move(limits));
    }

    // Replaces the whole file at the same path as ini, so the next check() reads exactly this
    // text.
    void writeIni(const std::string& text) const { dir.write("Tavrel.InI", text); }

    // Reads in binary so the \r\n line ends the gate writes are compared byte for byte.
    std::string iniText() const {
        std::ifstream in(ini, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Moved on by hand; gates made by makeGate() read it.
    std::chrono::steady_clock::time_point clock{};
    // Members are built in declaration order: dir before ini, which uses dir.path(), and ini
    // before location.
    ScratchDir dir;
    std::filesystem::path ini = dir.path() / "Tavrel.InI";
    // Where gates made by makeGate() keep their decisions: `ini` alone, as
    // beside a program in a folder the user may write.
    core::SettingsLocation location{ini};
    // Shared by every gate the fixture makes, so question.asked keeps counting across restarts.
    FakeQuestion question;
    std::vector<std::string> events;
    QStringList warnings;
    // Declared last because makeGate() already uses location, question, events and warnings here.
    std::unique_ptr<OriginGate> gate = makeGate(&question);
};

// Each case gives one file text and origin, plus the verdict check() must return. asked is the
// normalised origin the question should be put with: scheme lower-cased, non-default port kept.
struct LookupCase {
    std::string label;
    std::string file;
    // nullopt is a connection with no origin at all, which the "LocalProgram" case expects
    // admitted.
    std::optional<QString> origin;
    Verdict verdict;
    std::optional<QString> asked = {}; // the question put, if any
};

// gtest prints the parameter with this, so a failure names its case.
std::ostream& operator<<(std::ostream& out, const LookupCase& c) {
    return out << c.label;
}

class OriginLookup : public OriginGateTest, public testing::WithParamInterface<LookupCase> {};

TEST_P(OriginLookup, DecidesFromTheFileOrAsks) {
    const LookupCase& c = GetParam();
    // An empty text writes no file at all, as in "NoFileAsks".
    if (!c.file.empty())
        writeIni(c.file);
    EXPECT_EQ(gate->check(1, c.origin), c.verdict);
    // Exactly one question when asked is set, none otherwise.
    ASSERT_EQ(question.asked.size(), c.asked ? 1u : 0u);
    if (c.asked) {
        EXPECT_EQ(question.asked[0].origin, *c.asked);
    }
    // Outcomes from the file come back only through check(), and Wait cases stay unanswered, so no
    // call-back fires.
    EXPECT_TRUE(events.empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, OriginLookup, testing::Values(
    LookupCase{"StoredAllow", "[AllowedOrigins]\r\nhttps://portal.example.com=allow\r\n",
               kPortal, Verdict::Admit},
    LookupCase{"StoredDeny", "[AllowedOrigins]\r\nhttps://portal.example.com=deny\r\n",
               kPortal, Verdict::Refuse},
    LookupCase{"ValueInCapitals", "[AllowedOrigins]\r\nhttps://portal.example.com=ALLOW\r\n",
               kPortal, Verdict::Admit},
    LookupCase{"KeyInOtherCase", "[allowedorigins]\r\nHTTPS://Portal.Example.com = allow\r\n",
               kPortal, Verdict::Admit},
    LookupCase{"OriginWithDefaultPortFindsItsKey",
               "[AllowedOrigins]\r\nhttps://portal.example.com=allow\r\n",
               QStringLiteral("https://portal.example.com:443"), Verdict::Admit},
    LookupCase{"OtherPortIsAnotherOrigin",
               "[AllowedOrigins]\r\nhttps://portal.example.com=allow\r\n",
               QStringLiteral("HTTPS://portal.example.com:8443"), Verdict::Wait,
               QStringLiteral("https://portal.example.com:8443")},
    LookupCase{"UnknownValueAsks", "[AllowedOrigins]\r\nhttps://portal.example.com=yes\r\n",
               kPortal, Verdict::Wait, kPortal},
    LookupCase{"OtherSectionAsks", "[System]\r\nhttps://portal.example.com=allow\r\n",
               kPortal, Verdict::Wait, kPortal},
    LookupCase{"NoFileAsks", "", kPortal, Verdict::Wait, kPortal},
    LookupCase{"LoopbackNeverLooksAtTheFile", "[AllowedOrigins]\r\nhttp://localhost=deny\r\n",
               QStringLiteral("http://localhost"), Verdict::Admit},
    // File pages, but also sandboxed frames any site can embed.
    LookupCase{"NullIsAsked", "", QStringLiteral("null"), Verdict::Wait, QStringLiteral("null")},
    LookupCase{"NullAllowedByHand", "[AllowedOrigins]\r\nnull=allow\r\n", QStringLiteral("null"),
               Verdict::Admit},
    LookupCase{"NullDeniedByHand", "[AllowedOrigins]\r\nnull=deny\r\n", QStringLiteral("null"),
               Verdict::Refuse},
    LookupCase{"LocalProgram", "", std::nullopt, Verdict::Admit},
    LookupCase{"MalformedIsRefusedUnasked", "", QStringLiteral("http://localhost/"),
               Verdict::Refuse}),
    ByLabel());
// clang-format on

struct AnswerCase {
    std::string label;
    bool allowed;
    std::string event; // what happens to each waiting connection
    // The value expected after the origin's key in the file.
    std::string stored;
    // The verdict a later connection from the same origin must get from the stored entry.
    Verdict later;
};

std::ostream& operator<<(std::ostream& out, const AnswerCase& c) {
    return out << c.label;
}

class OriginAnswer : public OriginGateTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(OriginAnswer, OneQuestionSettlesEveryWaitingConnectionAndIsStored) {
    const AnswerCase& c = GetParam();
    // An unrelated section is written first, so the test shows that the gate appends
    // [AllowedOrigins] after it and keeps the existing line.
    writeIni("[System]\r\nIDConnectType=USB\r\n");
    EXPECT_EQ(gate->check(1, kPortal), Verdict::Wait);
    // Differs from kPortal only in case yet joins its open question, because origins are compared
    // normalised.
    EXPECT_EQ(gate->check(2, QStringLiteral("HTTPS://portal.example.com")), Verdict::Wait);
    ASSERT_EQ(question.asked.size(), 1u) << "one question per origin, not per connection";
    EXPECT_TRUE(events.empty());

    // One answer settles both waiting connections, in arrival order 1 then 2.
    question.asked[0].answer(c.allowed);
    EXPECT_EQ(events, (std::vector<std::string>{c.event + " 1", c.event + " 2"}));
    EXPECT_EQ(iniText(), "[System]\r\nIDConnectType=USB\r\n[AllowedOrigins]\r\n"
                         "https://portal.example.com=" +
                             c.stored + "\r\n");

    // Decided from the stored entry, with no new question.
    EXPECT_EQ(gate->check(3, kPortal), c.later);
    EXPECT_EQ(question.asked.size(), 1u) << "the answer is not asked for twice";
    EXPECT_TRUE(warnings.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, OriginAnswer,
    testing::Values(AnswerCase{"Allowed", true, "admit", "allow", Verdict::Admit},
                    AnswerCase{"Refused", false, "close", "deny", Verdict::Refuse}),
    ByLabel());

// A dismissal (nullopt) closes the waiting connection and writes nothing. The origin is then
// refused unasked until 60 seconds have passed on the gate's clock: still Refuse at 59 s, asked
// again at 60 s.
TEST_F(OriginGateTest, ClosedQuestionRefusesForAPauseAndIsNotStored) {
    EXPECT_EQ(gate->check(1, kPortal), Verdict::Wait);
    question.asked[0].answer(std::nullopt);
    EXPECT_EQ(events, std::vector<std::string>{"close 1"});
    EXPECT_FALSE(std::filesystem::exists(ini));

    // A page that reconnects at once does not get the question straight back.
    EXPECT_EQ(gate->check(2, kPortal), Verdict::Refuse);
    // 59 s after the dismissal, still within the pause.
    clock += std::chrono::seconds(59);
    EXPECT_EQ(gate->check(3, kPortal), Verdict::Refuse);
    EXPECT_EQ(question.asked.size(), 1u);
    // Other origins are asked meanwhile.
    EXPECT_EQ(gate->check(4, QStringLiteral("https://other.example.com")), Verdict::Wait);
    EXPECT_EQ(question.asked.size(), 2u);
    // Settles the other origin so no question is left open before the next one.
    question.asked[1].answer(false);

    // 60 s in all: the pause is over, so a new connection brings a third question.
    clock += std::chrono::seconds(1);
    EXPECT_EQ(gate->check(5, kPortal), Verdict::Wait);
    ASSERT_EQ(question.asked.size(), 3u);
    question.asked[2].answer(true);
    EXPECT_EQ(events.back(), "admit 5");
    EXPECT_TRUE(warnings.empty());
}

// A pause only stands in for the question; an allow written afterwards still admits.
TEST_F(OriginGateTest, PauseDoesNotOverrideTheFile) {
    EXPECT_EQ(gate->check(1, kPortal), Verdict::Wait);
    question.asked[0].answer(std::nullopt);
    writeIni("[AllowedOrigins]\r\nhttps://portal.example.com=allow\r\n");
    EXPECT_EQ(gate->check(2, kPortal), Verdict::Admit);
}

// A sandboxed frame states "null" like a file page does; a stored "allow"
// would let every such frame of any site in for good.
struct RunOnlyCase {
    std::string label;
    QString origin;
    // Same meaning as FakeQuestion::byUser.
    bool byUser;
    bool allowed;
};

std::ostream& operator<<(std::ostream& out, const RunOnlyCase& c) {
    return out << c.label;
}

class AnswerForThisRun : public OriginGateTest, public testing::WithParamInterface<RunOnlyCase> {};

// Two kinds of answer are held only in the gate: any answer for "null", even the user's, and any
// answer not given by the user. The file stays byte for byte as written, and a new gate asks
// again.
TEST_P(AnswerForThisRun, HoldsUntilRestartAndIsNeverWritten) {
    const RunOnlyCase& c = GetParam();
    const std::string original = "[System]\r\nIDConnectType=USB\r\n";
    writeIni(original);
    question.byUser = c.byUser;

    EXPECT_EQ(gate->check(1, c.origin), Verdict::Wait);
    ASSERT_EQ(question.asked.size(), 1u);
    EXPECT_EQ(question.asked[0].origin, c.origin);
    question.asked[0].answer(c.allowed);
    EXPECT_EQ(events, std::vector<std::string>{(c.allowed ? "admit 1" : "close 1")});
    EXPECT_EQ(iniText(), original);

    EXPECT_EQ(gate->check(2, c.origin), c.allowed ? Verdict::Admit : Verdict::Refuse);
    EXPECT_EQ(question.asked.size(), 1u) << "not asked again during the run";

    // Replacing the gate drops its remembered answers; the file has no entry, so it must ask.
    gate = makeGate(&question);
    EXPECT_EQ(gate->check(3, c.origin), Verdict::Wait);
    EXPECT_EQ(question.asked.size(), 2u) << "asked again after a restart";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, AnswerForThisRun, testing::Values(
    RunOnlyCase{"NullAllowed", QStringLiteral("null"), true, true},
    RunOnlyCase{"NullDenied", QStringLiteral("null"), true, false},
    RunOnlyCase{"FixedAllow", kPortal, false, true},
    RunOnlyCase{"FixedDeny", kPortal, false, false},
    RunOnlyCase{"FixedAllowForNull", QStringLiteral("null"), false, true}),
    ByLabel());
// clang-format on

TEST_F(OriginGateTest, OneQuestionAtATimeInArrivalOrder) {
    const QString a = QStringLiteral("https://a.example"), b = QStringLiteral("https://b.example"),
                  c = QStringLiteral("https://c.example");
    EXPECT_EQ(gate->check(1, a), Verdict::Wait);
    EXPECT_EQ(gate->check(2, b), Verdict::Wait);
    EXPECT_EQ(gate->check(3, c), Verdict::Wait);
    // b already waits for its question, so connection 4 joins it rather than queueing a second
    // one.
    EXPECT_EQ(gate->check(4, b), Verdict::Wait);
    // Only a is on screen; b and c wait in the gate's queue in arrival order.
    ASSERT_EQ(question.asked.size(), 1u);
    EXPECT_EQ(question.asked[0].origin, a);

    // A question whose every connection left before its turn is not put.
    gate->forget(3);
    // Answering a puts the next queued question. c's was dropped because its only connection, 3,
    // was forgotten, so b comes next.
    question.asked[0].answer(true);
    ASSERT_EQ(question.asked.size(), 2u);
    EXPECT_EQ(question.asked[1].origin, b);
    // Dismissing b closes both its connections, 2 and 4. With nothing left queued, no third
    // question is put.
    question.asked[1].answer(std::nullopt);
    EXPECT_EQ(events, (std::vector<std::string>{"admit 1", "close 2", "close 4"}));
    EXPECT_EQ(question.asked.size(), 2u);

    // The open question stays open when its connections leave; its answer counts.
    EXPECT_EQ(gate->check(5, c), Verdict::Wait);
    ASSERT_EQ(question.asked.size(), 3u);
    // The question is already on screen; forgetting its only connection does not withdraw it.
    gate->forget(5);
    question.asked[2].answer(true);
    // The answer given after connection 5 left is kept, so 6 is admitted and forgotten 5 gets no
    // call-back (events stays at 3).
    EXPECT_EQ(gate->check(6, c), Verdict::Admit);
    EXPECT_EQ(events.size(), 3u);
}

// With maxQuestions 3, the open question and two queued ones fill the limit, so a new origin,
// "null" included, is refused without being queued. One warning marks each full spell and names
// the first origin refused.
TEST_F(OriginGateTest, OriginsBeyondTheQuestionLimitAreRefusedUntilThereIsRoom) {
    OriginGate::Limits limits;
    limits.maxQuestions = 3;
    gate = makeGate(&question, limits);
    const auto origin = [](int n) { return QStringLiteral("https://site%1.example").arg(n); };
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(gate->check(n, origin(n)), Verdict::Wait) << n;
    // First refusal of this spell, so the only warning names site4.
    EXPECT_EQ(gate->check(4, origin(4)), Verdict::Refuse);
    EXPECT_EQ(gate->check(5, QStringLiteral("null")), Verdict::Refuse);
    EXPECT_EQ(gate->check(6, origin(6)), Verdict::Refuse);
    ASSERT_EQ(warnings.size(), 1) << "one warning while the queue is full, not one per origin";
    EXPECT_TRUE(warnings[0].contains(origin(4))) << warnings[0].toStdString();
    EXPECT_EQ(question.asked.size(), 1u);
    EXPECT_TRUE(events.empty());

    // Asked once it comes back to a queue with room; nothing was stored.
    question.asked[0].answer(true);
    // Answering site1 frees a place. site4 was refused earlier with nothing stored, so it now
    // queues.
    EXPECT_EQ(gate->check(7, origin(4)), Verdict::Wait);
    // Only site1's allow is written; the refusals while full left no "deny".
    EXPECT_EQ(iniText(), "[AllowedOrigins]\r\nhttps://site1.example=allow\r\n")
        << "a refusal nobody chose is not stored";

    // Full again: warned again, and the file still decides.
    EXPECT_EQ(gate->check(8, QStringLiteral("null")), Verdict::Refuse);
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_TRUE(warnings[1].contains(QStringLiteral("sandboxed"))) << warnings[1].toStdString();
    writeIni("[AllowedOrigins]\r\nhttps://site6.example=allow\r\n");
    // Although the queue is still full, an allow in the file admits without needing a place.
    EXPECT_EQ(gate->check(9, origin(6)), Verdict::Admit);
}

// A page holds one connection open for each of eight made-up origins, which
// fills the question queue, then lets them all go.
TEST_F(OriginGateTest, MadeUpOriginsThatLeaveDoNotShutARealOneOut) {
    const auto madeUp = [](int n) { return QStringLiteral("https://x%1.attacker.example").arg(n); };
    const OriginGate::Limits defaults;
    // Taken from a default Limits so the loop fills exactly the default queue, whatever its size.
    const auto filling = static_cast<quint64>(defaults.maxQuestions);
    for (quint64 id = 1; id <= filling; ++id)
        ASSERT_EQ(gate->check(id, madeUp(int(id))), Verdict::Wait) << id;
    EXPECT_EQ(gate->check(100, kPortal), Verdict::Refuse) << "the queue is full for now";

    for (quint64 id = 1; id <= filling; ++id)
        gate->forget(id);
    // Only the question on the screen is left; the portal is next in line.
    EXPECT_EQ(gate->check(101, kPortal), Verdict::Wait);
    // Forgetting every made-up connection dropped the queued questions. Only madeUp(1), already on
    // screen, was left, so the portal queues behind it.
    ASSERT_EQ(question.asked.size(), 1u);
    EXPECT_EQ(question.asked[0].origin, madeUp(1));
    // Dismissing the made-up origin puts the portal's question next.
    question.asked[0].answer(std::nullopt);
    ASSERT_EQ(question.asked.size(), 2u);
    EXPECT_EQ(question.asked[1].origin, kPortal);
    question.asked[1].answer(true);
    // Only connection 101 gets a call-back; the forgotten ones are neither admitted nor closed.
    EXPECT_EQ(events, std::vector<std::string>{"admit 101"});

    // The made-up origins left room for each other too.
    for (quint64 id = 200; id < 200 + filling; ++id)
        EXPECT_EQ(gate->check(id, madeUp(int(id))), Verdict::Wait) << id;
}

// Made-up origins must not grow what the gate remembers for the run.
TEST_F(OriginGateTest, WhatIsRememberedForTheRunIsBounded) {
    OriginGate::Limits limits;
    // With maxRemembered 2, remembered run-only answers and pauses keep the two newest origins.
    // Answering site1, site2 and then site3 drops site1, as the checks below trace.
    limits.maxRemembered = 2;
    const auto origin = [](int n) { return QStringLiteral("https://site%1.example").arg(n); };

    // Answers that are not the user's are kept for the run only.
    question.byUser = false;
    gate = makeGate(&question, limits);
    for (int n = 1; n <= 3; ++n) {
        ASSERT_EQ(gate->check(n, origin(n)), Verdict::Wait);
        question.asked.back().answer(false);
    }
    // site3, the newest, is still refused.
    EXPECT_EQ(gate->check(10, origin(3)), Verdict::Refuse) << "still remembered";
    EXPECT_EQ(gate->check(11, origin(1)), Verdict::Wait) << "the oldest was forgotten";
    EXPECT_EQ(question.asked.size(), 4u);
    question.asked.back().answer(false);

    // Pauses after a dismissal.
    question.byUser = true;
    // A new gate, so no pauses carry over from the first part.
    gate = makeGate(&question, limits);
    for (int n = 1; n <= 3; ++n) {
        ASSERT_EQ(gate->check(20 + n, origin(n)), Verdict::Wait);
        question.asked.back().answer(std::nullopt);
    }
    EXPECT_EQ(gate->check(30, origin(3)), Verdict::Refuse) << "still paused";
    EXPECT_EQ(gate->check(31, origin(1)), Verdict::Wait) << "the oldest pause was forgotten";

    // Warnings when nobody can be asked.
    gate = makeGate(nullptr, limits);
    // Counts only this part's warnings.
    warnings.clear();
    for (int n : {1, 2, 3, 3, 2, 1})
        EXPECT_EQ(gate->check(40 + n, origin(n)), Verdict::Refuse);
    EXPECT_EQ(warnings.size(), 4) << "site1 warned about again once forgotten";
}

// maxWaitingPerOrigin 2 and maxWaiting 3 count only connections still waiting. A refusal over the
// total limit does not queue a question for a new origin.
TEST_F(OriginGateTest, WaitingConnectionsAreCappedPerOriginAndInAll) {
    OriginGate::Limits limits;
    limits.maxWaitingPerOrigin = 2;
    limits.maxWaiting = 3;
    gate = makeGate(&question, limits);
    const QString other = QStringLiteral("https://other.example.com");
    const QString third = QStringLiteral("https://third.example.com");
    EXPECT_EQ(gate->check(1, kPortal), Verdict::Wait);
    EXPECT_EQ(gate->check(2, kPortal), Verdict::Wait);
    // A third waiting connection for the portal exceeds its per-origin limit of 2.
    EXPECT_EQ(gate->check(3, kPortal), Verdict::Refuse) << "over the origin's limit";
    EXPECT_EQ(gate->check(4, other), Verdict::Wait);
    // Connections 1, 2 and 4 already make 3 waiting in all.
    EXPECT_EQ(gate->check(5, other), Verdict::Refuse) << "over the limit in all";
    EXPECT_EQ(gate->check(6, third), Verdict::Refuse) << "over the limit in all, not queued";
    // Served once the answer comes; the refusals changed nothing else.
    question.asked[0].answer(true);
    // Admitting 1 and 2 leaves only 4 waiting, so there is room again below.
    EXPECT_EQ(events, (std::vector<std::string>{"admit 1", "admit 2"}));
    ASSERT_EQ(question.asked.size(), 2u);
    EXPECT_EQ(question.asked[1].origin, other);
    EXPECT_EQ(gate->check(7, other), Verdict::Wait);
    EXPECT_EQ(gate->check(8, third), Verdict::Wait) << "room again";
    // The stored allow admits directly, and admitted connections do not count toward the limits.
    EXPECT_EQ(gate->check(9, kPortal), Verdict::Admit) << "admitted connections are not counted";
    EXPECT_TRUE(warnings.empty());
}

// Each check() reads the file again, so edits decide the next connection. A deny, from the file or
// from an answer, also closes connections of that origin admitted earlier.
TEST_F(OriginGateTest, EditingTheFileChangesTheOutcomeForTheNextConnection) {
    writeIni("[AllowedOrigins]\r\nhttps://portal.example.com=allow\r\n");
    EXPECT_EQ(gate->check(1, kPortal), Verdict::Admit);

    // Undoing the permission also ends the connections it let in.
    writeIni("[AllowedOrigins]\r\nhttps://portal.example.com=deny\r\n");
    EXPECT_EQ(gate->check(2, kPortal), Verdict::Refuse);
    EXPECT_EQ(events, std::vector<std::string>{"close 1"});

    writeIni("[AllowedOrigins]\r\nhttps://portal.example.com=allow\r\n");
    EXPECT_EQ(gate->check(3, kPortal), Verdict::Admit);

    // Without an entry the user decides again; a "deny" reaches the
    // connection admitted before as well.
    writeIni("[AllowedOrigins]\r\n");
    EXPECT_EQ(gate->check(4, kPortal), Verdict::Wait);
    ASSERT_EQ(question.asked.size(), 1u);
    question.asked[0].answer(false);
    // The waiting connection 4 is closed before the earlier admitted 3; connection 1, already
    // closed, is not closed again.
    EXPECT_EQ(events, (std::vector<std::string>{"close 1", "close 4", "close 3"}));
    EXPECT_TRUE(question.asked.size() == 1 && warnings.empty());
}

// The file is made read-only, so the answers cannot be written. The test expects them held for the
// run without any warning, and a new gate asks again.
TEST_F(OriginGateTest, DecisionTheFileRefusesIsKeptForTheRunWithoutAWord) {
    const std::string original = "[System]\r\nIDConnectType=USB\r\n";
    writeIni(original);
    // Read-only: honoured even for root.
    std::filesystem::permissions(ini, std::filesystem::perms::owner_read);
    const QString other = QStringLiteral("https://other.example.com");

    EXPECT_EQ(gate->check(1, kPortal), Verdict::Wait);
    EXPECT_EQ(gate->check(2, other), Verdict::Wait);
    ASSERT_EQ(question.asked.size(), 1u);
    question.asked[0].answer(true);
    ASSERT_EQ(question.asked.size(), 2u);
    question.asked[1].answer(false);
    // Answers settle connections even though nothing could be stored.
    EXPECT_EQ(events, (std::vector<std::string>{"admit 1", "close 2"}));
    EXPECT_EQ(iniText(), original);

    EXPECT_EQ(gate->check(3, kPortal), Verdict::Admit);
    EXPECT_EQ(gate->check(4, other), Verdict::Refuse);
    EXPECT_EQ(question.asked.size(), 2u);
    EXPECT_TRUE(warnings.empty());

    // A restart forgets them.
    gate = makeGate(&question);
    // The new gate remembers nothing, so the portal is asked about again.
    EXPECT_EQ(gate->check(5, kPortal), Verdict::Wait);
    EXPECT_EQ(question.asked.size(), 3u);
}

// Without a question (nullptr), an origin the file does not decide is refused, and its first
// refusal warns. The warning names the origin and the AllowedOrigins section.
TEST_F(OriginGateTest, WithoutAQuestionUndecidedOriginsAreRefusedWithOneWarningEach) {
    gate = makeGate(nullptr);
    const QString other = QStringLiteral("http://other.example.com:8080");
    EXPECT_EQ(gate->check(1, kPortal), Verdict::Refuse);
    // Same origin again: refused, with no second warning.
    EXPECT_EQ(gate->check(2, kPortal), Verdict::Refuse);
    EXPECT_EQ(gate->check(3, other), Verdict::Refuse);
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_TRUE(warnings[0].contains(kPortal)) << warnings[0].toStdString();
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("AllowedOrigins")));
    EXPECT_TRUE(warnings[1].contains(other));
    EXPECT_FALSE(std::filesystem::exists(ini)) << "a refusal for the run is not stored";

    // The file still decides: that is how a headless service is configured.
    writeIni("[AllowedOrigins]\r\nhttps://portal.example.com=allow\r\n");
    EXPECT_EQ(gate->check(4, kPortal), Verdict::Admit);
    // Loopback with any port is admitted without a file entry and without a warning.
    EXPECT_EQ(gate->check(5, QStringLiteral("http://localhost:1234")), Verdict::Admit);
    EXPECT_EQ(warnings.size(), 2);
}

// forget() removes a waiting connection, so the answer does not release it. An unknown id such as
// 99 changes nothing.
TEST_F(OriginGateTest, ConnectionGoneWhileWaitingIsNotReleased) {
    EXPECT_EQ(gate->check(1, kPortal), Verdict::Wait);
    EXPECT_EQ(gate->check(2, kPortal), Verdict::Wait);
    gate->forget(1);
    gate->forget(99);
    question.asked[0].answer(true);
    EXPECT_EQ(events, std::vector<std::string>{"admit 2"});
    // Nor closed by a later refusal.
    gate->forget(2);
    writeIni("[AllowedOrigins]\r\nhttps://portal.example.com=deny\r\n");
    // Connection 2 was forgotten after it was admitted, so the deny closes nothing.
    EXPECT_EQ(gate->check(3, kPortal), Verdict::Refuse);
    EXPECT_EQ(events, std::vector<std::string>{"admit 2"});
}

TEST_F(OriginGateTest, AnswerAfterTheGateIsGoneOrGivenTwiceIsIgnored) {
    EXPECT_EQ(gate->check(1, QStringLiteral("https://other.example.com")), Verdict::Wait);
    EXPECT_EQ(gate->check(2, kPortal), Verdict::Wait);
    question.asked[0].answer(false);
    // A second answer to the same question is ignored: no admit, and the stored deny remains.
    question.asked[0].answer(true);
    EXPECT_EQ(events, std::vector<std::string>{"close 1"});
    EXPECT_NE(iniText().find("https://other.example.com=deny"), std::string::npos);

    ASSERT_EQ(question.asked.size(), 2u);
    gate.reset(); // the service shuts down while the dialog is still open
    // The answer call-back is expected to stay callable after the gate is destroyed, with no event
    // and no write.
    question.asked[1].answer(true);
    EXPECT_EQ(events, std::vector<std::string>{"close 1"});
    EXPECT_EQ(iniText().find("portal"), std::string::npos);
}

// A question that answers before ask() returns breaks its contract; the
// connection must still end up admitted or refused, not waiting forever.
class ImmediateQuestion : public core::OriginQuestion {
public:
    // The reply is given from inside ask(), before ask() returns.
    explicit ImmediateQuestion(std::optional<bool> reply) : reply_(reply) {}
    void ask(const QString&, std::function<void(std::optional<bool>)> answer) override {
        answer(reply_);
    }

private:
    std::optional<bool> reply_;
};

// Throws instead of putting the question.
class BrokenQuestion : public core::OriginQuestion {
public:
    void ask(const QString&, std::function<void(std::optional<bool>)>) override {
        // Counts each attempt before throwing, so the test can see whether the gate tried again.
        ++asked;
        throw std::runtime_error("no window");
    }
    int asked = 0;
};

// The test expects check() to return Refuse when ask() throws, with nothing remembered, stored or
// called back.
TEST_F(OriginGateTest, QuestionThatCannotBePutRefusesThatConnectionOnly) {
    BrokenQuestion broken;
    gate = makeGate(&broken);
    EXPECT_EQ(gate->check(1, kPortal), Verdict::Refuse);
    EXPECT_EQ(gate->check(2, kPortal), Verdict::Refuse);
    EXPECT_EQ(broken.asked, 2) << "nothing remembered: tried again, not paused";
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(std::filesystem::exists(ini));
}

// Keeps the first question open; answers every later one from inside ask().
class FirstOpenThenAtOnce : public core::OriginQuestion {
public:
    // Holds only the first answer; every later question is answered at once, false when the origin
    // contains "deny".
    void ask(const QString& origin, std::function<void(std::optional<bool>)> answer) override {
        asked.append(origin);
        if (!first)
            first = std::move(answer);
        else
            answer(origin.contains(u"deny") ? std::optional(false) : std::optional(true));
    }
    QStringList asked;
    std::function<void(std::optional<bool>)> first;
};

// Answering a makes the gate put b's and then deny's queued questions, each answered inside ask().
// The test expects all of them settled through call-backs.
TEST_F(OriginGateTest, QueuedQuestionsAnsweredAtOnceAreAllSettled) {
    FirstOpenThenAtOnce question;
    gate = makeGate(&question);
    EXPECT_EQ(gate->check(1, QStringLiteral("https://a.example")), Verdict::Wait);
    EXPECT_EQ(gate->check(2, QStringLiteral("https://b.example")), Verdict::Wait);
    EXPECT_EQ(gate->check(3, QStringLiteral("https://deny.example")), Verdict::Wait);
    EXPECT_EQ(gate->check(4, QStringLiteral("https://b.example")), Verdict::Wait);
    // This one answer sets off the whole chain of queued questions.
    question.first(true);
    EXPECT_EQ(question.asked,
              (QStringList{"https://a.example", "https://b.example", "https://deny.example"}));
    // Call-back order: a's connection 1, b's 2 and 4, then deny's 3.
    EXPECT_EQ(events, (std::vector<std::string>{"admit 1", "admit 2", "admit 4", "close 3"}));
    // And the gate asks again when the next origin comes.
    EXPECT_EQ(gate->check(5, QStringLiteral("https://c.example")), Verdict::Admit);
}

// An answer given inside ask() comes back as check()'s verdict rather than through a call-back. A
// true answer is stored, so the later gate admits kPortal from the file.
TEST_F(OriginGateTest, AnswerGivenWhileAskingDecidesThatConnectionDirectly) {
    ImmediateQuestion yes(true);
    gate = makeGate(&yes);
    EXPECT_EQ(gate->check(1, kPortal), Verdict::Admit);
    ImmediateQuestion dismissed(std::nullopt);
    gate = makeGate(&dismissed);
    // A dismissal given inside ask() gives Refuse directly.
    EXPECT_EQ(gate->check(2, QStringLiteral("https://other.example.com")), Verdict::Refuse);
    EXPECT_TRUE(events.empty()) << "the caller learns it from check(), not from a call-back";
    EXPECT_EQ(gate->check(3, kPortal), Verdict::Admit) << "stored by the first answer";
}

// The program folder is the administrator's: `ini` is theirs, and the user
// has a file of their own.
class AdministratorOrigins : public OriginGateTest {
protected:
    // The fixture's gate was built with the single-file location, so location is replaced first
    // and then the gate is made again.
    void SetUp() override {
        location = core::SettingsLocation(ini, userIni);
        gate = makeGate(&question);
    }
    void writeUserIni(const std::string& text) const {
        std::filesystem::create_directories(userIni.parent_path());
        std::ofstream(userIni, std::ios::binary) << text;
    }
    std::string userIniText() const {
        std::ifstream in(userIni, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // The user's own file, kept apart from the administrator's ini.
    std::filesystem::path userIni = dir.path() / "user" / "Tavrel" / "Tavrel.InI";
};

// Each case writes the two files fresh, makes a new gate and expects a verdict without any
// question.
TEST_F(AdministratorOrigins, ListedOriginIsDecidedByTheAdministratorAlone) {
    struct Case {
        const char* label;
        const char* administrator; // value in the administrator's file
        const char* user;          // value in the user's file, "" for none
        Verdict verdict;
    };
    for (const Case& c : {Case{"AllowOverUserDeny", "allow", "deny", Verdict::Admit},
                          Case{"DenyOverUserAllow", "deny", "allow", Verdict::Refuse},
                          Case{"AllowWithoutUserFile", "allow", "", Verdict::Admit},
                          Case{"DenyWithoutUserFile", "deny", "", Verdict::Refuse},
                          // Not a decision: the user's file decides.
                          Case{"UnknownValueLeavesItToTheUser", "maybe", "deny", Verdict::Refuse},
                          Case{"UnlistedGoesByTheUsersFile", "", "allow", Verdict::Admit}}) {
        SCOPED_TRACE(c.label);
        // Removed so a case with no user value starts without a user file.
        std::filesystem::remove(userIni);
        // Without an administrator value, the file gets only an unrelated section, so the origin
        // is unlisted there.
        writeIni(*c.administrator ? "[AllowedOrigins]\r\nhttps://portal.example.com=" +
                                        std::string(c.administrator) + "\r\n"
                                  : "[System]\r\n");
        if (*c.user)
            writeUserIni("[AllowedOrigins]\r\nhttps://portal.example.com=" + std::string(c.user) +
                         "\r\n");
        // A fresh gate for each case, so nothing remembered from an earlier case carries over.
        gate = makeGate(&question);
        EXPECT_EQ(gate->check(1, kPortal), c.verdict);
        EXPECT_TRUE(question.asked.empty());
    }
}

// The answer is written to the user's file, and the administrator's file stays untouched. The
// expected user file also holds the administrator's other.example.com line ahead of the new entry.
TEST_F(AdministratorOrigins, UsersAnswerGoesToTheirOwnFileOnly) {
    const std::string administrators = "[AllowedOrigins]\r\nhttps://other.example.com=deny\r\n";
    writeIni(administrators);
    ASSERT_EQ(gate->check(1, kPortal), Verdict::Wait);
    ASSERT_EQ(question.asked.size(), 1u);
    question.asked[0].answer(true);

    EXPECT_EQ(iniText(), administrators);
    EXPECT_EQ(userIniText(), "[AllowedOrigins]\r\nhttps://other.example.com=deny\r\n"
                             "https://portal.example.com=allow\r\n");
    EXPECT_EQ(gate->check(2, kPortal), Verdict::Admit);
}

// The user's allow admits. The administrator's later deny then refuses the next connection and
// closes connection 1 as well, without asking.
TEST_F(AdministratorOrigins, AdministratorsLaterDenyOverridesTheUsersAllow) {
    writeUserIni("[AllowedOrigins]\r\nhttps://portal.example.com=allow\r\n");
    EXPECT_EQ(gate->check(1, kPortal), Verdict::Admit);
    writeIni("[AllowedOrigins]\r\nhttps://portal.example.com=deny\r\n");
    EXPECT_EQ(gate->check(2, kPortal), Verdict::Refuse);
    // The denial reaches the connection admitted before it.
    EXPECT_EQ(events, std::vector<std::string>{"close 1"});
    EXPECT_TRUE(question.asked.empty());
}

} // namespace
