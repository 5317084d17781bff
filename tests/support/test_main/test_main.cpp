// The entry point of every unit-test program. The environment is fixed here
// rather than through CTest, so that a test run by hand behaves as under
// CTest: results must not depend on the developer's locale or display.
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::setenv("LANG", "C", 1);
    ::setenv("LC_ALL", "C", 1);
    // Widget tests need no screen; a developer may still pick another
    // platform to watch them.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
