#include "compact_support.h"

#include "../jet4_read/fixtures.h"
#include "../jet4_read/sha256.h"
#include "jet4/catalog.h"
#include "jet4/compact.h"
#include "jet4/connection_string.h"
#include "jet4/csv_export.h"
#include "jet4/table_definition_reader.h"
#include "jet4/table_scan.h"
#include "jet4/text_encoding.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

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

const std::map<std::string, std::string>& fixturePasswords() {
    static const std::map<std::string, std::string> passwords = [] {
        std::map<std::string, std::string> found;
        std::ifstream in(fixturePath("expected.tsv"));
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::vector<std::string> cells;
            std::stringstream fields(line);
            std::string cell;
            while (std::getline(fields, cell, '\t')) {
                cells.push_back(cell);
            }
            cells.resize(10);
            if (std::filesystem::exists(fixturePath(cells[1]))) {
                found[cells[1]] = cells[3];
            }
        }
        if (found.empty()) {
            throw std::runtime_error("expected.tsv lists no fixture");
        }
        return found;
    }();
    return passwords;
}

void compactFile(const std::filesystem::path& source, const std::string& sourcePassword,
                 const std::filesystem::path& destination, const std::string& destinationPassword) {
    jet4::compactDatabase(
        jet4::parseConnectionString(connection(source, sourcePassword)),
        jet4::parseConnectionString(connection(destination, destinationPassword)));
}

std::string fileSha256(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return sha256Hex(bytes);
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
    std::vector<std::string> lines;
    std::stringstream in(csv.str());
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line + "\n");
    }
    if (!lines.empty()) {
        std::sort(lines.begin() + 1, lines.end());
    }
    std::string joined;
    for (const std::string& l : lines) {
        joined += l;
    }
    content.sortedHash = sha256Hex(joined);
    return content;
}

} // namespace jet4_test
