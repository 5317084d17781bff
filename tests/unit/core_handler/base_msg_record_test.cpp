#include "core/base_msg_record.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::string field(const std::string& bytes, std::size_t width) {
    std::string f = bytes;
    f.resize(width, '\0');
    return f;
}

TEST(BaseMsgRecord, FieldConversion) {
    struct {
        const char* name;
        std::string bytes;
        QString expected;
    } cases[] = {
        {"chinese_name_then_nul", field("\xD5\xC5\xC8\xFD", 31), "张三"},
        {"only_spaces_and_nul", std::string("   \0\0  \0", 9), ""},
        {"inner_spaces_kept", field("  A  B ", 10), "A  B"},
        {"space_padded_gbk", "\xC4\xD0 ", "男"},
        {"controls_trimmed_both_ends", std::string("\x01\t\r\nX\x1f\x20\x7f", 8), "X\x1f \x7f"},
        {"nul_inside_kept", std::string("A\0B", 3), QString("A") + QChar(0) + "B"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::convertBaseMsgField(c.bytes), c.expected) << c.name;
    }
}

TEST(BaseMsgRecord, ConvertsEveryByteOfTheWidthNotStoppingAtNul) {
    // A value after a NUL byte still belongs to the field.
    const std::string bytes("\0\0\xC0\xEE", 4);
    EXPECT_EQ(core::convertBaseMsgField(bytes), "李");
}

TEST(BaseMsgRecord, DecodesNineFieldsAtTheirOffsets) {
    core::BaseMsgRecord record{};
    const char* values[] = {"N", "S", "F", "B", "A", "I", "O", "G", "E"};
    for (std::size_t i = 0; i < core::kBaseMsgFields.size(); ++i) {
        const auto& f = core::kBaseMsgFields[i];
        std::fill_n(record.begin() + static_cast<long>(f.offset), f.width, ' ');
        record[f.offset + f.width - 1] = static_cast<unsigned char>(values[i][0]);
    }
    const auto fields = core::decodeBaseMsgRecord(record);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(fields[i], values[i]) << core::kBaseMsgFields[i].key;
    }
}

} // namespace
