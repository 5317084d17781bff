/*
 * Splits a stored row into one byte view per column of a table definition. The row begins with a
 * 2-byte column count and ends with a null mask of one bit per column. When the table has
 * variable-length columns, a table of 2-byte offsets sits just before the mask and grows toward
 * the front. Fixed-length columns are found from their descriptor's offset past the count, and
 * variable ones through that offset table. Every range is checked against the data area before a
 * view is taken.
 */
#include "format/row_reader.h"

#include "jet4/errors.h"

#include <string>

namespace jet4 {
namespace {

constexpr std::size_t kColumnCountSize = 2;

[[noreturn]] void damaged(const ByteView& row, const std::string& what) {
    throw CorruptDatabase(row.where() + ": " + what);
}

} // namespace

std::vector<RowField> crackRow(const TableDefinition& table, const ByteView& row) {
    const std::size_t length = row.size();
    const std::size_t columnCount = row.u16(0);
    // One mask bit per column, rounded up to whole bytes: 10 columns need 2 bytes, 8 columns need
    // 1.
    const std::size_t maskSize = (columnCount + 7) / 8;
    if (kColumnCountSize + maskSize > length) {
        damaged(row, "its null mask for " + std::to_string(columnCount) +
                         " columns does not fit in its " + std::to_string(length) + " bytes");
    }
    const std::size_t maskStart = length - maskSize;

    // The variable-offset table grows down from just before the null mask:
    // the slot count, then slot 0, 1, ..., then the end of the data.
    std::size_t variableSlots = 0;
    std::size_t dataEnd = maskStart; // where column data must stop
    std::size_t slotTable = 0;       // offset of slot 0's entry
    if (table.variableColumns > 0) {
        if (maskStart < kColumnCountSize + 2) {
            damaged(row, "it has no room for its variable-column count");
        }
        variableSlots = row.u16(maskStart - 2);
        // The table holds the slot count, one entry per slot and one end-of-data entry. Example: a
        // 40-byte row of 10 columns has maskStart 38. With 3 slots the table takes 10 bytes, so
        // dataEnd is 28; slot 0 is read at 34, slot 2 at 30 and the end entry at 28.
        const std::size_t tableSize = 2 + 2 * (variableSlots + 1);
        if (maskStart < kColumnCountSize + tableSize) {
            damaged(row, "its " + std::to_string(variableSlots) +
                             " variable-column offsets do not fit in its " +
                             std::to_string(length) + " bytes");
        }
        dataEnd = maskStart - tableSize;
        slotTable = maskStart - 4;
    }
    auto variableOffset = [&](std::size_t slot) -> std::size_t {
        // Entries run toward the front, 2 bytes apart, so slot s sits at slotTable - 2s.
        return row.u16(slotTable - 2 * slot); // slot == variableSlots gives the end of data
    };

    std::vector<RowField> fields(table.columns.size());
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const ColumnDefinition& column = table.columns[i];
        RowField& field = fields[i];
        // A column whose number is at or past the row's own count was added after the row was
        // written, so its field stays NULL.
        if (column.number >= columnCount) {
            continue;
        }
        // Column 10, for example, is bit 2 of the mask's second byte.
        const bool bit = (row.u8(maskStart + column.number / 8) >> (column.number % 8)) & 1;
        // A Boolean keeps its value in the mask bit and has no bytes, so it is settled before the
        // NULL test below.
        if (column.type == static_cast<std::uint8_t>(ColumnType::Boolean)) {
            field.present = bit;
            continue;
        }
        if (!bit) {
            continue;
        }
        std::size_t start = 0;
        std::size_t end = 0;
        if (column.isFixedLength()) {
            start = kColumnCountSize + column.fixedOffset;
            end = start + column.length;
        } else {
            // A slot the row's table does not reach leaves the column NULL rather than reading
            // past the offsets.
            if (column.variableSlot >= variableSlots) {
                continue;
            }
            start = variableOffset(column.variableSlot);
            end = variableOffset(column.variableSlot + 1u);
        }
        // A start below 2 would overlap the column count, and an end past dataEnd would run into
        // the offset table or the null mask.
        if (start < kColumnCountSize || start > end || end > dataEnd) {
            damaged(row, "column " + std::to_string(column.number) + " lies at " +
                             std::to_string(start) + ".." + std::to_string(end) +
                             ", outside the row's data area 2.." + std::to_string(dataEnd));
        }
        field.present = true;
        field.bytes = row.sub(start, end - start);
    }
    return fields;
}

} // namespace jet4
