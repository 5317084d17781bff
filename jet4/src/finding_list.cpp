/*
 * Collects findings but keeps only keptPerKind_ of each kind, where a kind is the finding's table
 * plus its text with every run of digits cut to one '#'. Findings past that limit are only
 * counted, and take() writes each kind's extra count onto the last finding of that kind that was
 * kept.
 */
#include "finding_list.h"

#include <cctype>

namespace jet4 {
namespace {

// Findings of one kind differ in the pages, rows and counts they name.
std::string kindOf(const Finding& finding) {
    std::string kind = finding.table;
    kind += '\n';
    bool inNumber = false;
    for (const char c : finding.what) {
        const bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
        if (!digit) {
            kind += c;
        } else if (!inNumber) {
            // Only the first digit of a run adds the '#', so "row 7" and "row 123" give the same
            // kind.
            kind += '#';
        }
        inNumber = digit;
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
