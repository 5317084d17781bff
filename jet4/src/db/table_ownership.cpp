/*
 * Decides, from the page ledger, whether pages a delete touches belong to this one table alone,
 * and throws CorruptDatabase otherwise. requireEveryOwnerKnown is meant to come first, because
 * requireOwn lets unused and out-of-range pages pass. Those pages are safe to pass only when every
 * other object's pages are known. requireOwnChanges checks the full list of written pages
 * afterwards.
 */
#include "db/table_ownership.h"

#include "jet4/errors.h"

#include <utility>

namespace jet4 {
namespace {

std::string pageText(PageNumber page) {
    return "page " + std::to_string(page);
}

} // namespace

TableOwnership::TableOwnership(const PageLedger& ledger, std::string table)
    : ledger_(ledger), table_(std::move(table)) {}

void TableOwnership::refuse(const std::string& what) const {
    throw CorruptDatabase("the rows of " + table_ + " cannot be deleted: " + what +
                          "; the database is damaged, and nothing was changed");
}

void TableOwnership::requireEveryOwnerKnown() const {
    for (const auto& [table, why] : ledger_.incompleteTables()) {
        if (table == table_) {
            // Pages of this table's own that were not found are simply not
            // touched; only other objects' pages must all be known.
            continue;
        }
        // An empty table name stands for pages the database itself uses.
        const std::string whose = table.empty() ? "the database" : "table " + table;
        refuse("the pages " + whose + " uses cannot all be found (" + why +
               "), so no page can be shown to be " + table_ + "'s alone");
    }
}

// This is stricter than requireOwn: an unused or out-of-range page is not owned here.
bool TableOwnership::ownsAlone(PageNumber page) const {
    return page < ledger_.pageCount() && ledger_.use(page) != PageUse::Unused &&
           ledger_.ownerOf(page).table == table_ && !ledger_.claimedTwice(page);
}

void TableOwnership::requireOwn(PageNumber page, const std::string& why) const {
    // These are pages no walk reached, or pages past the end of the file; they are nobody's, so
    // they pass.
    if (page >= ledger_.pageCount() || ledger_.use(page) == PageUse::Unused) {
        return;
    }
    const PageOwner& owner = ledger_.ownerOf(page);
    if (owner.table != table_) {
        refuse(pageText(page) + ", " + why + ", is the " + describeUse(ledger_.use(page)) + " of " +
               owner.name);
    }
    if (ledger_.claimedTwice(page)) {
        refuse(pageText(page) + ", " + why + ", is used by " + ledger_.rivalOf(page).name +
               " as well");
    }
}

void TableOwnership::requireOwnChanges(const std::vector<PageNumber>& changed,
                                       const std::map<PageNumber, std::string>& why) const {
    for (const PageNumber page : changed) {
        // Map holder pages, and bitmap pages of the global map, are shared by design and skipped,
        // unless the ledger saw them claimed twice.
        if (page < ledger_.pageCount() && !ledger_.claimedTwice(page)) {
            const PageUse use = ledger_.use(page);
            const bool globalMap = ledger_.ownerOf(page).table.empty() && use == PageUse::MapBitmap;
            if (use == PageUse::MapHolder || globalMap) {
                continue;
            }
        }
        const auto reason = why.find(page);
        // Pages changed without a recorded reason get a generic wording in the refusal.
        requireOwn(page, reason != why.end() ? reason->second : "which the delete changes");
    }
}

} // namespace jet4
