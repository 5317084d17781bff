/*
 * Gives an edit its own view of the database pages. read and forEachPage look first in the map of
 * changed pages, then in the set of zeroed ones, and only then in the file. write keeps a page in
 * at most one of the two, so a page rewritten to all zeros drops its stored copy. writes_ logs
 * every write in order, repeats included, so that writtenSince can report what one step touched.
 */
#include "util/page_overlay.h"

#include "jet4/errors.h"

#include <algorithm>
#include <string>

namespace jet4 {

PageBuffer PageOverlay::read(PageNumber page) const {
    if (const auto found = changed_.find(page); found != changed_.end()) {
        return found->second;
    }
    if (zeroed_.contains(page)) {
        return PageBuffer{};
    }
    return base_.read(page);
}

void PageOverlay::write(PageNumber page, const PageBuffer& bytes) {
    // Pages can only be replaced, never added: the new file has exactly the base file's length.
    if (page >= base_.pageCount()) {
        throw CorruptDatabase("page " + std::to_string(page) + " is beyond the end of the file (" +
                              std::to_string(base_.pageCount()) + " pages)");
    }
    if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })) {
        changed_.erase(page);
        zeroed_.insert(page);
    } else {
        zeroed_.erase(page);
        changed_[page] = bytes;
    }
    writes_.push_back(page);
}

std::vector<PageNumber> PageOverlay::writtenSince(std::size_t mark) const {
    // A mark beyond the log gives an empty list; repeats collapse, so writes of 5, 3, 5 since the
    // mark yield 3, 5.
    std::vector<PageNumber> pages(writes_.begin() + std::ptrdiff_t(std::min(mark, writes_.size())),
                                  writes_.end());
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    return pages;
}

void PageOverlay::forEachPage(
    const std::function<void(PageNumber, std::span<const std::uint8_t>)>& write) const {
    PageBuffer buffer;
    // One shared zero page stands in for every zeroed page, so none of them needs a copy of its
    // own.
    const PageBuffer zero{};
    for (PageNumber page = 0; page < base_.pageCount(); ++page) {
        if (const auto found = changed_.find(page); found != changed_.end()) {
            write(page, found->second);
        } else if (zeroed_.contains(page)) {
            write(page, zero);
        } else {
            base_.read(page, buffer);
            write(page, buffer);
        }
    }
}

} // namespace jet4
