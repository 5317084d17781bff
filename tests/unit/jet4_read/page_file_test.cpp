// Pages come back as the file holds them, whatever order a pass asks for
// them in: passes in page order are read ahead on another thread, and a run
// handed over from there must be the run asked for.
#include "jet4/errors.h"
#include "jet4/page_file.h"
#include "test_files.h"

#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Large enough that a pass in page order is read ahead.
constexpr jet4::PageNumber kPages = 4096;

// Each page's bytes name the page, so a page from the wrong place shows.
std::uint8_t stamp(jet4::PageNumber page, std::size_t at) {
    return static_cast<std::uint8_t>((page * 131u + at * 7u) ^ (page >> 8));
}

std::filesystem::path stampedFile(const test_files::ScratchDir& dir) {
    std::string bytes(std::size_t(kPages) * jet4::kPageSize, '\0');
    for (jet4::PageNumber page = 0; page < kPages; ++page) {
        for (std::size_t at = 0; at < jet4::kPageSize; ++at) {
            bytes[std::size_t(page) * jet4::kPageSize + at] = static_cast<char>(stamp(page, at));
        }
    }
    return dir.write("stamped.mdb", bytes);
}

void expectStamped(const jet4::PageBuffer& bytes, jet4::PageNumber page) {
    for (std::size_t at = 0; at < jet4::kPageSize; at += 509) {
        ASSERT_EQ(bytes[at], stamp(page, at)) << "page " << page << " byte " << at;
    }
}

struct AccessPattern {
    const char* name;
    std::vector<jet4::PageNumber> pages;
};

std::vector<AccessPattern> patterns() {
    std::vector<AccessPattern> all;
    AccessPattern inOrder{"in page order, twice", {}};
    for (int pass = 0; pass < 2; ++pass) {
        for (jet4::PageNumber page = 0; page < kPages; ++page) {
            inOrder.pages.push_back(page);
        }
    }
    all.push_back(inOrder);
    // A table's rows and the long values they point to, far apart.
    AccessPattern interleaved{"two passes in order, interleaved", {}};
    for (jet4::PageNumber page = 0; page < kPages / 2; ++page) {
        interleaved.pages.push_back(page);
        interleaved.pages.push_back(kPages / 2 + page);
    }
    all.push_back(interleaved);
    AccessPattern backwards{"backwards", {}};
    for (jet4::PageNumber page = kPages; page-- > 0;) {
        backwards.pages.push_back(page);
    }
    all.push_back(backwards);
    // In order, then jumping back over runs that were read ahead of it.
    AccessPattern jumps{"in order with jumps back and over", {}};
    for (jet4::PageNumber page = 0; page + 200 < kPages; page += 37) {
        for (jet4::PageNumber step = 0; step < 40; ++step) {
            jumps.pages.push_back(page + step);
        }
        jumps.pages.push_back(page / 3);
        jumps.pages.push_back(page + 150);
    }
    all.push_back(jumps);
    return all;
}

TEST(PageFileTest, EveryAccessPatternReadsThePagesAsStored) {
    const test_files::ScratchDir dir;
    const auto path = stampedFile(dir);
    for (const AccessPattern& pattern : patterns()) {
        SCOPED_TRACE(pattern.name);
        const jet4::PageFile file(path);
        for (jet4::PageNumber page : pattern.pages) {
            expectStamped(file.read(page), page);
            if (testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}

TEST(PageFileTest, AFileThatShrinksDuringAPassIsAReadErrorNotOtherBytes) {
    const test_files::ScratchDir dir;
    const auto path = stampedFile(dir);
    const jet4::PageFile file(path);
    const jet4::PageNumber kept = kPages / 2 + 5;
    for (jet4::PageNumber page = 0; page < 600; ++page) {
        expectStamped(file.read(page), page);
    }
    ASSERT_EQ(::truncate(path.c_str(), off_t(kept) * off_t(jet4::kPageSize)), 0);
    jet4::PageNumber page = 600;
    try {
        for (; page < kPages; ++page) {
            // Runs read ahead before the file shrank may still be handed
            // over; a page is never anything but what the file held.
            expectStamped(file.read(page), page);
            ASSERT_FALSE(testing::Test::HasFatalFailure());
        }
        FAIL() << "every page was read although the file shrank to " << kept << " pages";
    } catch (const jet4::FileError& error) {
        // Pages are read in runs of 16: the run the file now ends in fails whole.
        EXPECT_GE(page, kept - kept % 16);
        EXPECT_NE(std::string(error.what()).find("got shorter"), std::string::npos) << error.what();
    }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

// What the process maps now, plus `more` bytes.
rlimit addressSpaceInUse(std::size_t more) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) {
            const rlim_t bytes = rlim_t(std::stoull(line.substr(7))) * 1024 + more;
            return {bytes, bytes};
        }
    }
    return {RLIM_INFINITY, RLIM_INFINITY};
}

// Without a thread to spare (here: no room for a thread's stack), a pass
// reads every run itself, with the same result.
TEST(PageFileTest, APassWithoutAThreadToSpareReadsThePagesItself) {
    if (kUnderAddressSanitizer) {
        GTEST_SKIP() << "the address sanitizer needs more address space than this test leaves";
    }
    const test_files::ScratchDir dir;
    const auto path = stampedFile(dir);
    const rlimit space = addressSpaceInUse(std::size_t(6) << 20);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Room for the page cache (4 MiB) and the read-ahead's buffers, not
        // for a thread's stack (8 MiB).
        if (::setrlimit(RLIMIT_AS, &space) != 0) {
            ::_exit(3);
        }
        try {
            const jet4::PageFile file(path);
            for (jet4::PageNumber page = 0; page < kPages; ++page) {
                const jet4::PageBuffer bytes = file.read(page);
                for (std::size_t at = 0; at < jet4::kPageSize; at += 509) {
                    if (bytes[at] != stamp(page, at)) {
                        ::_exit(1);
                    }
                }
            }
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a page read wrong, 2: the pass failed, 3: no limits";
}

} // namespace
