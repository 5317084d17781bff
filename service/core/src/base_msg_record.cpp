/*
 * Decodes a fixed-width card record into nine text fields: each field's bytes go from the ANSI
 * code page into the object's own buffer, lose blanks and control characters at both ends, and
 * stay as views into that buffer.
 */
#include "core/base_msg_record.h"

#include "codepage/ansi_codepage.h"

#include <string_view>

namespace core {

static_assert(kBaseMsgFields.back().offset + kBaseMsgFields.back().width == kBaseMsgRecordSize,
              "the nine fields fill the record exactly");

DecodedBaseMsg::DecodedBaseMsg(const BaseMsgRecord& record) {
    char16_t* next = text_.data();
    for (std::size_t i = 0; i < kBaseMsgFields.size(); ++i) {
        const auto& field = kBaseMsgFields[i];
        const std::string_view bytes(reinterpret_cast<const char*>(record.data()) + field.offset,
                                     field.width);
        const char16_t* begin = next;
        const char16_t* end = next + codepage::ansiToUtf16(bytes, next);
        // Each field keeps a slot of its full width, however many units it decoded to.
        next += field.width;
        while (begin < end && *begin <= u' ') {
            ++begin;
        }
        while (end > begin && end[-1] <= u' ') {
            --end;
        }
        fields_[i] = QStringView(begin, end);
    }
}

} // namespace core
