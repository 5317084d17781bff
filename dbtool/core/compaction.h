#pragma once

#include "dbtool/core/engines.h"

#include <filesystem>
#include <string>

namespace dbtool {

class OperationReport;

// The two working files of a compaction, in the database's own folder (the
// same file system, so the result can be renamed into place). The same
// names serve every database, one after the other.
inline constexpr const char* kCompactSourceName = "~TempCompact.dat";
inline constexpr const char* kCompactResultName = "Compact.dat";

// Compacts one database in place: a copy of it is compacted into a second
// file, which is then renamed over the database. The engine's result is
// complete and checked before it appears, and the rename is atomic, so the
// database is at every moment the old file or the compacted one. When the
// rename fails the database stays as it was and the compacted file stays
// beside it under kCompactResultName for someone to look at.
//
// Every failure is reported through `report` ("数据库压缩失败!"), an engine
// that cannot be created included.
void CompactMdbFile(OperationReport& report, const std::filesystem::path& database,
                    const std::string& password, const CompactionEngineFactory& engines);

} // namespace dbtool
