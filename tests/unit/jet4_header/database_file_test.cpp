#include "case_label.h"
#include "jet4/connection_string.h"
#include "jet4/database_file.h"
#include "jet4/errors.h"
#include "jet4_test/fixture_folder.h"
#include "jet4_test/read_all.h"
#include "test_files.h"
#include "util/rc4.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

enum class Refusal { NotJet4, Corrupt };

struct RejectedFile {
    std::string label;
    std::function<void(std::string&)> damage; // applied to the whole file
    Refusal refusal;
    std::string message; // a part of what() after the path
};

void setHeaderField(std::string& file, std::size_t offset, std::uint8_t value) {
    file[offset] = static_cast<char>(value ^ jet4::kHeaderMask[offset - jet4::kHeaderMaskOffset]);
}

class RejectsFile : public testing::TestWithParam<RejectedFile> {};

TEST_P(RejectsFile, WithAMessageNamingTheProblem) {
    const auto& c = GetParam();
    std::string bytes = jet4_test::readAll(jet4_test::fixturePath("kvo_no_user_tables.mdb"));
    c.damage(bytes);
    test_files::ScratchDir dir;
    const auto path = dir.write("damaged.mdb", bytes);
    try {
        jet4::DatabaseFile database(path, "");
        FAIL() << "opened";
    } catch (const jet4::NotJet4Database& e) {
        EXPECT_EQ(c.refusal, Refusal::NotJet4) << e.what();
        EXPECT_EQ(std::string(e.what()).find(path.string()), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    } catch (const jet4::CorruptDatabase& e) {
        EXPECT_EQ(c.refusal, Refusal::Corrupt) << e.what();
        EXPECT_EQ(std::string(e.what()).find(path.string()), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
}

const std::string kNotPages = "not a whole number of 4096-byte pages";

INSTANTIATE_TEST_SUITE_P(
    DatabaseFile, RejectsFile,
    testing::Values(
        RejectedFile{"jet3_version", [](std::string& f) { f[0x14] = 0x00; }, Refusal::NotJet4,
                     " is an Access 97 (Jet 3) database"},
        // Jet 3 pages are 2 KiB, so such a file need not be a whole number of 4 KiB pages.
        RejectedFile{"jet3_odd_length",
                     [](std::string& f) {
                         f[0x14] = 0x00;
                         f.resize(3 * 2048);
                     },
                     Refusal::NotJet4, " is an Access 97 (Jet 3) database"},
        RejectedFile{"ace_version", [](std::string& f) { f[0x14] = 0x02; }, Refusal::NotJet4,
                     " is an Access 2007 or later (.accdb) database"},
        RejectedFile{"ace_2019_version", [](std::string& f) { f[0x14] = 0x06; }, Refusal::NotJet4,
                     " is an Access 2007 or later (.accdb) database"},
        RejectedFile{"ace_engine", [](std::string& f) { f.replace(4, 15, "Standard ACE DB"); },
                     Refusal::NotJet4, " is an Access 2007 or later (.accdb) database"},
        RejectedFile{"msisam_engine", [](std::string& f) { f.replace(4, 15, "MSISAM Database"); },
                     Refusal::NotJet4, " is an MS Money (MSISAM) file"},
        RejectedFile{"wrong_magic", [](std::string& f) { f[1] = 0x00; }, Refusal::NotJet4,
                     " is not an Access database"},
        RejectedFile{"other_engine", [](std::string& f) { f.replace(4, 15, "Standard XYZ DB"); },
                     Refusal::NotJet4, " is not an Access database"},
        RejectedFile{"text_file", [](std::string& f) { f = std::string(4096, 'x'); },
                     Refusal::NotJet4, " is not an Access database"},
        RejectedFile{"encoded_key", [](std::string& f) { setHeaderField(f, 0x40, 0x5A); },
                     Refusal::NotJet4,
                     " is an encoded (encrypted) Jet database, which is not supported"},
        RejectedFile{"truncated_to_1000", [](std::string& f) { f.resize(1000); }, Refusal::NotJet4,
                     kNotPages},
        RejectedFile{"not_whole_pages", [](std::string& f) { f.append(100, '\0'); },
                     Refusal::NotJet4, kNotPages},
        RejectedFile{"empty", [](std::string& f) { f.clear(); }, Refusal::NotJet4, kNotPages},
        RejectedFile{"page1_not_data", [](std::string& f) { f[4096] = 0x02; }, Refusal::Corrupt,
                     "page 1 should be a data page"},
        RejectedFile{"page2_not_tdef", [](std::string& f) { f[8192] = 0x01; }, Refusal::Corrupt,
                     "page 2 should be a table definition page"},
        RejectedFile{"only_page0", [](std::string& f) { f.resize(4096); }, Refusal::Corrupt,
                     "page 1 is missing"},
        RejectedFile{"no_page2", [](std::string& f) { f.resize(8192); }, Refusal::Corrupt,
                     "page 2 is missing"}),
    ByLabel());

TEST(DatabaseFile, OpensWithTheRightPasswordOnly) {
    const auto plain = jet4_test::fixturePath("kvo_small.mdb");
    const auto pw = jet4_test::fixturePath("kvo_small.pw.mdb");

    const jet4::DatabaseFile opened(pw, "kelpie7391");
    EXPECT_EQ(opened.pages().pageCount(), 159u);
    EXPECT_EQ(opened.header().password(), u"kelpie7391");
    EXPECT_NO_THROW(jet4::DatabaseFile(plain, ""));

    EXPECT_THROW(jet4::DatabaseFile(pw, ""), jet4::WrongPassword);
    EXPECT_THROW(jet4::DatabaseFile(pw, "Kelpie7391"), jet4::WrongPassword);
    EXPECT_THROW(jet4::DatabaseFile(pw, "kelpie739"), jet4::WrongPassword);
    // A database without a password opens whatever password is given, as
    // with Jet: the tool passes its configured password to every file.
    EXPECT_NO_THROW(jet4::DatabaseFile(plain, "kelpie7391"));
}

TEST(DatabaseFile, OpensFromAConnectionString) {
    const auto pw = jet4_test::fixturePath("ucanaccess-password.mdb");
    const auto good =
        jet4::parseConnectionString("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + pw.string() +
                                    ";Jet OLEDB:Database Password='ucanaccess'");
    EXPECT_EQ(jet4::DatabaseFile(good).header().password(), u"ucanaccess");

    const auto none =
        jet4::parseConnectionString("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + pw.string());
    EXPECT_THROW(jet4::DatabaseFile{none}, jet4::WrongPassword);
}

TEST(DatabaseFile, MissingFileIsAFileError) {
    test_files::ScratchDir dir;
    EXPECT_THROW(jet4::DatabaseFile(dir.path() / "missing.mdb", ""), jet4::FileError);
}

} // namespace
