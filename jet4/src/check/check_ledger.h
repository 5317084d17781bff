#pragma once

// Which structure each page of a database serves, collected while the
// checker walks every object, so that pages claimed twice, pages in use but
// marked free and pages nothing reaches can be told apart afterwards.
#include "check/finding_list.h"
#include "jet4/check.h"
#include "jet4/page.h"
#include "jet4/page_file.h"
#include "jet4/usage_map.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace jet4 {

enum class PageUse : std::uint8_t {
    Unused,
    Header,
    MapHolder, // rows of usage maps; one page may hold the maps of many objects
    MapBitmap, // a type-0x05 page of a reference map
    Definition,
    Data,
    Index,
    LongValue,
};

// Who pages belong to: "table T", "index I of table T", ... and the table
// findings about them are filed under (empty for the database itself).
struct PageOwner {
    std::string name;
    std::string table;
};

class PageLedger {
public:
    explicit PageLedger(PageNumber pageCount) : pages_(pageCount) {}

    using OwnerId = std::uint32_t;
    OwnerId owner(const std::string& name, const std::string& table);

    // Records that `owner` uses `page` for `use`. A page already used by
    // another owner or for another purpose is a finding, once per page
    // (holder pages are shared by design); the first claim stays. Pages
    // outside the file are left to the readers, which report them. Returns
    // false when the page was already another owner's or used otherwise.
    bool claim(PageNumber page, PageUse use, OwnerId owner, FindingList& findings);
    // The pages a map itself lives on: its holder page and, for a reference
    // map, its bitmap pages.
    void claimMapPages(const UsageMap& map, OwnerId owner, FindingList& findings);

    PageUse use(PageNumber page) const { return pages_[page].use; }
    const PageOwner& ownerOf(PageNumber page) const { return owners_[pages_[page].owner]; }
    PageNumber pageCount() const { return static_cast<PageNumber>(pages_.size()); }
    // Whether a second owner or use claimed the page, and the first such
    // claimant (the first claim stays the page's owner).
    bool claimedTwice(PageNumber page) const { return pages_[page].conflictReported; }
    const PageOwner& rivalOf(PageNumber page) const { return owners_[pages_[page].rival]; }

    // Records that not every page `table` (empty: the database) uses could
    // be found, because a definition, map or tree of it could not be read:
    // a page that looks unused may then be one of its. The first reason of
    // each table is kept.
    void markIncomplete(const std::string& table, const std::string& why);
    const std::map<std::string, std::string>& incompleteTables() const { return incomplete_; }

private:
    struct Entry {
        PageUse use = PageUse::Unused;
        OwnerId owner = 0;
        bool conflictReported = false; // one finding per page, however many claims
        OwnerId rival = 0;             // the second claimant, once conflictReported
    };
    std::vector<Entry> pages_;
    std::vector<PageOwner> owners_;
    std::map<std::pair<std::string, std::string>, OwnerId> ids_;
    std::map<std::string, std::string> incomplete_;
};

// "table definition", "data page", ...: what a use is called in findings.
std::string describeUse(PageUse use);

// Who uses each page of the database, from the same walk checkDatabase
// makes; its findings are not kept. Throws only where checkDatabase does.
PageLedger pageOwners(const PageFile& file);

} // namespace jet4
