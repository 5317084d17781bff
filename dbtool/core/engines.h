#pragma once

#include <functional>
#include <memory>
#include <string>

namespace dbtool {

// The database engine as the maintenance operations see it. Kept behind
// these two small interfaces so an engine that is not available, or one
// that fails on cue, can stand in for the real one.

// Writes a compacted copy of the source database (a connection string) to
// the destination (one too, whose password the copy gets). Throws on any
// failure; the source is left as it was.
class CompactionEngine {
public:
    virtual ~CompactionEngine() = default;
    virtual void CompactDatabase(const std::string& source, const std::string& destination) = 0;
};

// Makes an engine for one compaction. An engine that cannot be had is
// reported by throwing or by returning null.
using CompactionEngineFactory = std::function<std::unique_ptr<CompactionEngine>()>;

// Executes a statement that returns no rows against the database named by
// the connection string; throws when the engine reports an error.
class DatabaseQuery {
public:
    virtual ~DatabaseQuery() = default;
    virtual void ExecSQL(const std::string& connectionString, const std::string& sql) = 0;
};

using DatabaseQueryFactory = std::function<std::unique_ptr<DatabaseQuery>()>;

// Our Jet 4 engine behind both.
CompactionEngineFactory jet4CompactionEngines();
DatabaseQueryFactory jet4Queries();

} // namespace dbtool
