#pragma once

// Reads what the index tests need from the fixture databases: every table
// definition, the live rows of a table, and in-memory page sets for trees
// built by hand.
#include "db/index_tree.h"
#include "jet4/page_file.h"
#include "jet4/table_definition.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fixture_index {

// Every table definition in the file, found by scanning for first TDEF pages.
std::vector<jet4::TableDefinition> tableDefinitions(const jet4::PageFile& file);

struct LiveRow {
    jet4::RowPointer id;            // what index entries point at
    std::vector<std::uint8_t> data; // the row bytes (after following a moved row)

    bool isNull(std::uint16_t columnNumber) const;
    // The fixed-area bytes of `column`, or nothing when it is NULL.
    std::optional<std::vector<std::uint8_t>> fixedValue(const jet4::ColumnDefinition& column) const;
};

// The live rows of `table`, from the data pages its owned-pages map lists.
std::vector<LiveRow> liveRows(const jet4::PageFile& file, const jet4::TableDefinition& table);

const jet4::ColumnDefinition& columnByNumber(const jet4::TableDefinition& table,
                                             std::uint16_t number);

// An index page source over a file.
jet4::IndexPageSource fileSource(const jet4::PageFile& file);

// Pages held in memory; reading any other page throws CorruptDatabase like a
// page beyond the end of a file.
class MemoryPages {
public:
    void put(jet4::PageNumber page, const jet4::PageBuffer& bytes) { pages_[page] = bytes; }
    jet4::PageBuffer& at(jet4::PageNumber page) { return pages_.at(page); }
    jet4::IndexPageSource source() const;
    std::size_t size() const { return pages_.size(); }

private:
    std::map<jet4::PageNumber, jet4::PageBuffer> pages_;
};

// "file.mdb table #i", for messages and labels.
std::string indexLabel(const std::string& file, const jet4::TableDefinition& table,
                       std::size_t realIndex);

} // namespace fixture_index
