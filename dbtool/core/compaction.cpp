#include "dbtool/core/compaction.h"

#include "dbtool/core/compress_texts.h"
#include "dbtool/core/connection_strings.h"
#include "dbtool/core/failure_reasons.h"
#include "dbtool/core/file_copy.h"
#include "dbtool/core/leftovers.h"
#include "dbtool/core/operation_report.h"
#include "jet4/file_replacement.h"

#include <exception>
#include <memory>

namespace dbtool {

void CompactMdbFile(OperationReport& report, const std::filesystem::path& database,
                    const std::string& password, const CompactionEngineFactory& engines) {
    const std::filesystem::path folder = database.parent_path();
    const std::filesystem::path source = folder / kCompactSourceName;
    const std::filesystem::path result = folder / kCompactResultName;
    const std::string name = database.filename().string();
    const std::string step = "compaction of " + name;

    // Leftovers of an interrupted run, in whichever spelling they were left,
    // and the copies killed edits of the database left beside it.
    removeCompactionLeftovers(folder);
    jet4::removeAbandonedTemporaries(database);

    if (const StepResult copied = copyFileReplacing(database, source); !copied) {
        removeQuietly(source);
        report.fail(texts::kCompactFailed, step, copied.reason());
        return;
    }

    const std::string sourceConnection = compactionConnectionString(source, password);
    const std::string resultConnection = compactionConnectionString(result, password);

    std::unique_ptr<CompactionEngine> engine;
    try {
        engine = engines ? engines() : nullptr;
    } catch (...) {
        engine.reset();
    }
    if (!engine) {
        // No engine on this system. Saying nothing would let the run end with
        // "done" although nothing was compacted, so it counts as a failed
        // compaction; the database was never touched and the copy goes.
        removeQuietly(source);
        report.fail(texts::kCompactFailed, step, "no database engine");
        return;
    }

    try {
        engine->CompactDatabase(sourceConnection, resultConnection);
    } catch (...) {
        // Wrong password, damaged file, disk full: the database was never
        // touched. The copy and whatever the engine left stay for the next
        // compaction's clean-up.
        report.fail(texts::kCompactFailed, step,
                    engineFailureReason(std::current_exception(), name));
        return;
    }

    const StepResult replaced = renameReplacing(result, database);
    removeQuietly(source);
    if (!replaced) {
        // The database is still the complete old file; the compacted one
        // stays beside it rather than being moved over a file we could not
        // replace in one step.
        report.fail(texts::kCompactFailed, step, replaced.reason());
    }
}

} // namespace dbtool
