#pragma once

#include "dbtool/core/step_result.h"

#include <filesystem>
#include <string>

namespace dbtool {

// Whether `file` is a Jet 4 database that our engine opens with `password`
// and whose catalogue it reads: what a file must be before it may take the
// place of a reader database. `name` is how the reason names the file.
StepResult readableDatabase(const std::filesystem::path& file, const std::string& password,
                            const std::string& name);

} // namespace dbtool
