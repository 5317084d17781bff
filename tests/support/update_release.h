#pragma once

// An update as a publisher makes it, for the tests of the updater and the
// installer: a key pair made for the test, and files signed into an info
// file. Each test makes its own keys; no secret key is kept anywhere.
#include "update/file_digest.h"
#include "update/signing_keys.h"
#include "update/update_info.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <stdexcept>
#include <string>

namespace update_release {

struct Release {
    update::KeyPair keys = update::generateKeyPair();

    // The signed info file for `files` (name → bytes) as `version`.
    std::string infoFor(const std::string& version, const std::map<std::string, std::string>& files,
                        const std::string& message = "发现新版本, 是否升级?") const {
        update::UpdateInfo info{version, message, {}};
        for (const auto& [name, bytes] : files) {
            const auto digest = update::sha256Of(
                std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
            info.files.push_back({name, bytes.size(), digest});
        }
        return update::writeSignedInfo(info, keys.secretKey);
    }
};

inline void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

inline std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Puts `files` and their signed info file into `folder` (created if needed).
inline void stage(const Release& release, const std::filesystem::path& folder,
                  const std::string& version, const std::map<std::string, std::string>& files) {
    std::filesystem::create_directories(folder);
    for (const auto& [name, bytes] : files) {
        writeFile(folder / name, bytes);
    }
    writeFile(folder / "Tavrel.inf", release.infoFor(version, files));
}

} // namespace update_release
