#include "jet4_test/crafted_fixtures.h"

#include "jet4/byte_view.h"
#include "jet4/catalog.h"
#include "jet4/data_page.h"
#include "jet4/table_definition_reader.h"
#include "jet4/text_encoding.h"
#include "jet4/usage_map.h"
#include "jet4_test/fixture_folder.h"

#include <stdexcept>

namespace jet4_test {
namespace {

constexpr std::size_t kRowCountOffset = 16;
constexpr std::size_t kAutoNumberOffset = 20;
constexpr std::size_t kDistinctKeysInStatistics = 4;

std::size_t counterOffset(const jet4::TableDefinition& table, Counter counter, std::size_t index) {
    switch (counter) {
    case Counter::RowCount:
        return kRowCountOffset;
    case Counter::AutoNumber:
        return kAutoNumberOffset;
    case Counter::IndexEntries:
        return table.realIndexes.at(index).statisticsOffset;
    case Counter::IndexDistinctKeys:
        return table.realIndexes.at(index).statisticsOffset + kDistinctKeysInStatistics;
    }
    throw std::logic_error("no such counter");
}

} // namespace

// kvo_small: kvotable holds 163 rows with AutoNumbers up to 300, readingdate
// 91 rows; the counters of both indexes say 300 and 154 distinct keys.
const std::vector<StaleCounter>& staleCounters() {
    static const std::vector<StaleCounter> cases = {
        {"RowCountAboveTheRows",
         "kvo_small.mdb",
         "readingdate",
         Counter::RowCount,
         0,
         92,
         {},
         true},
        {"RowCountBelowTheRows", "kvo_small.mdb", "kvotable", Counter::RowCount, 0, 100, {}, true},
        {"RowCountOfASystemTable",
         "kvo_small.mdb",
         "MSysObjects",
         Counter::RowCount,
         0,
         1,
         {},
         false},
        {"AutoNumberBelowTheLargest", "kvo_small.mdb", "kvotable", Counter::AutoNumber, 0, 7, 300,
         true},
        {"AutoNumberAboveTheLargestStays", "kvo_small.mdb", "kvotable", Counter::AutoNumber, 0,
         1000, 1000, false},
        {"IndexEntriesStale", "kvo_small.mdb", "kvotable", Counter::IndexEntries, 0, 5, 163, false},
        {"IndexDistinctKeysStale", "kvo_small.mdb", "readingdate", Counter::IndexDistinctKeys, 1, 1,
         91, false},
    };
    return cases;
}

jet4::TableDefinition readTable(const jet4::PageFile& file, const std::string& name) {
    const jet4::TableEntry entry = jet4::requireTable(file, jet4::fromUtf8(name));
    return jet4::readTableDefinition(file, entry.definitionPage, name);
}

std::uint32_t storedCounter(const jet4::TableDefinition& table, Counter counter,
                            std::size_t index) {
    const std::size_t offset = counterOffset(table, counter, index);
    return jet4::ByteView(table.buffer, "definition").u32(offset);
}

void makeStale(DamagedCopy& copy, const StaleCounter& stale) {
    const jet4::PageFile file(fixturePath(stale.fixture));
    const jet4::TableDefinition table = readTable(file, stale.table);
    const std::size_t offset = counterOffset(table, stale.counter, stale.index);
    if (offset + 4 > jet4::kPageSize) {
        throw std::logic_error("the counter lies beyond the definition's first page");
    }
    copy.putU32(table.firstPage, offset, stale.stale);
}

void putMapBit(DamagedCopy& copy, const jet4::PageFile& pristine, jet4::RowPointer location,
               jet4::PageNumber page, bool set) {
    const jet4::DataPage holder = jet4::DataPage::read(pristine, location.page);
    const std::size_t row = holder.slot(location.row).start;
    const jet4::ByteView bytes = holder.view();
    jet4::PageNumber bitmapPage = location.page;
    std::size_t byte = 0;
    jet4::PageNumber bit = 0;
    if (bytes.u8(row) == 0) {
        bit = page - bytes.u32(row + 1);
        byte = row + 5 + bit / 8;
    } else {
        bitmapPage = bytes.u32(row + 1 + 4 * (page / jet4::kPagesPerBitmapPage));
        bit = page % jet4::kPagesPerBitmapPage;
        byte = 4 + bit / 8;
    }
    const auto mask = static_cast<std::uint8_t>(1u << (bit % 8));
    const std::uint8_t old = copy.u8(bitmapPage, byte);
    copy.putU8(bitmapPage, byte, set ? old | mask : old & ~mask);
}

std::vector<CraftedFile> craftedFiles() {
    std::vector<CraftedFile> files;
    for (const StaleCounter& stale : staleCounters()) {
        DamagedCopy copy(stale.fixture);
        makeStale(copy, stale);
        files.push_back({"stale-" + stale.label + ".mdb", "", copy.bytes()});
    }
    return files;
}

} // namespace jet4_test
