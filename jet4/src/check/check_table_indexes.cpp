#include "check/check_table_indexes.h"

#include "check/index_entry_check.h"
#include "db/index_tree.h"
#include "format/index_page_layout.h"
#include "jet4/byte_view.h"
#include "jet4/errors.h"
#include "jet4/text_encoding.h"
#include "jet4/usage_map.h"

#include <optional>
#include <set>
#include <string>

namespace jet4 {
namespace {

// The name Access shows for a real index: that of the first logical index
// it backs.
std::string indexName(const TableDefinition& table, std::size_t real) {
    for (const LogicalIndex& logical : table.logicalIndexes) {
        if (logical.realIndex == real) {
            return toUtf8(logical.name);
        }
    }
    return "#" + std::to_string(real);
}

std::string describe(IndexFinding::Kind kind) {
    switch (kind) {
    case IndexFinding::Kind::MissingEntry:
        return "is a live row that the index does not list";
    case IndexFinding::Kind::EntryForDeadRow:
        return "is not a live row, yet the index lists it";
    case IndexFinding::Kind::DuplicateEntry:
        return "is listed by the index more than once";
    case IndexFinding::Kind::EntryForIgnoredNull:
        return "has a NULL key, yet the index, which ignores NULLs, lists it";
    }
    return "disagrees with the index";
}

class IndexCheck {
public:
    IndexCheck(CheckContext& context, const CheckedTable& table, const LiveRows& rows,
               std::size_t real)
        : context_(context), table_(table), rows_(rows), real_(real),
          index_(table.definition.realIndexes[real]), name_(indexName(table.definition, real)),
          owner_(context.ledger.owner("index " + name_ + " of table " + table.name, table.name)) {}

    // The tree is walked leaf by leaf, each leaf compared with the rows and
    // dropped: a tree can decode to far more than the file holds. Entries
    // of leaves read before damage stops the walk are still reported; rows
    // the index does not list only when every leaf was seen.
    void run() {
        const std::optional<UsageMap> map = readMap();
        std::optional<IndexEntryCheck> entries;
        if (rows_.complete) {
            entries.emplace(rows_.perIndex[real_], index_.flags, name_,
                            [this](const IndexFinding& finding) { reportEntry(finding); });
        }
        IndexTreeShape shape;
        try {
            shape = walkIndexTree([&](PageNumber page) { return readTreePage(page); },
                                  index_.rootPage, table_.definition.firstPage, name_,
                                  [&](const IndexLeaf& leaf) {
                                      if (entries) {
                                          entries->visit(leaf);
                                      }
                                  });
        } catch (const CorruptDatabase& error) {
            report(index_.rootPage, error.what());
            context_.ledger.markIncomplete(table_.name, error.what());
            return;
        }
        checkTreePages(shape, map);
        if (entries) {
            entries->finish(shape.root);
        }
    }

private:
    void report(PageNumber page, const std::string& what, int row = -1) {
        context_.report(table_.name, page, row, what);
    }

    // Pages that say they are index pages of the table are claimed as the
    // walk reaches them, and a walk that reaches a page another index
    // already holds stops there: damage could give every index of every
    // table one shared tree, and each would walk it and report its every
    // entry again.
    PageBuffer readTreePage(PageNumber page) {
        PageBuffer bytes = context_.file.read(page);
        const ByteView view(bytes, "page " + std::to_string(page));
        const std::uint8_t type = view.u8(indexpage::kPageType);
        const bool indexPage = type == static_cast<std::uint8_t>(PageType::IndexNode) ||
                               type == static_cast<std::uint8_t>(PageType::IndexLeaf);
        if (indexPage && view.u32(indexpage::kOwner) == table_.definition.firstPage &&
            !context_.ledger.claim(page, PageUse::Index, owner_, context_.findings)) {
            throw CorruptDatabase("index " + name_ + ", page " + std::to_string(page) +
                                  ": the tree reaches a page that is not its own, and is not "
                                  "walked further");
        }
        return bytes;
    }

    std::optional<UsageMap> readMap() {
        try {
            UsageMap map = readUsageMap(context_.file, index_.usageMap, "index " + name_);
            context_.ledger.claimMapPages(map, owner_, context_.findings);
            return map;
        } catch (const CorruptDatabase& error) {
            report(index_.usageMap.page, error.what());
            context_.ledger.markIncomplete(table_.name, error.what());
            return std::nullopt;
        }
    }

    void checkTreePages(const IndexTreeShape& tree, const std::optional<UsageMap>& map) {
        std::set<PageNumber> pages(tree.nodePages.begin(), tree.nodePages.end());
        pages.insert(tree.leafPages.begin(), tree.leafPages.end());
        for (const PageNumber page : pages) {
            context_.ledger.claim(page, PageUse::Index, owner_, context_.findings);
            if (map && !map->contains(page)) {
                report(page, "index " + name_ +
                                 ": the page is part of the index tree but its "
                                 "page map does not list it");
            }
        }
        if (!map) {
            return;
        }
        // A page in the map outside the tree is still the index's (a page
        // split may leave one behind); it must at least be one of its pages.
        for (const PageNumber page : map->pages) {
            if (pages.contains(page)) {
                continue;
            }
            const PageBuffer bytes = context_.file.read(page);
            const ByteView view(bytes, "page " + std::to_string(page));
            const std::uint8_t type = view.u8(indexpage::kPageType);
            const bool indexPage = type == static_cast<std::uint8_t>(PageType::IndexNode) ||
                                   type == static_cast<std::uint8_t>(PageType::IndexLeaf);
            if (!indexPage || view.u32(indexpage::kOwner) != table_.definition.firstPage) {
                if (context_.releasedButListed(page)) {
                    continue;
                }
                report(page, "index " + name_ +
                                 ": its page map lists the page, which is not "
                                 "one of the table's index pages");
                continue;
            }
            context_.ledger.claim(page, PageUse::Index, owner_, context_.findings);
        }
    }

    void reportEntry(const IndexFinding& finding) {
        if (rows_.damaged.contains(finding.row.raw())) {
            return; // the row itself is reported
        }
        std::string what = "index " + name_ + ": the row " + describe(finding.kind);
        if (finding.kind != IndexFinding::Kind::MissingEntry) {
            what += " (index page " + std::to_string(finding.indexPage) + ")";
        }
        report(finding.row.page, what, finding.row.row);
    }

    CheckContext& context_;
    const CheckedTable& table_;
    const LiveRows& rows_;
    std::size_t real_;
    const RealIndex& index_;
    std::string name_;
    PageLedger::OwnerId owner_;
};

} // namespace

void checkIndexes(CheckContext& context, const CheckedTable& table, const LiveRows& rows) {
    for (std::size_t i = 0; i < table.definition.realIndexes.size(); ++i) {
        IndexCheck(context, table, rows, i).run();
    }
}

} // namespace jet4
