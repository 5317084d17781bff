/*
 * Checks a candidate database by opening it with the password and reading its table list; any
 * exception becomes a failed step carrying a reason.
 */
#include "dbtool/core/database_check.h"

#include "dbtool/core/failure_reasons.h"
#include "jet4/catalog.h"
#include "jet4/database_file.h"

#include <exception>

namespace dbtool {

StepResult readableDatabase(const std::filesystem::path& file, const std::string& password,
                            const std::string& name) {
    try {
        const jet4::DatabaseFile database(file, password);
        // An empty catalogue fails too.
        if (jet4::listTables(database.pages()).empty()) {
            return StepResult::failed(name + " has no tables");
        }
        return StepResult::done();
    } catch (...) {
        return StepResult::failed(engineFailureReason(std::current_exception(), name));
    }
}

} // namespace dbtool
