#pragma once

#include "update/file_digest.h"
#include "update/signing_keys.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The info file "Tavrel.inf" on the update server: which version is there,
// what to ask the user, and every file of it with its size and SHA-256, all
// signed with the publisher's key. Nothing is fetched, shown or replaced on
// the word of an info file whose signature does not check out.
//
//   Tavrel update 1
//   Version: 1.0.0.8
//   Message: 发现新版本 1.0.0.8, 是否升级?
//   File: Tavrel 1234567 <64 hex digits of SHA-256>
//   File: libsdtapi.so 23456 <64 hex digits>
//   Signature: <128 hex digits>
//
// UTF-8, lines end with LF. The signature covers every byte before the
// "Signature: " line. In the message, "\n" stands for a line break and "\\"
// for a backslash.
namespace update {

// Files an update may carry: plain names in the program's folder.
inline constexpr std::size_t kMaxUpdateFiles = 16;
inline constexpr std::uint64_t kMaxUpdateFileSize = std::uint64_t(256) << 20;
inline constexpr std::size_t kMaxInfoFileSize = 64 * 1024;
inline constexpr std::size_t kMaxMessageSize = 4096;

class InfoFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct UpdateFile {
    std::string name;
    std::uint64_t size = 0;
    Sha256 sha256{};

    friend bool operator==(const UpdateFile&, const UpdateFile&) = default;
};

struct UpdateInfo {
    std::string version;
    std::string message; // UTF-8, may hold line breaks
    std::vector<UpdateFile> files;

    friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

// Whether `name` may be the name of a file an update carries: letters,
// digits, '.', '_', '-' and '+', not starting with '.', at most 100 bytes.
bool isPlainFileName(std::string_view name);

// The info file's text, signed. Throws InfoFileError when `info` cannot be
// written as one (bad version, name, size or message).
std::string writeSignedInfo(const UpdateInfo& info, const SecretKey& key);

// Checks the signature first, then reads the content. Throws InfoFileError
// saying what is wrong: too large, no or a bad signature, a malformed line,
// a repeated or unsafe file name, too many or too large files.
UpdateInfo readSignedInfo(std::string_view text, const PublicKey& key);

} // namespace update
