#pragma once

#include <gtest/gtest.h>
#include <string>

// Names each instance of a parameterised test after its case's `label`, so a
// failure says which row of the table broke.
struct ByLabel {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return info.param.label;
    }
};
