/*
 * Checks the reader-settings dialog TFormSetup end to end. Each test builds the dialog over the
 * fixture's settings object and a settings location in a temporary folder. It then drives the
 * three rows through the combo boxes and the toolbar button, and checks what the dialog shows,
 * what memory holds and the exact bytes on disk. Opening writes nothing, and saving replaces
 * memory, writes the three keys under [System] with CRLF line ends and accepts. A refused write
 * keeps the dialog open with memory already changed, and closing changes nothing.
 */
#include "case_label.h"
#include "desktop/form_setup.h"
#include "desktop_test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace app {
namespace {

using desktop_test::readBytes;
using desktop_test::writeBytes;

// The dialog over real in-memory settings and a real settings file in a
// scratch folder, written by the profile-string writer.
class FormSetupTest : public testing::Test {
protected:
    QTemporaryDir dir;
    // The fixture never creates this file, so tests that expect no write can check that it does
    // not exist.
    std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / "Tavrel.InI";
    // Starting memory for every TEST_F unless a test overwrites it; it holds the same values as
    // the Defaults case below.
    core::CardSettings settings{"Ostrel80", "USB", QStringLiteral("否")};

    // Selects an item by its exact text. The ASSERT returns only from this helper but still fails
    // the test, so a renamed choice shows up here rather than as a wrong saved value.
    static void choose(QComboBox* combo, const QString& text) {
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString() << " is not offered";
        combo->setCurrentIndex(index);
    }
};

// One opening scenario: the values placed in memory and the combo indices expected for them.
struct OpenCase {
    std::string label;
    core::CardSettings memory;
    int deviceIndex; // -1: not among the choices
    // Same -1 convention; in the cases below COM1 sits at index 0 and USB at index 2 of the three
    // connection choices.
    int connectIndex;
};

class FormSetupOpens : public FormSetupTest, public testing::WithParamInterface<OpenCase> {};

// Memory values reach rows() unchanged even when no combo item matches them. In Empty and
// CaseDiffers the combos have no current item (-1), yet rows() still returns the memory strings.
// Matching is case-sensitive, so "usb" does not select "USB".
TEST_P(FormSetupOpens, RowsShowTheValuesInMemoryAsTheyAre) {
    const OpenCase& c = GetParam();
    settings = c.memory;
    TFormSetup dialog(settings, core::SettingsLocation(file));

    EXPECT_EQ(dialog.rows(),
              (SetupRows{c.memory.IDDeviceType, c.memory.IDConnectType, c.memory.DebugMode}));
    EXPECT_EQ(dialog.DeviceType->currentIndex(), c.deviceIndex);
    EXPECT_EQ(dialog.ConnectType->currentIndex(), c.connectIndex);
    EXPECT_EQ(dialog.DebugMode->currentText(), c.memory.DebugMode);
    // Opening only reads memory; any write here would create the file in the empty folder.
    EXPECT_FALSE(std::filesystem::exists(file)) << "opening must not write";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Values, FormSetupOpens, testing::Values(
    OpenCase{"Defaults", {"Ostrel80", "USB", QStringLiteral("否")}, -1, 2},
    OpenCase{"Choices", {"OstrelKvo80", "COM1", QStringLiteral("开")}, 1, 0},
    OpenCase{"Empty", {"", "", ""}, -1, -1},
    OpenCase{"CaseDiffers", {"ostrelkvo70", "usb", QStringLiteral("关")}, -1, -1}), ByLabel());
// clang-format on

TEST_F(FormSetupTest, LooksLikeAPropertyGridWithASaveToolbar) {
    TFormSetup dialog(settings, core::SettingsLocation(file));
    // Shown and exposed, so the sizes and positions below come from a laid-out window.
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("读卡器设置"));
    EXPECT_EQ(dialog.size(), QSize(260, 254));
    EXPECT_EQ(dialog.cxVerticalGrid1->width(), 225);
    EXPECT_EQ(dialog.cxVerticalGrid1->x(), 0);
    EXPECT_EQ(dialog.RzToolbar1->width(), 33);
    // The toolbar's last pixel column (x = 32 of 33) maps to the dialog's last column, 260 - 1 =
    // 259, so the bar sits flush with the right edge while the 225-wide grid starts at x = 0.
    EXPECT_EQ(dialog.RzToolbar1->mapTo(&dialog, QPoint(32, 0)).x(), dialog.width() - 1);
    const QStringList captions = {QStringLiteral("设备类型"), QStringLiteral("连接方式"),
                                  QStringLiteral("调试模式")};
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(dialog.cxVerticalGrid1->item(row, 0)->text(), captions[row]);
    }
    // Device and connection rows accept only listed choices; the debug row takes free text.
    EXPECT_FALSE(dialog.DeviceType->isEditable());
    EXPECT_FALSE(dialog.ConnectType->isEditable());
    EXPECT_TRUE(dialog.DebugMode->isEditable());
    EXPECT_EQ(dialog.ConnectType->count(), 3);
}

TEST_F(FormSetupTest, SaveWritesTheThreeKeysInOrderAndCloses) {
    TFormSetup dialog(settings, core::SettingsLocation(file));
    dialog.show();
    choose(dialog.ConnectType, "COM1");
    choose(dialog.DebugMode, QStringLiteral("关"));
    // The device type row is not touched: it is written back as it opened.
    QTest::mouseClick(dialog.RzToolButton1, Qt::LeftButton);

    // Keys come out in the order device, connection, debug, each line ending in CRLF. The
    // untouched device row is saved as it opened, and the debug value appears as the bytes the
    // profile writer produces for it.
    EXPECT_EQ(readBytes(file), "[System]\r\nIDDeviceType=Ostrel80\r\nIDConnectType=COM1\r\n"
                               "DebugMode=\xB9\xD8\r\n");
    EXPECT_EQ(settings.IDDeviceType, "Ostrel80");
    EXPECT_EQ(settings.IDConnectType, "COM1");
    EXPECT_EQ(settings.DebugMode, QStringLiteral("关"));
    // A successful save both hides the dialog and sets the Accepted result.
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(FormSetupTest, TypedDebugTextIsSavedAsTyped) {
    TFormSetup dialog(settings, core::SettingsLocation(file));
    dialog.show();
    choose(dialog.DeviceType, "OstrelKvo80");
    QLineEdit* edit = dialog.DebugMode->lineEdit();
    edit->clear();
    // Chinese text arrives through the input method, the rest as keys.
    QInputMethodEvent typed;
    typed.setCommitString(QStringLiteral("调试中"));
    QApplication::sendEvent(edit, &typed);
    // keyClicks appends " 2" after the committed text, giving "调试中 2".
    QTest::keyClicks(edit, " 2");
    dialog.RzToolButton1->click();

    EXPECT_EQ(settings.DebugMode, QStringLiteral("调试中 2"));
    // The device choice is saved, while the connection row, never touched, is written back as USB.
    EXPECT_EQ(readBytes(file), "[System]\r\nIDDeviceType=OstrelKvo80\r\nIDConnectType=USB\r\n"
                               "DebugMode=\xB5\xF7\xCA\xD4\xD6\xD0 2\r\n");
    // Typing does not add to the suggestions.
    EXPECT_EQ(dialog.DebugMode->count(), 2);
}

TEST_F(FormSetupTest, ReadOnlyFileKeepsTheDialogOpenWithMemoryChanged) {
    const std::string before = "[System]\r\nIDDeviceType=Ostrel80\r\n";
    // A file with only one key, so any partial write would show up as a changed byte string.
    writeBytes(file, before);
    // No owner write bit: refused even when the tests run as root.
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    TFormSetup dialog(settings, core::SettingsLocation(file));
    dialog.show();
    choose(dialog.DeviceType, "OstrelKvo80");
    choose(dialog.ConnectType, "COM2");
    QTest::mouseClick(dialog.RzToolButton1, Qt::LeftButton);

    // The refused write leaves the dialog shown and not accepted. Memory already holds the new
    // choices, DebugMode keeps its opening value because it was not touched, and the file keeps
    // its old bytes.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(settings.IDDeviceType, "OstrelKvo80");
    EXPECT_EQ(settings.IDConnectType, "COM2");
    EXPECT_EQ(settings.DebugMode, QStringLiteral("否"));
    EXPECT_EQ(readBytes(file), before);
    ::chmod(file.c_str(), 0644);
}

TEST_F(FormSetupTest, CloseButtonChangesNothing) {
    TFormSetup dialog(settings, core::SettingsLocation(file));
    dialog.show();
    choose(dialog.DeviceType, "OstrelKvo70");
    choose(dialog.ConnectType, "COM2");
    dialog.DebugMode->setEditText(QStringLiteral("开"));
    // close() rejects the dialog, so none of the three changed rows reach memory or disk.
    dialog.close();

    EXPECT_EQ(settings.IDDeviceType, "Ostrel80");
    EXPECT_EQ(settings.IDConnectType, "USB");
    EXPECT_EQ(settings.DebugMode, QStringLiteral("否"));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

} // namespace
} // namespace app
