/*
 * Holds one page's bytes as a data page. Every way of building one fills the buffer first and then
 * runs checkHeader, which refuses a wrong page type or a row count above the maximum. slot() turns
 * one offset-table entry into row bounds, and rowBytes() checks those bounds before it returns a
 * view of the row.
 */
#include "format/data_page.h"

#include "jet4/errors.h"

namespace jet4 {

DataPage::DataPage(PageNumber number, const PageBuffer& bytes) : DataPage(number) {
    bytes_ = bytes;
    checkHeader();
}

DataPage::DataPage(PageNumber number) : number_(number) {}

void DataPage::checkHeader() {
    if (bytes_[datapage::kPageType] != static_cast<std::uint8_t>(PageType::Data)) {
        throw CorruptDatabase(where() + " should be a data page but has type " +
                              std::to_string(bytes_[datapage::kPageType]));
    }
    rowCount_ = view().u16(datapage::kRowCount);
    if (rowCount_ > datapage::kMaxRows) {
        throw CorruptDatabase(where() + " claims " + std::to_string(rowCount_) +
                              " rows; a page holds at most " + std::to_string(datapage::kMaxRows));
    }
}

DataPage DataPage::read(const PageFile& file, PageNumber number) {
    // Read in place: every pass over a table reads each of its pages.
    DataPage page(number);
    // The page is read straight into the buffer of the object being returned; it is not read into
    // a temporary and then copied.
    file.read(number, page.bytes_);
    page.checkHeader();
    return page;
}

std::optional<DataPage> DataPage::readIfDataPage(const PageFile& file, PageNumber number) {
    std::optional<DataPage> page(DataPage{number});
    file.read(number, page->bytes_);
    // A page of another type gives no page here rather than an error, but a data page with an
    // impossible row count still throws through checkHeader.
    if (page->bytes_[datapage::kPageType] != static_cast<std::uint8_t>(PageType::Data)) {
        return std::nullopt;
    }
    page->checkHeader();
    return page;
}

RowSlot DataPage::slot(std::size_t row) const {
    if (row >= rowCount_) {
        throw CorruptDatabase(where() + " has no row " + std::to_string(row) + " (it has " +
                              std::to_string(rowCount_) + ")");
    }
    const ByteView page = view();
    RowSlot slot;
    slot.row = static_cast<std::uint8_t>(row);
    slot.raw = page.u16(datapage::rowSlotOffset(row));
    slot.start = slot.raw & datapage::kOffsetMask;
    // Rows are laid out down from the page end, so slot 0 ends at the page size and slot i ends
    // where slot i-1 starts. The flags are masked off that entry too. For example, if slot 0
    // starts at 4000, then slot 1 ends at 4000.
    slot.end =
        row == 0 ? kPageSize : page.u16(datapage::rowSlotOffset(row - 1)) & datapage::kOffsetMask;
    return slot;
}

ByteView DataPage::rowBytes(const RowSlot& slot) const {
    const std::size_t rowArea = datapage::rowAreaStart(rowCount_);
    // The row area starts just past the offset table. With 3 slots it starts at 14 + 2 * 3 = 20,
    // so a row that starts below 20 would overlap the table.
    if (slot.start < rowArea || slot.start > slot.end || slot.end > kPageSize) {
        throw CorruptDatabase(where() + " row " + std::to_string(slot.row) + ": its bounds " +
                              std::to_string(slot.start) + ".." + std::to_string(slot.end) +
                              " lie outside the row area " + std::to_string(rowArea) + ".." +
                              std::to_string(kPageSize));
    }
    return ByteView(std::span<const std::uint8_t>(bytes_).subspan(slot.start, slot.length()),
                    ByteView::Row{nullptr, number_, slot.row});
}

} // namespace jet4
