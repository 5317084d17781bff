#pragma once

#include "update/update_info.h"

#include <string_view>

namespace update::detail {

// Reads the signed part of an info file without looking at its signature.
// Only readSignedInfo may act on what it returns, once the signature checked
// out; the fuzz target calls it directly, since random input never carries a
// valid signature.
UpdateInfo parseInfoContent(std::string_view signedPart);

} // namespace update::detail
