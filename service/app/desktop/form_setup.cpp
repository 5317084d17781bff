#include "form_setup.h"

#include "desktop_look.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QScreen>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace app {

namespace {

// A fixed-list row may hold a value that is not among its choices. The
// combo box then has no current item and shows the value as its placeholder,
// drawn in the ordinary text colour: to the user it is simply the row's value.
void showValue(QComboBox* combo, const QString& value) {
    const int index = combo->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (combo->isEditable()) {
        combo->setCurrentIndex(index);
        combo->setEditText(value);
        return;
    }
    combo->setPlaceholderText(value);
    combo->setCurrentIndex(index);
}

QString valueOf(const QComboBox* combo) {
    if (combo->isEditable() || combo->currentIndex() >= 0) {
        return combo->currentText();
    }
    return combo->placeholderText();
}

} // namespace

TFormSetup::TFormSetup(core::CardSettings& settings, core::SettingsLocation settingsLocation,
                       QWidget* parent, SetupLogic::KeyWriter writer)
    : QDialog(parent), logic_(settings, std::move(settingsLocation), std::move(writer)) {
    setWindowTitle(QStringLiteral("读卡器设置"));
    setFont(yaHeiFont());
    setModal(true);

    cxVerticalGrid1 = new QTableWidget(3, 2, this);
    cxVerticalGrid1->setFixedWidth(225);
    cxVerticalGrid1->horizontalHeader()->hide();
    cxVerticalGrid1->verticalHeader()->hide();
    cxVerticalGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    cxVerticalGrid1->verticalHeader()->setDefaultSectionSize(22);
    cxVerticalGrid1->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    cxVerticalGrid1->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    cxVerticalGrid1->setColumnWidth(0, 80);
    cxVerticalGrid1->setSelectionMode(QAbstractItemView::NoSelection);
    cxVerticalGrid1->setFocusPolicy(Qt::NoFocus);
    cxVerticalGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    cxVerticalGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    DeviceType = addRow(0, QStringLiteral("设备类型"), SetupLogic::deviceTypeChoices(), false);
    ConnectType = addRow(1, QStringLiteral("连接方式"), SetupLogic::connectTypeChoices(), false);
    DebugMode = addRow(2, QStringLiteral("调试模式"), SetupLogic::debugModeChoices(), true);

    // QToolBar sets its own minimum size and size policy, so the fixed width
    // is held by a plain panel that the toolbar fills.
    auto* rightEdge = new QWidget(this);
    rightEdge->setFixedWidth(33);
    RzToolbar1 = new QToolBar(rightEdge);
    RzToolbar1->setOrientation(Qt::Vertical);
    RzToolbar1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    RzToolbar1->setMovable(false);
    RzToolbar1->setIconSize(QSize(16, 16));
    // A gradient toolbar with a groove on its right side only.
    RzToolbar1->setStyleSheet(QStringLiteral(
        "QToolBar { border: none; border-right: 2px groove palette(mid);"
        " background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #fbfbfb, stop:1 #d9dee6); }"));
    RzToolButton1 = new QToolButton(RzToolbar1);
    RzToolButton1->setIcon(saveIcon());
    RzToolButton1->setToolTip(QStringLiteral("保存"));
    RzToolButton1->setAutoRaise(true);
    RzToolbar1->addWidget(RzToolButton1);
    connect(RzToolButton1, &QToolButton::clicked, this, &TFormSetup::RzToolButton1Click);

    auto* edgeLayout = new QVBoxLayout(rightEdge);
    edgeLayout->setContentsMargins(0, 0, 0, 0);
    edgeLayout->addWidget(RzToolbar1);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(cxVerticalGrid1);
    layout->addStretch(1);
    layout->addWidget(rightEdge);

    resize(260, 254);
    if (const QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen()) {
        move(where->availableGeometry().center() - rect().center());
    }
    FormCreate();
}

QComboBox* TFormSetup::addRow(int row, const QString& caption, const QStringList& choices,
                              bool freeText) {
    auto* label = new QTableWidgetItem(caption);
    label->setFlags(Qt::ItemIsEnabled);
    label->setBackground(palette().window());
    cxVerticalGrid1->setItem(row, 0, label);

    auto* combo = new QComboBox;
    combo->setFrame(false);
    combo->addItems(choices);
    combo->setEditable(freeText);
    if (freeText) {
        // Typed text is the row's value; it is not added to the list.
        combo->setInsertPolicy(QComboBox::NoInsert);
    }
    QPalette shown = combo->palette();
    shown.setColor(QPalette::PlaceholderText, shown.color(QPalette::ButtonText));
    combo->setPalette(shown);
    cxVerticalGrid1->setCellWidget(row, 1, combo);
    return combo;
}

void TFormSetup::FormCreate() {
    const SetupRows values = logic_.FormCreate();
    showValue(DeviceType, values.DeviceType);
    showValue(ConnectType, values.ConnectType);
    showValue(DebugMode, values.DebugMode);
}

SetupRows TFormSetup::rows() const {
    return SetupRows{valueOf(DeviceType), valueOf(ConnectType), valueOf(DebugMode)};
}

void TFormSetup::RzToolButton1Click() {
    try {
        logic_.save(rows());
    } catch (...) {
        // Discarded like every error that escapes an event handler, but here,
        // before it would unwind through Qt's dispatch code, which is not
        // built for it. The dialog stays open; the user may try again.
        return;
    }
    accept();
}

} // namespace app
