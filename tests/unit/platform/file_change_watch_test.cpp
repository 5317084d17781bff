// The watch behind the activity log: it must stay quiet for the writes of the
// descriptor it watches (or every log line would wake the service again) and
// speak for anything else that makes the file another one.
#include "platform/file_change_watch.h"
#include "platform/posix/unique_fd.h"
#include "test_files.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::posix::UniqueFd;

// Polls with a zero timeout, so it returns at once and tells whether the watch descriptor has an
// event waiting, without blocking the test.
bool readable(int descriptor) {
    pollfd waiting{.fd = descriptor, .events = POLLIN, .revents = 0};
    return ::poll(&waiting, 1, 0) == 1;
}

UniqueFd openForAppending(const fs::path& file) {
    // O_APPEND writes the way a log does, O_CREAT with 0600 makes the file if the scratch folder
    // lacks it, and O_CLOEXEC keeps it out of any child.
    return UniqueFd(::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
}

// One row of the table: a name for SCOPED_TRACE, what is done to the file given its path and the
// watched descriptor, and whether the watch must report it.
struct Happening {
    const char* name;
    std::function<void(const fs::path& file, int watched)> act;
    bool reported;
};

TEST(FileChangeWatch, ReportsWhatOthersDoToTheFileButNotItsOwnWrites) {
    const std::vector<Happening> cases = {
        {"writes through the watched descriptor",
         [](const fs::path&, int watched) { ASSERT_EQ(::write(watched, "line\r\n", 6), 6); },
         false},
        {"read by someone", [](const fs::path& file, int) { std::ifstream{file}.get(); }, false},
        {"renamed", [](const fs::path& file, int) { fs::rename(file, file.string() + ".1"); },
         true},
        {"deleted", [](const fs::path& file, int) { fs::remove(file); }, true},
        {"replaced",
         [](const fs::path& file, int) {
             std::ofstream{file.string() + ".new"} << "x";
             fs::rename(file.string() + ".new", file);
         },
         true},
        {"permissions changed", [](const fs::path& file, int) { ::chmod(file.c_str(), 0644); },
         true},
        {"appended to and closed by another writer",
         [](const fs::path& file, int) { std::ofstream(file, std::ios::app) << "x"; }, true},
    };
    // Each case gets a new scratch folder, file, descriptor and watch, so a rename or delete in
    // one case cannot reach the next.
    for (const Happening& c : cases) {
        SCOPED_TRACE(c.name);
        const test_files::ScratchDir dir;
        const fs::path file = dir.path() / "log.txt";
        const UniqueFd fd = openForAppending(file);
        auto watch = platform::FileChangeWatch::create();
        ASSERT_TRUE(watch);
        ASSERT_TRUE(watch->watch(fd.get()));

        c.act(file, fd.get());

        // Readiness and takeChanges must agree: when a change is reported, the descriptor is
        // readable and takeChanges returns true.
        EXPECT_EQ(readable(watch->descriptor()), c.reported);
        EXPECT_EQ(watch->takeChanges(), c.reported);
        // After one take nothing is left, so a change is reported once, however many events the
        // kernel raised for it.
        EXPECT_FALSE(readable(watch->descriptor()));
        EXPECT_FALSE(watch->takeChanges());
    }
}

TEST(FileChangeWatch, SaysNothingOfAFileItNoLongerWatches) {
    const test_files::ScratchDir dir;
    UniqueFd old = openForAppending(dir.path() / "old.txt");
    const UniqueFd current = openForAppending(dir.path() / "log.txt");
    auto watch = platform::FileChangeWatch::create();
    ASSERT_TRUE(watch);
    ASSERT_TRUE(watch->watch(old.get()));
    ASSERT_TRUE(watch->watch(current.get()));

    // Watching `current` replaced `old`, so renaming the old file must go unreported.
    fs::rename(dir.path() / "old.txt", dir.path() / "old.1");
    EXPECT_FALSE(watch->takeChanges());

    // Its own descriptor's close is no change once the watch has stopped.
    ASSERT_TRUE(watch->watch(old.get()));
    // Stopped before the descriptor is closed; the watch must then report nothing for that close.
    watch->stop();
    old.reset();
    EXPECT_FALSE(watch->takeChanges());
}

} // namespace
