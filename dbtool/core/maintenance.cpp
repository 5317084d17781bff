#include "dbtool/core/maintenance.h"

#include "dbtool/core/compaction.h"
#include "dbtool/core/compress_texts.h"
#include "dbtool/core/connection_strings.h"
#include "dbtool/core/database_check.h"
#include "dbtool/core/failure_reasons.h"
#include "dbtool/core/file_copy.h"
#include "dbtool/core/file_lookup.h"
#include "dbtool/core/operation_report.h"
#include "dbtool/core/regular_files.h"

#include <memory>

namespace dbtool {

namespace {

std::filesystem::path inFolder(const OperationRequest& request, const char* name) {
    return findInFolder(request.programFolder, name);
}

void compact(const OperationRequest& request, OperationReport& report,
             const MaintenanceEngines& engines) {
    // Neither flag set is the compact button: both databases. The blacklist
    // goes first either way.
    const bool both = request.optimizeBlacklist == request.optimizeRecords;
    if (both || request.optimizeBlacklist) {
        CompactMdbFile(report, inFolder(request, kBlacklistDbName), request.password,
                       engines.compaction);
    }
    if (both || request.optimizeRecords) {
        CompactMdbFile(report, inFolder(request, kRecordsDbName), request.password,
                       engines.compaction);
    }
}

// The two statements against the records database, as the clearing
// connection string spells it.
void emptyTables(const OperationRequest& request, OperationReport& report,
                 const MaintenanceEngines& engines) {
    const std::filesystem::path database = inFolder(request, kRecordsDbClearName);
    const std::string name = database.filename().string();
    // The engine would change whatever a link there points to: the rule for
    // links holds for the statements too.
    if (const StepResult plain = mayReplace(database); !plain) {
        report.fail(texts::kClearFailed, "clearing of " + name, plain.reason());
        return;
    }
    std::unique_ptr<DatabaseQuery> query;
    try {
        query = engines.query ? engines.query() : nullptr;
    } catch (...) {
        query.reset();
    }
    const std::string connection = clearingConnectionString(database, request.password);
    // The records table may be missing in older databases; that is no
    // failure, only the readings table counts.
    try {
        if (query) {
            query->ExecSQL(connection, kClearStatementRecords);
        }
    } catch (...) {
    }
    if (!query) {
        report.fail(texts::kClearFailed, "clearing of " + name, "no database engine");
        return;
    }
    try {
        query->ExecSQL(connection, kClearStatementReadings);
    } catch (...) {
        report.fail(texts::kClearFailed, "clearing of " + name,
                    engineFailureReason(std::current_exception(), name));
    }
}

void clear(const OperationRequest& request, OperationReport& report,
           const MaintenanceEngines& engines) {
    if (!BackupCopy(report, request.clearBackupPath, inFolder(request, kRecordsDbName))) {
        // Without a backup no record may go.
        report.setInfoText(QString::fromUtf8(texts::kClearFailed));
        return;
    }
    emptyTables(request, report, engines);
    CompactMdbFile(report, inFolder(request, kRecordsDbName), request.password, engines.compaction);
}

void backUp(const OperationRequest& request, OperationReport& report) {
    BackupCopy(report, inFolder(request, kRecordsBackupName), inFolder(request, kRecordsDbName));
    BackupCopy(report, inFolder(request, kBlacklistBackupName),
               inFolder(request, kBlacklistDbName));
}

void restoreOne(const OperationRequest& request, OperationReport& report, const char* backupName,
                const char* databaseName) {
    // A missing backup is simply a failed copy. Whatever is found under the
    // backup's name must be a database our engine opens with the databases'
    // password before it may replace the live one: the copy is checked
    // under its temporary name, so exactly what was checked goes in place.
    const std::filesystem::path backup = inFolder(request, backupName);
    const std::filesystem::path database = inFolder(request, databaseName);
    const StepResult restored = copyFileReplacing(backup, database, [&](const auto& copy) {
        return readableDatabase(copy, request.password, backup.filename().string());
    });
    if (!restored) {
        report.fail(texts::kRestoreFailed, "restore of " + database.filename().string(),
                    restored.reason());
    }
}

void restore(const OperationRequest& request, OperationReport& report) {
    restoreOne(request, report, kRecordsBackupName, kRecordsDbName);
    restoreOne(request, report, kBlacklistBackupName, kBlacklistDbName);
}

} // namespace

bool BackupCopy(OperationReport& report, const std::filesystem::path& target,
                const std::filesystem::path& source) {
    const StepResult copied = copyFileReplacing(source, target);
    if (copied) {
        return true;
    }
    report.fail(texts::kBackupFailed, "backup of " + source.filename().string(), copied.reason());
    return false;
}

void runOperation(const OperationRequest& request, OperationReport& report,
                  const MaintenanceEngines& engines) {
    switch (request.mode) {
    case kModeCompact:
        compact(request, report, engines);
        break;
    case kModeClear:
        clear(request, report, engines);
        break;
    case kModeBackUp:
        backUp(request, report);
        break;
    case kModeRestore:
        restore(request, report);
        break;
    default:
        break;
    }
}

} // namespace dbtool
