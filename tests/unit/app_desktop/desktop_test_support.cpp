#include "desktop_test_support.h"

#include "desktop/desktop_application.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>

namespace {

// The application exists from before the first test to after the last, and
// is gone before the process ends, so Qt is torn down in an orderly way.
class ApplicationEnvironment : public testing::Environment {
public:
    void SetUp() override {
        // Windows are drawn off screen unless the developer picked a platform,
        // so the tests neither need a display nor depend on a desktop's tray.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        app_ = std::make_unique<app::DesktopApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "desktop_test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<app::DesktopApplication> app_;
};

[[maybe_unused]] testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

} // namespace

namespace desktop_test {

std::string readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace desktop_test
