#pragma once

#include <QString>
#include <cstdint>

namespace dbtool {

// The three status lines of the window, from the measures in KiB. Numbers
// are written as C's printf writes them in the "C" locale, whatever locale
// the desktop runs in.
QString freeSpaceText(std::int32_t freeKb);
QString recordsSizeText(std::int32_t sizeKb);
QString blacklistSizeText(std::int32_t sizeKb);

} // namespace dbtool
