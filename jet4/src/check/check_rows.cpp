#include "check/check_rows.h"

#include "format/data_page.h"
#include "format/data_page_layout.h"
#include "format/long_value.h"
#include "format/row_reader.h"
#include "format/value.h"
#include "jet4/errors.h"
#include "jet4/text_encoding.h"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_set>

namespace jet4 {
namespace {

std::string rowText(const std::string& table, RowPointer at) {
    return "table " + table + ", page " + std::to_string(at.page) + " row " +
           std::to_string(at.row);
}

} // namespace

class RowCheck {
public:
    RowCheck(CheckContext& context, const CheckedTable& table,
             const std::vector<LongValueColumn>& longValues)
        : context_(context), table_(table), definition_(table.definition),
          owner_(ByteView::name("table " + table.name)) {
        for (std::size_t i = 0; i < definition_.columns.size(); ++i) {
            byNumber_[definition_.columns[i].number] = i;
        }
        for (const LongValueColumn& column : longValues) {
            longValues_[column.columnNumber] = &column;
        }
        rows_.perIndex.resize(definition_.realIndexes.size());
    }

    void begin(const std::vector<PageNumber>& mapPages) { dataPages_ = &mapPages; }

    void visitPage(const DataPage& page) {
        try {
            for (std::size_t row = 0; row < page.rowCount(); ++row) {
                visitSlot(page, page.slot(row));
            }
        } catch (const CorruptDatabase& error) {
            rows_.complete = false;
            context_.report(table_.name, page.number(), -1, error.what());
        }
    }

    void markIncomplete() { rows_.complete = false; }
    LiveRows finish() { return std::move(rows_); }

private:
    void visitSlot(const DataPage& page, const RowSlot& slot) {
        const RowPointer id{page.number(), slot.row};
        if (!slot.isPlain() && !slot.isOverflowPointer()) {
            return;
        }
        ++rows_.count;
        try {
            if (slot.isPlain()) {
                visitRow(id, labelled(page, slot));
            } else {
                const std::optional<DataPage> target = followOverflow(page, slot);
                visitRow(id, labelled(*target, target->slot(moved_.row)));
            }
        } catch (const CorruptDatabase& error) {
            markDamaged(id, withoutLocation(error.what(), rowText(table_.name, id)));
        }
    }

    ByteView labelled(const DataPage& page, const RowSlot& slot) const {
        return ByteView(page.rowBytes(slot).bytes(),
                        ByteView::Row{owner_, page.number(), slot.row});
    }

    // The page holding the data an overflow pointer leads to; `moved_` is
    // left at the row there. Jet moves a row at most once, so the pointer
    // leads straight to the data, and no other pointer of the table leads
    // there too: following one hop per row, with one record of the rows
    // reached for the whole table, keeps the walk linear however the
    // pointers are laid out.
    std::optional<DataPage> followOverflow(const DataPage& page, const RowSlot& from) {
        const RowPointer at =
            RowPointer::fromRaw(page.rowBytes(from).u32(datapage::kMovedRowPointer));
        if (at.page == 0 || at.page >= context_.file.pageCount()) {
            throw CorruptDatabase("its overflow pointer leads to page " + std::to_string(at.page) +
                                  ", outside the file");
        }
        DataPage target = at.page == page.number() ? page : DataPage::read(context_.file, at.page);
        if (target.owner() != definition_.firstPage) {
            throw CorruptDatabase("its overflow pointer leads to page " + std::to_string(at.page) +
                                  " of another owner");
        }
        const RowSlot slot = target.slot(at.row);
        const std::string targetText =
            "row " + std::to_string(at.row) + " of page " + std::to_string(at.page);
        if (slot.isDeleted()) {
            throw CorruptDatabase("its overflow pointer leads to deleted " + targetText);
        }
        if (slot.isOverflowPointer()) {
            throw CorruptDatabase("its overflow pointer leads to " + targetText +
                                  ", another overflow pointer (a moved row is never moved on)");
        }
        if (!reached_.insert(at.raw()).second) {
            throw CorruptDatabase("its overflow pointer leads to " + targetText +
                                  ", where another row's pointer leads too");
        }
        // Moved rows live on pages of the table like any other.
        context_.ledger.claim(at.page, PageUse::Data, table_.owner, context_.findings);
        if (!std::binary_search(dataPages_->begin(), dataPages_->end(), at.page)) {
            context_.report(table_.name, page.number(), from.row,
                            "the row was moved to page " + std::to_string(at.page) +
                                ", which the table's page map does not list");
        }
        moved_ = at;
        return target;
    }

    void visitRow(RowPointer id, const ByteView& bytes) {
        const std::vector<RowField> fields = crackRow(definition_, bytes);
        for (std::size_t i = 0; i < definition_.realIndexes.size(); ++i) {
            rows_.perIndex[i].push_back({id, keyIsNull(definition_.realIndexes[i], fields)});
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const ColumnDefinition& column = definition_.columns[i];
            if (column.isAutoNumber() && fields[i].present && fields[i].bytes.size() == 4) {
                const std::int32_t value = fields[i].bytes.i32(0);
                rows_.largestAutoNumber = std::max(rows_.largestAutoNumber.value_or(value), value);
            }
            try {
                if (column.isLongValue() && fields[i].present) {
                    checkLongValue(id, column, fields[i].bytes);
                } else if (column.type != static_cast<std::uint8_t>(ColumnType::Text)) {
                    // Text decodes whatever its bytes (it is read as far as
                    // it goes), so only the other types can fail here.
                    decodeValue(context_.file, column, fields[i]);
                }
            } catch (const CorruptDatabase& error) {
                context_.report(table_.name, id.page, id.row,
                                "column " + toUtf8(column.name) + ": " +
                                    withoutLocation(error.what(), bytes.where()));
            }
        }
    }

    // Rows that cannot be cracked are still live: the index must list them,
    // whatever their key.
    void markDamaged(RowPointer id, const std::string& what) {
        rows_.damaged.insert(id.raw());
        for (std::vector<IndexedRow>& rows : rows_.perIndex) {
            rows.push_back({id, false});
        }
        context_.report(table_.name, id.page, id.row, what);
    }

    bool keyIsNull(const RealIndex& index, const std::vector<RowField>& fields) const {
        for (const IndexColumn& key : index.columns) {
            const auto it = byNumber_.find(key.columnNumber);
            if (it == byNumber_.end()) {
                continue;
            }
            const ColumnDefinition& column = definition_.columns[it->second];
            // A Boolean's null-mask bit is its value: it is never NULL.
            if (column.type == static_cast<std::uint8_t>(ColumnType::Boolean) ||
                fields[it->second].present) {
                return false;
            }
        }
        return true;
    }

    // The value must read whole and lie on pages of its column's map. It is
    // walked, not gathered: photos make up most of a records database, and
    // the bytes themselves cannot be wrong (Memo text decodes whatever they
    // are).
    void checkLongValue(RowPointer id, const ColumnDefinition& column, const ByteView& field) {
        std::vector<PageNumber> pages;
        walkLongValue(context_.file, field, [&](PageNumber page, std::span<const std::uint8_t>) {
            if (page != 0) {
                pages.push_back(page);
            }
        });
        checkLongValuePages(id, column, pages);
    }

    void checkLongValuePages(RowPointer id, const ColumnDefinition& column,
                             const std::vector<PageNumber>& pages) {
        const auto it = longValues_.find(column.number);
        for (const PageNumber page : pages) {
            if (it == longValues_.end()) {
                context_.report(table_.name, id.page, id.row,
                                "column " + toUtf8(column.name) + ": its long value lies on page " +
                                    std::to_string(page) + " but the column has no page map");
                return;
            }
            const LongValueColumn& maps = *it->second;
            context_.ledger.claim(page, PageUse::LongValue, maps.owner, context_.findings);
            if (maps.ownedPages && !maps.ownedPages->contains(page)) {
                context_.report(table_.name, id.page, id.row,
                                "column " + toUtf8(column.name) + ": its long value lies on page " +
                                    std::to_string(page) +
                                    ", which the column's page map does not list");
            }
        }
    }

    CheckContext& context_;
    const CheckedTable& table_;
    const TableDefinition& definition_;
    const ByteView::Name owner_; // "table T", what its rows are named after
    std::map<std::uint16_t, std::size_t> byNumber_;
    std::map<std::uint16_t, const LongValueColumn*> longValues_;
    LiveRows rows_;
    RowPointer moved_;
    std::unordered_set<std::uint32_t> reached_;          // raw pointers of moved rows' data
    const std::vector<PageNumber>* dataPages_ = nullptr; // ascending
};

RowChecker::RowChecker(CheckContext& context, const CheckedTable& table,
                       const std::vector<LongValueColumn>& longValues,
                       const std::vector<PageNumber>& mapPages)
    : check_(std::make_unique<RowCheck>(context, table, longValues)) {
    check_->begin(mapPages);
}

RowChecker::~RowChecker() = default;

void RowChecker::visitPage(const DataPage& page) {
    check_->visitPage(page);
}

void RowChecker::markIncomplete() {
    check_->markIncomplete();
}

LiveRows RowChecker::finish() {
    return check_->finish();
}

} // namespace jet4
