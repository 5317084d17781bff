/*
 * Converts keys and signatures to and from hex, and signs and verifies messages with libsodium's
 * detached crypto_sign functions. Secret key bytes are wiped with sodium_memzero when a key is
 * destroyed or moved from. The temporary string decoded from hex is wiped too, once its bytes are
 * copied.
 */
#include "update/signing_keys.h"

#include "sodium_ready.h"

#include <sodium.h>
#include <utility>

namespace update {

// Produces lower-case hex, two digits per byte, high nibble first: the byte 0x3A becomes "3a".
std::string toHex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0x0F]);
    }
    return hex;
}

// Decodes exactly `size` bytes into a string. Any other length, or any character that is not a hex
// digit of either case, gives nullopt. Example: "3A" with size 1 gives the single byte 0x3A.
std::optional<std::string> fromHex(std::string_view hex, std::size_t size) {
    if (hex.size() != size * 2) {
        return std::nullopt;
    }
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        const int high = digit(hex[2 * i]);
        const int low = digit(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes[i] = static_cast<char>(high << 4 | low);
    }
    return bytes;
}

std::optional<PublicKey> PublicKey::fromHex(std::string_view hex) {
    const auto bytes = update::fromHex(hex, kPublicKeySize);
    if (!bytes) {
        return std::nullopt;
    }
    PublicKey key;
    std::copy(bytes->begin(), bytes->end(), key.bytes.begin());
    return key;
}

std::string PublicKey::toHex() const {
    return update::toHex(bytes);
}

SecretKey::~SecretKey() {
    sodium_memzero(bytes_.data(), bytes_.size());
}

// The source is zeroed after the copy so that the secret lives in one object only.
SecretKey::SecretKey(SecretKey&& other) noexcept : bytes_(other.bytes_) {
    sodium_memzero(other.bytes_.data(), other.bytes_.size());
}

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
    // Self-assignment is skipped, since zeroing the source would then wipe the key itself.
    if (this != &other) {
        bytes_ = other.bytes_;
        sodium_memzero(other.bytes_.data(), other.bytes_.size());
    }
    return *this;
}

std::optional<SecretKey> SecretKey::fromHex(std::string_view hex) {
    auto bytes = update::fromHex(hex, kSecretKeySize);
    if (!bytes) {
        return std::nullopt;
    }
    SecretKey key;
    std::copy(bytes->begin(), bytes->end(), key.bytes_.begin());
    sodium_memzero(bytes->data(), bytes->size());
    return key;
}

std::string SecretKey::toHex() const {
    return update::toHex(bytes_);
}

KeyPair generateKeyPair() {
    requireSodium();
    KeyPair pair;
    // libsodium fills both keys from fresh randomness, writing the secret key in place through
    // bytes().
    crypto_sign_keypair(pair.publicKey.bytes.data(), pair.secretKey.bytes().data());
    return pair;
}

std::array<std::uint8_t, kSignatureSize> sign(std::span<const std::uint8_t> message,
                                              const SecretKey& key) {
    requireSodium();
    std::array<std::uint8_t, kSignatureSize> signature{};
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                         key.bytes().data());
    return signature;
}

bool verifySignature(std::span<const std::uint8_t> message,
                     std::span<const std::uint8_t, kSignatureSize> signature,
                     const PublicKey& key) {
    requireSodium();
    // crypto_sign_verify_detached returns 0 only for a valid signature, so any other result gives
    // false.
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                       key.bytes.data()) == 0;
}

} // namespace update
