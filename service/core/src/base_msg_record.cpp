#include "core/base_msg_record.h"

#include "codepage/ansi_codepage.h"

namespace core {

static_assert(kBaseMsgFields.back().offset + kBaseMsgFields.back().width == kBaseMsgRecordSize,
              "the nine fields fill the record exactly");

QString convertBaseMsgField(std::string_view bytes) {
    const std::u16string text = codepage::ansiToUtf16(bytes);
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && text[begin] <= u' ') {
        ++begin;
    }
    while (end > begin && text[end - 1] <= u' ') {
        --end;
    }
    return QString(reinterpret_cast<const QChar*>(text.data() + begin),
                   static_cast<qsizetype>(end - begin));
}

std::array<QString, 9> decodeBaseMsgRecord(const BaseMsgRecord& record) {
    std::array<QString, 9> fields;
    for (std::size_t i = 0; i < kBaseMsgFields.size(); ++i) {
        const auto& field = kBaseMsgFields[i];
        fields[i] = convertBaseMsgField(std::string_view(
            reinterpret_cast<const char*>(record.data()) + field.offset, field.width));
    }
    return fields;
}

} // namespace core
