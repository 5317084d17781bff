/*
 * Puts the Jet 4 library behind the engine interfaces; each factory call returns a new engine, and
 * each call parses its connection strings afresh.
 */
#include "dbtool/core/engines.h"

#include "jet4/compact.h"
#include "jet4/connection_string.h"
#include "jet4/delete_all.h"
#include "jet4/statement.h"

namespace dbtool {

namespace {

class Jet4Compaction : public CompactionEngine {
public:
    void CompactDatabase(const std::string& source, const std::string& destination) override {
        jet4::compactDatabase(jet4::parseConnectionString(source),
                              jet4::parseConnectionString(destination));
    }
};

class Jet4Query : public DatabaseQuery {
public:
    void ExecSQL(const std::string& connectionString, const std::string& sql) override {
        const jet4::ConnectionString connection = jet4::parseConnectionString(connectionString);
        // The SQL is parsed as a delete-all statement, and only its table name is used.
        const jet4::DeleteAllStatement statement = jet4::parseStatement(sql);
        // A connection string without a password opens with an empty one.
        jet4::deleteAllRows(connection.dataSource, connection.password.value_or(""),
                            statement.table);
    }
};

} // namespace

CompactionEngineFactory jet4CompactionEngines() {
    return [] { return std::make_unique<Jet4Compaction>(); };
}

DatabaseQueryFactory jet4Queries() {
    return [] { return std::make_unique<Jet4Query>(); };
}

} // namespace dbtool
