#pragma once

// The new page numbers: kept pages in their old order, so that table Ids
// and row pointers keep their sort order, then every page written afresh
// (index trees, new usage-map bitmaps) after them.
#include "compact/compact_survey.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace jet4::compaction {

class Renumbering {
public:
    explicit Renumbering(const Survey& survey);

    bool kept(PageNumber old) const {
        return old < newNumbers_.size() && newNumbers_[old] != kNone;
    }
    // The new number of a kept page; throws CorruptDatabase naming `what`
    // for a page that is not kept (a pointer to a page without live data).
    PageNumber page(PageNumber old, const std::string& what) const;
    std::uint32_t rowPointer(std::uint32_t raw, const std::string& what) const;

    // A page after all kept pages and all pages handed out before.
    PageNumber allocate() { return total_++; }
    PageNumber keptCount() const { return kept_; }
    PageNumber total() const { return total_; }

private:
    static constexpr PageNumber kNone = 0xFFFFFFFF;
    std::vector<PageNumber> newNumbers_;
    PageNumber kept_ = 0;
    PageNumber total_ = 0;
};

// Catalog Ids of local tables are their definition pages, so they follow
// the renumbering; every other Id (containers, queries, ...) stays.
class TableIds {
public:
    TableIds(const Survey& survey, const Renumbering& renumbering);
    std::optional<std::int32_t> remap(std::int32_t id) const;

private:
    std::map<std::int32_t, std::int32_t> ids_;
};

} // namespace jet4::compaction
