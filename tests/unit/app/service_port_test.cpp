/*
 * Checks servicePortFrom: an unset or empty value falls back to 9001, decimal text from 1 to 65535
 * is taken, and zero, out-of-range, signed, trailing-garbage or space-led text yields nothing.
 */
#include "service_port.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(ServicePort, FromEnvironment) {
    struct {
        const char* value;
        std::optional<quint16> expected;
    } cases[] = {
        {nullptr, 9001},         {"", 9001},
        {"9002", 9002},          {"1", 1},
        {"65535", 65535},        {"0", std::nullopt},
        {"65536", std::nullopt}, {"-1", std::nullopt},
        {"90x", std::nullopt},   {" 9001", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(servicePortFrom(c.value), c.expected) << (c.value ? c.value : "(unset)");
    }
}

} // namespace
} // namespace app
