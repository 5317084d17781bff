#pragma once

#include "format/data_page_layout.h"
#include "jet4/byte_view.h"
#include "jet4/page.h"
#include "jet4/page_file.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace jet4 {

// One entry of a data page's row-offset table, with the row's bounds as the
// table implies them. The bounds are only checked when the bytes are asked
// for, because deleted slots may carry any offset.
struct RowSlot {
    std::uint8_t row = 0;
    std::uint16_t raw = 0; // the entry as stored, flags included
    std::size_t start = 0;
    std::size_t end = 0;

    std::size_t length() const { return end >= start ? end - start : 0; }
    bool isDeleted() const { return (raw & datapage::kFlagMask) == datapage::kDeleted; }
    // The row moved; its first 4 bytes point at where its data now lives.
    bool isOverflowPointer() const {
        return (raw & datapage::kFlagMask) == datapage::kOverflowPointer;
    }
    // The moved data itself, reached only through an overflow pointer.
    bool isOverflowTarget() const {
        return (raw & datapage::kFlagMask) == datapage::kOverflowTarget;
    }
    bool isPlain() const { return (raw & datapage::kFlagMask) == 0; }
};

// A copy of one data page (type 0x01: table rows, long values, usage maps)
// with checked access to its rows.
class DataPage {
public:
    // Throws CorruptDatabase when the page is not a data page or its row
    // count cannot be right.
    DataPage(PageNumber number, const PageBuffer& bytes);
    static DataPage read(const PageFile& file, PageNumber number);
    // As read, but a page of another type is no data page rather than an
    // error, for callers that say what pointed at it.
    static std::optional<DataPage> readIfDataPage(const PageFile& file, PageNumber number);

    PageNumber number() const { return number_; }
    std::uint32_t owner() const { return view().u32(datapage::kOwner); }
    bool isLongValuePage() const { return owner() == datapage::kLongValueOwner; }
    std::uint16_t freeSpace() const { return view().u16(datapage::kFreeSpace); }
    std::size_t rowCount() const { return rowCount_; }

    // Throws CorruptDatabase when `row` is not a slot of this page.
    RowSlot slot(std::size_t row) const;
    // The bytes of a slot; throws CorruptDatabase when its bounds leave the
    // row area (below the offset table or past the page end).
    ByteView rowBytes(const RowSlot& slot) const;
    ByteView rowBytes(std::size_t row) const { return rowBytes(slot(row)); }

    ByteView view() const { return ByteView(bytes_, ByteView::Page{number_}); }

private:
    explicit DataPage(PageNumber number); // bytes still to be filled in
    void checkHeader();
    std::string where() const { return "page " + std::to_string(number_); }

    PageNumber number_;
    PageBuffer bytes_;
    std::size_t rowCount_ = 0;
};

} // namespace jet4
