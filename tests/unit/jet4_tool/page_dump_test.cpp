// `mdbtool page`: each kind of page decoded through the engine's layouts,
// the password never shown, hostile counts kept to the page, and the
// arguments the tool refuses.
#include "jet4/catalog.h"
#include "jet4/page_dump.h"
#include "jet4/page_file.h"
#include "jet4/text_encoding.h"
#include "jet4_test/damaged_copy.h"
#include "jet4_test/fixture_folder.h"
#include "jet4_test/mdbtool_run.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

constexpr char kFixture[] = "kvo_small.mdb";

// Pairs each catalog table's definition page with its UTF-8 name, the form dumpPage takes to say
// which table a page belongs to.
std::vector<jet4::DefinitionName> catalogNames(const jet4::PageFile& file) {
    std::vector<jet4::DefinitionName> names;
    for (const jet4::TableEntry& table : jet4::listTables(file)) {
        names.push_back({table.definitionPage, jet4::toUtf8(table.name)});
    }
    return names;
}

// Returns null when the dump has no field of that name, which the tests use to check that a field
// is absent.
const jet4::PageField* findField(const jet4::PageDump& dump, const std::string& name) {
    const auto found =
        std::find_if(dump.fields.begin(), dump.fields.end(),
                     [&](const jet4::PageField& field) { return field.name == name; });
    return found == dump.fields.end() ? nullptr : &*found;
}

// True when any note contains the text, so expectations may quote just the start of a note.
bool hasNote(const jet4::PageDump& dump, const std::string& text) {
    return std::any_of(dump.notes.begin(), dump.notes.end(), [&](const std::string& note) {
        return note.find(text) != std::string::npos;
    });
}

using jet4_test::quoted;
using jet4_test::ToolRun;

// Runs the tool with the argument string and collects its exit status and output.
ToolRun mdbtool(const std::string& arguments) {
    return jet4_test::runMdbtool(arguments);
}

// Pages of kvo_small.mdb of every kind (found by their type bytes); the row
// counts are those the fixture's README lists (kvotable 163, readingdate 91).
TEST(PageDumpTest, DecodesEachKindOfPage) {
    // Rows fill page 53 from its end: row 0 ends at 3910 + 186 = 4096, and row 1 ends where row 0
    // begins, 3718 + 192 = 3910. Row 3 of page 53 and row 13 of page 87 are the two ends of one
    // moved row.
    const struct {
        jet4::PageNumber page;
        const char* kind;
        const char* field;
        const char* value;
    } cases[] = {
        {0, "database header", "engine", "\"Standard Jet DB\""},
        {0, "database header", "version", "1 (Jet 4)"},
        {0, "database header", "database key", "0 (not encoded)"},
        {0, "database header", "database password", "(masked)"},
        {6, "data page", "owner", "0 (none: usage maps)"},
        {1, "data page", "owner", "page 1 (not a table definition)"},
        {24, "table definition", "row count", "163"},
        {24, "table definition", "table type", "'N' (user)"},
        {24, "table definition", "next page of the definition", "0 (last page)"},
        {29, "table definition", "row count", "91"},
        {2, "table definition", "table type", "'S' (system)"},
        {53, "data page", "owner", "page 24 (definition of table kvotable)"},
        {53, "data page", "row count", "22"},
        {53, "data page", "row 0", "offset 3910, 186 bytes, deleted"},
        {53, "data page", "row 1", "offset 3718, 192 bytes"},
        {53, "data page", "row 3", "offset 3368, 158 bytes, overflow pointer to page 87 row 13"},
        {87, "data page", "row 13", "offset 1720, 170 bytes, overflow target (moved row)"},
        {22, "data page of long values (LVAL)", "owner", "\"LVAL\" (long values)"},
        {22, "data page of long values (LVAL)", "row count", "1"},
        {27, "index node", "page type", "0x03 (index node)"},
        {27, "index node", "entry bitmap", "1 entries"},
        {26, "index leaf", "entry bitmap", "163 entries"},
        {26, "index leaf", "owner", "page 24 (definition of table kvotable)"},
        {34, "usage-map bitmap page", "bitmap", "14 of 32736 bits set"},
        {34, "usage-map bitmap page", "marker", "1"},
    };
    const jet4::PageFile file(jet4_test::fixturePath(kFixture));
    const std::vector<jet4::DefinitionName> tables = catalogNames(file);
    // Each case dumps its page afresh, and SCOPED_TRACE names the page and field of a failing
    // case.
    for (const auto& c : cases) {
        SCOPED_TRACE("page " + std::to_string(c.page) + ", " + c.field);
        const jet4::PageDump dump = jet4::dumpPage(file, c.page, tables);
        EXPECT_EQ(dump.kind, c.kind);
        const jet4::PageField* field = findField(dump, c.field);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->value, c.value);
    }
}

TEST(PageDumpTest, SaysWhoseDefinitionAPageStartsOrContinues) {
    // MSP_PROJECTS's definition runs from page 15 on to page 19.
    const jet4::PageFile file(jet4_test::fixturePath("jackcess-test2V2000.mdb"));
    const std::vector<jet4::DefinitionName> tables = catalogNames(file);
    const jet4::PageDump first = jet4::dumpPage(file, 15, tables);
    EXPECT_TRUE(hasNote(first, "first page of the definition of table MSP_PROJECTS"));
    EXPECT_EQ(findField(first, "next page of the definition")->value, "page 19");
    EXPECT_EQ(findField(first, "columns")->value, "74");

    const jet4::PageDump next = jet4::dumpPage(file, 19, tables);
    EXPECT_TRUE(hasNote(next, "continuation of the definition of table MSP_PROJECTS (page 2 of "
                              "its chain, from page 15)"));
    EXPECT_EQ(findField(next, "row count"), nullptr) << "a continuation has no fixed fields";

    // Without the catalog a first page is still recognised by its bytes.
    const jet4::PageDump unnamed = jet4::dumpPage(file, 15);
    EXPECT_EQ(findField(unnamed, "row count")->value, "1");
    // Page 19 still shows no fixed fields without the catalog, so a continuation is told apart by
    // its bytes as well.
    EXPECT_EQ(findField(jet4::dumpPage(file, 19), "row count"), nullptr);
}

TEST(PageDumpTest, ShowsDamageWithoutReadingPastThePage) {
    jet4_test::DamagedCopy copy(kFixture);
    // The row count at offset 12 of page 53 becomes 65535, far more than one page can hold.
    copy.putU16(53, 12, 0xFFFF); // row count
    copy.putU8(30, 0, 0x09);     // page type
    const jet4::PageFile file(copy.write());

    const jet4::PageDump rows = jet4::dumpPage(file, 53);
    // The dump lists rows 0 to 254, 255 in all, and notes that it stopped instead of reading
    // offsets past the page.
    EXPECT_EQ(findField(rows, "row count")->value, "65535 (at most 255 fit a page)");
    EXPECT_NE(findField(rows, "row 254"), nullptr);
    EXPECT_EQ(findField(rows, "row 255"), nullptr);
    EXPECT_TRUE(hasNote(rows, "only the first 255 entries"));

    const jet4::PageDump unknown = jet4::dumpPage(file, 30);
    EXPECT_EQ(unknown.kind, "unknown page type");
    ASSERT_EQ(unknown.fields.size(), 1u);
    // An unknown type byte leaves only the type field, since no layout is chosen to decode the
    // rest.
    EXPECT_EQ(unknown.fields[0].value, "0x09 (unknown page type)");
}

TEST(PageDumpTest, ADefinitionChainThatLoopsIsWalkedOnce) {
    // Names come from the undamaged fixture, so the catalog handed to dumpPage does not depend on
    // the damage below.
    const std::vector<jet4::DefinitionName> tables =
        catalogNames(jet4::PageFile(jet4_test::fixturePath(kFixture)));
    jet4_test::DamagedCopy copy(kFixture);
    copy.putU32(24, 4, 30); // kvotable's definition goes on to page 30 …
    // Giving page 30 type 0x02 makes it read as a definition page, so the chain runs 24, 30, 24
    // and would not end if followed blindly.
    copy.putU8(30, 0, 0x02);
    copy.putU32(30, 4, 24); // … and back
    // Page 19 gets the same type but lies on no table's chain.
    copy.putU8(19, 0, 0x02);
    const jet4::PageFile file(copy.write());

    EXPECT_TRUE(hasNote(jet4::dumpPage(file, 30, tables),
                        "continuation of the definition of table kvotable (page 2"));
    // A definition page reached from no catalog table is reported as such rather than attributed
    // to one.
    EXPECT_TRUE(hasNote(jet4::dumpPage(file, 19, tables), "no table of the catalog"));
}

TEST(PageDumpTest, NeverShowsTheDatabasePassword) {
    const auto path = jet4_test::fixturePath("kvo_small.pw.mdb");
    const jet4::PageFile file(path);
    const jet4::PageDump dump = jet4::dumpPage(file, 0);
    const jet4::PageField* password = findField(dump, "database password");
    ASSERT_NE(password, nullptr);
    // The dump's own copy of the page has the field's bytes zeroed, from offset up to offset plus
    // size.
    EXPECT_TRUE(password->masked);
    EXPECT_TRUE(std::all_of(dump.bytes.begin() + std::ptrdiff_t(password->offset),
                            dump.bytes.begin() + std::ptrdiff_t(password->offset + password->size),
                            [](std::uint8_t byte) { return byte == 0; }));

    // Run through the tool with the correct password, which must not lift the masking.
    const ToolRun run = mdbtool("page " + quoted(path) + " 0 --password kelpie7391");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("(masked)"), std::string::npos) << run.out;
    // Neither the stored bytes of the field nor their unmasked form appear.
    const jet4::PageBuffer stored = file.read(0);
    // Both the bytes on disk and the zeroed copy are checked: neither may appear in the tool's hex
    // text.
    for (const jet4::PageBuffer& page : {stored, dump.bytes}) {
        // Four bytes as %02x, with three spaces between them, make 11 characters plus the
        // terminator, within the 16 allowed.
        char first[16];
        std::snprintf(first, sizeof first, "%02x %02x %02x %02x", page[0x42], page[0x43],
                      page[0x44], page[0x45]);
        if (page[0x42] != 0 || page[0x43] != 0) {
            EXPECT_EQ(run.out.find(first), std::string::npos) << run.out;
        }
    }
    // Nor may the output echo the start of the password given on the command line.
    EXPECT_EQ(run.out.find("kelpie"), std::string::npos);
}

TEST(PageDumpTest, PrintsOneLinePerFieldAndRefusesBadPageNumbers) {
    const std::string fixture = quoted(jet4_test::fixturePath(kFixture));
    const ToolRun header = mdbtool("page " + fixture + " 24");
    ASSERT_EQ(header.status, 0) << header.out;
    EXPECT_EQ(header.out.substr(0, header.out.find('\n')), "page 24: table definition");
    // The hex line at offset 0x10 = 16 holds a3 00 00 00, which read low byte first is 0xa3 = 163,
    // the row count checked next.
    EXPECT_NE(header.out.find("0x0010    16  a3 00 00 00"), std::string::npos) << header.out;
    EXPECT_NE(header.out.find("163                       row count\n"), std::string::npos)
        << header.out;

    // Page 159 lies past this fixture's end. 4294967295 still parses as a page number but is also
    // past it, while 4294967296 does not fit 32 bits and so is refused as not a number.
    const struct {
        std::string page;
        const char* says;
    } refused[] = {
        {"159", "page 159 lies beyond"},
        {"4294967295", "page 4294967295 lies beyond"},
        {"twelve", "the page number \"twelve\" is not a number"},
        {"-1", "is not a number"},
        {"12x", "is not a number"},
        {"4294967296", "is not a number"},
    };
    for (const auto& c : refused) {
        const ToolRun run = mdbtool("page " + fixture + " " + c.page);
        // Exit status 2 marks refused arguments; 0 marked the successful dump above.
        EXPECT_EQ(run.status, 2) << c.page;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    }
}

} // namespace
