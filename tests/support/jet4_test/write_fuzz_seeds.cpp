// Writes the shapes of the crafted files in hostile_files.h, made small, as
// seeds for the fuzz targets:
//   jet4_fuzz_seeds fuzz/jet4_open_check/corpus fuzz/jet4_index/corpus
// Whole databases go to the first folder, index pages (page 0 the root of a
// tree when there are several) to the second.
#include "format/index_page.h"
#include "jet4/page_file.h"
#include "jet4/table_definition_reader.h"
#include "jet4_test/damaged_copy.h"
#include "jet4_test/fixture_folder.h"
#include "jet4_test/hostile_files.h"
#include "jet4_test/read_all.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The smallest fixture: only the system tables.
constexpr char kFixture[] = "jackcess-adox_jet4.mdb";

void save(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
    std::cout << file.string() << ": " << bytes.size() << " bytes\n";
}

std::string pageBytes(const std::string& file, jet4::PageNumber page) {
    return file.substr(std::size_t(page) * jet4::kPageSize, jet4::kPageSize);
}

// MSysACEs given a two-leaf tree of prefix bombs; returns the database and
// where its root and first leaf are.
struct Bomb {
    std::string bytes;
    jet4::PageNumber root = 0;
    jet4::PageNumber firstLeaf = 0;
};
Bomb bombedDatabase(std::size_t entryBytes) {
    jet4_test::DamagedCopy copy(kFixture);
    Bomb bomb;
    bomb.firstLeaf =
        jet4_test::appendIndexPrefixBomb(copy, kFixture, u"MSysACEs", 0, 2, entryBytes);
    bomb.bytes = jet4_test::readAll(copy.write());
    const jet4::PageFile file(jet4_test::fixturePath(kFixture));
    bomb.root = jet4::readTableDefinition(file, 3, "MSysACEs").realIndexes.at(0).rootPage;
    return bomb;
}

void putU32(std::string& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<char>(value >> (8 * i));
    }
}

// The root and its two leaves as pages 0, 1 and 2, pointers renumbered.
std::string treeAsPages012(const Bomb& bomb) {
    const jet4::PageBuffer rootBytes = [&] {
        jet4::PageBuffer page{};
        const std::string bytes = pageBytes(bomb.bytes, bomb.root);
        std::copy(bytes.begin(), bytes.end(), page.begin());
        return page;
    }();
    jet4::IndexPage root = jet4::decodeIndexPage(rootBytes, bomb.root);
    root.entries.at(0).child = 1;
    root.tail = 2;
    const jet4::PageBuffer newRoot = jet4::encodeIndexPage(root);
    std::string leaves[2] = {pageBytes(bomb.bytes, bomb.firstLeaf),
                             pageBytes(bomb.bytes, bomb.firstLeaf + 1)};
    putU32(leaves[0], 12, 0);
    putU32(leaves[0], 16, 2);
    putU32(leaves[1], 12, 1);
    putU32(leaves[1], 16, 0);
    return std::string(newRoot.begin(), newRoot.end()) + leaves[0] + leaves[1];
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::cerr << "usage: jet4_fuzz_seeds DATABASE_CORPUS INDEX_CORPUS\n";
        return 2;
    }
    const fs::path databases = argv[1];
    const fs::path indexes = argv[2];
    try {
        jet4_test::DamagedCopy chain(kFixture);
        jet4_test::appendOverflowChain(chain, kFixture, u"MSysACEs", 2);
        save(databases / "hostile_overflow_chain.mdb", jet4_test::readAll(chain.write()));

        const Bomb bomb = bombedDatabase(1808);
        save(databases / "hostile_prefix_bomb.mdb", bomb.bytes);
        save(indexes / "hostile_prefix_bomb_leaf", pageBytes(bomb.bytes, bomb.firstLeaf));

        const Bomb heavy = bombedDatabase(600);
        save(indexes / "hostile_prefix_heavy_leaf", pageBytes(heavy.bytes, heavy.firstLeaf));
        save(indexes / "hostile_prefix_heavy_tree_as_pages_0_1_2", treeAsPages012(heavy));
    } catch (const std::exception& error) {
        std::cerr << "jet4_fuzz_seeds: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
