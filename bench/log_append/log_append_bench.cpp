// One WriteLog line on logs of 1 MB and 100 MB, and the old read-and-rewrite
// writer on the 1 MB log as the peer. The logs are made once in a private
// temporary folder and cut back to their size after each run.
#include "codepage/ansi_codepage.h"
#include "core/activity_log.h"
#include "legacy_log_rewrite.h"

#include <QDateTime>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kMiB = 1024 * 1024;

const QDateTime kNow(QDate(2022, 6, 10), QTime(9, 5, 3));

// Removes the folder and everything in it when the program ends.
class PrivateFolder {
public:
    PrivateFolder() {
        std::string pattern = (fs::temp_directory_path() / "log_append_bench.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder in " +
                                     fs::temp_directory_path().string());
        }
        path_ = pattern;
    }
    ~PrivateFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A GBK log of at least `size` bytes made of lines like the service writes.
fs::path makeLog(const fs::path& folder, const std::string& name, std::uintmax_t size) {
    const fs::path file = folder / name;
    std::string block;
    for (int i = 0; block.size() < kMiB; ++i) {
        block += codepage::utf16ToAnsi(
            QStringLiteral("2022/6/9 8:%1:%2: 读到命令:ReadCdr, 读卡成功 %3\r\n")
                .arg(i / 60 % 60, 2, 10, QChar(u'0'))
                .arg(i % 60, 2, 10, QChar(u'0'))
                .arg(i)
                .toStdU16String());
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (std::uintmax_t written = 0; written < size; written += block.size()) {
        out << block;
    }
    if (!out.flush()) {
        throw std::runtime_error("cannot write the benchmark log " + file.string());
    }
    return file;
}

const QString kText = QStringLiteral("读到命令:ReadCdr");

// `watched`: as in the service, a watch reports changes to the log, so a
// line need not look at the file first.
void appendLine(benchmark::State& state, const fs::path& file, bool watched) {
    const std::uintmax_t size = fs::file_size(file);
    std::recursive_mutex lock;
    core::ActivityLog log(file, lock, core::LogTimeFormat::fromLocale(QLocale::c()),
                          [] { return kNow; });
    if (watched && log.watchFileChanges() < 0) {
        state.SkipWithError("this system cannot watch files");
        return;
    }
    for (auto _ : state) {
        log.WriteLog(kText);
    }
    state.counters["log_MB"] = static_cast<double>(size) / kMiB;
    fs::resize_file(file, size);
}

void rewriteLine(benchmark::State& state, const fs::path& file) {
    const std::uintmax_t size = fs::file_size(file);
    const QString entry =
        core::formatLogTimestamp(kNow, core::LogTimeFormat::fromLocale(QLocale::c())) +
        QStringLiteral(": ") + kText;
    for (auto _ : state) {
        legacy::rewriteLog(file, entry);
    }
    state.counters["log_MB"] = static_cast<double>(size) / kMiB;
    fs::resize_file(file, size);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    try {
        const PrivateFolder folder;
        const fs::path small = makeLog(folder.path(), "1MB.txt", kMiB);
        const fs::path large = makeLog(folder.path(), "100MB.txt", 100 * kMiB);

        benchmark::RegisterBenchmark("WriteLog/append/1MB", appendLine, small, false)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("WriteLog/append/100MB", appendLine, large, false)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("WriteLog/append_watched/1MB", appendLine, small, true)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("WriteLog/append_watched/100MB", appendLine, large, true)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("WriteLog/old_rewrite/1MB", rewriteLine, small)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    } catch (const std::exception& error) {
        std::cerr << "log_append_bench: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
