// Feeds arbitrary bytes to the index page decoder and the tree walk. The
// first 4096 bytes (zero-padded) are one index page; a longer input is a
// whole set of pages whose page 0 is the root of a tree.
#include "db/index_tree.h"
#include "format/index_page.h"
#include "jet4/errors.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

jet4::PageBuffer pageAt(const std::uint8_t* data, std::size_t size, std::size_t page) {
    jet4::PageBuffer buffer{};
    const std::size_t start = page * jet4::kPageSize;
    if (start < size) {
        std::copy_n(data + start, std::min(jet4::kPageSize, size - start), buffer.begin());
    }
    return buffer;
}

// A decoded page written back must give the same header, bitmap and stored
// entries: nothing is lost or invented by decoding.
void checkRoundTrip(const jet4::PageBuffer& original) {
    const jet4::IndexPage page = jet4::decodeIndexPage(original, 0);
    const jet4::PageBuffer again = jet4::encodeIndexPage(page);
    const std::size_t end = jet4::kPageSize - page.freeSpace;
    if (!std::equal(original.begin(), original.begin() + std::ptrdiff_t(end), again.begin())) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const jet4::PageBuffer first = pageAt(data, size, 0);
    try {
        checkRoundTrip(first);
    } catch (const jet4::CorruptDatabase&) {
    }
    if (size <= jet4::kPageSize) {
        return 0;
    }
    const std::size_t pages = (size + jet4::kPageSize - 1) / jet4::kPageSize;
    const jet4::IndexPageSource source = [&](jet4::PageNumber page) {
        if (page >= pages) {
            throw jet4::CorruptDatabase("page " + std::to_string(page) + " is beyond the end");
        }
        return pageAt(data, size, page);
    };
    const jet4::PageNumber owner =
        first[4] | (first[5] << 8) | (first[6] << 16) | (jet4::PageNumber(first[7]) << 24);
    try {
        const jet4::IndexTree tree = jet4::readIndexTree(source, 0, owner, "fuzz");
        (void)tree.entries();
    } catch (const jet4::CorruptDatabase&) {
    }
    return 0;
}
