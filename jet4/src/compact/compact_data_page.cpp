/*
 * Rewrites one data page for the compacted file, keeping its header up to the row table. Rows are
 * packed downward from the page end in slot order; deleted rows and long-value rows no live row
 * reaches get zero length and the deleted flag, yet keep their slot. A row the map planner
 * supplies replaces its usage-map row byte for byte; any other live row is copied and its page
 * numbers renumbered: the next segment of a long-value chain, a moved-row pointer, long-value
 * pointers and object Id columns. Free space and, on table pages, the owner page are then
 * recomputed.
 */
#include "compact/compact_data_page.h"

#include "format/data_page.h"
#include "format/data_page_layout.h"
#include "format/long_value.h"
#include "format/long_value_layout.h"
#include "format/row_reader.h"
#include "jet4/byte_view.h"
#include "jet4/errors.h"

#include <algorithm>

namespace jet4::compaction {
namespace {

// `sorted` must be in ascending order of raw pointer values for the binary search to hold.
bool listed(const std::vector<std::uint32_t>& sorted, RowPointer at) {
    return std::binary_search(sorted.begin(), sorted.end(), at.raw());
}

class PageRewriter {
public:
    // Table-row pages must be owned by a table the survey cataloged, since their rows are decoded
    // with its definition.
    PageRewriter(const DataPageContext& context, PageNumber old, const PageBuffer& bytes)
        : context_(context), page_(old, bytes), where_("page " + std::to_string(old)) {
        const Survey& survey = context.survey;
        holdsTableRows_ = survey.has(old, kTableData);
        holdsLongValues_ = survey.has(old, kLongValueData);
        if (holdsTableRows_) {
            const std::optional<std::size_t> table = survey.tableAt(page_.owner());
            if (!table) {
                throw CorruptDatabase(where_ + " holds rows of a table that is not in the catalog");
            }
            table_ = &survey.tables[*table];
            tableName_ = ByteView::name("table " + table_->definition.name);
        }
        // Only the header is carried over; `out_` starts zeroed, so bytes left between the slots
        // and the rows stay zero.
        std::copy(bytes.begin(), bytes.begin() + datapage::kRowTable, out_.begin());
    }

    // Each kept row ends where the previous one started, e.g. with `end` at the page size P, a
    // 30-byte first row starts at P - 30.
    PageBuffer run() {
        const std::size_t rows = page_.rowCount();
        std::size_t end = kPageSize;
        for (std::size_t r = 0; r < rows; ++r) {
            const RowSlot slot = page_.slot(r);
            const RowPointer at{page_.number(), slot.row};
            const std::optional<std::vector<std::uint8_t>> map = context_.maps.row(at);
            // A row the planner rebuilt is written even if it would otherwise count as dead; a
            // dead row gets offset `end` and so ends where the next row starts, zero length.
            if (!map && isDead(slot, at)) {
                putU16(out_, datapage::rowSlotOffset(r),
                       static_cast<std::uint16_t>(end | datapage::kDeleted));
                continue;
            }
            const ByteView bytes = page_.rowBytes(slot);
            const std::size_t start = end - bytes.size();
            std::span<std::uint8_t> row(out_.data() + start, bytes.size());
            if (map) {
                // The rebuilt map overwrites the row in place, so it must be exactly the row's
                // length.
                if (map->size() != row.size()) {
                    throw Jet4Error(where_ + ": a rebuilt usage map does not fit its row");
                }
                std::copy(map->begin(), map->end(), row.begin());
            } else {
                std::copy(bytes.bytes().begin(), bytes.bytes().end(), row.begin());
                renumberRow(slot, at, row);
            }
            // Keeps the slot's own flag bits and replaces only its offset.
            putU16(out_, datapage::rowSlotOffset(r),
                   static_cast<std::uint16_t>(start | (slot.raw & datapage::kFlagMask)));
            end = start;
        }
        // Free space is the gap between the end of the slot table and the lowest row.
        putU16(out_, datapage::kFreeSpace,
               static_cast<std::uint16_t>(end - datapage::rowAreaStart(rows)));
        if (holdsTableRows_) {
            putU32(out_, datapage::kOwner, context_.renumbering.page(page_.owner(), where_));
        }
        return out_;
    }

private:
    // Deleted rows, and long-value rows that no live row reaches any more
    // (values whose rows were deleted without them).
    bool isDead(const RowSlot& slot, RowPointer at) const {
        if (slot.isDeleted()) {
            return true;
        }
        // A long-value row is live only if the survey listed it as reached.
        return holdsLongValues_ && !listed(context_.survey.longValueRows, at);
    }

    // `from` is named only if the pointer turns out to be damaged.
    std::uint32_t pointer(std::uint32_t raw, const ByteView& from) const {
        const bool kept = context_.renumbering.kept(RowPointer::fromRaw(raw).page);
        // The location text is built only when the target page was dropped.
        return context_.renumbering.rowPointer(raw, kept ? std::string() : from.where());
    }

    void renumberRow(const RowSlot& slot, RowPointer at, std::span<std::uint8_t> row) {
        const ByteView plain(row, ByteView::Row{nullptr, at.page, at.row});
        // Long-value pages return here, so their rows are never decoded as table rows.
        if (holdsLongValues_) {
            if (listed(context_.survey.chainSegments, at)) {
                // A next pointer of 0 ends the chain and stays 0.
                if (const std::uint32_t next = plain.u32(longvalue::kNextSegment); next != 0) {
                    putU32(row, longvalue::kNextSegment, pointer(next, plain));
                }
            }
            return;
        }
        if (!holdsTableRows_) {
            return;
        }
        // A moved row's slot holds only the pointer to where the row now lives.
        if (slot.isOverflowPointer()) {
            putU32(row, datapage::kMovedRowPointer,
                   pointer(plain.u32(datapage::kMovedRowPointer), plain));
            return;
        }
        const TableDefinition& definition = table_->definition;
        const ByteView view(row, ByteView::Row{tableName_, at.page, at.row});
        const std::vector<RowField> fields = crackRow(definition, view);
        for (std::size_t c = 0; c < fields.size(); ++c) {
            if (!fields[c].present || !definition.columns[c].isLongValue()) {
                continue;
            }
            const ByteView& field = fields[c].bytes;
            // Inline values carry their data in the row and hold no row pointer.
            if (LongValueHeader::parse(field).storage == LongValueStorage::Inline) {
                continue;
            }
            const std::size_t offset = offsetIn(row, field) + longvalue::kFirstRow;
            putU32(row, offset, pointer(view.u32(offset), view));
        }
        for (const IdColumn& id : table_->idColumns) {
            const RowField& field = fields[id.column];
            // Only present 4-byte values are Ids; values `remap` knows nothing of are left as they
            // are.
            if (!field.present || field.bytes.size() != 4) {
                continue;
            }
            if (const auto renumbered = context_.ids.remap(field.bytes.i32(0))) {
                putU32(row, offsetIn(row, field.bytes), static_cast<std::uint32_t>(*renumbered));
            }
        }
    }

    // Fields are views into `row`, so the pointer difference is their offset in it.
    static std::size_t offsetIn(std::span<std::uint8_t> row, const ByteView& field) {
        return static_cast<std::size_t>(field.bytes().data() - row.data());
    }

    const DataPageContext& context_;
    DataPage page_;
    std::string where_;
    PageBuffer out_{};
    bool holdsTableRows_ = false;
    bool holdsLongValues_ = false;
    const SurveyedTable* table_ = nullptr;
    ByteView::Name tableName_; // "table T", what its rows are named after
};

} // namespace

PageBuffer rewriteDataPage(const DataPageContext& context, PageNumber old,
                           const PageBuffer& bytes) {
    return PageRewriter(context, old, bytes).run();
}

} // namespace jet4::compaction
