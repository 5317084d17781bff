/*
 * Records one use and owner per page, and reports only a page's first conflicting claim as a
 * finding.
 */
#include "check/check_ledger.h"

namespace jet4 {

std::string describeUse(PageUse use) {
    switch (use) {
    case PageUse::Unused:
        return "unused page";
    case PageUse::Header:
        return "header page";
    case PageUse::MapHolder:
        return "usage-map page";
    case PageUse::MapBitmap:
        return "usage-map bitmap page";
    case PageUse::Definition:
        return "table definition page";
    case PageUse::Data:
        return "data page";
    case PageUse::Index:
        return "index page";
    case PageUse::LongValue:
        return "long-value page";
    }
    // Reached only for a value outside the named uses.
    return "page";
}

PageLedger::OwnerId PageLedger::owner(const std::string& name, const std::string& table) {
    // Owners are deduplicated by name and table; a new pair gets the next index into owners_, so
    // the third distinct owner gets id 2.
    const auto [it, added] = ids_.try_emplace({name, table}, static_cast<OwnerId>(owners_.size()));
    if (added) {
        owners_.push_back({name, table});
    }
    return it->second;
}

bool PageLedger::claim(PageNumber page, PageUse use, OwnerId owner, FindingList& findings) {
    // Pages beyond the file are accepted without a record; the readers report them.
    if (page >= pages_.size()) {
        return true;
    }
    Entry& entry = pages_[page];
    if (entry.use == PageUse::Unused) {
        entry = {use, owner};
        return true;
    }
    const bool sameOwner = entry.use == use && entry.owner == owner;
    // Holder pages hold many objects' map rows, so two MapHolder claims never conflict, whatever
    // their owners.
    const bool sharedHolder = entry.use == PageUse::MapHolder && use == PageUse::MapHolder;
    if (sameOwner || sharedHolder) {
        return true;
    }
    // Later conflicting claims still return false but add no finding, and rival stays the first
    // rival.
    if (entry.conflictReported) {
        return false;
    }
    entry.conflictReported = true;
    entry.rival = owner;
    const PageOwner& first = owners_[entry.owner];
    const PageOwner& second = owners_[owner];
    findings.add({second.table, page, -1,
                  "the page is claimed twice: as " + describeUse(use) + " of " + second.name +
                      " and as " + describeUse(entry.use) + " of " + first.name});
    return false;
}

void PageLedger::markIncomplete(const std::string& table, const std::string& why) {
    // try_emplace keeps the first reason given for each table.
    incomplete_.try_emplace(table, why);
}

void PageLedger::claimMapPages(const UsageMap& map, OwnerId owner, FindingList& findings) {
    claim(map.location.page, PageUse::MapHolder, owner, findings);
    for (const PageNumber bitmap : map.bitmapPages) {
        if (bitmap != 0) {
            claim(bitmap, PageUse::MapBitmap, owner, findings);
        }
    }
}

} // namespace jet4
