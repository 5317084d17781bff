#pragma once

#include "jet4/page.h"
#include "jet4/page_file.h"

#include <functional>
#include <map>
#include <set>
#include <span>
#include <vector>

namespace jet4 {

// Changed pages held in memory over an unchanged file. An edit is made here
// whole, then written out as a new file in one pass, so the database on disk
// is never half changed.
class PageOverlay {
public:
    explicit PageOverlay(const PageFile& base) : base_(base) {}

    PageNumber pageCount() const { return base_.pageCount(); }

    // The page as the edit sees it: changed or as in the file.
    PageBuffer read(PageNumber page) const;
    void write(PageNumber page, const PageBuffer& bytes);
    bool changed(PageNumber page) const {
        return changed_.contains(page) || zeroed_.contains(page);
    }
    std::size_t changedCount() const { return changed_.size() + zeroed_.size(); }
    // The pages written since `mark()` was taken, ascending: what one step
    // of an edit changed, although earlier steps changed some of them too.
    std::size_t mark() const { return writes_.size(); }
    std::vector<PageNumber> writtenSince(std::size_t mark) const;

    // Every page in order, changed ones as changed, for writing the new file.
    void
    forEachPage(const std::function<void(PageNumber, std::span<const std::uint8_t>)>& write) const;

private:
    const PageFile& base_;
    std::map<PageNumber, PageBuffer> changed_;
    // Changed to all zeros, as every page a delete frees is: kept apart, so
    // that emptying most of a large file does not hold a copy of each page.
    std::set<PageNumber> zeroed_;
    std::vector<PageNumber> writes_;
};

} // namespace jet4
