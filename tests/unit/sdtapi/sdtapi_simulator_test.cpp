/*
 * Exercises the card reader simulator behind the four exported sdtapi functions, steering it
 * through an INI-style file named by the SDTAPI_SIM environment variable. Each fixture test gets a
 * scratch directory, points SDTAPI_SIM at sim.ini inside it, writes that file with configure, and
 * then calls InitComm, Authenticate, ReadBaseMsg or CloseComm. The [reader] section decides which
 * ports open and what Authenticate and ReadBaseMsg return, while the [card] section overrides
 * fields of a built-in demo card. ReadBaseMsg fills a fixed-layout record of space-padded GBK
 * fields, which the tests inspect byte by byte with slot and padded.
 */
#include "case_label.h"
#include "sdtapi.h"
#include "test_files.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using test_files::ScratchDir;

// Records are sized by the library's own constant, so whole-record comparisons cover exactly the
// buffer handed to ReadBaseMsg.
constexpr std::size_t kRecordSize = SDTAPI_BASE_MSG_SIZE;
using Record = std::array<unsigned char, kRecordSize>;

// Sets SDTAPI_SIM for one test and puts back what was there before.
class ScopedSimulatorFile {
public:
    // Saves any current value before changing it so the destructor can put it back; an empty
    // optional removes the variable, which makes the simulator serve its defaults.
    explicit ScopedSimulatorFile(const std::optional<std::string>& value) {
        if (const char* old = std::getenv(kName)) {
            previous_ = old;
        }
        if (value) {
            ::setenv(kName, value->c_str(), 1);
        } else {
            ::unsetenv(kName);
        }
    }
    // Restores the saved value, or unsets the variable if it was unset before, so each test leaves
    // the environment as it found it.
    ~ScopedSimulatorFile() {
        if (previous_) {
            ::setenv(kName, previous_->c_str(), 1);
        } else {
            ::unsetenv(kName);
        }
    }
    // Copying is refused so that only one object restores a given saved value.
    ScopedSimulatorFile(const ScopedSimulatorFile&) = delete;
    ScopedSimulatorFile& operator=(const ScopedSimulatorFile&) = delete;

private:
    static constexpr const char* kName = "SDTAPI_SIM";
    // Empty when SDTAPI_SIM was unset at construction.
    std::optional<std::string> previous_;
};

// Returns the raw bytes of one field, width bytes from offset, so GBK bytes compare exactly;
// offset plus width must stay within the record. The layout used here is name 0+31, sex 31+3, folk
// 34+10, birth 44+9, address 53+71, id 124+19, issue 143+31, start 174+9 and end 183+9, totalling
// 192.
std::string slot(const Record& record, std::size_t offset, std::size_t width) {
    return std::string(reinterpret_cast<const char*>(record.data()) + offset, width);
}

// Builds an expected field by padding with spaces up to width, or cutting if longer:
// padded("19900101", 9) gives "19900101 ".
std::string padded(std::string bytes, std::size_t width) {
    bytes.resize(width, ' ');
    return bytes;
}

// dir_ is declared before env_, so the scratch directory exists when env_ takes its path, and env_
// is destroyed first, restoring SDTAPI_SIM before dir_ goes.
class SdtapiSimulatorTest : public testing::Test {
protected:
    // Points the simulator at a configuration file holding `content`.
    void configure(const std::string& content) { dir_.write("sim.ini", content); }

    // Reads one record expecting the given result and a length of 192; the 0xAA fill exposes any
    // byte the simulator leaves unwritten.
    Record readRecord(int32_t expectedResult = 1) {
        Record record;
        record.fill(0xAA);
        int32_t length = 0;
        EXPECT_EQ(ReadBaseMsg(record.data(), &length), expectedResult);
        EXPECT_EQ(length, 192);
        return record;
    }

    ScratchDir dir_;
    ScopedSimulatorFile env_{(dir_.path() / "sim.ini").string()};
};

// One port configuration and the set of ports InitComm must open under it; every other port tried
// must return 0.
struct PortCase {
    const char* label;
    std::string config;
    std::set<int32_t> opening;
};

// Lets gtest name each case by its label.
std::ostream& operator<<(std::ostream& out, const PortCase& portCase) {
    return out << portCase.label;
}

class PortCases : public SdtapiSimulatorTest, public testing::WithParamInterface<PortCase> {};

TEST_P(PortCases, InitCommOpensListedPortsOnly) {
    configure(GetParam().config);
    // Ports 0 and -1 are in no case's set, so every configuration must refuse them.
    for (int32_t port : {1, 2, 3, 1001, 0, -1}) {
        SCOPED_TRACE(port);
        // For List, ports 1, 2 and 1001 give 1 while 3, 0 and -1 give 0, showing that spaces
        // around entries are ignored.
        EXPECT_EQ(InitComm(port), GetParam().opening.contains(port) ? 1 : 0);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Ports, PortCases, testing::Values(
    PortCase{"DefaultIsUsb", "[reader]\ncard=1\n", {1001}},
    PortCase{"SerialOnly", "[reader]\nports=1\n", {1}},
    PortCase{"List", "[reader]\nports = 1, 2 ,1001\n", {1, 2, 1001}},
    PortCase{"EmptyListOpensNothing", "[reader]\nports=\n", {}},
    PortCase{"MalformedListFallsBack", "[reader]\nports=1,COM2\n", {1001}},
    PortCase{"NoFileIsDefault", "", {1001}}), ByLabel());
// clang-format on

struct NumberCase {
    const char* label;
    std::string config;
    // Expected Authenticate result: in these cases card=1 or an absent or malformed card key
    // yields 1, and other numbers yield 0.
    int32_t authenticate;
    // Expected ReadBaseMsg result, taken from read=; any positive value counts as success and
    // fills the record.
    int32_t read;
};

std::ostream& operator<<(std::ostream& out, const NumberCase& numberCase) {
    return out << numberCase.label;
}

class CardAndReadCases : public SdtapiSimulatorTest,
                         public testing::WithParamInterface<NumberCase> {};

TEST_P(CardAndReadCases, ResultsFollowTheConfiguration) {
    configure(GetParam().config);
    EXPECT_EQ(Authenticate(), GetParam().authenticate);

    Record record;
    record.fill(0xAA);
    // -7 is a sentinel: a failing read must leave both the length and the buffer as they were.
    int32_t length = -7;
    EXPECT_EQ(ReadBaseMsg(record.data(), &length), GetParam().read);
    // ReadOtherSuccess returns 144 yet still reports 192 bytes; byte 191 is the space after the
    // 8-character end date in the 9-byte last slot.
    if (GetParam().read > 0) {
        EXPECT_EQ(length, 192);
        EXPECT_EQ(record[191], ' ');
    } else {
        // A failed read, whether 0 or -1, must write nothing, so every byte is still 0xAA.
        Record untouched;
        untouched.fill(0xAA);
        EXPECT_EQ(length, -7);
        EXPECT_EQ(record, untouched);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Numbers, CardAndReadCases, testing::Values(
    NumberCase{"Defaults", "[reader]\n", 1, 1},
    NumberCase{"NoCard", "[reader]\ncard=0\n", 0, 1},
    NumberCase{"CardOtherThanOne", "[reader]\ncard=2\n", 0, 1},
    NumberCase{"ReadFails", "[reader]\nread=0\n", 1, 0},
    NumberCase{"ReadErrorCode", "[reader]\nread=-1\n", 1, -1},
    NumberCase{"ReadOtherSuccess", "[reader]\nread=144\n", 1, 144},
    NumberCase{"MalformedFallBack", "[reader]\ncard=yes\nread=1x\n", 1, 1},
    NumberCase{"OverflowFallsBack", "[reader]\ncard=0\nread=99999999999\n", 0, 1}), ByLabel());
// clang-format on

TEST_F(SdtapiSimulatorTest, ConfigurationIsReadAtEveryCall) {
    // The file changes between calls with nothing reinitialised, so the second answer shows it is
    // read again.
    configure("[reader]\ncard=0\n");
    EXPECT_EQ(Authenticate(), 0);
    configure("[reader]\ncard=1\n");
    EXPECT_EQ(Authenticate(), 1);
}

TEST_F(SdtapiSimulatorTest, FieldsAreGbkPaddedWithSpaces) {
    // Configured values replace the demo card's; the 18-character id fills 18 of its 19 bytes and
    // the last is a space.
    configure("[card]\nname=张三\nsex=女\nfolk=蒙古\nid=00000019800101001X\n");
    const Record record = readRecord();
    EXPECT_EQ(slot(record, 0, 31), padded("\xD5\xC5\xC8\xFD", 31));
    EXPECT_EQ(slot(record, 31, 3), padded("\xC5\xAE", 3));
    EXPECT_EQ(slot(record, 34, 10), padded("\xC3\xC9\xB9\xC5", 10));
    EXPECT_EQ(slot(record, 124, 19), padded("00000019800101001X", 19));
}

TEST_F(SdtapiSimulatorTest, TooLongValueIsCutAtACharacterBoundary) {
    std::string address;
    for (int i = 0; i < 36; ++i) {
        address += "路"; // two bytes in GBK: 36 of them need 72 of the 71
    }
    configure("[card]\naddr=" + address + "\nissue=A" + address + "\n");
    const Record record = readRecord();
    // 35 whole characters fill 70 of the 71 address bytes; the 36th would need bytes 71 and 72, so
    // it is dropped whole and the spare byte becomes a space rather than half a character.
    std::string cut;
    for (int i = 0; i < 35; ++i) {
        cut += "\xC2\xB7";
    }
    EXPECT_EQ(slot(record, 53, 71), cut + " ");
    // "A" first shifts every character by one byte: 1 + 15 * 2 fills all 31.
    EXPECT_EQ(slot(record, 143, 31), "A" + cut.substr(0, 30));
    // The address cut does not spill into the following id slot, which keeps the demo card's id.
    EXPECT_EQ(slot(record, 124, 19), padded("000000199001010000", 19)) << "next slot untouched";
}

TEST_F(SdtapiSimulatorTest, CardKeysMissingFromTheFileComeFromTheDemoCard) {
    // Only name and addr are set, so the end date at offset 183 still comes from the demo card.
    configure("[card]\nname=张三\naddr=\n");
    const Record record = readRecord();
    EXPECT_EQ(slot(record, 0, 31), padded("\xD5\xC5\xC8\xFD", 31));
    EXPECT_EQ(slot(record, 53, 71), std::string(71, ' ')) << "an empty value stays empty";
    EXPECT_EQ(slot(record, 183, 9), padded("20400101", 9));
}

TEST_F(SdtapiSimulatorTest, ToleratesNullPointers) {
    configure("");
    // With no buffer the call fails with 0.
    EXPECT_EQ(ReadBaseMsg(nullptr, nullptr), 0);
    Record record{};
    // A null length pointer is skipped while the buffer is still filled and the call succeeds.
    EXPECT_EQ(ReadBaseMsg(record.data(), nullptr), 1);
    EXPECT_EQ(record[0], 0xB2) << "record filled without a length to write";
}

TEST_F(SdtapiSimulatorTest, JournalHasOneLinePerCallInOrder) {
    const auto journal = dir_.path() / "calls.log";
    // The journal path goes in [reader]; each call appends its name, and InitComm also its port.
    configure("[reader]\njournal=" + journal.string() + "\n");
    InitComm(1001);
    // Port 2 is not in the default port list, so this call fails, yet it is still journaled.
    InitComm(2);
    Authenticate();
    Record record{};
    int32_t length = 0;
    ReadBaseMsg(record.data(), &length);
    CloseComm();

    // Binary mode keeps line breaks as written, so the text comparison is exact.
    std::ifstream in(journal, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "InitComm 1001\nInitComm 2\nAuthenticate\nReadBaseMsg\nCloseComm\n");
}

TEST_F(SdtapiSimulatorTest, CloseCommAlwaysSucceeds) {
    // Every other result is set to fail, yet CloseComm still returns 1.
    configure("[reader]\nports=\ncard=0\nread=0\n");
    EXPECT_EQ(CloseComm(), 1);
}

TEST(SdtapiSimulatorDemoCard, ServedWithoutConfiguration) {
    // With SDTAPI_SIM unset, the default port list opens 1001 but not 1.
    const ScopedSimulatorFile noConfig(std::nullopt);
    EXPECT_EQ(InitComm(1001), 1);
    EXPECT_EQ(InitComm(1), 0);
    EXPECT_EQ(Authenticate(), 1);

    Record record;
    record.fill(0);
    int32_t length = 0;
    ASSERT_EQ(ReadBaseMsg(record.data(), &length), 1);
    EXPECT_EQ(length, 192);
    EXPECT_EQ(slot(record, 0, 31), padded("\xB2\xE2\xCA\xD4\xD1\xF9\xC0\xFD", 31)); // 测试样例
    EXPECT_EQ(slot(record, 31, 3), padded("\xC4\xD0", 3));                          // 男
    EXPECT_EQ(slot(record, 34, 10), padded("\xBA\xBA", 10));                        // 汉
    // The demo birth date 19900101 also appears inside the demo id checked below.
    EXPECT_EQ(slot(record, 44, 9), padded("19900101", 9));
    EXPECT_EQ(slot(record, 124, 19), padded("000000199001010000", 19));
    EXPECT_EQ(slot(record, 174, 9), padded("20200101", 9));
    EXPECT_EQ(slot(record, 183, 9), padded("20400101", 9));
    EXPECT_EQ(CloseComm(), 1);
}

// The defaults are made once and shared: a file named later must still take
// effect, and what it said must not stay behind once it is gone.
TEST(SdtapiSimulatorDemoCard, DefaultsAndAFileTakeTurnsCallByCall) {
    // Uses its own scratch directory and no fixture, because SDTAPI_SIM is switched between unset
    // and this file inside the loop.
    ScratchDir dir;
    const std::string file = dir.write("sim.ini", "[reader]\ncard=0\n[card]\nname=张三\n").string();
    const auto name = [] {
        Record record{};
        int32_t length = 0;
        EXPECT_EQ(ReadBaseMsg(record.data(), &length), 1);
        return slot(record, 0, 31);
    };
    const std::string demoName = padded("\xB2\xE2\xCA\xD4\xD1\xF9\xC0\xFD", 31);
    const std::string fileName = padded("\xD5\xC5\xC8\xFD", 31);

    // Two turns run defaults, file, defaults, file, so each switch is checked both ways: the file
    // still applies after defaults were served, and its card=0 and name do not leak into the next
    // defaults.
    for (int turn = 0; turn < 2; ++turn) {
        SCOPED_TRACE(turn);
        {
            const ScopedSimulatorFile noConfig(std::nullopt);
            EXPECT_EQ(Authenticate(), 1);
            EXPECT_EQ(name(), demoName);
        }
        {
            const ScopedSimulatorFile withFile(file);
            EXPECT_EQ(Authenticate(), 0);
            EXPECT_EQ(name(), fileName);
        }
    }
}

TEST(SdtapiSimulatorLibrary, ExportsOnlyTheFourFunctions) {
    // Lists the dynamic symbols the built library defines; POSIX format puts the symbol name first
    // on each line, and errors are discarded.
    const std::string command =
        "nm -D --defined-only --format=posix " TAVREL_BIN_DIR "/libsdtapi.so 2>/dev/null";
    // The deleter runs pclose on every exit path, including a failing assertion.
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> symbols;
    char line[512];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        symbols.insert(name);
    }
    // An empty list is taken to mean nm could not run, so the test is skipped rather than failed.
    if (symbols.empty()) {
        GTEST_SKIP() << "nm is not available to list the library's symbols";
    }
    // Any extra defined symbol, or a missing one, makes the two sets differ.
    EXPECT_EQ(symbols,
              (std::set<std::string>{"Authenticate", "CloseComm", "InitComm", "ReadBaseMsg"}));
}

} // namespace
