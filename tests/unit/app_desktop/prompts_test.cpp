/*
 * Checks how the fixed answer is chosen: autoAnswerFrom parses an environment value, and
 * effectiveAutoAnswer combines it with the Qt platform name.
 */
#include "desktop/prompts.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace app {
namespace {

TEST(AutoAnswerTest, ReadsTheEnvironmentValue) {
    // Null and empty both mean no fixed answer; only the exact lowercase words parse, and anything
    // else throws invalid_argument.
    EXPECT_EQ(autoAnswerFrom(nullptr), std::nullopt);
    EXPECT_EQ(autoAnswerFrom(""), std::nullopt);
    EXPECT_EQ(autoAnswerFrom("allow"), AutoAnswer::Allow);
    EXPECT_EQ(autoAnswerFrom("deny"), AutoAnswer::Deny);
    EXPECT_EQ(autoAnswerFrom("dismiss"), AutoAnswer::Dismiss);
    for (const char* wrong : {"Allow", "yes", "allow ", "1"}) {
        EXPECT_THROW(autoAnswerFrom(wrong), std::invalid_argument) << wrong;
    }
}

TEST(AutoAnswerTest, PlatformsWithoutAScreenCloseEveryQuestion) {
    // With no value set, offscreen and minimal get Dismiss while xcb and wayland keep asking; a
    // value that is set always wins.
    EXPECT_EQ(effectiveAutoAnswer(std::nullopt, "xcb"), std::nullopt);
    EXPECT_EQ(effectiveAutoAnswer(std::nullopt, "wayland"), std::nullopt);
    EXPECT_EQ(effectiveAutoAnswer(std::nullopt, "offscreen"), AutoAnswer::Dismiss);
    EXPECT_EQ(effectiveAutoAnswer(std::nullopt, "minimal"), AutoAnswer::Dismiss);
    EXPECT_EQ(effectiveAutoAnswer(AutoAnswer::Allow, "offscreen"), AutoAnswer::Allow);
    EXPECT_EQ(effectiveAutoAnswer(AutoAnswer::Deny, "xcb"), AutoAnswer::Deny);
}

} // namespace
} // namespace app
