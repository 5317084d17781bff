// Writes the crafted databases of the engine's tests (stale counters, junk
// in the global usage map, a shifted global map window) into a folder, so
// that the comparison with the independent readers covers them too. Prints
// one line per file: its name, a tab, its password.
#include "jet4_test/crafted_fixtures.h"

#include <filesystem>
#include <fstream>
#include <iostream>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::cerr << "usage: jet4_craft_fixtures FOLDER\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    try {
        for (const jet4_test::CraftedFile& file : jet4_test::craftedFiles()) {
            std::ofstream out(folder / file.name, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(file.bytes.data()),
                      static_cast<std::streamsize>(file.bytes.size()));
            if (!out) {
                std::cerr << "cannot write " << (folder / file.name).string() << "\n";
                return 1;
            }
            std::cout << file.name << "\t" << file.password << "\n";
        }
    } catch (const std::exception& error) {
        std::cerr << "jet4_craft_fixtures: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
