#pragma once

// What the maintenance tool's tests share: scratch program folders holding
// copies of the Jet 4 fixtures under the names the tool uses, a look into a
// database's tables, and a recorder of what an operation reports.
#include "dbtool/core/disk_measures.h"
#include "dbtool/core/operation_report.h"
#include "test_files.h"

#include <QString>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dbtool_test {

// The password the ".pw.mdb" fixtures carry.
inline constexpr const char* kPassword = "kelpie7391";

// Copies fixture `fixture` (a file of tests/data/jet4) to `folder`/`name`.
std::filesystem::path copyFixture(const std::filesystem::path& folder, const std::string& fixture,
                                  const std::string& name);

// Live rows of `table`, or nothing when the database has no such table.
// Throws when the file is not a database that opens with `password`.
std::optional<std::uint32_t> rowCount(const std::filesystem::path& database,
                                      const std::string& password, const std::string& table);

// Whether the file opens as a Jet 4 database with `password` and checks clean.
bool opensClean(const std::filesystem::path& database, const std::string& password);

std::string readBytes(const std::filesystem::path& file);

// Every call an operation made on its report, in order: "ok=0", "ok=1" or
// the text shown; apart from them, the trace of failed steps.
class RecordingReport : public dbtool::OperationReport {
public:
    void setOperationOk(bool ok) override {
        this->ok = ok;
        events.push_back(ok ? "ok=1" : "ok=0");
    }
    void setInfoText(const QString& text) override {
        this->text = text;
        events.push_back(text.toStdString());
    }
    void noteFailure(const std::string& step, const std::string& reason) override {
        trace.push_back(dbtool::failureTraceLine(step, reason));
    }

    bool ok = true;
    QString text;
    std::vector<std::string> events;
    // The lines standard error would get.
    std::vector<std::string> trace;
};

// Measures given by the test: free space per path prefix (the longest
// matching one counts, "" for everything else) and file sizes by name.
class FixedMeasures : public dbtool::DiskMeasures {
public:
    std::int32_t FreeSpaceKb(const std::filesystem::path& path) const override;
    std::int32_t FileSizeKb(const std::string& fileName) const override;

    std::map<std::string, std::int32_t> freeKb{{"", 0}};
    std::map<std::string, std::int32_t> sizeKb;
};

} // namespace dbtool_test
