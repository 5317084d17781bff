#pragma once

#include "update/signing_keys.h"

#include <filesystem>
#include <optional>
#include <string>

// Where the publisher's public key comes from. A key compiled into the build
// (cache variable TAVREL_UPDATE_PUBLIC_KEY), unless a file "update.pub"
// beside the program takes its place: that is how a site or a test installs
// its own key. The file decides who may replace the program, so it is
// trusted only when it is as protected as the program: a regular file (not a
// link), owned by root or by the owner of the program's folder, writable by
// nobody else. A file that is there but fails these checks or holds no key
// means no key at all, rather than a silent fall-back to the built-in one.
namespace update {

inline constexpr const char* kPublicKeyFileName = "update.pub";

struct PublisherKey {
    std::optional<PublicKey> key;
    // Why there is no key, for one line on standard error; empty with a key.
    std::string problem;
};

// The key compiled into this build, if any.
std::optional<PublicKey> builtInPublisherKey();

PublisherKey publisherKey(const std::filesystem::path& programDirectory);

} // namespace update
