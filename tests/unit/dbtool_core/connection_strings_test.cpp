/*
 * Fixes the exact text of the two connection strings the tool passes to the database provider: one
 * for the clearing statements and one for compaction. It then parses both back with
 * jet4::parseConnectionString to show that awkward paths and passwords come through unchanged.
 */
#include "dbtool/core/connection_strings.h"
#include "jet4/connection_string.h"

#include <gtest/gtest.h>

namespace {

TEST(ConnectionStrings, ClearingStringAsTheProviderIsGivenIt) {
    EXPECT_EQ(dbtool::clearingConnectionString("/opt/kvo/Kvo.mdb", "kelpie7391"),
              "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/opt/kvo/Kvo.mdb;"
              "Persist Security Info=False;Jet OLEDB:Database Password=kelpie7391");
}

// Only the compaction string quotes the password and puts Data Source last. The clearing string
// keeps the order expected above and leaves the password unquoted.
TEST(ConnectionStrings, CompactionStringQuotesThePassword) {
    EXPECT_EQ(dbtool::compactionConnectionString("/opt/kvo/~TempCompact.dat", "kelpie7391"),
              "Provider=Microsoft.Jet.OLEDB.4.0;Jet OLEDB:Database Password='kelpie7391';"
              "Data Source=/opt/kvo/~TempCompact.dat");
}

struct Awkward {
    std::string path;
    std::string password;
};

class AwkwardValues : public testing::TestWithParam<Awkward> {};

// Whatever the settings file and the folder hold, the engine reads back the
// very file and password meant.
TEST_P(AwkwardValues, ReadBackUnchanged) {
    // Both builders must handle the same values. The cases include separators, quotes, surrounding
    // spaces, non-ASCII text and an empty password.
    for (const std::string& text :
         {dbtool::clearingConnectionString(GetParam().path, GetParam().password),
          dbtool::compactionConnectionString(GetParam().path, GetParam().password)}) {
        const jet4::ConnectionString parsed = jet4::parseConnectionString(text);
        EXPECT_EQ(parsed.dataSource, GetParam().path);
        // An empty password may parse as absent, so value_or lets that case compare equal to "".
        EXPECT_EQ(parsed.password.value_or(""), GetParam().password);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, AwkwardValues,
    testing::Values(Awkward{"/opt/kvo/Kvo.mdb", "kelpie7391"}, Awkward{"/opt/a;b/Kvo.mdb", "pa;ss"},
                    Awkward{"/opt/it's/Kvo.mdb", "it's"}, Awkward{"/opt/kvo/Kvo.mdb", " spaced "},
                    Awkward{"/opt/kvo/Kvo.mdb", "say \"hi\""}, Awkward{"/opt/数据/Kvo.mdb", "密码"},
                    Awkward{"/opt/kvo/Kvo.mdb", ""}));

} // namespace
