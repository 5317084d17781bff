#include "case_label.h"
#include "dbtool/app/startup_gate.h"
#include "dbtool/app/startup_socket.h"
#include "running_copies.h"
#include "test_files.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QThread>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using dbtool::StartupGate;
using test_files::ScratchDir;

constexpr int kRefused = 255;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "dbtool_startup_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs the event loop until `done` or the time is up; says whether `done`.
bool processEventsUntil(const std::function<bool()>& done, int milliseconds = 3000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return done();
}

// Lets the event loop run for a while, for checks that nothing happens.
void processEventsFor(int milliseconds) {
    processEventsUntil([] { return false; }, milliseconds);
}

class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const char* name) : name_(name) {
        if (const char* value = std::getenv(name)) {
            saved_ = value;
        }
    }
    ~ScopedEnvironment() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const fs::path& value) { ::setenv(name_, value.c_str(), 1); }
    void unset() { ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// Counts the requests a gate passes on.
struct Requests {
    explicit Requests(StartupGate& gate) {
        QObject::connect(&gate, &StartupGate::bringForwardRequested, [this] { ++count; });
    }
    int count = 0;
};

// A session of its own for every test: runtime folder, temporary folder and
// working folder with or without the command file.
class StartupGateTest : public testing::Test {
protected:
    void SetUp() override {
        application();
        fs::create_directory(runtimeDir());
        fs::permissions(runtimeDir(), fs::perms::owner_all);
        fs::create_directory(dir_.path() / "tmp");
        xdg_.set(runtimeDir());
        tmp_.set(dir_.path() / "tmp");
    }

    fs::path runtimeDir() const { return dir_.path() / "run"; }
    fs::path commandFile() const { return dir_.path() / "compress.txt"; }
    fs::path withCommandFile() const { return dir_.write("compress.txt", "B"); }
    fs::path socketFile() const {
        return dbtool::startup::socketPathIn(runtimeDir(), StartupGate::kInstanceName);
    }

    // A gate that recognises other copies by a name no process has, so that
    // other tests running at the same time never count as copies.
    static std::unique_ptr<StartupGate> gate(std::string name = uniqueProgramName("no-copies")) {
        return std::make_unique<StartupGate>(std::move(name), nullptr);
    }

    ScratchDir dir_;
    ScopedEnvironment xdg_{"XDG_RUNTIME_DIR"};
    ScopedEnvironment tmp_{"TMPDIR"};
};

TEST_F(StartupGateTest, FirstCopyGoesOnWhileTheCommandFileIsThereAndListens) {
    const auto first = gate();
    EXPECT_EQ(first->pass(withCommandFile()), std::nullopt);
    EXPECT_TRUE(fs::exists(runtimeDir() / "Kvo70数据库管理工具.lock"));
    EXPECT_TRUE(fs::is_socket(socketFile()));
    EXPECT_EQ(dbtool::startup::runningCopySocket(StartupGate::kInstanceName), socketFile());
    // The gate only looks: reading the file is the window's business.
    EXPECT_TRUE(fs::exists(commandFile()));
}

TEST_F(StartupGateTest, WithoutCommandFileTheProgramEndsWithZero) {
    EXPECT_EQ(gate()->pass(commandFile()), 0);
    // A folder of that name is an entry all the same.
    fs::create_directory(commandFile());
    EXPECT_EQ(gate()->pass(commandFile()), std::nullopt);
}

TEST_F(StartupGateTest, SecondCopyIsRefusedWhileTheFirstRunsAndDoesNotBringItForward) {
    auto first = gate();
    const Requests requests(*first);
    ASSERT_EQ(first->pass(withCommandFile()), std::nullopt);

    EXPECT_EQ(gate()->pass(withCommandFile()), kRefused);
    // Refused before the command file is looked at.
    EXPECT_EQ(gate()->pass(commandFile().parent_path() / "absent.txt"), kRefused);
    processEventsFor(200);
    EXPECT_EQ(requests.count, 0);
    // The refused copies left the first one's socket alone.
    EXPECT_TRUE(dbtool::startup::askToComeForward(socketFile()));
    EXPECT_TRUE(processEventsUntil([&] { return requests.count == 1; }));

    first.reset();
    EXPECT_FALSE(fs::exists(socketFile()));
    EXPECT_EQ(gate()->pass(withCommandFile()), std::nullopt);
}

TEST_F(StartupGateTest, NoSafePlaceForTheLockCountsAsAnotherCopy) {
    xdg_.unset();
    // The private folder's name is taken by a file: no lock can be had.
    dir_.write("tmp/tavrel-" + std::to_string(::geteuid()), "");
    EXPECT_EQ(gate()->pass(withCommandFile()), kRefused);
}

TEST_F(StartupGateTest, WithoutRuntimeFolderTheSocketLiesInThePrivateTemporaryFolder) {
    xdg_.unset();
    const auto first = gate();
    const Requests requests(*first);
    ASSERT_EQ(first->pass(withCommandFile()), std::nullopt);
    const fs::path privateFolder = dir_.path() / "tmp" / ("tavrel-" + std::to_string(::geteuid()));
    const auto socket = dbtool::startup::runningCopySocket(StartupGate::kInstanceName);
    ASSERT_TRUE(socket.has_value());
    EXPECT_EQ(socket->parent_path(), privateFolder);
    EXPECT_TRUE(fs::is_socket(*socket));
    EXPECT_TRUE(dbtool::startup::askToComeForward(*socket));
    EXPECT_TRUE(processEventsUntil([&] { return requests.count == 1; }));
}

TEST_F(StartupGateTest, SocketLeftByACrashedCopyIsReplaced) {
    // A bound socket whose server is gone, as a killed copy leaves it.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketFile().string();
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    ASSERT_TRUE(fs::is_socket(socketFile()));
    EXPECT_FALSE(dbtool::startup::askToComeForward(socketFile()));

    const auto first = gate();
    const Requests requests(*first);
    ASSERT_EQ(first->pass(withCommandFile()), std::nullopt);
    EXPECT_TRUE(dbtool::startup::askToComeForward(socketFile()));
    EXPECT_TRUE(processEventsUntil([&] { return requests.count == 1; }));
}

struct RequestCase {
    std::string label;
    QByteArray sent;
    int expected;
};

void PrintTo(const RequestCase& request, std::ostream* out) {
    *out << request.label;
}

const RequestCase kRequestCases[] = {
    {"Whole", "bring-forward\n", 1},
    {"InPieces", "bring-\nforward\n", 0}, // not the request
    {"Other", "hello\n", 0},
    {"Unfinished", "bring-forw", 0},
    {"Nothing", "", 0},
    {"OnePerConnection", "bring-forward\nbring-forward\nbring-forward\n", 1},
    {"FollowedByGarbage", QByteArray("bring-forward\n") + QByteArray(100000, 'x'), 1},
    {"LongGarbage", QByteArray(100000, 'x'), 0},
};

class RequestTest : public StartupGateTest, public testing::WithParamInterface<RequestCase> {};

TEST_P(RequestTest, OnlyTheWholeRequestBringsForwardOncePerConnection) {
    const auto first = gate();
    const Requests requests(*first);
    ASSERT_EQ(first->pass(withCommandFile()), std::nullopt);

    QLocalSocket client;
    client.connectToServer(QString::fromStdString(socketFile().string()));
    ASSERT_TRUE(client.waitForConnected(1000));
    client.write(GetParam().sent);
    client.flush();
    // The server closes every connection once it has decided, or when the
    // peer has said nothing useful for a while.
    EXPECT_TRUE(processEventsUntil(
        [&] {
            client.waitForReadyRead(0);
            return client.state() == QLocalSocket::UnconnectedState;
        },
        4 * dbtool::startup::kRequestTimeoutMs));
    processEventsFor(100);
    EXPECT_EQ(requests.count, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(StartupGate, RequestTest, testing::ValuesIn(kRequestCases), ByLabel());

TEST_F(StartupGateTest, RequestsOnSeveralConnectionsEachArrive) {
    const auto first = gate();
    const Requests requests(*first);
    ASSERT_EQ(first->pass(withCommandFile()), std::nullopt);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(dbtool::startup::askToComeForward(socketFile()));
    }
    EXPECT_TRUE(processEventsUntil([&] { return requests.count == 3; }));
}

TEST_F(StartupGateTest, IdleConnectionsCannotKeepRequestsOutForLong) {
    const auto first = gate();
    const Requests requests(*first);
    ASSERT_EQ(first->pass(withCommandFile()), std::nullopt);
    std::vector<std::unique_ptr<QLocalSocket>> idle;
    for (int i = 0; i < dbtool::startup::kMaxOpenConnections; ++i) {
        idle.push_back(std::make_unique<QLocalSocket>());
        idle.back()->connectToServer(QString::fromStdString(socketFile().string()));
        ASSERT_TRUE(idle.back()->waitForConnected(1000));
    }
    processEventsFor(200);
    // One connection too many is closed unread.
    EXPECT_TRUE(dbtool::startup::askToComeForward(socketFile()));
    processEventsFor(300);
    EXPECT_EQ(requests.count, 0);
    // The idle ones are dropped after a while, and requests arrive again.
    processEventsFor(dbtool::startup::kRequestTimeoutMs + 200);
    EXPECT_TRUE(dbtool::startup::askToComeForward(socketFile()));
    EXPECT_TRUE(processEventsUntil([&] { return requests.count == 1; }));
}

// Three processes of the program's name: the running copy, one still
// starting and the new one. The running copy here is the first gate; the
// processes are stand-ins of that name.
TEST_F(StartupGateTest, ThirdProcessOfTheNameBringsTheRunningCopyForward) {
    const auto first = gate();
    const Requests requests(*first);
    ASSERT_EQ(first->pass(withCommandFile()), std::nullopt);

    RunningCopies copies(uniqueProgramName("compress"));
    copies.start();
    copies.start();
    // Two processes: one copy runs, the new one is refused by the lock alone.
    EXPECT_EQ(gate(copies.fileName())->pass(withCommandFile()), kRefused);
    processEventsFor(200);
    EXPECT_EQ(requests.count, 0);

    copies.start();
    EXPECT_EQ(gate(copies.fileName())->pass(withCommandFile()), kRefused);
    EXPECT_TRUE(processEventsUntil([&] { return requests.count == 1; }));
}

TEST_F(StartupGateTest, ThreeProcessesButNoCopyAnsweringGoesOn) {
    RunningCopies copies(uniqueProgramName("compress"));
    for (int i = 0; i < 3; ++i) {
        copies.start();
    }
    const auto gateOfThatName = gate(copies.fileName());
    EXPECT_EQ(gateOfThatName->pass(withCommandFile()), std::nullopt);
    EXPECT_TRUE(fs::is_socket(socketFile()));
}

} // namespace
