#pragma once

#include "setup_logic.h"

#include <QDialog>

class QComboBox;
class QTableWidget;
class QToolBar;
class QToolButton;

namespace app {

// The settings dialog "读卡器设置": a property grid of three rows on the left
// and a toolbar with the save button on the right. There is no cancel button:
// the window's close button leaves everything as it was. Created for each
// opening and destroyed after it closes; shown modally by the tray menu.
class TFormSetup : public QDialog {
    Q_OBJECT

public:
    TFormSetup(core::CardSettings& settings, core::SettingsLocation settingsLocation,
               QWidget* parent = nullptr, SetupLogic::KeyWriter writer = {});

    // The rows' values as they stand now.
    SetupRows rows() const;

    QTableWidget* cxVerticalGrid1 = nullptr;
    QComboBox* DeviceType = nullptr;
    QComboBox* ConnectType = nullptr;
    QComboBox* DebugMode = nullptr;
    QToolBar* RzToolbar1 = nullptr;
    QToolButton* RzToolButton1 = nullptr;

public slots:
    // Save: memory, then the file, then close. A key that cannot be written
    // leaves the dialog open, with memory already changed and no message.
    void RzToolButton1Click();

private:
    void FormCreate();
    QComboBox* addRow(int row, const QString& caption, const QStringList& choices, bool freeText);

    SetupLogic logic_;
};

} // namespace app
