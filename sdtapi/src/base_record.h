#pragma once

#include "card_text.h"

#include <array>
#include <cstddef>

namespace sdtapi_sim {

inline constexpr std::size_t kBaseRecordSize = 192;
using BaseRecord = std::array<unsigned char, kBaseRecordSize>;

// The fields GBK-encoded into their fixed-width slots of the 192-byte record,
// each padded with spaces; a value too long for its slot is cut before the
// first character that does not fit whole. The demo card, served again and
// again when nothing else is configured, is encoded once.
BaseRecord encodeBaseRecord(const CardText& card);

} // namespace sdtapi_sim
