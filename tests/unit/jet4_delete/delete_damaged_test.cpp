// Deletes on damaged copies of kvo_small: a delete either removes every row
// of the table and nothing of any other object, or refuses and leaves the
// file exactly as it was.
#include "jet4/catalog.h"
#include "jet4/data_page.h"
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

#include <functional>
#include <gtest/gtest.h>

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

} // namespace
