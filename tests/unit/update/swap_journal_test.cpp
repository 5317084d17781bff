// The installer's swap journal: read back as written, and anything else in
// its place refused rather than acted on (it names files to move).
#include "test_files.h"
#include "update/swap_journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

TEST(SwapJournal, IsReadBackAsWrittenAndRemoved) {
    test_files::ScratchDir dir;
    EXPECT_FALSE(update::readSwapJournal(dir.path()).has_value());
    const update::SwapJournal journal{
        "1.0.0.10",
        {{"Tavrel", true, 2049, 1835017}, {"libphoto.so", false, 18446744073709551615u, 1}}};
    update::writeSwapJournal(dir.path(), journal);
    EXPECT_EQ(update::readSwapJournal(dir.path()), journal);
    // Nothing but the record itself: no temporary copy is left beside it.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
    update::removeSwapJournal(dir.path());
    EXPECT_FALSE(update::readSwapJournal(dir.path()).has_value());
}

TEST(SwapJournal, AnythingButAJournalIsRefused) {
    const std::string good = "Tavrel swap 1\nVersion: 1.0.0.8\n";
    struct Case {
        const char* label;
        std::string text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"torn last line", good + "File: Tavrel 1 2049"},
        {"other heading", "Tavrel swap 2\nVersion: 1.0.0.8\n"},
        {"no version", "Tavrel swap 1\nVersion: x\n"},
        {"a path instead of a name", good + "File: ../Tavrel 1 1 2\n"},
        {"a folder in the name", good + "File: lib/x.so 1 1 2\n"},
        {"a hidden name", good + "File: .profile 0 1 2\n"},
        {"flag not 0 or 1", good + "File: Tavrel 2 1 2\n"},
        {"inode not a number", good + "File: Tavrel 1 1 -2\n"},
        {"device beyond 64 bits", good + "File: Tavrel 1 18446744073709551616 2\n"},
        {"a field too many", good + "File: Tavrel 1 1 2 3\n"},
        {"a name twice", good + "File: Tavrel 1 1 2\nFile: Tavrel 1 1 3\n"},
        {"CRLF", "Tavrel swap 1\r\nVersion: 1.0.0.8\r\n"},
        {"too large", good + std::string(9000, '#') + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test_files::ScratchDir dir;
        dir.write(update::kSwapJournalName, c.text);
        EXPECT_THROW(update::readSwapJournal(dir.path()), update::SwapJournalError);
    }

    // Not a regular file; a FIFO must not hang the service's start.
    test_files::ScratchDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / update::kSwapJournalName).c_str(), 0600), 0);
    EXPECT_THROW(update::readSwapJournal(dir.path()), update::SwapJournalError);
}

} // namespace
