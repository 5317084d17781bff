#pragma once

#include <string>
#include <string_view>

namespace jet4 {

// The one kind of statement the engine executes: removing every row of a
// table, written `DELETE * FROM name` or `DELETE FROM name`. Keywords and the
// table name are matched without regard to case; the name may be written in
// [brackets] (then it may hold spaces). Anything else throws
// UnsupportedStatement: the engine never guesses what a statement means.
struct DeleteAllStatement {
    std::string table; // UTF-8, as written (brackets removed)
};

DeleteAllStatement parseStatement(std::string_view sql);

} // namespace jet4
