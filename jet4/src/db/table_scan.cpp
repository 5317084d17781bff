#include "db/table_scan.h"

#include "format/data_page.h"
#include "format/data_page_layout.h"
#include "jet4/errors.h"
#include "jet4/usage_map.h"

#include <map>
#include <optional>
#include <string>
#include <unordered_set>

namespace jet4 {
namespace {

std::string rowName(const TableDefinition& table, RowPointer at) {
    return "table " + table.name + ", page " + std::to_string(at.page) + " row " +
           std::to_string(at.row);
}

// `owner` reads "table T", made once for the table's rows.
ByteView labelled(const ByteView::Name& owner, const DataPage& page, const RowSlot& slot) {
    return ByteView(page.rowBytes(slot).bytes(), ByteView::Row{owner, page.number(), slot.row});
}

// A page of the table's map is one of its data pages only if it says so:
// freed pages keep their old type and owner bytes.
std::optional<DataPage> readTablePage(const PageFile& file, const TableDefinition& table,
                                      PageNumber number) {
    std::optional<DataPage> page = DataPage::readIfDataPage(file, number);
    if (page && page->owner() != table.firstPage) {
        return std::nullopt;
    }
    return page;
}

struct Resolved {
    DataPage page;
    RowSlot slot;
};

// One pass over a table's pages. Jet moves a row at most once: when a moved
// row grows again, the pointer left at its identity is updated rather than
// a second one added. So an overflow pointer leads straight to the row data
// (one hop), and the data of one row is reached by one pointer only; each
// pointer is followed once and every data row it reaches remembered for the
// whole pass, which keeps the pass linear in the table's rows however the
// pointers are laid out.
class Scan {
public:
    Scan(const PageFile& file, const TableDefinition& table)
        : file_(file), table_(table), owner_(ByteView::name("table " + table.name)) {}

    // What the table's rows are named after in messages.
    const ByteView::Name& owner() const { return owner_; }

    // The row data the overflow pointer in `from` leads to.
    Resolved follow(const DataPage& page, const RowSlot& from) {
        const std::string where = rowName(table_, {page.number(), from.row});
        const RowPointer at =
            RowPointer::fromRaw(labelled(owner_, page, from).u32(datapage::kMovedRowPointer));
        if (at.page >= file_.pageCount()) {
            throw CorruptDatabase(where +
                                  ": its overflow pointer leads beyond the end of the file");
        }
        DataPage target = at.page == page.number() ? page : DataPage::read(file_, at.page);
        if (target.owner() != table_.firstPage) {
            throw CorruptDatabase(where + ": its overflow pointer leads to page " +
                                  std::to_string(at.page) + " of another owner");
        }
        const RowSlot slot = target.slot(at.row);
        if (slot.isDeleted()) {
            throw CorruptDatabase(where + ": its overflow pointer leads to deleted " +
                                  rowName(table_, at));
        }
        if (slot.isOverflowPointer()) {
            throw CorruptDatabase(where + ": its overflow pointer leads to " + rowName(table_, at) +
                                  ", another overflow pointer (a moved row is never moved on)");
        }
        if (!reached_.insert(at.raw()).second) {
            throw CorruptDatabase(where + ": its overflow pointer leads to " + rowName(table_, at) +
                                  ", where another row's pointer leads too");
        }
        return Resolved{std::move(target), slot};
    }

private:
    const PageFile& file_;
    const TableDefinition& table_;
    const ByteView::Name owner_;
    std::unordered_set<std::uint32_t> reached_; // raw pointers of the moved rows' data
};

void scanByIdentity(const PageFile& file, const TableDefinition& table,
                    const std::vector<PageNumber>& pages,
                    const std::function<void(const DataPage&)>& pageVisit,
                    const std::function<void(const ScannedRow&)>& visit) {
    Scan scan(file, table);
    for (const PageNumber number : pages) {
        const std::optional<DataPage> page = readTablePage(file, table, number);
        if (!page) {
            continue;
        }
        if (pageVisit) {
            pageVisit(*page);
        }
        for (std::size_t row = 0; row < page->rowCount(); ++row) {
            const RowSlot slot = page->slot(row);
            const RowPointer id{number, slot.row};
            if (slot.isPlain()) {
                visit({id, id, labelled(scan.owner(), *page, slot)});
            } else if (slot.isOverflowPointer()) {
                const Resolved target = scan.follow(*page, slot);
                visit({id,
                       {target.page.number(), target.slot.row},
                       labelled(scan.owner(), target.page, target.slot)});
            }
        }
    }
}

void scanByStorage(const PageFile& file, const TableDefinition& table,
                   const std::vector<PageNumber>& pages,
                   const std::function<void(const ScannedRow&)>& visit) {
    Scan scan(file, table);
    // Where each moved row's data lies, and the identity it has.
    std::map<std::uint32_t, RowPointer> moved;
    for (const PageNumber number : pages) {
        const std::optional<DataPage> page = readTablePage(file, table, number);
        if (!page) {
            continue;
        }
        for (std::size_t row = 0; row < page->rowCount(); ++row) {
            const RowSlot slot = page->slot(row);
            if (slot.isOverflowPointer()) {
                const Resolved target = scan.follow(*page, slot);
                moved[RowPointer{target.page.number(), target.slot.row}.raw()] = {number, slot.row};
            }
        }
    }
    for (const PageNumber number : pages) {
        const std::optional<DataPage> page = readTablePage(file, table, number);
        if (!page) {
            continue;
        }
        for (std::size_t row = 0; row < page->rowCount(); ++row) {
            const RowSlot slot = page->slot(row);
            const RowPointer here{number, slot.row};
            if (slot.isPlain()) {
                visit({here, here, labelled(scan.owner(), *page, slot)});
            } else if (const auto it = moved.find(here.raw()); it != moved.end()) {
                visit({it->second, here, labelled(scan.owner(), *page, slot)});
                moved.erase(it);
            }
        }
    }
    // Moved data on pages outside the map still belongs to the table.
    for (const auto& [raw, id] : moved) {
        const RowPointer at = RowPointer::fromRaw(raw);
        const DataPage page = DataPage::read(file, at.page);
        visit({id, at, labelled(scan.owner(), page, page.slot(at.row))});
    }
}

} // namespace

void scanTable(const PageFile& file, const TableDefinition& table,
               const std::function<void(const ScannedRow&)>& visit, ScanOrder order) {
    const UsageMap owned =
        readUsageMap(file, table.ownedPages, "owned pages of table " + table.name);
    if (order == ScanOrder::ByIdentity) {
        scanByIdentity(file, table, owned.pages, {}, visit);
    } else {
        scanByStorage(file, table, owned.pages, visit);
    }
}

void scanTable(const PageFile& file, const TableDefinition& table,
               const std::function<void(const DataPage&)>& page,
               const std::function<void(const ScannedRow&)>& visit) {
    const UsageMap owned =
        readUsageMap(file, table.ownedPages, "owned pages of table " + table.name);
    scanByIdentity(file, table, owned.pages, page, visit);
}

} // namespace jet4
