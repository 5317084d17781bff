#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The publisher's Ed25519 keys. The service holds only the public key; the
// secret key stays with whoever publishes updates and never enters the
// repository (the tests make their own).
namespace update {

inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSecretKeySize = 64;
inline constexpr std::size_t kSignatureSize = 64;

struct PublicKey {
    std::array<std::uint8_t, kPublicKeySize> bytes{};

    // 64 hex digits; nullopt for anything else.
    static std::optional<PublicKey> fromHex(std::string_view hex);
    std::string toHex() const;
};

// Wiped from memory when it goes.
class SecretKey {
public:
    SecretKey() = default;
    ~SecretKey();
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    SecretKey(SecretKey&& other) noexcept;
    SecretKey& operator=(SecretKey&& other) noexcept;

    // 128 hex digits; nullopt for anything else.
    static std::optional<SecretKey> fromHex(std::string_view hex);
    std::string toHex() const;

    std::span<const std::uint8_t, kSecretKeySize> bytes() const { return bytes_; }
    std::span<std::uint8_t, kSecretKeySize> bytes() { return bytes_; }

private:
    std::array<std::uint8_t, kSecretKeySize> bytes_{};
};

struct KeyPair {
    PublicKey publicKey;
    SecretKey secretKey;
};

// A new key pair from the system's random source.
KeyPair generateKeyPair();

// Ed25519 over `message`.
std::array<std::uint8_t, kSignatureSize> sign(std::span<const std::uint8_t> message,
                                              const SecretKey& key);
bool verifySignature(std::span<const std::uint8_t> message,
                     std::span<const std::uint8_t, kSignatureSize> signature, const PublicKey& key);

// Lower-case hex, and back (nullopt unless exactly `size` bytes' worth).
std::string toHex(std::span<const std::uint8_t> bytes);
std::optional<std::string> fromHex(std::string_view hex, std::size_t size);

} // namespace update
