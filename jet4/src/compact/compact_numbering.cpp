/*
 * Assigns new page numbers: kept pages are numbered densely in their old order, later pages come
 * from allocate, and TableIds translates catalog Ids that are definition pages.
 */
#include "compact/compact_numbering.h"

#include "jet4/errors.h"

namespace jet4::compaction {

// A page is kept when it has any role except index page. Roles on pages 0, 1 and 3, with page 2 an
// index, give new numbers 0, 1 and 2.
Renumbering::Renumbering(const Survey& survey) : newNumbers_(survey.pageCount, kNone) {
    for (PageNumber page = 0; page < survey.pageCount; ++page) {
        const std::uint8_t roles = survey.roles[page];
        if (roles != 0 && (roles & kIndexPage) == 0) {
            newNumbers_[page] = kept_++;
        }
    }
    total_ = kept_;
}

PageNumber Renumbering::page(PageNumber old, const std::string& what) const {
    if (!kept(old)) {
        throw CorruptDatabase(what + " points at page " + std::to_string(old) +
                              ", which holds nothing that is still in use");
    }
    return newNumbers_[old];
}

// Only the page part is renumbered; the row number stays.
std::uint32_t Renumbering::rowPointer(std::uint32_t raw, const std::string& what) const {
    const RowPointer old = RowPointer::fromRaw(raw);
    return RowPointer{page(old.page, what), old.row}.raw();
}

TableIds::TableIds(const Survey& survey, const Renumbering& renumbering) {
    for (const SurveyedTable& table : survey.tables) {
        const PageNumber first = table.definition.firstPage;
        // A definition page that is not kept throws here.
        ids_[static_cast<std::int32_t>(first)] =
            static_cast<std::int32_t>(renumbering.page(first, "the catalog"));
    }
}

// Ids that are no table's definition page yield nothing.
std::optional<std::int32_t> TableIds::remap(std::int32_t id) const {
    if (const auto found = ids_.find(id); found != ids_.end()) {
        return found->second;
    }
    return std::nullopt;
}

} // namespace jet4::compaction
