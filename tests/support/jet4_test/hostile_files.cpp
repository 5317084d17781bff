#include "jet4_test/hostile_files.h"

#include "jet4/byte_view.h"
#include "jet4/catalog.h"
#include "jet4/data_page.h"
#include "jet4/page_file.h"
#include "jet4/table_definition_reader.h"
#include "jet4/text_encoding.h"
#include "jet4/usage_map.h"
#include "jet4_test/fixture_folder.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace jet4_test {
namespace {

constexpr jet4::RowPointer kGlobalMap{1, 0};
constexpr std::uint16_t kOverflowPointer = 0x4000;
constexpr std::uint16_t kOverflowTarget = 0x8000;

// A data page of `owner` holding `rows` (row 0 first) with their flags.
struct PageRow {
    std::vector<std::uint8_t> bytes;
    std::uint16_t flags = 0;
};
jet4::PageBuffer dataPage(jet4::PageNumber owner, const std::vector<PageRow>& rows) {
    jet4::PageBuffer page{};
    page[0] = static_cast<std::uint8_t>(jet4::PageType::Data);
    page[1] = 0x01;
    jet4::putU32(page, 4, owner);
    jet4::putU16(page, 12, static_cast<std::uint16_t>(rows.size()));
    std::size_t end = jet4::kPageSize;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::size_t start = end - rows[r].bytes.size();
        if (start < jet4::kRowTableOffset + 2 * rows.size()) {
            throw std::length_error("the rows do not fit on one data page");
        }
        std::copy(rows[r].bytes.begin(), rows[r].bytes.end(), page.begin() + std::ptrdiff_t(start));
        jet4::putU16(page, jet4::kRowTableOffset + 2 * r,
                     static_cast<std::uint16_t>(start | rows[r].flags));
        end = start;
    }
    jet4::putU16(page, 2,
                 static_cast<std::uint16_t>(end - (jet4::kRowTableOffset + 2 * rows.size())));
    return page;
}

std::vector<std::uint8_t> pointerRow(jet4::RowPointer to) {
    std::vector<std::uint8_t> bytes(4);
    jet4::putU32(bytes, 0, to.raw());
    return bytes;
}

jet4::TableDefinition tableOf(const jet4::PageFile& file, const std::u16string& name) {
    const jet4::TableEntry entry = jet4::requireTable(file, name);
    return jet4::readTableDefinition(file, entry.definitionPage, jet4::toUtf8(name));
}

// The bytes of the first plain row on the table's data pages.
std::vector<std::uint8_t> firstRow(const jet4::PageFile& file, const jet4::TableDefinition& table) {
    for (const jet4::PageNumber number :
         jet4::readUsageMap(file, table.ownedPages, table.name).pages) {
        const jet4::DataPage page = jet4::DataPage::read(file, number);
        for (std::size_t row = 0; row < page.rowCount(); ++row) {
            if (page.slot(row).isPlain()) {
                const auto bytes = page.rowBytes(row).bytes();
                return {bytes.begin(), bytes.end()};
            }
        }
    }
    throw std::runtime_error("table " + table.name + " has no plain row to copy");
}

} // namespace

void putMapBit(DamagedCopy& copy, const std::string& fixture, jet4::RowPointer location,
               jet4::PageNumber page, bool set) {
    const jet4::PageFile file(fixturePath(fixture));
    const jet4::DataPage holder = jet4::DataPage::read(file, location.page);
    const std::size_t row = holder.slot(location.row).start;
    const jet4::ByteView bytes = holder.view();
    jet4::PageNumber bitmapPage = location.page;
    std::size_t byte = 0;
    jet4::PageNumber bit = 0;
    if (bytes.u8(row) == 0) {
        bit = page - bytes.u32(row + 1);
        byte = row + 5 + bit / 8;
    } else {
        const std::size_t j = page / jet4::kPagesPerBitmapPage;
        bitmapPage = bytes.u32(row + 1 + 4 * j);
        bit = page % jet4::kPagesPerBitmapPage;
        byte = 4 + bit / 8;
    }
    const std::uint8_t mask = static_cast<std::uint8_t>(1u << (bit % 8));
    const std::uint8_t old = copy.u8(bitmapPage, byte);
    copy.putU8(bitmapPage, byte, set ? old | mask : old & ~mask);
}

jet4::PageNumber appendOverflowChain(DamagedCopy& copy, const std::string& fixture,
                                     const std::u16string& table, std::size_t pages) {
    const jet4::PageFile file(fixturePath(fixture));
    const jet4::TableDefinition definition = tableOf(file, table);
    const jet4::PageNumber first = file.pageCount();
    copy.bytes().resize((first + pages) * jet4::kPageSize);
    const std::vector<std::uint8_t> data = firstRow(file, definition);
    // The moved data needs room on the last page besides its pointers.
    const std::size_t perPage = std::min<std::size_t>(
        jet4::kMaxRowsPerPage, (jet4::kPageSize - jet4::kRowTableOffset - data.size()) / (2 + 4));
    for (std::size_t k = 0; k < pages; ++k) {
        const jet4::PageNumber number = first + static_cast<jet4::PageNumber>(k);
        std::vector<PageRow> rows;
        for (std::size_t r = 0; r < perPage; ++r) {
            const bool lastOnPage = r + 1 == perPage;
            if (lastOnPage && k + 1 == pages) {
                rows.push_back({data, kOverflowTarget});
                break;
            }
            const jet4::RowPointer next =
                lastOnPage ? jet4::RowPointer{number + 1, 0}
                           : jet4::RowPointer{number, static_cast<std::uint8_t>(r + 1)};
            rows.push_back({pointerRow(next), kOverflowPointer});
        }
        copy.putPage(number, dataPage(definition.firstPage, rows));
        putMapBit(copy, fixture, definition.ownedPages, number, true);
        putMapBit(copy, fixture, kGlobalMap, number, false);
    }
    return first;
}

} // namespace jet4_test
