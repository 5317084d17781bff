/*
 * Checks SetupLogic without a dialog or a real file. FormCreate returns memory as rows. save()
 * copies all rows into the shared CardSettings first, then writes each key through the injected
 * KeyWriter, stopping at the first write that throws.
 */
#include "desktop/setup_logic.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace app {
namespace {

// A settings file stand-in: records every write together with what memory
// held at that moment, and fails at the key named in `failAt`.
struct RecordingWriter {
    struct Write {
        std::u16string section, key, value;
        core::CardSettings memoryAtWrite;
    };
    // Points at the fixture's settings, so each recorded write takes a copy of memory at that
    // moment.
    const core::CardSettings* memory = nullptr;
    std::u16string failAt;
    std::vector<Write> writes;

    SetupLogic::KeyWriter writer() {
        return [this](const std::filesystem::path&, std::u16string_view section,
                      std::u16string_view key, std::u16string_view value) {
            // Throwing before push_back means the failing key is never recorded.
            if (key == failAt) {
                throw std::runtime_error("read-only");
            }
            writes.push_back(
                {std::u16string(section), std::u16string(key), std::u16string(value), *memory});
        };
    }
};

class SetupLogicTest : public testing::Test {
protected:
    core::CardSettings settings{"Ostrel80", "USB", QStringLiteral("否")};
    // Declared after settings and before logic, so the pointer and the writer are valid when logic
    // is built.
    RecordingWriter file{.memory = &settings, .failAt = {}, .writes = {}};
    SetupLogic logic{settings, core::SettingsLocation("Tavrel.InI"), file.writer()};
    // Differs from memory in all three rows, so every change is visible.
    const SetupRows chosen{"OstrelKvo70", "COM2", QStringLiteral("调试中")};
};

TEST_F(SetupLogicTest, RowsOpenWithTheValuesInMemory) {
    EXPECT_EQ(logic.FormCreate(), (SetupRows{"Ostrel80", "USB", QStringLiteral("否")}));
}

TEST_F(SetupLogicTest, SaveReplacesMemoryFirstThenWritesTheKeysInOrder) {
    logic.save(chosen);

    ASSERT_EQ(file.writes.size(), 3u);
    const std::u16string keys[] = {u"IDDeviceType", u"IDConnectType", u"DebugMode"};
    const std::u16string values[] = {u"OstrelKvo70", u"COM2", u"调试中"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(file.writes[i].section, u"System");
        EXPECT_EQ(file.writes[i].key, keys[i]);
        EXPECT_EQ(file.writes[i].value, values[i]);
        // All three values are in memory before the first key is written.
        EXPECT_EQ(file.writes[i].memoryAtWrite.DebugMode, QStringLiteral("调试中"));
    }
    EXPECT_EQ(settings.IDDeviceType, "OstrelKvo70");
    EXPECT_EQ(settings.IDConnectType, "COM2");
}

// The first key is recorded and memory holds all three new values when the exception reaches the
// caller.
TEST_F(SetupLogicTest, AKeyThatCannotBeWrittenStopsTheSaveWithMemoryAlreadyChanged) {
    file.failAt = u"IDConnectType";
    EXPECT_THROW(logic.save(chosen), std::runtime_error);

    ASSERT_EQ(file.writes.size(), 1u);
    EXPECT_EQ(file.writes[0].key, u"IDDeviceType");
    EXPECT_EQ(settings.IDDeviceType, "OstrelKvo70");
    EXPECT_EQ(settings.IDConnectType, "COM2");
    EXPECT_EQ(settings.DebugMode, QStringLiteral("调试中"));
}

TEST_F(SetupLogicTest, EmptyRowsAreStoredAndWrittenAsEmptyValues) {
    // Default rows are empty strings; they are stored and written as empty values rather than
    // skipped.
    logic.save(SetupRows{});
    ASSERT_EQ(file.writes.size(), 3u);
    for (const auto& write : file.writes) {
        EXPECT_EQ(write.value, u"");
    }
    EXPECT_TRUE(settings.IDDeviceType.isEmpty());
}

} // namespace
} // namespace app
