#pragma once

// The checker's findings, bounded: a damaged file can repeat one fault for
// every row, entry and page it has, and keeping each one costs far more
// memory than the file itself.
#include "jet4/check.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace jet4 {

class FindingList {
public:
    explicit FindingList(std::size_t keptPerKind = kFindingsKeptPerKind)
        : keptPerKind_(keptPerKind) {}

    // Keeps the finding if fewer than `keptPerKind` of its kind (its table
    // and its sentence, numbers aside) were kept so far; counts it otherwise.
    void add(Finding finding);

    bool empty() const { return kept_.empty(); }
    const Finding& front() const { return kept_.front(); }
    // Kept and counted.
    std::size_t total() const { return kept_.size() + counted_; }

    // The kept findings in the order found; the last kept finding of a kind
    // that had more says how many.
    std::vector<Finding> take() &&;

private:
    struct Kind {
        std::size_t kept = 0;
        std::size_t more = 0;
        std::size_t last = 0; // in kept_
    };
    std::size_t keptPerKind_;
    std::vector<Finding> kept_;
    std::unordered_map<std::string, Kind> kinds_;
    std::size_t counted_ = 0;
};

} // namespace jet4
