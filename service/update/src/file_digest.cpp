/*
 * Computes SHA-256 digests with libsodium, either of bytes in memory or of a whole file read in 64
 * KiB pieces. The file version also counts the bytes it hashed.
 */
#include "update/file_digest.h"

#include "sodium_ready.h"

#include <fstream>
#include <stdexcept>
#include <vector>

namespace update {

Sha256 sha256Of(std::span<const std::uint8_t> bytes) {
    requireSodium();
    Sha256 digest{};
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    return digest;
}

FileDigest digestOfFile(const std::filesystem::path& file) {
    requireSodium();
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    FileDigest digest;
    std::vector<char> buffer(1 << 16);
    // The last read stops short at end of file and sets failbit, but gcount still gives the bytes
    // it got, so those bytes are hashed and counted before the loop ends.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                  got);
        digest.size += got;
    }
    if (in.bad()) {
        throw std::runtime_error("cannot read " + file.string());
    }
    crypto_hash_sha256_final(&state, digest.sha256.data());
    return digest;
}

} // namespace update
