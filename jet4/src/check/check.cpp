/*
 * Audits a database in one walk: the header page and the global map's holder page are claimed,
 * then each distinct table from the catalog is checked, its structures claiming pages in a shared
 * PageLedger. The global map's bitmap pages are claimed last, and each page's use is then compared
 * with what the global map says. Every public entry point runs a complete audit afresh and returns
 * one part of it.
 */
#include "jet4/check.h"

#include "check/check_context.h"
#include "check/check_ledger.h"
#include "check/check_table.h"
#include "jet4/catalog.h"
#include "jet4/errors.h"
#include "jet4/text_encoding.h"
#include "jet4/usage_map.h"

#include <map>
#include <optional>

namespace jet4 {
namespace {

// The results of one audit; the ledger has one entry per page of the file.
struct Audit {
    explicit Audit(PageNumber pageCount) : ledger(pageCount) {}
    FindingList findings;
    std::vector<PageNumber> unreachable;
    PageLedger ledger;
};

constexpr PageNumber kHeaderPage = 0;

// Every page in use must be marked in use; pages neither in use nor marked
// free are what Access leaves behind.
void compareWithGlobalMap(const PageLedger& ledger, const GlobalUsageMap& global, Audit& audit) {
    // Only pages inside the file are compared; an unused page that the map does not record as
    // free, for instance one below an inline window, also lands in unreachable.
    for (PageNumber page = 0; page < ledger.pageCount(); ++page) {
        const PageUse use = ledger.use(page);
        if (use == PageUse::Unused) {
            if (!global.isFree(page)) {
                audit.unreachable.push_back(page);
            }
        } else if (global.isFree(page)) {
            const PageOwner& owner = ledger.ownerOf(page);
            audit.findings.add({owner.table, page, -1,
                                "the page is the " + describeUse(use) + " of " + owner.name +
                                    " but the global usage map marks it free"});
        }
    }
}

// The global map's bitmap pages are claimed after every object's: one that
// another map uses is that map's, and the global map, which compaction
// builds anew, is what is wrong.
void claimGlobalBitmaps(CheckContext& context, const GlobalUsageMap& global,
                        PageLedger::OwnerId database) {
    const std::vector<PageNumber>& pages = global.free.bitmapPages;
    for (std::size_t j = 0; j < pages.size(); ++j) {
        if (pages[j] == 0) {
            continue;
        }
        // A pointer to a page some object already claimed is reported as repairable and skipped,
        // so the object keeps the page and no second claim is reported for it.
        if (context.ledger.use(pages[j]) != PageUse::Unused) {
            context.report("", 1, 0,
                           "pointer " + std::to_string(j) + " of the global usage map holds page " +
                               std::to_string(pages[j]) + ", the " +
                               describeUse(context.ledger.use(pages[j])) + " of " +
                               context.ledger.ownerOf(pages[j]).name,
                           true);
            continue;
        }
        context.ledger.claim(pages[j], PageUse::MapBitmap, database, context.findings);
    }
}

Audit audit(const PageFile& file) {
    Audit result(file.pageCount());
    PageLedger& ledger = result.ledger;
    CheckContext context{file, ledger, result.findings};
    const PageLedger::OwnerId database = ledger.owner("the database", "");
    ledger.claim(kHeaderPage, PageUse::Header, database, result.findings);

    std::optional<GlobalUsageMap> global;
    try {
        global = readGlobalUsageMap(file);
        // Claimed as MapHolder so that object maps stored on the same page count as sharing it
        // rather than as a conflict.
        ledger.claim(global->free.location.page, PageUse::MapHolder, database, result.findings);
        context.global = &*global;
        for (const IgnoredMapPointer& junk : global->ignored) {
            context.report("", 1, 0, junk.describe() + "; it is ignored", true);
        }
    } catch (const CorruptDatabase& error) {
        context.report("", 1, 0, error.what());
        ledger.markIncomplete("", error.what());
    }

    std::vector<TableEntry> tables;
    try {
        tables = listTables(file);
    } catch (const CorruptDatabase& error) {
        context.report("MSysObjects", kCatalogPage, -1,
                       std::string("the catalog cannot be read: ") + error.what());
        ledger.markIncomplete("", error.what());
        return result;
    }
    // A definition listed twice would be checked twice, and every fault in
    // its table found again: the first listing stands for it.
    std::map<PageNumber, std::string> checked;
    for (const TableEntry& table : tables) {
        const std::string name = toUtf8(table.name);
        // Keyed by definition page: when two catalog entries name page 9, the first name is kept
        // and the second entry is reported against it.
        const auto [first, added] = checked.try_emplace(table.definitionPage, name);
        if (!added) {
            context.report(name, table.definitionPage, -1,
                           "the catalog lists this table definition already as table " +
                               first->second);
            continue;
        }
        try {
            checkTable(context, table);
        } catch (const CorruptDatabase& error) {
            context.report(name, table.definitionPage, -1, error.what());
            ledger.markIncomplete(name, error.what());
        }
    }
    // The bitmaps are claimed before comparing so that the global map's own bitmap pages count as
    // in use and not as unreachable.
    if (global) {
        claimGlobalBitmaps(context, *global, database);
        compareWithGlobalMap(ledger, *global, result);
    }
    return result;
}

} // namespace

std::string Finding::describe() const {
    std::string text;
    auto part = [&](const std::string& piece) { text += text.empty() ? piece : ", " + piece; };
    if (!table.empty()) {
        part("table " + table);
    }
    // The page is named when nonzero or when a row is given, so page 0 shows only with a row;
    // table T, page 9, row 2 gives "table T, page 9, row 2: what".
    if (page != 0 || row >= 0) {
        part("page " + std::to_string(page));
    }
    if (row >= 0) {
        part("row " + std::to_string(row));
    }
    text = text.empty() ? what : text + ": " + what;
    if (repairedByCompaction) {
        text += " (compacting the database repairs this)";
    }
    return text;
}

std::size_t countFindings(const std::vector<Finding>& findings) {
    std::size_t count = 0;
    for (const Finding& finding : findings) {
        // Each finding stands for itself and moreOfThisKind others like it.
        count += 1 + finding.moreOfThisKind;
    }
    return count;
}

std::vector<Finding> checkDatabase(const PageFile& file) {
    return std::move(audit(file).findings).take();
}

PageLedger pageOwners(const PageFile& file) {
    return std::move(audit(file).ledger);
}

std::vector<PageNumber> unreachablePages(const PageFile& file) {
    Audit result = audit(file);
    // Any finding makes the unused pages uncertain, so the first finding's description is thrown
    // instead.
    if (!result.findings.empty()) {
        throw CorruptDatabase("the database is not consistent, so its unused pages are not "
                              "known: " +
                              result.findings.front().describe());
    }
    return std::move(result.unreachable);
}

} // namespace jet4
