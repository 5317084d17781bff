// Deletes on damaged copies of kvo_small: a delete either removes every row
// of the table and nothing of any other object, or refuses and leaves the
// file exactly as it was.
#include "db/table_scan.h"
#include "format/data_page.h"
#include "format/long_value.h"
#include "format/row_reader.h"
#include "jet4/catalog.h"
#include "jet4/check.h"
#include "jet4/delete_all.h"
#include "jet4/errors.h"
#include "jet4/page_file.h"
#include "jet4/table_definition_reader.h"
#include "jet4/text_encoding.h"
#include "jet4/usage_map.h"
#include "jet4_test/damaged_copy.h"
#include "jet4_test/fixture_folder.h"
#include "jet4_test/hostile_files.h"
#include "jet4_test/read_all.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <set>

namespace {

using jet4_test::DamagedCopy;

constexpr char kFixture[] = "kvo_small.mdb";

// Where things are in the pristine fixture.
class Layout {
public:
    Layout() : file_(jet4_test::fixturePath(kFixture)) {}

    const jet4::PageFile& file() const { return file_; }
    jet4::TableDefinition table(const std::u16string& name) const {
        const jet4::TableEntry entry = jet4::requireTable(file_, name);
        return jet4::readTableDefinition(file_, entry.definitionPage, jet4::toUtf8(name));
    }
    std::vector<jet4::PageNumber> pages(jet4::RowPointer map) const {
        return jet4::readUsageMap(file_, map, "test").pages;
    }

private:
    jet4::PageFile file_;
};

const Layout& layout() {
    static const Layout instance;
    return instance;
}

struct SharedPageCase {
    std::string label;
    // Makes a page of kvotable's also another object's; returns that
    // object's name as the refusal must give it.
    std::function<std::string(DamagedCopy&)> damage;
};

void PrintTo(const SharedPageCase& c, std::ostream* out) {
    *out << c.label;
}

class SharedPage : public testing::TestWithParam<SharedPageCase> {};

TEST_P(SharedPage, IsRefusedAndNothingChanges) {
    DamagedCopy copy(kFixture);
    const std::string other = GetParam().damage(copy);
    const auto path = copy.write();
    const std::string before = jet4_test::readAll(path);
    try {
        const auto result = jet4::deleteAllRows(path, "", "kvotable");
        ADD_FAILURE() << "deleted " << result.rowsDeleted << " rows";
    } catch (const jet4::CorruptDatabase& error) {
        EXPECT_NE(std::string(error.what()).find(other), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("nothing was changed"), std::string::npos)
            << error.what();
    }
    EXPECT_TRUE(jet4_test::readAll(path) == before) << "the file was changed";
}

INSTANTIATE_TEST_SUITE_P(
    Damage, SharedPage,
    testing::Values(
        // The catalog's property blobs live on long-value pages; kvotable's
        // photo map listing one would have it zeroed with the photos.
        SharedPageCase{"LongValueMapListsACatalogPage",
                       [](DamagedCopy& copy) {
                           const auto catalog = layout().table(u"MSysObjects");
                           const auto kvotable = layout().table(u"kvotable");
                           jet4::PageNumber catalogPage = 0;
                           for (const auto& column : catalog.longValueMaps) {
                               for (const auto page : layout().pages(column.ownedPages)) {
                                   catalogPage = page;
                               }
                           }
                           EXPECT_NE(catalogPage, 0u);
                           jet4_test::putMapBit(copy, kFixture,
                                                kvotable.longValueMaps.at(0).ownedPages,
                                                catalogPage, true);
                           return std::string("MSysObjects");
                       }},
        // An index whose root field names the catalog's index root: emptying
        // it would empty the catalog's index.
        SharedPageCase{"IndexRootIsTheCatalogs",
                       [](DamagedCopy& copy) {
                           const auto catalog = layout().table(u"MSysObjects");
                           const auto kvotable = layout().table(u"kvotable");
                           const jet4::RealIndex& index = kvotable.realIndexes.at(0);
                           copy.putU32(kvotable.firstPage, index.definitionOffset + 38,
                                       catalog.realIndexes.at(0).rootPage);
                           return std::string("MSysObjects");
                       }},
        // Another table's index page in one of kvotable's index maps, with
        // its owner field saying kvotable (so it passes for one of its own).
        SharedPageCase{"IndexMapListsAnotherTablesIndexPage",
                       [](DamagedCopy& copy) {
                           const auto other = layout().table(u"readingdate");
                           const auto kvotable = layout().table(u"kvotable");
                           const jet4::PageNumber page = other.realIndexes.at(0).rootPage;
                           copy.putU32(page, 4, kvotable.firstPage);
                           jet4_test::putMapBit(copy, kFixture, kvotable.realIndexes.at(0).usageMap,
                                                page, true);
                           return std::string("readingdate");
                       }}),
    [](const auto& info) { return info.param.label; });

// Rows a damaged but readable file holds outside its table's page map: the
// delete must remove them with the others, or no personal data would be
// gone for sure.
struct StrayRowsCase {
    std::string label;
    std::string fixture;
    std::u16string table;
    // The data pages to take out of the table's map, chosen in the pristine
    // file; their rows' long values leave their columns' maps too.
    std::function<std::set<jet4::PageNumber>(const jet4::PageFile&, const jet4::TableDefinition&)>
        pages;
};

void PrintTo(const StrayRowsCase& c, std::ostream* out) {
    *out << c.label;
}

std::string asText(std::span<const std::uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

class StrayRows : public testing::TestWithParam<StrayRowsCase> {};

TEST_P(StrayRows, AreDeletedWithTheOthersAndCounted) {
    const StrayRowsCase& c = GetParam();
    const jet4::PageFile pristine(jet4_test::fixturePath(c.fixture));
    const jet4::TableEntry entry = jet4::requireTable(pristine, c.table);
    const jet4::TableDefinition table =
        jet4::readTableDefinition(pristine, entry.definitionPage, jet4::toUtf8(c.table));
    const std::set<jet4::PageNumber> stray = c.pages(pristine, table);
    ASSERT_FALSE(stray.empty());

    // What the rows stored on those pages hold, as stored: text fields and
    // long values, which must all be gone afterwards.
    std::vector<std::string> secrets;
    std::map<std::uint16_t, std::set<jet4::PageNumber>> longValuePages; // by column number
    std::uint32_t liveRows = 0;
    jet4::scanTable(pristine, table, [&](const jet4::ScannedRow& row) {
        ++liveRows;
        if (!stray.contains(row.stored.page)) {
            return;
        }
        const auto fields = jet4::crackRow(table, row.bytes);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!fields[i].present) {
                continue;
            }
            if (table.columns[i].isLongValue()) {
                jet4::walkLongValue(pristine, fields[i].bytes,
                                    [&](jet4::PageNumber page, std::span<const std::uint8_t> b) {
                                        if (page != 0) {
                                            longValuePages[table.columns[i].number].insert(page);
                                        }
                                        if (b.size() >= 16) {
                                            secrets.push_back(asText(b.first(16)));
                                        }
                                    });
            } else if (table.columns[i].type == std::uint8_t(jet4::ColumnType::Text) &&
                       fields[i].bytes.size() >= 8) {
                secrets.push_back(asText(fields[i].bytes.bytes()));
            }
        }
    });
    // Other tables may hold the same values (a reading of the same card);
    // only what lies on this table's pages alone can be required gone.
    std::set<jet4::PageNumber> tablePages(stray.begin(), stray.end());
    std::vector<jet4::RowPointer> maps{table.ownedPages};
    for (const auto& column : table.longValueMaps) {
        maps.push_back(column.ownedPages);
    }
    for (const jet4::RowPointer map : maps) {
        for (const jet4::PageNumber page : jet4::readUsageMap(pristine, map, "").pages) {
            tablePages.insert(page);
        }
    }
    for (const auto& [column, pages] : longValuePages) {
        tablePages.insert(pages.begin(), pages.end());
    }
    const std::string original = jet4_test::readAll(jet4_test::fixturePath(c.fixture));
    std::erase_if(secrets, [&](const std::string& secret) {
        for (auto at = original.find(secret); at != std::string::npos;
             at = original.find(secret, at + 1)) {
            if (!tablePages.contains(jet4::PageNumber(at / jet4::kPageSize))) {
                return true;
            }
        }
        return false;
    });
    ASSERT_FALSE(secrets.empty());

    DamagedCopy copy(c.fixture);
    for (const jet4::PageNumber page : stray) {
        jet4_test::putMapBit(copy, c.fixture, table.ownedPages, page, false);
    }
    for (const auto& column : table.longValueMaps) {
        const auto found = longValuePages.find(column.columnNumber);
        if (found != longValuePages.end()) {
            for (const jet4::PageNumber page : found->second) {
                jet4_test::putMapBit(copy, c.fixture, column.ownedPages, page, false);
            }
        }
    }
    // A stale row count: the summary must say what was really removed.
    copy.putU32(table.firstPage, 16, liveRows + 7);
    const auto path = copy.write();

    const auto result = jet4::deleteAllRows(path, "", jet4::toUtf8(c.table));
    EXPECT_EQ(result.rowsDeleted, liveRows);
    const std::string after = jet4_test::readAll(path);
    for (const std::string& secret : secrets) {
        EXPECT_EQ(after.find(secret), std::string::npos) << "personal data stayed behind";
    }
    const jet4::PageFile file(path);
    for (const jet4::Finding& finding : jet4::checkDatabase(file)) {
        ADD_FAILURE() << finding.describe();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Damage, StrayRows,
    testing::Values(
        // A data page the map forgot, with the photos and remarks of its
        // rows on long-value pages the column maps forgot too.
        StrayRowsCase{"PageOutsideTheMap", kFixture, u"kvotable",
                      [](const jet4::PageFile& file, const jet4::TableDefinition& table) {
                          const auto pages = jet4::readUsageMap(file, table.ownedPages, "").pages;
                          return std::set<jet4::PageNumber>{pages.at(0)};
                      }},
        // Rows moved to a page the map does not list: reached only through
        // the overflow pointers left where they were.
        StrayRowsCase{"MovedRowsOutsideTheMap", "jackcess-overflowTestV2000.mdb", u"Table1",
                      [](const jet4::PageFile& file, const jet4::TableDefinition& table) {
                          std::set<jet4::PageNumber> pages;
                          jet4::scanTable(file, table, [&](const jet4::ScannedRow& row) {
                              if (row.stored.page != row.id.page) {
                                  pages.insert(row.stored.page);
                              }
                          });
                          return pages;
                      }}),
    [](const auto& info) { return info.param.label; });

} // namespace
