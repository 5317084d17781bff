// mdbtool: the Jet 4 engine from the command line, for people checking a
// database by hand and for tests that compare it with independent readers.
#include "command_line.h"
#include "jet4/catalog.h"
#include "jet4/check.h"
#include "jet4/compact.h"
#include "jet4/connection_string.h"
#include "jet4/csv_export.h"
#include "jet4/database_file.h"
#include "jet4/delete_all.h"
#include "jet4/errors.h"
#include "jet4/file_replacement.h"
#include "jet4/page_dump.h"
#include "jet4/statement.h"
#include "jet4/table_definition_reader.h"
#include "jet4/text_encoding.h"
#include "jet4/usage_map.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <unistd.h>

namespace {

// Exit status for a failed command; a malformed command line or a page beyond the file returns
// kExitUsage instead.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Only the first line is the secret, with a trailing '\r' removed so that CRLF files work. An
// empty file gives an empty password.
std::string readSecretFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::invalid_argument("cannot read the password file " + path);
    }
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

int info(const MdbtoolCommand& command) {
    // No password option means an empty password.
    const jet4::DatabaseFile database(command.operands[0], command.password.value_or(""));
    const jet4::PageFile& pages = database.pages();
    const jet4::GlobalUsageMap global = jet4::readGlobalUsageMap(pages);
    std::size_t freePages = 0;
    std::size_t notCovered = 0;
    // Every page is tested against the global usage map, both for being free and for being covered
    // at all.
    for (jet4::PageNumber page = 0; page < pages.pageCount(); ++page) {
        freePages += global.isFree(page) ? 1 : 0;
        notCovered += global.records(page) ? 0 : 1;
    }
    std::cout << "format: Jet 4 (Access 2000-2003)\n"
              << "page size: " << jet4::kPageSize << "\n"
              << "pages: " << pages.pageCount() << "\n"
              << "free pages: " << freePages << "\n"
              << "pages the global usage map does not cover: " << notCovered << "\n"
              << "password: " << (database.header().password() ? "set" : "none") << "\n"
              << "tables:\n";
    // System tables are skipped, and each user table's definition is read only to get its row
    // count.
    for (const jet4::TableEntry& table : jet4::listTables(pages)) {
        if (table.isSystem) {
            continue;
        }
        const std::string name = jet4::toUtf8(table.name);
        const jet4::TableDefinition definition =
            jet4::readTableDefinition(pages, table.definitionPage, name);
        std::cout << "  " << name << "\t" << definition.rowCount << " rows\n";
    }
    return 0;
}

int check(const MdbtoolCommand& command) {
    const jet4::DatabaseFile database(command.operands[0], command.password.value_or(""));
    const std::vector<jet4::Finding> findings = jet4::checkDatabase(database.pages());
    for (const jet4::Finding& finding : findings) {
        std::cout << finding.describe() << "\n";
        // Findings of one kind come collapsed into one, with the count of the rest.
        if (finding.moreOfThisKind > 0) {
            std::cout << "\u2026 and " << finding.moreOfThisKind << " more of this kind\n";
        }
    }
    if (findings.empty()) {
        std::cout << "consistent\n";
    }
    // Not the database's own state, but copies of it beside it.
    for (const jet4::ReplacementTemporary& temporary :
         jet4::findReplacementTemporaries(command.operands[0])) {
        std::cout << "temporary copy " << temporary.path.string()
                  << (temporary.inUse ? ": an edit or compaction is writing it now\n"
                                      : ": left by an edit or compaction that did not finish; the "
                                        "next delete or compaction of the database removes it\n");
    }
    std::cout.flush();
    // Nonzero when anything was found or when output failed, for example into a closed pipe.
    return findings.empty() && std::cout ? 0 : kExitFailure;
}

int exportTable(const MdbtoolCommand& command) {
    const jet4::DatabaseFile database(command.operands[0], command.password.value_or(""));
    // The typed name is converted to the engine's text before the lookup.
    const jet4::TableEntry table =
        jet4::requireTable(database.pages(), jet4::fromUtf8(command.operands[1]));
    const jet4::TableDefinition definition =
        jet4::readTableDefinition(database.pages(), table.definitionPage, jet4::toUtf8(table.name));
    jet4::exportCsv(database.pages(), definition, std::cout);
    std::cout.flush();
    // The flush makes a write error show up in the stream state before the status is chosen.
    return std::cout ? 0 : kExitFailure;
}

// A connection string as the maintenance tool passes it; values are quoted
// so that paths and passwords may hold ';' or quotes.
std::string connectionString(const std::string& file, const std::optional<std::string>& password) {
    // Doubles each quote inside the value, so a"b becomes "a""b".
    auto quoted = [](const std::string& value) {
        std::string text = "\"";
        for (char c : value) {
            text += c;
            if (c == '"') {
                text += '"';
            }
        }
        return text + "\"";
    };
    std::string text = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + quoted(file);
    // An empty password adds no password key, which is how an empty --new-password means none.
    if (password && !password->empty()) {
        text += ";Jet OLEDB:Database Password=" + quoted(*password);
    }
    return text;
}

int compact(const MdbtoolCommand& command) {
    const jet4::ConnectionString source =
        jet4::parseConnectionString(connectionString(command.operands[0], command.password));
    // The destination takes --new-password when given, and otherwise the source's password.
    const jet4::ConnectionString destination = jet4::parseConnectionString(connectionString(
        command.operands[1], command.newPassword ? command.newPassword : command.password));
    // Progress is for a person watching; redirected output stays clean.
    jet4::CompactProgress progress;
    int shown = -1;
    // Progress is drawn only when stderr is a terminal.
    if (::isatty(STDERR_FILENO) == 1) {
        progress = [&shown](double share) {
            // The share is truncated, so 0.999 shows 99. Unchanged percentages are not redrawn,
            // and '\r' overwrites the same line.
            const int percent = static_cast<int>(share * 100);
            if (percent != shown) {
                shown = percent;
                std::cerr << "\rcompacting: " << percent << " %" << std::flush;
            }
        };
    }
    jet4::compactDatabase(source, destination, progress);
    // Ends the progress line only if one was drawn.
    if (progress) {
        std::cerr << "\n";
    }
    // Both files are opened again after compaction to report their sizes.
    std::cout << jet4::PageFile(command.operands[0]).sizeBytes() << " bytes compacted to "
              << jet4::PageFile(command.operands[1]).sizeBytes() << " bytes\n";
    return 0;
}

int exec(const MdbtoolCommand& command) {
    // The statement is parsed before the database is touched, so a bad statement changes nothing.
    const jet4::DeleteAllStatement statement = jet4::parseStatement(command.operands[1]);
    const jet4::DeleteAllResult result =
        jet4::deleteAllRows(command.operands[0], command.password.value_or(""), statement.table);
    std::cout << result.rowsDeleted << " rows deleted, " << result.pagesFreed << " pages freed";
    if (result.pagesLeftToCompaction > 0) {
        std::cout << "; " << result.pagesLeftToCompaction
                  << " of them lie outside the global usage map, which cannot mark them free: "
                     "the next compaction reclaims them";
    }
    std::cout << "\n";
    for (const jet4::RelatedRowsDeleted& related : result.related) {
        std::cout << related.rows << " rows of " << related.table
                  << " deleted with them (relationship " << related.relationship << ")\n";
    }
    return 0;
}

// Names come from the file: a control character in one must not reach the
// terminal as one.
std::string printable(std::string text) {
    // Each byte below 0x20 and 0x7F becomes '?'; bytes of multibyte UTF-8 are all 0x80 or above
    // and stay.
    std::replace_if(
        text.begin(), text.end(),
        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7F'; }, '?');
    return text;
}

// Columns on screen, counting each UTF-8 character once.
std::size_t columns(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // Counts every byte that is not a continuation byte (10xxxxxx), so the two bytes of "é"
        // count as one column.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string padded(std::string text, std::size_t width) {
    const std::size_t used = columns(text);
    // Text already at or past the width is returned unpadded.
    return used < width ? text + std::string(width - used, ' ') : text;
}

// offset (hex, decimal), bytes, value, name: one line per field, long fields
// cut after their first bytes.
void printField(const jet4::PageDump& dump, const jet4::PageField& field) {
    constexpr std::size_t kBytesShown = 16;
    std::string bytes;
    if (field.masked) {
        bytes = "(masked)";
    } else {
        const std::size_t shown = std::min(field.size, kBytesShown);
        // Stops at the end of the dumped bytes even when a field claims to extend past them.
        for (std::size_t i = 0; i < shown && field.offset + i < dump.bytes.size(); ++i) {
            char pair[4];
            // Four chars hold two hex digits and the terminating NUL.
            std::snprintf(pair, sizeof pair, "%02x", dump.bytes[field.offset + i]);
            bytes += (i == 0 ? "" : " ") + std::string(pair);
        }
        if (field.size > shown) {
            bytes += " \u2026";
        }
    }
    char offset[24];
    // Offset 28 prints as "0x001c    28".
    std::snprintf(offset, sizeof offset, "0x%04zx %5zu", field.offset, field.offset);
    // 16 bytes take 47 columns ("xx" each, 15 spaces), plus " …" for a longer field: 49.
    std::cout << offset << "  " << padded(bytes, 3 * kBytesShown + 1) << "  "
              << padded(field.value, 24) << "  " << field.name << "\n";
}

// Page N as the engine reads it, for whoever has to look at a file by hand.
int page(const MdbtoolCommand& command) {
    const jet4::DatabaseFile database(command.operands[0], command.password.value_or(""));
    const jet4::PageFile& pages = database.pages();
    // A page past the end is a usage error, and the message names the valid range.
    if (command.page >= pages.pageCount()) {
        std::cerr << "mdbtool: page " << command.page << " lies beyond " << command.operands[0]
                  << ", which has " << pages.pageCount() << " pages (0 to " << pages.pageCount() - 1
                  << ")\n";
        return kExitUsage;
    }
    // The catalog only names owners; a page is shown without it.
    std::vector<jet4::DefinitionName> tables;
    std::string catalogFault;
    // Only engine errors are caught here: an unreadable catalog still lets the page be dumped,
    // with no table names.
    try {
        for (const jet4::TableEntry& table : jet4::listTables(pages)) {
            tables.push_back({table.definitionPage, printable(jet4::toUtf8(table.name))});
        }
    } catch (const jet4::Jet4Error& error) {
        catalogFault = error.what();
    }
    // The table list lets the dump name the table whose definition or data a page belongs to.
    const jet4::PageDump dump = jet4::dumpPage(pages, command.page, tables);
    std::cout << "page " << dump.page << ": " << dump.kind << "\n";
    if (!catalogFault.empty()) {
        std::cout << "  the catalog cannot be read, so no table is named: "
                  << printable(catalogFault) << "\n";
    }
    for (const std::string& note : dump.notes) {
        std::cout << "  " << note << "\n";
    }
    for (const jet4::PageField& field : dump.fields) {
        printField(dump, field);
    }
    std::cout.flush();
    return std::cout ? 0 : kExitFailure;
}

} // namespace

int main(int argc, char* argv[]) {
    // Detaches iostreams from C stdio; this file formats with snprintf into buffers and never
    // prints through stdio.
    std::ios::sync_with_stdio(false);
    MdbtoolCommand command;
    try {
        command =
            parseMdbtoolCommand(std::vector<std::string>(argv + 1, argv + argc), readSecretFile);
    } catch (const std::invalid_argument& error) {
        std::cerr << "mdbtool: " << error.what() << "\n" << mdbtoolUsage();
        // A bad command line gets the usage text and status 2; failures while running get status
        // 1.
        return kExitUsage;
    }
    try {
        if (command.name == "info") {
            return info(command);
        }
        if (command.name == "check") {
            return check(command);
        }
        if (command.name == "exec") {
            return exec(command);
        }
        if (command.name == "compact") {
            return compact(command);
        }
        if (command.name == "export") {
            return exportTable(command);
        }
        if (command.name == "page") {
            return page(command);
        }
        std::cerr << "mdbtool: " << command.name << " is not available in this build yet\n";
        return kExitFailure;
    } catch (const jet4::Jet4Error& error) {
        std::cerr << "mdbtool: " << error.what() << "\n";
        return kExitFailure;
    } catch (const std::exception& error) {
        std::cerr << "mdbtool: " << error.what() << "\n";
        return kExitFailure;
    }
}
