#pragma once

#include "dbtool/core/engines.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace dbtool {

class OperationReport;

// Values of the window's OperationMode: what the next worker run does.
enum OperationModeValue : std::int32_t {
    kModeCompact = 1,
    kModeClear = 2,
    kModeBackUp = 3,
    kModeRestore = 4,
};

// The database files beside the program, spelled as the operations spell
// them; findInFolder picks whichever spelling is on disk.
inline constexpr const char* kRecordsDbName = "KVO.mdb";
inline constexpr const char* kBlacklistDbName = "KVODL.mdb";
inline constexpr const char* kRecordsBackupName = "BACKUPKVO.mdb";
inline constexpr const char* kBlacklistBackupName = "BACKUPKVODL.mdb";
// How the clearing connection string and the size measures spell them.
inline constexpr const char* kRecordsDbClearName = "Kvo.mdb";
inline constexpr const char* kRecordsDbSizeName = "kvo.mdb";
inline constexpr const char* kBlacklistDbSizeName = "kvodl.mdb";

inline constexpr const char* kClearStatementRecords = "DELETE * FROM kvotable";
inline constexpr const char* kClearStatementReadings = "DELETE * FROM readingdate";

// Everything one run reads from the window, taken before the run starts.
struct OperationRequest {
    std::filesystem::path programFolder;
    std::int32_t mode = 0;
    std::filesystem::path clearBackupPath; // mode 2 only
    bool optimizeBlacklist = false;
    bool optimizeRecords = false;
    std::string password;
};

struct MaintenanceEngines {
    CompactionEngineFactory compaction = jet4CompactionEngines();
    DatabaseQueryFactory query = jet4Queries();
};

// Copies `source` over `target` (see copyFileReplacing). On failure the
// report gets "数据库备份失败!" and false comes back.
bool BackupCopy(OperationReport& report, const std::filesystem::path& target,
                const std::filesystem::path& source);

// The body of one worker run for `request.mode` (any other value does
// nothing). No failure ends it early: each step reports through `report`
// and the next one runs, so the status line ends with the last failure.
void runOperation(const OperationRequest& request, OperationReport& report,
                  const MaintenanceEngines& engines);

} // namespace dbtool
