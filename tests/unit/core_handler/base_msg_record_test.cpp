/*
 * Tests how DecodedBaseMsg turns a raw BaseMsgRecord into nine text fields placed by the offsets
 * and widths in kBaseMsgFields. decodedAddress builds a record of spaces, NUL-pads field 4, copies
 * one byte pattern into it and returns the decoded text, so FieldConversion can check trimming,
 * NUL handling and GBK decoding case by case. The other two tests mark or fill every field of one
 * record to show that each field is read at its own offset and that no field's text runs into the
 * next.
 */
#include "core/base_msg_record.h"

#include <QString>
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// The bytes as the address field of an otherwise blank record, NUL-padded to
// its width of 71, and what comes of them.
QString decodedAddress(const std::string& bytes) {
    // Field 4 is the field under test in every case; its width limits how many bytes a case can
    // place before they are cut off.
    const auto& address = core::kBaseMsgFields[4];
    core::BaseMsgRecord record;
    record.fill(' ');
    // Only this field is NUL-padded, so a short input leaves NULs after it that the decoder must
    // drop, while the other fields stay spaces.
    std::fill_n(record.begin() + static_cast<long>(address.offset), address.width, '\0');
    // std::min cuts longer inputs at the field's width, so the copy never writes into the field
    // that follows.
    std::memcpy(record.data() + address.offset, bytes.data(),
                std::min(bytes.size(), address.width));
    const core::DecodedBaseMsg decoded(record);
    return decoded.fields()[4].toString();
}

TEST(BaseMsgRecord, FieldConversion) {
    // Rows with NULs pass an explicit length, e.g. std::string(..., 9), because a plain literal
    // would stop at its first NUL. The expected results show that bytes up to space are trimmed
    // from both ends only, so a 0x7F at the end stops the trim and the inner 0x1F and space stay.
    // A NUL between text is kept, and 69 'x' plus one two-byte character fill all 71 bytes.
    struct {
        const char* name;
        std::string bytes;
        QString expected;
    } cases[] = {
        {"chinese_name_then_nul", "\xD5\xC5\xC8\xFD", "张三"},
        {"only_spaces_and_nul", std::string("   \0\0  \0", 9), ""},
        {"inner_spaces_kept", "  A  B ", "A  B"},
        {"space_padded_gbk", "\xC4\xD0 ", "男"},
        {"controls_trimmed_both_ends", std::string("\x01\t\r\nX\x1f\x20\x7f", 8), "X\x1f \x7f"},
        {"nul_inside_kept", std::string("A\0B", 3), QString("A") + QChar(0) + "B"},
        // A value after a NUL byte still belongs to the field.
        {"every_byte_of_the_width", std::string("\0\0\xC0\xEE", 4), "李"},
        {"field_filled_to_its_last_byte", std::string(69, 'x') + "\xC0\xEE",
         QString(69, 'x') + "李"},
    };
    // The row name is streamed into each check so a failure names its case.
    for (const auto& c : cases) {
        EXPECT_EQ(decodedAddress(c.bytes), c.expected) << c.name;
    }
}

TEST(BaseMsgRecord, DecodesNineFieldsAtTheirOffsets) {
    // Value-initialised to zeros, so any byte outside a field stays zero.
    core::BaseMsgRecord record{};
    const char* values[] = {"N", "S", "F", "B", "A", "I", "O", "G", "E"};
    for (std::size_t i = 0; i < core::kBaseMsgFields.size(); ++i) {
        const auto& f = core::kBaseMsgFields[i];
        std::fill_n(record.begin() + static_cast<long>(f.offset), f.width, ' ');
        // A field of spaces with one letter in its last byte decodes to just that letter. A wrong
        // offset or width would give an empty text or a neighbour's letter.
        record[f.offset + f.width - 1] = static_cast<unsigned char>(values[i][0]);
    }
    const core::DecodedBaseMsg decoded(record);
    for (std::size_t i = 0; i < decoded.fields().size(); ++i) {
        EXPECT_EQ(decoded.fields()[i].toString(), values[i]) << core::kBaseMsgFields[i].key;
    }
}

// Every field filled to its last byte: the buffer holds all nine at their
// longest, and no field reaches into the next.
TEST(BaseMsgRecord, FullFieldsStayApart) {
    for (const bool chinese : {false, true}) {
        // Step 2 writes two-byte GBK characters, step 1 single ASCII bytes.
        const std::size_t step = chinese ? 2 : 1;
        core::BaseMsgRecord record;
        record.fill(' ');
        for (const auto& f : core::kBaseMsgFields) {
            // The bound at + step <= end stops before a half character, so an odd width leaves its
            // last byte a space in the Chinese pass. For example, width 71 takes 35 pairs and
            // leaves byte 71 blank.
            for (std::size_t at = f.offset; at + step <= f.offset + f.width; at += step) {
                if (chinese) {
                    record[at] = 0xC0; // 李
                    record[at + 1] = 0xEE;
                } else {
                    record[at] = 'x';
                }
            }
        }
        const core::DecodedBaseMsg decoded(record);
        for (std::size_t i = 0; i < core::kBaseMsgFields.size(); ++i) {
            const auto& f = core::kBaseMsgFields[i];
            // Integer division matches that loop: width 71 gives 71 'x' in the ASCII pass and 35
            // characters in the Chinese pass.
            const auto length = static_cast<qsizetype>(f.width / step);
            EXPECT_EQ(decoded.fields()[i].toString(),
                      QString(length, chinese ? QChar(u'李') : u'x'))
                << f.key << (chinese ? " in Chinese" : "");
        }
    }
}

} // namespace
