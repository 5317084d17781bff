#pragma once

#include "card_text.h"

#include <cstddef>

namespace sdtapi_sim {

inline constexpr std::size_t kBaseRecordSize = 192;

// Writes the fields GBK-encoded into their fixed-width slots of the 192-byte
// record, each padded with spaces; a value too long for its slot is cut before
// the first character that does not fit whole.
void writeBaseRecord(const CardText& card, unsigned char* record);

} // namespace sdtapi_sim
