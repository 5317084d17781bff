// The crafted files of jet4_test/hostile_files.h run through mdbtool as a
// user would run it, in a child limited to 256 MiB of address space: each
// command must end within a generous deadline in a clean error or a correct
// result. A file of a few MB once cost minutes or gigabytes here.
#include "jet4_test/damaged_copy.h"
#include "jet4_test/fixture_folder.h"
#include "jet4_test/hostile_files.h"
#include "jet4_test/read_all.h"
#include "test_files.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr rlim_t kAddressSpace = 256u << 20;

// AddressSanitizer reserves terabytes of address space and keeps freed
// memory in quarantine: in such a build only the deadline and the outcome
// are checked.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryMeasured = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMemoryMeasured = false;
#else
constexpr bool kMemoryMeasured = true;
#endif
#else
constexpr bool kMemoryMeasured = true;
#endif
// Far beyond what any of them takes; only a runaway command reaches it.
constexpr auto kDeadline = std::chrono::seconds(60);

struct ToolRun {
    bool finished = false; // before the deadline, by itself
    int exitCode = -1;
    int signal = 0;
    long peakKiB = 0;
    double seconds = 0;
    std::string out;
    std::string err;
};

// Runs mdbtool with `arguments` under the address-space limit, its output
// and errors going to files in `dir`.
ToolRun runLimited(const std::vector<std::string>& arguments, const fs::path& dir) {
    const std::string tool = std::string(TAVREL_BIN_DIR) + "/mdbtool";
    std::vector<std::string> words{tool};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const std::string outPath = (dir / "out.txt").string();
    const std::string errPath = (dir / "err.txt").string();

    const auto started = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit limit{kAddressSpace, kAddressSpace};
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if ((kMemoryMeasured && ::setrlimit(RLIMIT_AS, &limit) != 0) || out < 0 || err < 0 ||
            ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) {
            ::_exit(127);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ToolRun run;
    if (child < 0) {
        return run;
    }
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, WNOHANG, &usage) == 0) {
        if (Clock::now() - started > kDeadline) {
            ::kill(child, SIGKILL);
            ::wait4(child, &status, 0, &usage);
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.finished = true;
    run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    run.peakKiB = usage.ru_maxrss;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.out = jet4_test::readAll(outPath);
    run.err = jet4_test::readAll(errPath);
    return run;
}

// Index leaves enough that a whole tree would not fit in the limit; where
// memory is not measured, the shape alone will do.
constexpr std::size_t kLeaves = kMemoryMeasured ? 400 : 40;

constexpr char kOverflow[] = "jackcess-overflowTestV2000.mdb";
constexpr char kBlacklist[] = "kvodl_small.mdb";

// The crafted files, a few MB each, made once and only when a case needs
// one (ctest runs each case in a process of its own).
fs::path craft(const std::string& name, const std::string& fixture,
               const std::function<void(jet4_test::DamagedCopy&)>& damage) {
    static const test_files::ScratchDir dir;
    jet4_test::DamagedCopy copy(fixture);
    damage(copy);
    return dir.write(name, jet4_test::readAll(copy.write()));
}

// 128 pages of chained overflow pointers.
fs::path chainFile() {
    static const fs::path file = craft("chain.mdb", kOverflow, [](jet4_test::DamagedCopy& copy) {
        jet4_test::appendOverflowChain(copy, kOverflow, u"Table1", 128);
    });
    return file;
}

// Index leaves of 1.6 MB each once decoded: 650 MB in 1.8 MB.
fs::path bombFile() {
    static const fs::path file = craft("bomb.mdb", kBlacklist, [](jet4_test::DamagedCopy& copy) {
        jet4_test::appendIndexPrefixBomb(copy, kBlacklist, u"blacklist", 0, kLeaves, 1808);
    });
    return file;
}

// Index leaves of 0.9 MB each: within bounds, but 360 MB in all.
fs::path heavyIndexFile() {
    static const fs::path file = craft("heavy.mdb", kBlacklist, [](jet4_test::DamagedCopy& copy) {
        jet4_test::appendIndexPrefixBomb(copy, kBlacklist, u"blacklist", 0, kLeaves, 600);
    });
    return file;
}

struct HostileCase {
    std::string label;
    std::function<fs::path()> file;
    std::vector<std::string> command; // after the file: the subcommand goes first
    int exitCode = 0;                 // -1: success or a refusal, either will do
    // Parts of standard output and standard error that must be there.
    std::vector<std::string> out;
    std::vector<std::string> err;
    // For an export that must succeed: the fixture whose export it equals.
    std::string sameExportAs;
};

void PrintTo(const HostileCase& c, std::ostream* out) {
    *out << c.label;
}

class HostileFileTest : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileFileTest, EndsCleanlyWithinBounds) {
    const HostileCase& c = GetParam();
    const test_files::ScratchDir dir;
    fs::path file = c.file();
    if (c.command.front() == "exec") {
        // An edit changes the file: it gets a copy of its own.
        fs::copy_file(file, dir.path() / "edited.mdb");
        file = dir.path() / "edited.mdb";
    }
    std::vector<std::string> arguments{c.command.front(), file.string()};
    arguments.insert(arguments.end(), c.command.begin() + 1, c.command.end());
    const bool compacts = c.command.front() == "compact";
    const fs::path destination = dir.path() / "compacted.mdb";
    if (compacts) {
        arguments.push_back(destination.string());
    }

    const ToolRun run = runLimited(arguments, dir.path());
    ASSERT_TRUE(run.finished) << "still running after " << kDeadline.count() << " s";
    std::cout << "[ figures  ] " << c.label << ": " << run.seconds << " s, peak "
              << run.peakKiB / 1024 << " MiB\n";
    EXPECT_EQ(run.signal, 0);
    if (c.exitCode >= 0) {
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    } else {
        EXPECT_TRUE(run.exitCode == 0 || (run.exitCode == 1 && run.err.starts_with("mdbtool: ")))
            << run.exitCode << ": " << run.err;
    }
    if (kMemoryMeasured) {
        EXPECT_LT(run.peakKiB, long(kAddressSpace / 1024));
    }
    for (const std::string& part : c.out) {
        EXPECT_NE(run.out.find(part), std::string::npos) << part << " in\n"
                                                         << run.out.substr(0, 2000);
    }
    for (const std::string& part : c.err) {
        EXPECT_NE(run.err.find(part), std::string::npos) << part << " in\n" << run.err;
    }
    if (compacts) {
        EXPECT_FALSE(fs::exists(destination));
        // Nothing of the attempt stays behind either: only the output files.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    }
    if (!c.sameExportAs.empty()) {
        const ToolRun original =
            runLimited({"export", jet4_test::fixturePath(c.sameExportAs).string(), c.command.at(1)},
                       dir.path());
        EXPECT_EQ(run.out, original.out);
    }
}

const auto kChain = chainFile;
const auto kBomb = bombFile;
const auto kHeavy = heavyIndexFile;
const std::string kChained = "another overflow pointer";
const std::string kBombed = "shared prefix makes its entries longer than 1048576 bytes";

INSTANTIATE_TEST_SUITE_P(
    Crafted, HostileFileTest,
    testing::Values(
        HostileCase{"ChainCheck", kChain, {"check"}, 1, {kChained, "more of this kind"}, {}, ""},
        HostileCase{"ChainExport", kChain, {"export", "Table1"}, 1, {}, {kChained}, ""},
        HostileCase{"ChainCompact", kChain, {"compact"}, 1, {}, {kChained}, ""},
        HostileCase{"BombCheck", kBomb, {"check"}, 1, {kBombed}, {}, ""},
        HostileCase{"BombCompact", kBomb, {"compact"}, 1, {}, {kBombed}, ""},
        // Exporting reads no index: the rows are all there.
        HostileCase{"BombExport", kBomb, {"export", "blacklist"}, 0, {}, {}, kBlacklist},
        HostileCase{"HeavyIndexCheck",
                    kHeavy,
                    {"check"},
                    1,
                    {"is not a live row, yet the index lists it", "more of this kind"},
                    {},
                    ""},
        HostileCase{"HeavyIndexCompact", kHeavy, {"compact"}, 1, {}, {"does not check clean"}, ""},
        // A delete reads maps rather than rows or trees; whether it clears
        // such a file or refuses it, it must end soon and cleanly.
        HostileCase{"ChainDelete", kChain, {"exec", "DELETE * FROM Table1"}, -1, {}, {}, ""},
        HostileCase{"BombDelete", kBomb, {"exec", "DELETE * FROM blacklist"}, -1, {}, {}, ""}),
    [](const testing::TestParamInfo<HostileCase>& info) { return info.param.label; });

} // namespace
