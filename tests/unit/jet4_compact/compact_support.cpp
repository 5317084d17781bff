#include "compact_support.h"

#include "jet4/catalog.h"
#include "jet4/compact.h"
#include "jet4/connection_string.h"
#include "jet4/csv_export.h"
#include "jet4/table_definition_reader.h"
#include "jet4/table_scan.h"
#include "jet4/text_encoding.h"
#include "jet4_test/csv_hash.h"

#include <sstream>

namespace jet4_test {
namespace {

std::string connection(const std::filesystem::path& file, const std::string& password) {
    std::string text = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"" + file.string() + "\"";
    if (!password.empty()) {
        text += ";Jet OLEDB:Database Password=\"" + password + "\"";
    }
    return text;
}

} // namespace

void compactFile(const std::filesystem::path& source, const std::string& sourcePassword,
                 const std::filesystem::path& destination, const std::string& destinationPassword) {
    jet4::compactDatabase(
        jet4::parseConnectionString(connection(source, sourcePassword)),
        jet4::parseConnectionString(connection(destination, destinationPassword)));
}

std::uint64_t fileSize(const std::filesystem::path& file) {
    return std::filesystem::file_size(file);
}

TableContent tableContent(const jet4::PageFile& file, const std::string& table) {
    const jet4::TableEntry entry = jet4::requireTable(file, jet4::fromUtf8(table));
    const jet4::TableDefinition definition =
        jet4::readTableDefinition(file, entry.definitionPage, table);
    TableContent content;
    jet4::scanTable(file, definition, [&](const jet4::ScannedRow&) { ++content.rows; });

    std::ostringstream csv;
    jet4::exportCsv(file, definition, csv);
    content.sortedHash = sortedCsvSha256(csv.str());
    return content;
}

} // namespace jet4_test
