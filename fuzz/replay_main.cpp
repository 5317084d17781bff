// Runs a fuzz target's entry point once over every file in the folders it is
// given, so that the seed corpus and every saved crash stay checked by the
// ordinary test run, with any compiler and under the sanitizers. A folder that
// is missing, or folders that hold no input at all, fail the run: a moved
// corpus must not pass by replaying nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// Notes kept beside the inputs are not inputs.
bool isInput(const fs::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    return entry.is_regular_file() && !name.starts_with('.') && name != "README.md";
}

bool inputsOf(const fs::path& folder, std::vector<fs::path>& inputs) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        std::cerr << "cannot read " << folder << ": " << error.message() << '\n';
        return false;
    }
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : it) {
        if (isInput(entry)) {
            found.push_back(entry.path());
        }
    }
    // A fixed order makes a failure name the same file on every run.
    std::sort(found.begin(), found.end());
    inputs.insert(inputs.end(), found.begin(), found.end());
    return true;
}

// The bytes go to a buffer of exactly their size, so that the sanitizers see
// a read past the end as the fuzzer would.
bool replay(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::cerr << "cannot open " << file << '\n';
        return false;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    auto buffer = std::make_unique<std::uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), buffer.get());
    std::cout << "replaying " << file.string() << '\n' << std::flush;
    LLVMFuzzerTestOneInput(buffer.get(), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " FOLDER...\n";
        return 2;
    }
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (!inputsOf(argv[i], inputs)) {
            return 1;
        }
    }
    if (inputs.empty()) {
        std::cerr << "no inputs in the given folders\n";
        return 1;
    }
    for (const fs::path& file : inputs) {
        if (!replay(file)) {
            return 1;
        }
    }
    std::cout << inputs.size() << " inputs replayed\n";
    return 0;
}
