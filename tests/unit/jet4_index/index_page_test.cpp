/*
 * Tests the index page codec. It decodes a node and a prefix-compressed leaf from a fixture, and
 * checks that damaged pages throw CorruptDatabase with a message naming the page and the fault. It
 * also bounds how far a shared prefix can expand entries. Finally it checks that encoding rejects
 * a bad prefix or an overfull page, and that entries order by key, then data page, then row.
 */
#include "case_label.h"
#include "fixture_index.h"
#include "format/index_page.h"
#include "jet4/byte_view.h"
#include "jet4/errors.h"
#include "jet4_test/fixture_folder.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

using jet4::IndexEntry;
using jet4::IndexPage;
using jet4::IndexPageKind;
using jet4::PageBuffer;

TEST(IndexPageDecode, AccessNodeAndPrefixCompressedLeaf) {
    const jet4::PageFile file(jet4_test::fixturePath("jackcess-compIndexTestV2000.mdb"));

    // Page 29 is a node whose single entry leads to leaf page 32. Both pages belong to the table
    // whose first page is 15.
    const IndexPage node = jet4::decodeIndexPage(file.read(29), 29);
    EXPECT_EQ(node.kind, IndexPageKind::Node);
    EXPECT_EQ(node.owner, 15u);
    EXPECT_EQ(node.tail, 33u);
    EXPECT_EQ(node.unknown26, 1);
    ASSERT_EQ(node.entries.size(), 1u);
    // These are the same bytes that IndexKey's descending-19 case builds.
    EXPECT_EQ(node.entries[0].key, (std::vector<std::uint8_t>{0x80, 0x7f, 0xff, 0xff, 0xec}));
    EXPECT_EQ(node.entries[0].row, (jet4::RowPointer{17, 0}));
    EXPECT_EQ(node.entries[0].child, 32u);

    const IndexPage leaf = jet4::decodeIndexPage(file.read(32), 32);
    EXPECT_EQ(leaf.kind, IndexPageKind::Leaf);
    // All 510 keys begin 80 7f ff, which is the 3 bytes the leaf stores once as its prefix.
    EXPECT_EQ(leaf.prefixLength, 3);
    EXPECT_EQ(leaf.next, 33u);
    ASSERT_EQ(leaf.entries.size(), 510u);
    for (const IndexEntry& entry : leaf.entries) {
        ASSERT_EQ(entry.key.size(), 5u);
        EXPECT_EQ(entry.key[0], 0x80);
        EXPECT_EQ(entry.key[1], 0x7f);
        EXPECT_EQ(entry.key[2], 0xff);
    }
    // The node entry copies the leaf's last entry.
    EXPECT_EQ(leaf.entries.back().key, node.entries[0].key);
    EXPECT_EQ(leaf.entries.back().row, node.entries[0].row);
}

// A valid leaf with two entries: 7f 01 | 000005 02, 7f 02 | 000005 03.
PageBuffer twoEntryLeaf() {
    // The default prefix length is used, so neither 2-byte key shares a prefix with the page. Each
    // entry is then 6 bytes: 2 of key and 4 of row pointer.
    IndexPage page;
    page.owner = 9;
    page.entries = {{{0x7f, 0x01}, {5, 2}, 0}, {{0x7f, 0x02}, {5, 3}, 0}};
    return jet4::encodeIndexPage(page);
}

struct DamageCase {
    std::string label;
    // The damage edits the encoded buffer in place, before decoding.
    std::function<void(PageBuffer&)> damage;
    std::string expected; // part of the message
};

class IndexPageDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(IndexPageDamage, IsReportedNamingThePage) {
    PageBuffer page = twoEntryLeaf();
    GetParam().damage(page);
    try {
        // Page number 77 is passed only so that the message can be checked for naming it.
        jet4::decodeIndexPage(page, 77);
        FAIL() << "decoded a damaged page";
    } catch (const jet4::CorruptDatabase& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("index page 77"), std::string::npos) << message;
        EXPECT_NE(message.find(GetParam().expected), std::string::npos) << message;
    }
}

// Each case breaks one thing in an otherwise valid page. The prefix length at offset 24 is set to
// 7, longer than the 6-byte first entry, and the free space at offset 2 is set to 3616, claiming
// the page is empty although it holds 12 bytes of entries. Type 0x03 turns the leaf into a node,
// whose entries must also carry a child page.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexPageDamage,
    testing::Values(
        DamageCase{"DataPage", [](PageBuffer& p) { p[0] = 0x01; }, "not an index page"},
        DamageCase{"WrongMarkerByte", [](PageBuffer& p) { p[1] = 0x41; }, "not an index page"},
        DamageCase{"BitBeyondEntryArea",
                   [](PageBuffer& p) {
                       p[jet4::indexpage::kBitmap + 452] |= 0x80;
                       jet4::putU16(p, 2, 0);
                   },
                   "beyond the entry area"},
        DamageCase{"EmptyEntryAtStart", [](PageBuffer& p) { p[jet4::indexpage::kBitmap] |= 0x01; },
                   "empty entry"},
        DamageCase{"EntryTooShortForPointer",
                   [](PageBuffer& p) { p[jet4::indexpage::kBitmap] |= 0x04; },
                   "too few for its row pointer"},
        DamageCase{"PrefixLongerThanFirstEntry", [](PageBuffer& p) { jet4::putU16(p, 24, 7); },
                   "longer than its first entry"},
        DamageCase{"FreeSpaceDisagrees", [](PageBuffer& p) { jet4::putU16(p, 2, 3616); },
                   "free space"},
        DamageCase{"NodeEntryWithoutChild", [](PageBuffer& p) { p[0] = 0x03; }, "child page"}),
    ByLabel{});

// One key of `entryBytes - 4` bytes repeated with as many row pointers as
// fit when all but the last two bytes of each entry are the page's shared
// prefix: it decodes to about entryBytes * (3616 - entryBytes) / 2 bytes.
std::vector<IndexEntry> repeatedKey(std::size_t entryBytes) {
    std::vector<IndexEntry> entries;
    // Each entry is the key plus a 4-byte row pointer, so a key of entryBytes - 4 bytes makes
    // entries exactly entryBytes long.
    const std::vector<std::uint8_t> key(entryBytes - 4, 0x7f);
    // The first entry is stored whole, and each later one stores only the 2 bytes after the
    // prefix. So (3616 - entryBytes) / 2 + 1 entries fit: 1679 for 260.
    for (std::size_t j = 0; j <= (jet4::indexpage::kEntryAreaSize - entryBytes) / 2; ++j) {
        // The pointers count upward. Only the low page byte and the row byte change, because j
        // stays far below 65536.
        entries.push_back({key, {jet4::PageNumber(j >> 8), std::uint8_t(j)}, 0});
    }
    return entries;
}

PageBuffer prefixBomb(std::size_t entryBytes) {
    IndexPage page;
    page.entries = repeatedKey(entryBytes);
    // The prefix covers every byte except the last two of each entry, which are exactly the bytes
    // that vary.
    page.prefixLength = static_cast<std::uint16_t>(entryBytes - 2);
    return jet4::encodeIndexPage(page);
}

// A page decodes only when its entries come to at most 1 MiB: what any real
// key can reach, and far below what a forged prefix makes of 3616 bytes.
TEST(IndexPageDecode, PrefixThatMakesEntriesAbsurdlyLongIsDamage) {
    struct Case {
        std::size_t entryBytes;
        bool decodes;
    };
    // Assuming the 1 MiB limit the earlier comment gives: 260 * 1679 is 436,540 and 600 * 1509 is
    // 905,400, both within the limit. 1200 * 1209 is 1,450,800 and 1808 * 905 is 1,636,240, both
    // over. At 3000 only 309 entries fit, giving 927,000, so it decodes again.
    for (const Case c : {Case{260, true}, Case{600, true}, Case{1200, false}, Case{1808, false},
                         Case{3000, true}}) {
        const std::size_t decoded = c.entryBytes * repeatedKey(c.entryBytes).size();
        // This check stops the test if kMaxDecodedIndexPageBytes changes and the table of cases no
        // longer matches it.
        ASSERT_EQ(decoded <= jet4::kMaxDecodedIndexPageBytes, c.decodes) << decoded;
        const PageBuffer page = prefixBomb(c.entryBytes);
        if (c.decodes) {
            EXPECT_EQ(jet4::decodeIndexPage(page, 5).entries, repeatedKey(c.entryBytes));
            continue;
        }
        try {
            jet4::decodeIndexPage(page, 5);
            ADD_FAILURE() << c.entryBytes << "-byte entries decoded";
        } catch (const jet4::CorruptDatabase& error) {
            EXPECT_NE(std::string(error.what())
                          .find("index page 5: its " + std::to_string(c.entryBytes - 2) +
                                "-byte shared prefix makes its entries longer"),
                      std::string::npos)
                << error.what();
        }
    }
}

TEST(IndexPageDecode, ShortBufferIsDamageNotAnOverread) {
    // 100 bytes is shorter than a page. Decoding must report damage rather than read past the end.
    const std::vector<std::uint8_t> bytes(100, 0x04);
    EXPECT_THROW(jet4::decodeIndexPage(bytes, 3), jet4::CorruptDatabase);
}

TEST(IndexPageEncode, PrefixMayCoverThePageBytesButNeverTheRowByte) {
    // Same key and data page, only the row differs: everything but the row
    // byte is shared.
    IndexPage page;
    page.owner = 4;
    for (std::uint8_t row = 0; row < 5; ++row) {
        // The 5-byte key plus 4-byte pointer makes 9-byte entries, and only the final row byte
        // differs between them.
        page.entries.push_back({{0x7f, 0x80, 0x00, 0x00, 0x01}, {0x10203, row}, 0});
    }
    // The shared prefix stops at 8 because the row byte of the second entry differs.
    page.prefixLength = static_cast<std::uint16_t>(jet4::sharedPrefixLength(page.entries, true));
    EXPECT_EQ(page.prefixLength, 8);
    const PageBuffer bytes = jet4::encodeIndexPage(page);
    // The first entry takes 9 bytes and each of the four others takes 1, so 13 bytes are used out
    // of 3616.
    EXPECT_EQ(jet4::ByteView(bytes, "p").u16(2), 3616 - (9 + 4 * 1));

    const IndexPage back = jet4::decodeIndexPage(bytes, 1);
    EXPECT_EQ(back.entries, page.entries);
    EXPECT_EQ(back.prefixLength, 8);
}

TEST(IndexPageEncode, RejectsPrefixTheEntriesDoNotShareAndOverfullPages) {
    IndexPage page;
    page.entries = {{{0x7f, 0x01}, {1, 0}, 0}, {{0x7f, 0x02}, {1, 0}, 0}};
    // The two entries share only their first byte, so a 2-byte prefix does not hold for them.
    page.prefixLength = 2;
    EXPECT_THROW(jet4::encodeIndexPage(page), jet4::Jet4Error);

    IndexPage full;
    // Each key differs in its last two bytes, so no prefix is shared and every entry costs 9
    // bytes. 402 entries need 3618 bytes.
    for (std::uint32_t i = 0; i < 402; ++i) { // 402 * 9 bytes > 3616
        full.entries.push_back({{0x7f, 0x80, 0, std::uint8_t(i >> 8), std::uint8_t(i)}, {1, 0}, 0});
    }
    EXPECT_THROW(jet4::encodeIndexPage(full), jet4::Jet4Error);
    // 401 entries take 3609 bytes, which fits in 3616.
    full.entries.pop_back();
    EXPECT_NO_THROW(jet4::encodeIndexPage(full));
}

TEST(IndexEntryOrder, KeyThenDataPageThenRow) {
    const IndexEntry a{{0x7f, 0x01}, {9, 9}, 0};
    const IndexEntry longerKey{{0x7f, 0x01, 0x00}, {1, 0}, 0};
    const IndexEntry laterPage{{0x7f, 0x01}, {10, 0}, 0};
    const IndexEntry laterRow{{0x7f, 0x01}, {9, 10}, 0};
    // The key decides first even when the row pointer points the other way: the shorter key that
    // is a prefix of the longer one sorts first.
    EXPECT_EQ(jet4::compareIndexEntries(a, longerKey), std::strong_ordering::less);
    EXPECT_EQ(jet4::compareIndexEntries(a, laterPage), std::strong_ordering::less);
    EXPECT_EQ(jet4::compareIndexEntries(a, laterRow), std::strong_ordering::less);
    // The data page is compared before the row, so row 10 on page 9 comes before row 0 on page 10.
    EXPECT_EQ(jet4::compareIndexEntries(laterRow, laterPage), std::strong_ordering::less);
    EXPECT_EQ(jet4::compareIndexEntries(a, a), std::strong_ordering::equal);
}

} // namespace
