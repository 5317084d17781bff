// tavrel-publish: makes the publisher's key pair, and signs a folder of files
// as an update (its Tavrel.inf), for the update server's /Update/Tavrel/.
//
//   tavrel-publish keygen SECRET_KEY_FILE PUBLIC_KEY_FILE
//   tavrel-publish sign --key SECRET_KEY_FILE --version V [--message TEXT] FOLDER
#include "platform/atomic_file.h"
#include "update/file_digest.h"
#include "update/signing_keys.h"
#include "update/update_info.h"
#include "update/version.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <vector>

namespace {

constexpr const char* kInfoFileName = "Tavrel.inf";

// Exit status 2 marks a usage error, the same status main gives for invalid_argument. Other
// failures exit with 1.
int usage() {
    std::cerr << "usage: tavrel-publish keygen SECRET_KEY_FILE PUBLIC_KEY_FILE\n"
                 "       tavrel-publish sign --key SECRET_KEY_FILE --version V [--message TEXT] "
                 "FOLDER\n";
    return 2;
}

// Reads the whole file as bytes. If the file cannot be opened it throws runtime_error, which main
// reports with status 1.
std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Written whole or not at all. The secret key is created readable by its
// owner only, and never replaces an existing file: overwriting a publisher's
// key would lose it for good.
void writeFile(const std::filesystem::path& file, const std::string& text, mode_t mode,
               platform::AtomicFileMode replacing) {
    // commit reports a failed folder flush as an error code rather than throwing. That lets the
    // message say the file itself is already in place.
    std::error_code folderError;
    try {
        platform::AtomicFile out(file, {.mode = replacing, .newFileMode = mode});
        out.writeAt(0, text);
        folderError = out.commit();
    } catch (const platform::AtomicFileError& error) {
        // Rethrown as runtime_error so main reports it like any other failure, with status 1.
        throw std::runtime_error(error.what());
    }
    if (folderError) {
        throw std::runtime_error(file.string() +
                                 " is written, but its folder could not be flushed to disk (" +
                                 folderError.message() + ")");
    }
}

// Strips only trailing newlines, carriage returns and spaces, so a key file ending in "\r\n" still
// parses.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

int keygen(const std::filesystem::path& secretFile, const std::filesystem::path& publicFile) {
    const update::KeyPair pair = update::generateKeyPair();
    // Both files use CreateNew, so neither replaces an existing file. The public key is also
    // printed.
    writeFile(secretFile, pair.secretKey.toHex() + "\n", 0600, platform::AtomicFileMode::CreateNew);
    writeFile(publicFile, pair.publicKey.toHex() + "\n", 0644, platform::AtomicFileMode::CreateNew);
    std::cout << "public key: " << pair.publicKey.toHex() << '\n';
    return 0;
}

int signFolder(const std::filesystem::path& keyFile, const std::string& version,
               const std::string& message, const std::filesystem::path& folder) {
    std::string hex = trimmed(readText(keyFile));
    const auto key = update::SecretKey::fromHex(hex);
    // The hex copy of the secret is zeroed straight after parsing, whether or not fromHex accepted
    // it.
    std::fill(hex.begin(), hex.end(), '\0');
    if (!key) {
        throw std::runtime_error(keyFile.string() + " holds no secret key (128 hex digits)");
    }
    update::UpdateInfo info;
    info.version = version;
    info.message = message;
    std::vector<std::filesystem::path> files;
    // Lists only regular files directly in the folder, without descending into subfolders. It
    // skips the info file and atomic-write temporaries of it, so re-signing never lists a previous
    // Tavrel.inf.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // Nor a leftover of a run that was killed while writing it.
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name != kInfoFileName &&
            !platform::isAtomicFileTemporaryName(name, kInfoFileName)) {
            files.push_back(entry.path());
        }
    }
    // directory_iterator order is unspecified. Sorting by path makes the file list, and so the
    // signed text, the same on every run over the same folder.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        const update::FileDigest digest = update::digestOfFile(file);
        // Each entry is the bare file name plus the size and SHA-256 that digestOfFile reports.
        info.files.push_back({file.filename().string(), digest.size, digest.sha256});
    }
    const std::string text = update::writeSignedInfo(info, *key);
    const auto target = folder / kInfoFileName;
    // ReplaceExisting lets a folder be signed again over its previous info file.
    writeFile(target, text, 0644, platform::AtomicFileMode::ReplaceExisting);
    std::cout << "wrote " << target.string() << ": version " << version << ", " << info.files.size()
              << " files\n";
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        // keygen needs exactly two paths. With any other count it falls through to the sign check
        // and then to usage.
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
            // Takes the next argument as the option's value and moves i past it. An option given
            // last throws invalid_argument, which exits with 2.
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
        // An empty value, such as --version "", counts as missing.
        if (key.empty() || version.empty() || folder.empty()) {
            return usage();
        }
        // Without --message, a default prompt naming the version is used.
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
