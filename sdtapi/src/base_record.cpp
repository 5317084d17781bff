/*
 * Encodes a CardText into the fixed 192-byte record. Each field is converted to the ANSI code page
 * and copied into its slot over a record filled with spaces.
 */
#include "base_record.h"

#include "codepage/ansi_codepage.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace sdtapi_sim {
namespace {

struct Slot {
    std::u16string CardText::*field;
    std::size_t offset;
    std::size_t width;
};

// The slots lie end to end from 0 with no gaps: 0+31 gives 31, 31+3 gives 34, and so on up to
// 183+9, which gives 192.
constexpr std::array<Slot, 9> kSlots{{
    {&CardText::name, 0, 31},
    {&CardText::sex, 31, 3},
    {&CardText::folk, 34, 10},
    {&CardText::birthday, 44, 9},
    {&CardText::addr, 53, 71},
    {&CardText::id, 124, 19},
    {&CardText::issue, 143, 31},
    {&CardText::begin, 174, 9},
    {&CardText::end, 183, 9},
}};
static_assert(kSlots.back().offset + kSlots.back().width == kBaseRecordSize);

// In the ANSI code page a byte from 0x81 to 0xFE starts a two-byte character.
std::size_t characterLength(unsigned char lead) {
    return lead >= 0x81 && lead <= 0xFE ? 2 : 1;
}

// Stops before any character that would cross the slot or run past the string. With width 3 and
// two two-byte characters, next becomes 4 after the first, so 2 bytes are copied and the third
// byte stays a space.
std::size_t fittingLength(const std::string& ansi, std::size_t width) {
    std::size_t length = 0;
    while (length < ansi.size()) {
        const std::size_t next = length + characterLength(static_cast<unsigned char>(ansi[length]));
        if (next > width || next > ansi.size()) {
            break;
        }
        length = next;
    }
    return length;
}

BaseRecord encodeFields(const CardText& card) {
    BaseRecord record;
    record.fill(' ');
    for (const Slot& slot : kSlots) {
        const std::string ansi = codepage::utf16ToAnsi(card.*slot.field);
        std::memcpy(record.data() + slot.offset, ansi.data(), fittingLength(ansi, slot.width));
    }
    return record;
}

} // namespace

BaseRecord encodeBaseRecord(const CardText& card) {
    static const CardText demo = demoCard();
    // The demo card is compared by value, and its record is built once, on the first call that
    // matches.
    if (card == demo) {
        static const BaseRecord demoRecord = encodeFields(demo);
        return demoRecord;
    }
    return encodeFields(card);
}

} // namespace sdtapi_sim
