#pragma once

#include <cstdint>
#include <vector>

namespace jet4 {

// Builds the key bytes of an index entry column by column, for the column
// types whose encoding needs no collation table. The bytes sort with memcmp
// in the index's order: each column starts with a marker (NULL sorts first
// ascending, last descending), numbers are big-endian with the sign handled so
// that negative values sort below positive ones. Text keys need Jet's
// collation tables and are not built here; copy them from existing entries.
class IndexKeyBuilder {
public:
    IndexKeyBuilder& addNull(bool ascending);
    IndexKeyBuilder& addByte(std::uint8_t value, bool ascending);
    IndexKeyBuilder& addInteger(std::int16_t value, bool ascending);
    IndexKeyBuilder& addLong(std::int32_t value, bool ascending);
    // Currency as stored: the amount times 10,000.
    IndexKeyBuilder& addCurrency(std::int64_t value, bool ascending);
    IndexKeyBuilder& addSingle(float value, bool ascending);
    // Double and Date/Time (days since 1899-12-30) share one encoding.
    IndexKeyBuilder& addDouble(double value, bool ascending);

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    void addSigned(std::uint64_t value, int width, bool ascending);
    void addFloating(std::uint64_t bits, int width, bool ascending);

    std::vector<std::uint8_t> bytes_;
};

} // namespace jet4
