#pragma once

#include "jet4/page.h"
#include "util/page_overlay.h"

#include <span>
#include <string_view>

namespace jet4 {

// Rewrites the usage map stored at `location` so that it lists exactly
// `pages`, keeping its kind, start and length: the map's row and any bitmap
// pages it refers to are changed in `overlay`. Throws Jet4Error naming
// `owner` when a page lies outside what the map can describe (a map is never
// grown here).
void rewriteUsageMap(PageOverlay& overlay, RowPointer location, std::span<const PageNumber> pages,
                     std::string_view owner);

// Marks `pages` free in the global usage map (page 1, row 0), where a set
// bit means free. Pages the map does not cover count as free already.
void markPagesFree(PageOverlay& overlay, std::span<const PageNumber> pages);

} // namespace jet4
