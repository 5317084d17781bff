// tavrel-publish: makes the publisher's key pair, and signs a folder of files
// as an update (its Tavrel.inf), for the update server's /Update/Tavrel/.
//
//   tavrel-publish keygen SECRET_KEY_FILE PUBLIC_KEY_FILE
//   tavrel-publish sign --key SECRET_KEY_FILE --version V [--message TEXT] FOLDER
#include "update/file_digest.h"
#include "update/signing_keys.h"
#include "update/update_info.h"
#include "update/version.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kInfoFileName = "Tavrel.inf";

int usage() {
    std::cerr << "usage: tavrel-publish keygen SECRET_KEY_FILE PUBLIC_KEY_FILE\n"
                 "       tavrel-publish sign --key SECRET_KEY_FILE --version V [--message TEXT] "
                 "FOLDER\n";
    return 2;
}

std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The secret key is created readable by its owner only, and never replaces
// an existing file: overwriting a publisher's key would lose it for good.
void writeNewFile(const std::filesystem::path& file, const std::string& text, mode_t mode) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        throw std::runtime_error("cannot create " + file.string() + ": " + std::strerror(errno));
    }
    const ssize_t written = ::write(fd, text.data(), text.size());
    const int error = errno;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (written != static_cast<ssize_t>(text.size()) || !synced) {
        ::unlink(file.c_str());
        throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(error));
    }
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

int keygen(const std::filesystem::path& secretFile, const std::filesystem::path& publicFile) {
    const update::KeyPair pair = update::generateKeyPair();
    writeNewFile(secretFile, pair.secretKey.toHex() + "\n", 0600);
    writeNewFile(publicFile, pair.publicKey.toHex() + "\n", 0644);
    std::cout << "public key: " << pair.publicKey.toHex() << '\n';
    return 0;
}

int signFolder(const std::filesystem::path& keyFile, const std::string& version,
               const std::string& message, const std::filesystem::path& folder) {
    std::string hex = trimmed(readText(keyFile));
    const auto key = update::SecretKey::fromHex(hex);
    std::fill(hex.begin(), hex.end(), '\0');
    if (!key) {
        throw std::runtime_error(keyFile.string() + " holds no secret key (128 hex digits)");
    }
    update::UpdateInfo info;
    info.version = version;
    info.message = message;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename() != kInfoFileName) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        const update::FileDigest digest = update::digestOfFile(file);
        info.files.push_back({file.filename().string(), digest.size, digest.sha256});
    }
    const std::string text = update::writeSignedInfo(info, *key);
    const auto target = folder / kInfoFileName;
    const auto temporary = folder / (std::string(kInfoFileName) + ".new");
    std::filesystem::remove(temporary);
    writeNewFile(temporary, text, 0644);
    std::filesystem::rename(temporary, target);
    std::cout << "wrote " << target.string() << ": version " << version << ", " << info.files.size()
              << " files\n";
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && args[0] == "keygen") {
            return keygen(args[1], args[2]);
        }
        if (args.empty() || args[0] != "sign") {
            return usage();
        }
        std::string key;
        std::string version;
        std::string message;
        std::string folder;
        for (std::size_t i = 1; i < args.size(); ++i) {
            const auto value = [&]() -> std::string {
                if (i + 1 >= args.size()) {
                    throw std::invalid_argument(args[i] + " needs a value");
                }
                return args[++i];
            };
            if (args[i] == "--key") {
                key = value();
            } else if (args[i] == "--version") {
                version = value();
            } else if (args[i] == "--message") {
                message = value();
            } else if (folder.empty() && !args[i].starts_with("--")) {
                folder = args[i];
            } else {
                return usage();
            }
        }
        if (key.empty() || version.empty() || folder.empty()) {
            return usage();
        }
        if (message.empty()) {
            message = "发现新版本 " + version + ", 是否现在升级?";
        }
        return signFolder(key, version, message, folder);
    } catch (const std::invalid_argument& error) {
        std::cerr << "tavrel-publish: " << error.what() << '\n';
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "tavrel-publish: " << error.what() << '\n';
        return 1;
    }
}
