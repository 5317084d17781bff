#pragma once

// The enforced relationships of a database as a delete needs them: which
// table's rows refer to which, through which indexes, and what Jet does to
// the referring rows when the referred ones go. Jet enforces a relationship
// through a pair of foreign-key indexes in the two table definitions; the
// relationship's record in MSysRelationships (one row per column pair) says
// the same in its flags, and the two must agree.
#include "jet4/page_file.h"
#include "jet4/table_definition.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jet4 {

// What happens to the referring rows when a referred row is deleted.
enum class OnDelete {
    Refuse,    // the delete fails while referring rows exist
    Cascade,   // the referring rows are deleted too
    SetToNull, // the referring columns are set to NULL (not done here)
};

struct EnforcedRelationship {
    std::string name;
    const TableDefinition* referenced = nullptr; // the "one" side
    const TableDefinition* referring = nullptr;  // the rows that point at it
    std::size_t referencedIndex = 0;             // real index holding the referred key
    std::size_t referringIndex = 0;              // real index holding the foreign key
    OnDelete onDelete = OnDelete::Refuse;
    // Why the relationship cannot be acted on (its definitions disagree, or
    // it asks for an action not known here), empty when it can. Only a
    // delete that reaches referring rows needs to act on it.
    std::string refusal;
};

// The relationships whose referred side is `table`, from its foreign-key
// indexes. `tables` are the definitions of every table of the catalog (the
// results point into them). A foreign key naming no table of the catalog has
// no rows to refer with and is passed over. Throws CorruptDatabase when
// MSysRelationships cannot be read.
std::vector<EnforcedRelationship>
relationshipsReferencing(const PageFile& file, const TableDefinition& table,
                         const std::vector<TableDefinition>& tables);

} // namespace jet4
