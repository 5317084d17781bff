#include "check/finding_list.h"

namespace jet4 {
namespace {

// Findings of one kind differ in the pages, rows and counts they name.
// A damaged file can make millions of them, so this is kept cheap.
std::string kindOf(const Finding& finding) {
    std::string kind;
    kind.reserve(finding.table.size() + 1 + finding.what.size());
    kind += finding.table;
    kind += '\n';
    const std::string& what = finding.what;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t at = 0;
    while (at < what.size()) {
        std::size_t end = at;
        while (end < what.size() && !isDigit(what[end])) {
            ++end;
        }
        kind.append(what, at, end - at);
        if (end == what.size()) {
            break;
        }
        kind += '#';
        while (end < what.size() && isDigit(what[end])) {
            ++end;
        }
        at = end;
    }
    return kind;
}

} // namespace

void FindingList::add(Finding finding) {
    Kind& kind = kinds_[kindOf(finding)];
    if (kind.kept >= keptPerKind_) {
        ++kind.more;
        ++counted_;
        return;
    }
    ++kind.kept;
    kind.last = kept_.size();
    kept_.push_back(std::move(finding));
}

std::vector<Finding> FindingList::take() && {
    for (const auto& [text, kind] : kinds_) {
        if (kind.more > 0) {
            kept_[kind.last].moreOfThisKind = kind.more;
        }
    }
    kinds_.clear();
    return std::move(kept_);
}

} // namespace jet4
