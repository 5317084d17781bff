/*
 * Drives the compress form end to end under one offscreen application. Disk and file measures are
 * stubbed or real, and the message box and trace output are swapped for collectors. Compactions
 * can be held on a promise so the test can inspect the window mid-operation. The fixture counts
 * the form's closed and workerDone signals and snapshots the info text and Busy at each
 * workerDone, because work runs on another thread and its signal only arrives while waitUntil
 * pumps events. Parameterised suites cover each command's demand and refusal, leftover compaction
 * files and the clear backup's chosen drive.
 */
#include "dbtool/app/compress_application.h"
#include "dbtool/app/compress_form.h"
#include "dbtool/core/compress_texts.h"
#include "dbtool_test_support.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QThread>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <memory>

namespace {

namespace fs = std::filesystem;
using dbtool::TCompressForm;
using dbtool_test::FixedMeasures;

// One application object for the whole run, on the offscreen platform, the
// tool's own: its exception display is part of what is tested.
class ApplicationEnvironment : public testing::Environment {
public:
    // Runs before any test. The platform variable must be set before the application object is
    // built, and a value that is already set is left alone.
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        app_ = std::make_unique<dbtool::CompressApplication>(argc_, argv_, true);
    }
    void TearDown() override { app_.reset(); }

private:
    // Qt keeps references to argc and argv, so they live as members for as long as the
    // application. The name is a writable array because argv holds char*, and the list ends in
    // nullptr.
    int argc_ = 1;
    char name_[16] = "dbtool_test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<dbtool::CompressApplication> app_;
};

// Registered during static initialisation so it is in place before the tests run; gtest owns the
// environment and deletes it.
[[maybe_unused]] testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

// Polls the predicate while queued cross-thread signals reach the main thread. It returns the
// predicate's final value, so a condition met just at the deadline still counts.
template <typename Predicate> bool waitUntil(Predicate done, int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired()) {
        // Processes events for at most 20 ms, then sleeps 1 ms so the loop does not spin.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return done();
}

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Compaction that waits until the test lets it go, so the test can look at
// the window while an operation runs.
class HeldEngine : public dbtool::CompactionEngine {
public:
    // Each compaction gets its own engine, and the shared future lets all of them wait on one
    // promise.
    explicit HeldEngine(std::shared_future<void> release) : release_(std::move(release)) {}
    void CompactDatabase(const std::string&, const std::string&) override {
        release_.wait();
        // After release every held compaction fails, so a held operation ends with the failure
        // text.
        throw std::runtime_error("let go");
    }

private:
    std::shared_future<void> release_;
};

class NoQuery : public dbtool::DatabaseQuery {
public:
    // Queries do nothing and succeed.
    void ExecSQL(const std::string&, const std::string&) override {}
};

class CompressForm : public testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<TCompressForm>(program.path(), dbtool_test::kPassword);
        auto owned = std::make_unique<FixedMeasures>();
        // The raw pointer stays valid only while the form owns these measures; tests that call
        // setMeasures again stop using it.
        measures = owned.get();
        form->setMeasures(std::move(owned));
        // No modal box appears: each message is recorded as title|message.
        form->showMessage = [this](const QString& title, const QString& message) {
            messages.push_back((title + QLatin1Char('|') + message).toStdString());
        };
        // Trace lines, which the form would write to standard error, are collected instead.
        form->writeTrace = [this](const QByteArray& line) { trace.push_back(line.toStdString()); };
        QObject::connect(form.get(), &TCompressForm::closed, [this] { ++closes; });
        // The label text and Busy are read at the signal itself, before anything later can change
        // them.
        QObject::connect(form.get(), &TCompressForm::workerDone, [this] {
            ++workersDone;
            infoAtDone = form->InfoLabel->text();
            busyAtDone = form->Busy;
        });
    }

    void TearDown() override {
        // Releases any still-held engine so worker threads can finish before the form is
        // destroyed. Tests that released early put a fresh promise in release, because a second
        // set_value on one promise throws.
        release.set_value();
        form.reset();
        // Runs the deleteLater deletions the form left, so nothing outlives the test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The next compactions wait for `release`.
    void holdCompactions() {
        dbtool::MaintenanceEngines engines;
        // The future is taken once here and shared. holdCompactions can therefore run only once
        // per promise, since get_future may not be called twice.
        engines.compaction = [future = release.get_future().share()] {
            return std::make_unique<HeldEngine>(future);
        };
        engines.query = [] { return std::make_unique<NoQuery>(); };
        form->setEngines(std::move(engines));
    }

    // workersDone counts across the whole test, so a test's second operation waits for 2.
    bool waitForWorkers(int count = 1) {
        return waitUntil([&] { return workersDone >= count; });
    }

    // The form reads and consumes compress.txt, and its letters set the automatic run's flags, as
    // the FormCreate tests show.
    fs::path commandFile(const std::string& bytes) { return work.write("compress.txt", bytes); }

    // Order: compact, back up, restore, clear.
    std::vector<bool> buttonsEnabled() const {
        return {form->ComPressRzBitBtn->isEnabled(), form->BackUpRzBitBtn->isEnabled(),
                form->RestoreRzBitBtn->isEnabled(), form->ClearRzBitBtn->isEnabled()};
    }

    // The databases and leftovers live in program; the command file goes in work, so program can
    // be checked empty.
    test_files::ScratchDir program;
    test_files::ScratchDir work;
    std::unique_ptr<TCompressForm> form;
    FixedMeasures* measures = nullptr;
    std::vector<std::string> messages;
    std::vector<std::string> trace;
    int closes = 0;
    int workersDone = 0;
    QString infoAtDone;
    // Starts true, so a test that reads it without the signal having run sees a busy form.
    bool busyAtDone = true;
    std::promise<void> release;
};

// Pins the layout: a fixed 282×130 always-on-top frame with no maximise button and four buttons
// that are hidden yet enabled. The tray menu has two actions, and the tray's idle image is the
// first of three 16×16 images.
TEST_F(CompressForm, LooksAsDesigned) {
    EXPECT_EQ(form->windowTitle(), text("Kvo70数据库管理工具"));
    EXPECT_EQ(form->size(), QSize(282, 130));
    EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "fixed frame";
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

    EXPECT_EQ(form->InfoLabel->text(), text("优化操作前请确认有足够剩余空间"));
    EXPECT_EQ(form->InfoLabel->geometry(), QRect(0, 12, 280, 20));
    EXPECT_TRUE(form->InfoLabel->wordWrap());
    EXPECT_TRUE(form->InfoLabel->alignment() & Qt::AlignHCenter);
    EXPECT_EQ(form->InfoLabel->font().pixelSize(), 16);
    EXPECT_EQ(form->InfoLabel->font().families().first(), text("宋体"));
    EXPECT_EQ(form->InfoLabel->palette().color(QPalette::WindowText), QColor(Qt::red));
    const std::vector<std::pair<QLabel*, QRect>> status = {{form->SpaceLabel, {30, 40, 248, 19}},
                                                           {form->KvoLabel, {30, 70, 248, 19}},
                                                           {form->KvodlLabel, {30, 100, 248, 19}}};
    for (const auto& [label, geometry] : status) {
        EXPECT_EQ(label->geometry(), geometry);
        EXPECT_EQ(label->font().pixelSize(), 15);
        EXPECT_EQ(label->palette().color(QPalette::WindowText),
                  form->palette().color(QPalette::WindowText));
    }

    const std::vector<std::tuple<QPushButton*, const char*, QRect>> buttons = {
        {form->ComPressRzBitBtn, "压缩数据库", {152, 133, 107, 28}},
        {form->BackUpRzBitBtn, "备份数据库", {25, 158, 107, 28}},
        {form->RestoreRzBitBtn, "恢复数据库", {152, 159, 107, 28}},
        {form->ClearRzBitBtn, "清理数据库", {25, 134, 107, 28}}};
    form->show();
    for (const auto& [button, caption, geometry] : buttons) {
        EXPECT_EQ(button->text(), text(caption));
        EXPECT_EQ(button->geometry(), geometry);
        EXPECT_FALSE(button->isVisible());
        EXPECT_TRUE(button->isEnabled());
    }
    EXPECT_FALSE(form->Image1->isVisible());

    EXPECT_EQ(form->SaveDialog1->defaultSuffix(), QStringLiteral("mdb"));
    EXPECT_EQ(form->SaveDialog1->nameFilters(),
              QStringList{QStringLiteral("Access files (*.mdb)")});
    EXPECT_TRUE(form->SaveDialog1->testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_EQ(form->SaveDialog1->acceptMode(), QFileDialog::AcceptSave);

    EXPECT_EQ(form->TrayIcon1->toolTip(), text("Kvo70数据库管理工具"));
    EXPECT_EQ(form->TrayIcon1->contextMenu(), form->PopupMenu1);
    ASSERT_EQ(form->PopupMenu1->actions().size(), 2);
    EXPECT_EQ(form->PopupMenu1->actions().at(0)->text(), text("恢复"));
    EXPECT_EQ(form->PopupMenu1->actions().at(1)->text(), text("退出"));
    ASSERT_EQ(form->ImageList1.size(), 3);
    for (const QIcon& image : form->ImageList1) {
        EXPECT_TRUE(image.availableSizes().contains(QSize(16, 16)));
    }
    EXPECT_EQ(form->ImageList1.at(0).pixmap(16).toImage(),
              form->TrayIcon1->icon().pixmap(16).toImage());
}

// 10 000 000 KiB free prints as 9.54G; kvodl.mdb has no entry and reads as 0K.
TEST_F(CompressForm, RefreshStatusWritesTheThreeLines) {
    measures->freeKb = {{"", 10'000'000}};
    measures->sizeKb = {{"kvo.mdb", 1536}};
    form->RefreshStatus();
    EXPECT_EQ(form->SpaceLabel->text(), text("当前磁盘共9.54G剩余空间。"));
    EXPECT_EQ(form->KvoLabel->text(), text("身份证记录数据库文件大小为1.5M。"));
    EXPECT_EQ(form->KvodlLabel->text(), text("黑名单记录数据库文件大小为0K。"));
}

// The file is written as KVO.mdb yet still reported as the records database, at 1025 KiB, or 1.0M.
// Only the prefix of the free-space line is checked, since the real disk varies.
TEST_F(CompressForm, RealMeasuresFindTheDatabasesBesideTheProgram) {
    form->setMeasures(std::make_unique<dbtool::SystemDiskMeasures>(program.path()));
    program.write("KVO.mdb", std::string(1025 * 1024, 'x'));
    form->RefreshStatus();
    EXPECT_EQ(form->KvoLabel->text(), text("身份证记录数据库文件大小为1.0M。"));
    EXPECT_EQ(form->KvodlLabel->text(), text("黑名单记录数据库文件大小为0K。"));
    EXPECT_TRUE(form->SpaceLabel->text().startsWith(text("当前磁盘共")));
}

// Lower-case letters set neither flag. The window opens, the file is deleted, no work starts, and
// FormCreate returns nullopt to keep running.
TEST_F(CompressForm, CommandFileWithoutLetterOpensTheWindowAndIsConsumed) {
    measures->freeKb = {{"", 5 * 1024}};
    const fs::path file = commandFile("bh");
    EXPECT_EQ(form->FormCreate(file), std::nullopt);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(form->OptimizeBlacklist || form->OptimizeRecords);
    EXPECT_EQ(form->SpaceLabel->text(), text("当前磁盘共5M剩余空间。")) << "status filled first";
    EXPECT_EQ(workersDone, 0);
}

// With no command file, FormCreate returns 0 and the window is never shown.
TEST_F(CompressForm, CommandFileGoneBeforeTheWindowEndsWithZero) {
    EXPECT_EQ(form->FormCreate(work.path() / "compress.txt"), 0);
    EXPECT_FALSE(form->isVisible());
}

// H alone sets only OptimizeRecords. The run stays in the tray, compacts the copied kvo.mdb with
// the form's own engines, writes no trace and closes itself once.
TEST_F(CompressForm, AutomaticRunFromTheTrayEndsByClosing) {
    dbtool_test::copyFixture(program.path(), "kvo_small.pw.mdb", "kvo.mdb");
    form->setMeasures(std::make_unique<dbtool::SystemDiskMeasures>(program.path()));
    EXPECT_EQ(form->FormCreate(commandFile("H")), std::nullopt);
    EXPECT_TRUE(form->OptimizeRecords);
    EXPECT_FALSE(form->OptimizeBlacklist);
    EXPECT_FALSE(form->isVisible()) << "straight to the tray";
    EXPECT_EQ(form->InfoLabel->text(), text("正在优化数据库，请稍候..."));
    EXPECT_EQ(form->OperationMode, dbtool::kModeCompact);
    EXPECT_TRUE(form->trayAnimating());
    ASSERT_TRUE(waitForWorkers());
    EXPECT_EQ(infoAtDone, text("数据库操作完毕!"));
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(form->isVisible()) << "never shown on its own";
    EXPECT_TRUE(dbtool_test::opensClean(program.path() / "kvo.mdb", dbtool_test::kPassword));
    EXPECT_LT(fs::file_size(program.path() / "kvo.mdb"), 651264u);
}

TEST_F(CompressForm, AutomaticRunThatFailedStillCloses) {
    // No database at all: both compactions fail, the program ends anyway,
    // leaving a line for each on standard error.
    measures->freeKb = {{"", 100}};
    // No sizes give a demand of 0, so 100 KiB is room enough and both compactions start.
    EXPECT_EQ(form->FormCreate(commandFile("BH")), std::nullopt);
    ASSERT_TRUE(waitForWorkers());
    EXPECT_EQ(infoAtDone, text("数据库压缩失败!"));
    EXPECT_FALSE(form->OperationOk);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(trace, (std::vector<std::string>{
                         "compress: compaction of KVODL.mdb failed: KVODL.mdb does not exist",
                         "compress: compaction of KVO.mdb failed: KVO.mdb does not exist"}));
}

// B alone doubles only kvodl.mdb: 2 × 1 000 = 2 000 KiB, one more than is free, so the run is
// refused and returns 0. The 50 000 KiB kvo.mdb plays no part.
TEST_F(CompressForm, AutomaticRunRefusedShowsTheWindowSaysWhyAndEnds) {
    measures->sizeKb = {{"kvo.mdb", 50'000}, {"kvodl.mdb", 1'000}};
    measures->freeKb = {{"", 1'999}};
    EXPECT_EQ(form->FormCreate(commandFile("B")), 0);
    EXPECT_EQ(messages,
              std::vector<std::string>{"提示|磁盘剩余空间不足以进行优化，请先进行磁盘清理!"});
    EXPECT_EQ(form->InfoLabel->text(), text("优化操作前请确认有足够剩余空间")) << "nothing started";
    EXPECT_FALSE(form->trayAnimating());
}

// handler is the button slot to call, or nullptr for StartAutoOptimize. A null refusal marks a
// command that is never refused, and mode is the expected OperationMode.
struct CommandCase {
    std::string label;
    void (TCompressForm::*handler)();
    bool blacklist, records; // flags, for the automatic run
    std::int32_t demand;     // with kvo.mdb 300 000 KiB and kvodl.mdb 200 000 KiB
    const char* refusal;
    const char* busy;
    std::int32_t mode;
};

// Test names carry the label, not the struct's bytes (which hold addresses).
void PrintTo(const CommandCase& c, std::ostream* out) {
    *out << c.label;
}

class Commands : public CompressForm, public testing::WithParamInterface<CommandCase> {
protected:
    // Compactions are held so the running state can be checked before release.
    void SetUp() override {
        CompressForm::SetUp();
        holdCompactions();
        measures->sizeKb = {{"kvo.mdb", 300'000}, {"kvodl.mdb", 200'000}};
        form->OptimizeBlacklist = GetParam().blacklist;
        form->OptimizeRecords = GetParam().records;
    }
    void start() {
        if (GetParam().handler != nullptr) {
            (form.get()->*GetParam().handler)();
        } else {
            form->StartAutoOptimize();
        }
    }
};

// Free space equal to the demand is enough, and restore's demand is 0, so it starts even on an
// empty disk. All four buttons are off while it runs and back on after workerDone.
TEST_P(Commands, StartWithExactlyTheDemand) {
    measures->freeKb = {{"", GetParam().demand}};
    start();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(form->InfoLabel->text(), text(GetParam().busy));
    EXPECT_EQ(form->OperationMode, GetParam().mode);
    EXPECT_EQ(buttonsEnabled(), std::vector<bool>(4, false));
    EXPECT_TRUE(form->trayAnimating());
    release.set_value();
    ASSERT_TRUE(waitForWorkers());
    // A fresh promise, so TearDown's set_value does not throw.
    release = std::promise<void>();
    EXPECT_EQ(buttonsEnabled(), std::vector<bool>(4, true));
    EXPECT_FALSE(form->trayAnimating());
}

TEST_P(Commands, RefuseOneKiBShort) {
    if (GetParam().refusal == nullptr) {
        GTEST_SKIP() << "never refused";
    }
    // One KiB short of the demand: the command shows its own refusal text, nothing starts, and
    // OperationMode stays 0.
    measures->freeKb = {{"", GetParam().demand - 1}};
    start();
    EXPECT_EQ(messages, std::vector<std::string>{std::string("提示|") + GetParam().refusal});
    EXPECT_EQ(form->InfoLabel->text(), text("优化操作前请确认有足够剩余空间"));
    EXPECT_EQ(buttonsEnabled(), std::vector<bool>(4, true));
    EXPECT_FALSE(form->trayAnimating());
    EXPECT_EQ(form->OperationMode, 0);
}

// Demands from 300 000 KiB for kvo.mdb and 200 000 KiB for kvodl.mdb: compact and both flags need
// 2 × 500 000, back up 500 000, blacklist alone 2 × 200 000, records alone 2 × 300 000.
INSTANTIATE_TEST_SUITE_P(
    Demands, Commands,
    testing::Values(CommandCase{"Compact", &TCompressForm::ComPressRzBitBtnClick, false, false,
                                1'000'000, "磁盘剩余空间不足以进行压缩，请先进行磁盘清理!",
                                "正在压缩数据库，请稍候...", 1},
                    CommandCase{"BackUp", &TCompressForm::BackUpRzBitBtnClick, false, false,
                                500'000, "磁盘剩余空间不足以进行备份，请先进行磁盘清理!",
                                "正在备份数据库，请稍候...", 3},
                    CommandCase{"RestoreOnAFullDisk", &TCompressForm::RestoreRzBitBtnClick, false,
                                false, 0, nullptr, "正在恢复数据库，请稍候...", 4},
                    CommandCase{"AutomaticBoth", nullptr, true, true, 1'000'000,
                                "磁盘剩余空间不足以进行优化，请先进行磁盘清理!",
                                "正在优化数据库，请稍候...", 1},
                    CommandCase{"AutomaticBlacklist", nullptr, true, false, 400'000,
                                "磁盘剩余空间不足以进行优化，请先进行磁盘清理!",
                                "正在优化数据库，请稍候...", 1},
                    CommandCase{"AutomaticRecords", nullptr, false, true, 600'000,
                                "磁盘剩余空间不足以进行优化，请先进行磁盘清理!",
                                "正在优化数据库，请稍候...", 1}),
    [](const auto& info) { return info.param.label; });

// A disk whose free space grows by the size of the files on it that are
// removed, at once or (like btrfs) only later.
class DiskWithFiles : public dbtool::DiskMeasures {
public:
    // Free space is baseKb plus each listed file's size once its entry is gone, but only when
    // freesAtOnce; otherwise removals never show. symlink_status checks the entry itself without
    // following links.
    std::int32_t FreeSpaceKb(const fs::path&) const override {
        std::int32_t free = baseKb;
        for (const auto& [file, kb] : files) {
            if (freesAtOnce && !fs::exists(fs::symlink_status(file))) {
                free += kb;
            }
        }
        return free;
    }
    // The fixed sizes give a compact demand of 2 × (300 000 + 200 000) = 1 000 000 KiB.
    std::int32_t FileSizeKb(const std::string& name) const override {
        return name == "kvo.mdb" ? 300'000 : 200'000;
    }

    std::int32_t baseKb = 0;
    bool freesAtOnce = true;
    std::map<fs::path, std::int32_t> files;
};

struct LeftoverCase {
    std::string label;
    bool automatic;      // else the compact button
    std::int32_t baseKb; // free before the leftovers go; the demand is 1 000 000 KiB
    bool freesAtOnce;
    // Whether the operation is expected to start.
    bool starts;
};

void PrintTo(const LeftoverCase& c, std::ostream* out) {
    *out << c.label;
}

class Leftovers : public CompressForm, public testing::WithParamInterface<LeftoverCase> {};

TEST_P(Leftovers, AreRemovedBeforeTheSpaceCheckAndCountAsFree) {
    // What an earlier run left after a full disk: 600 000 KiB, in two
    // spellings (sparse, so the test writes nothing).
    auto disk = std::make_unique<DiskWithFiles>();
    disk->baseKb = GetParam().baseKb;
    disk->freesAtOnce = GetParam().freesAtOnce;
    for (const char* name : {"~TempCompact.dat", "COMPACT.DAT"}) {
        const fs::path leftover = program.write(name, "");
        fs::resize_file(leftover, 300'000ull * 1024);
        // Recorded with its size, so the disk frees 300 000 KiB once this file is gone.
        disk->files[leftover] = 300'000;
    }
    form->setMeasures(std::move(disk));
    if (GetParam().automatic) {
        // Both flags make the automatic demand equal the compact button's 1 000 000 KiB.
        form->OptimizeBlacklist = form->OptimizeRecords = true;
        form->StartAutoOptimize();
    } else {
        form->ComPressRzBitBtnClick();
    }
    // The directory held only the two leftovers, so an empty directory means both were removed.
    EXPECT_TRUE(fs::is_empty(program.path())) << "the leftovers go, whatever the check says";
    if (GetParam().starts) {
        ASSERT_TRUE(messages.empty());
        EXPECT_EQ(form->OperationMode, dbtool::kModeCompact);
        ASSERT_TRUE(waitForWorkers());
    } else {
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(form->OperationMode, 0);
    }
}

// 400 000 + 600 000 meets the demand exactly. The frees-later case starts although the disk still
// reports 400 000, so the removed sizes count on their own. StillTooLittle, with 999 999 reported,
// is refused, so those sizes are not counted twice.
INSTANTIATE_TEST_SUITE_P(
    SpaceCheck, Leftovers,
    testing::Values(LeftoverCase{"CompactButton", false, 400'000, true, true},
                    LeftoverCase{"Automatic", true, 400'000, true, true},
                    LeftoverCase{"AutomaticOnADiskThatFreesLater", true, 400'000, false, true},
                    LeftoverCase{"StillTooLittle", true, 399'999, true, false}),
    [](const auto& info) { return info.param.label; });

// Clear demands kvo.mdb's 300 000 KiB, measured on the chosen file's drive: 300 000 free there
// passes although the program's drive has 0.
TEST_F(CompressForm, ClearMeasuresTheDriveOfTheChosenFile) {
    holdCompactions();
    measures->sizeKb = {{"kvo.mdb", 300'000}, {"kvodl.mdb", 200'000}};
    // The program's drive is full; the backup goes elsewhere.
    measures->freeKb = {{"", 0}, {"/media/usb", 300'000}};
    // Stands in for the save dialog; by the time it is asked, the dialog's title has been set for
    // the clear backup.
    form->chooseClearBackupFile = [this] {
        EXPECT_EQ(form->SaveDialog1->windowTitle(), text("将待清理数据库备份至文件"));
        return std::optional<QString>(QStringLiteral("/media/usb/backup.mdb"));
    };
    form->ClearRzBitBtnClick();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(form->InfoLabel->text(), text("正在清除数据库，请稍候..."));
    EXPECT_EQ(form->ClearBackupPath, QStringLiteral("/media/usb/backup.mdb"));
    EXPECT_EQ(form->OperationMode, dbtool::kModeClear);
    ASSERT_TRUE(waitForWorkers());
    // The backup could not be written there: nothing else ran.
    EXPECT_EQ(infoAtDone, text("数据库情理失败!"));
}

// 299 999 KiB on the chosen drive is one short of kvo.mdb's size, so the command is refused with
// the backup text and keeps no path, whatever the program's drive holds. A cancelled choice then
// ends quietly with nothing started.
TEST_F(CompressForm, ClearRefusedOrCancelled) {
    measures->sizeKb = {{"kvo.mdb", 300'000}};
    measures->freeKb = {{"", INT32_MAX}, {"/media/usb", 299'999}};
    form->chooseClearBackupFile = [] {
        return std::optional<QString>(QStringLiteral("/media/usb/backup.mdb"));
    };
    form->ClearRzBitBtnClick();
    EXPECT_EQ(messages,
              std::vector<std::string>{"提示|磁盘剩余空间不足以进行备份，请先进行磁盘清理!"});
    EXPECT_TRUE(form->ClearBackupPath.isEmpty());

    messages.clear();
    form->chooseClearBackupFile = [] { return std::optional<QString>(); };
    form->ClearRzBitBtnClick();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(form->InfoLabel->text(), text("优化操作前请确认有足够剩余空间"));
    EXPECT_EQ(form->OperationMode, 0);
}

TEST_F(CompressForm, CloseIsRefusedWhileAnOperationRuns) {
    holdCompactions();
    program.write("kvodl.mdb", "held"); // copied, then held in the engine
    measures->freeKb = {{"", INT32_MAX}};
    form->show();
    form->ComPressRzBitBtnClick();
    // Busy is not set at once by the click, so the test waits for it.
    ASSERT_TRUE(waitUntil([&] { return form->Busy.load(); }));
    EXPECT_TRUE(waitUntil([] { return QGuiApplication::overrideCursor() != nullptr; }))
        << "wait cursor";

    // Both the window's close and the tray's N2 action are refused with the same message while
    // busy, and neither emits closed.
    EXPECT_FALSE(form->close());
    form->N2Click();
    EXPECT_EQ(messages, std::vector<std::string>(2, "提示|正在进行数据库操作，不能退出!"));
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(form->isVisible());

    // The tray icon runs through its images meanwhile, one a second.
    EXPECT_TRUE(waitUntil([&] { return form->trayImageIndex() == 1; }, 3000));

    // After the held compaction fails, Busy is off, the wait cursor is gone and the tray is back
    // at its first image. The window stays open because this run was started by hand.
    release.set_value();
    ASSERT_TRUE(waitForWorkers());
    release = std::promise<void>();
    EXPECT_FALSE(busyAtDone);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(form->trayImageIndex(), 0);
    EXPECT_EQ(closes, 0) << "an interactive run stays open";
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(infoAtDone, text("数据库压缩失败!")) << "the failure text stays";

    EXPECT_TRUE(form->close());
    EXPECT_EQ(closes, 1);
    // Pumps events for 200 ms so that any second workerDone would arrive.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(workersDone, 1) << "once per worker";
}

TEST_F(CompressForm, WorkerDoneSeesTheLastTextAndRefreshesTheStatus) {
    measures->freeKb = {{"", INT32_MAX}};
    form->chooseClearBackupFile = [this] {
        // No backup can be made here: "备份失败" first, then "情理失败".
        return std::optional<QString>(
            QString::fromStdString((program.path() / "missing" / "x.mdb").string()));
    };
    form->ClearRzBitBtnClick();
    // sizeKb changes after the click, yet the label shows 2048 KiB as 2.0M, so the status is
    // refreshed when the worker finishes.
    measures->sizeKb = {{"kvodl.mdb", 2048}};
    ASSERT_TRUE(waitForWorkers());
    EXPECT_EQ(infoAtDone, text("数据库情理失败!"));
    EXPECT_EQ(form->KvodlLabel->text(), text("黑名单记录数据库文件大小为2.0M。"));
    EXPECT_EQ(buttonsEnabled(), std::vector<bool>(4, true));
    EXPECT_FALSE(busyAtDone);

    // Nothing has been written to the program directory yet, so there is no backup and the restore
    // fails.
    form->RestoreRzBitBtnClick();
    ASSERT_TRUE(waitForWorkers(2));
    EXPECT_EQ(infoAtDone, text("数据库恢复失败!"));

    // Backups that are no databases are refused, and nothing takes the
    // databases' place.
    program.write("BACKUPKVO.mdb", "a");
    program.write("BACKUPKVODL.mdb", "b");
    form->RestoreRzBitBtnClick();
    ASSERT_TRUE(waitForWorkers(3));
    EXPECT_EQ(infoAtDone, text("数据库恢复失败!"));
    EXPECT_FALSE(fs::exists(program.path() / "KVO.mdb"));
    EXPECT_FALSE(fs::exists(program.path() / "KVODL.mdb"));

    // A success after a failure shows the completion text again.
    dbtool_test::copyFixture(program.path(), "kvo_small.pw.mdb", "BACKUPKVO.mdb");
    dbtool_test::copyFixture(program.path(), "kvodl_small.pw.mdb", "BACKUPKVODL.mdb");
    form->RestoreRzBitBtnClick();
    ASSERT_TRUE(waitForWorkers(4));
    EXPECT_EQ(infoAtDone, text("数据库操作完毕!"));
    // The restored KVO.mdb is byte for byte the backup.
    EXPECT_EQ(dbtool_test::readBytes(program.path() / "KVO.mdb"),
              dbtool_test::readBytes(program.path() / "BACKUPKVO.mdb"));
}

// Minimising hides the window into the tray; the tray's N1 action shows it again, no longer
// minimised.
TEST_F(CompressForm, RestoreFromTheTray) {
    form->show();
    form->setWindowState(Qt::WindowMinimized);
    EXPECT_TRUE(waitUntil([&] { return !form->isVisible(); }, 3000)) << "minimised into the tray";
    form->N1Click();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isMinimized());
}

} // namespace
