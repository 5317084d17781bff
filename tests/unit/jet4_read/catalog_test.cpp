/*
 * Tests catalog reading on fixture files. listObjects yields every catalog object with its type,
 * id, parent and flags. listTables marks system tables and gives each table's definition page.
 * findTable matches names without regard to case and skips containers, while requireTable throws
 * TableNotFound. sameObjectName is checked directly on pairs of strings.
 */
#include "jet4/catalog.h"
#include "jet4/errors.h"
#include "jet4/page_file.h"
#include "jet4_test/fixture_folder.h"

#include <gtest/gtest.h>

namespace {

using jet4_test::fixturePath;

TEST(CatalogTest, ObjectsOfAnAccessDatabase) {
    const jet4::PageFile file(fixturePath("jackcess-testV2000.mdb"));
    const std::vector<jet4::CatalogObject> objects = jet4::listObjects(file);
    // Throws instead of returning an end iterator, so a missing object stops the test before it is
    // dereferenced.
    auto find = [&](std::u16string_view name) {
        const auto it = std::find_if(objects.begin(), objects.end(),
                                     [&](const auto& o) { return o.name == name; });
        if (it == objects.end()) {
            throw std::runtime_error("object missing");
        }
        return *it;
    };
    const jet4::CatalogObject tables = find(u"Tables");
    EXPECT_EQ(tables.type, static_cast<std::int16_t>(jet4::ObjectType::Container));
    EXPECT_EQ(tables.id, 0x0F000001);
    const jet4::CatalogObject catalog = find(u"MSysObjects");
    EXPECT_EQ(catalog.id, 2);
    // MSysObjects sits under the Tables container, linked through parentId.
    EXPECT_EQ(catalog.parentId, tables.id);
    EXPECT_EQ(catalog.flags, 0x80000000u);
}

TEST(CatalogTest, SystemTablesAreListedAndMarked) {
    const jet4::PageFile file(fixturePath("jackcess-testV2000.mdb"));
    std::map<std::u16string, jet4::TableEntry> byName;
    for (jet4::TableEntry& entry : jet4::listTables(file)) {
        byName[entry.name] = entry;
    }
    const std::vector<std::pair<std::u16string, jet4::PageNumber>> system{
        {u"MSysObjects", 2}, {u"MSysACEs", 3}, {u"MSysQueries", 4}, {u"MSysRelationships", 5}};
    for (const auto& [name, page] : system) {
        // ASSERT so operator[] below never inserts a default entry for a missing name.
        ASSERT_TRUE(byName.contains(name));
        EXPECT_EQ(byName[name].definitionPage, page);
        EXPECT_TRUE(byName[name].isSystem);
    }
    ASSERT_TRUE(byName.contains(u"Table1"));
    EXPECT_FALSE(byName[u"Table1"].isSystem);
    EXPECT_EQ(byName[u"Table1"].type, static_cast<std::int16_t>(jet4::ObjectType::Table));
}

TEST(CatalogTest, FindsTablesWhateverTheCase) {
    const jet4::PageFile file(fixturePath("kvo_small.mdb"));
    // All three spellings resolve to the stored name "kvotable" on page 24.
    for (const std::u16string name : {u"kvotable", u"KVOTABLE", u"KvoTable"}) {
        const auto entry = jet4::findTable(file, name);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->name, u"kvotable");
        EXPECT_EQ(entry->definitionPage, 24u);
    }
    // A proper prefix of a name does not match.
    EXPECT_FALSE(jet4::findTable(file, u"kvotabl").has_value());
    // "Tables" is a catalog object but a container, and findTable returns only tables.
    EXPECT_FALSE(jet4::findTable(file, u"Tables").has_value()) << "a container is no table";
    EXPECT_THROW(jet4::requireTable(file, u"blacklist"), jet4::TableNotFound);
}

TEST(CatalogTest, ObjectNamesCompareWithoutCase) {
    struct Case {
        std::u16string a, b;
        bool same;
    };
    // Covers case pairs in Latin-1, Cyrillic, Latin Extended and Greek; × and ÷ must stay
    // distinct, and "STRASSE" vs "straße" must differ, so ß is not folded to two letters.
    const std::vector<Case> cases{
        {u"abc", u"ABC", true}, {u"Ärger", u"äRGER", true},    {u"ПРИВЕТ", u"привет", true},
        {u"Ёж", u"ёЖ", true},   {u"ŽĹ", u"žĺ", true},          {u"Ÿ", u"ÿ", true},
        {u"ΑΒΓ", u"αβγ", true}, {u"a", u"b", false},           {u"abc", u"abcd", false},
        {u"×", u"÷", false},    {u"STRASSE", u"straße", false}};
    for (const Case& c : cases) {
        // The failure label narrows each char16_t to char, so it is readable only for ASCII names.
        EXPECT_EQ(jet4::sameObjectName(c.a, c.b), c.same) << std::string(c.a.begin(), c.a.end());
    }
}

} // namespace
