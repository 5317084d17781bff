#pragma once

// Proof that an edit of one table changes nothing of any other object: every
// page the edit frees or rewrites must be the table's alone, as the walk the
// checker makes over every object finds it. A damaged file can make a
// table's maps list another object's pages, and its definition point at
// another object's index; such an edit is refused before anything is
// written.
#include "check/check_ledger.h"
#include "jet4/page.h"

#include <map>
#include <string>
#include <vector>

namespace jet4 {

class TableOwnership {
public:
    // `table`: the table's name as the catalog gives it (UTF-8).
    TableOwnership(const PageLedger& ledger, std::string table);

    // Throws CorruptDatabase when the pages of some other object could not
    // all be found: any page that looks unused may be one of them.
    void requireEveryOwnerKnown() const;

    // Whether the walk found `page` in use by this table (data, long values,
    // indexes), and by no other object.
    bool ownsAlone(PageNumber page) const;

    // Throws CorruptDatabase unless `page` is the table's alone, or no
    // object's at all. `why` says how the edit came to the page ("listed
    // among the data pages of T").
    void requireOwn(PageNumber page, const std::string& why) const;

    // requireOwn for every page of `changed`, with the reasons in `why`
    // where known. The rows of usage maps may be rewritten on holder pages
    // that hold other maps too, and the global map belongs to every object.
    void requireOwnChanges(const std::vector<PageNumber>& changed,
                           const std::map<PageNumber, std::string>& why) const;

private:
    [[noreturn]] void refuse(const std::string& what) const;

    const PageLedger& ledger_;
    std::string table_;
};

} // namespace jet4
