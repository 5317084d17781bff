/*
 * Checks the signed update-info text. A file written with a secret key and read with the matching
 * public key gives back the same UpdateInfo. Any altered byte, a foreign key, lines after the
 * signature, a missing signature line, or signed content that breaks the format raises
 * InfoFileError. The writer is also checked to refuse values it could not read back, and the hex
 * key and file digest helpers are checked on their own.
 */
#include "test_files.h"
#include "update/file_digest.h"
#include "update/signing_keys.h"
#include "update/update_info.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using update::InfoFileError;
using update::UpdateInfo;

// Built fresh on each call, so a test can compare a read-back value against an untouched copy.
UpdateInfo sampleInfo() {
    UpdateInfo info;
    info.version = "1.0.0.8";
    // Non-ASCII text, a newline and a backslash must all survive writing and reading, so the
    // writer has to store them in a form the reader turns back into the same text.
    info.message = "发现新版本 1.0.0.8\n是否升级? C:\\Update";
    // The stated size is not tied to the digest here; only the values as written are signed and
    // compared.
    info.files.push_back({"Tavrel", 1234567, update::sha256Of({})});
    const std::string bytes = "reader";
    info.files.push_back(
        {"libsdtapi.so", bytes.size(),
         update::sha256Of({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()})});
    return info;
}

class SignedInfo : public testing::Test {
protected:
    // Each test gets its own freshly generated pair through this member initializer.
    update::KeyPair keys = update::generateKeyPair();
};

TEST_F(SignedInfo, ReadsBackWhatWasSigned) {
    const std::string text = update::writeSignedInfo(sampleInfo(), keys.secretKey);
    EXPECT_EQ(update::readSignedInfo(text, keys.publicKey), sampleInfo());
    EXPECT_TRUE(text.starts_with("Tavrel update 1\nVersion: 1.0.0.8\n"));
}

TEST_F(SignedInfo, AnyChangedByteIsRefused) {
    const std::string text = update::writeSignedInfo(sampleInfo(), keys.secretKey);
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string tampered = text;
        // Flipping the lowest bit of each byte in turn covers the header, the body, the signature
        // digits and the final newline, and every one of these changes must make reading fail.
        tampered[i] = static_cast<char>(tampered[i] ^ 0x01);
        EXPECT_THROW(update::readSignedInfo(tampered, keys.publicKey), InfoFileError)
            << "byte " << i;
    }
}

TEST_F(SignedInfo, AnotherPublishersKeyIsRefused) {
    const update::KeyPair other = update::generateKeyPair();
    const std::string text = update::writeSignedInfo(sampleInfo(), other.secretKey);
    EXPECT_THROW(update::readSignedInfo(text, keys.publicKey), InfoFileError);
}

TEST_F(SignedInfo, LinesAddedAfterTheSignatureAreRefused) {
    const std::string text = update::writeSignedInfo(sampleInfo(), keys.secretKey);
    // Appended lines fall outside the signed part, so they must be refused rather than ignored.
    EXPECT_THROW(update::readSignedInfo(text + "File: evil 1 " + std::string(64, '0') + "\n",
                                        keys.publicKey),
                 InfoFileError);
    // Cutting the text at the signature line leaves content with no signature, which must also be
    // refused.
    EXPECT_THROW(update::readSignedInfo(text.substr(0, text.find("Signature:")), keys.publicKey),
                 InfoFileError);
}

// Content that is signed but not what an update may be: the publisher's tool
// refuses to write it, and a reader refuses it even when signed by hand.
struct BadContent {
    std::string label;
    std::string body; // between the first line and the signature
};

class SignedButWrong : public testing::TestWithParam<BadContent> {};

TEST_P(SignedButWrong, IsRefused) {
    const update::KeyPair keys = update::generateKeyPair();
    // Signed by hand because writeSignedInfo refuses such bodies; a valid signature alone must not
    // make the reader accept content that breaks the format.
    const std::string signedPart = "Tavrel update 1\n" + GetParam().body;
    const auto signature =
        update::sign({reinterpret_cast<const std::uint8_t*>(signedPart.data()), signedPart.size()},
                     keys.secretKey);
    const std::string text = signedPart + "Signature: " + update::toHex(signature) + "\n";
    EXPECT_THROW(update::readSignedInfo(text, keys.publicKey), InfoFileError);
}

// Sixty-four hex digits give a digest of the length SHA-256 needs, so the cases below that use it
// differ from a good line in their labelled flaw.
const std::string kZeros(64, '0');

INSTANTIATE_TEST_SUITE_P(
    Table, SignedButWrong,
    testing::Values(
        BadContent{"NoVersion", "Message: hi\nFile: Tavrel 1 " + kZeros + "\n"},
        BadContent{"BadVersion", "Version: 1.x\nFile: Tavrel 1 " + kZeros + "\n"},
        BadContent{"NoFiles", "Version: 1.0.0.8\n"},
        BadContent{"PathInName", "Version: 1.0.0.8\nFile: ../Tavrel 1 " + kZeros + "\n"},
        BadContent{"SlashInName", "Version: 1.0.0.8\nFile: bin/Tavrel 1 " + kZeros + "\n"},
        BadContent{"HiddenName", "Version: 1.0.0.8\nFile: .bashrc 1 " + kZeros + "\n"},
        BadContent{"NameTwice", "Version: 1.0.0.8\nFile: Tavrel 1 " + kZeros + "\nFile: Tavrel 2 " +
                                    kZeros + "\n"},
        BadContent{"SizeNotANumber", "Version: 1.0.0.8\nFile: Tavrel 1x " + kZeros + "\n"},
        BadContent{"HugeFile", "Version: 1.0.0.8\nFile: Tavrel 99999999999 " + kZeros + "\n"},
        BadContent{"ShortDigest", "Version: 1.0.0.8\nFile: Tavrel 1 abc\n"},
        BadContent{"UnknownLine",
                   "Version: 1.0.0.8\nRun: rm -rf /\nFile: Tavrel 1 " + kZeros + "\n"},
        BadContent{"BadEscape", "Version: 1.0.0.8\nMessage: \\x\nFile: Tavrel 1 " + kZeros + "\n"}),
    [](const testing::TestParamInfo<BadContent>& info) { return info.param.label; });

TEST(UpdateInfoWriting, RefusesWhatCouldNotBeReadBack) {
    const update::KeyPair keys = update::generateKeyPair();
    UpdateInfo info = sampleInfo();
    info.files[0].name = "../Tavrel";
    EXPECT_THROW(update::writeSignedInfo(info, keys.secretKey), InfoFileError);
    info = sampleInfo();
    // A tab is refused by the writer, even though the newline in the sample message is accepted
    // and read back.
    info.message = "tab\there";
    EXPECT_THROW(update::writeSignedInfo(info, keys.secretKey), InfoFileError);
    info = sampleInfo();
    info.version = "new";
    EXPECT_THROW(update::writeSignedInfo(info, keys.secretKey), InfoFileError);
}

TEST(Keys, HexRoundTripsAndRefusesOtherLengths) {
    const update::KeyPair keys = update::generateKeyPair();
    EXPECT_EQ(update::PublicKey::fromHex(keys.publicKey.toHex())->bytes, keys.publicKey.bytes);
    const auto secret = update::SecretKey::fromHex(keys.secretKey.toHex());
    ASSERT_TRUE(secret.has_value());
    EXPECT_EQ(secret->toHex(), keys.secretKey.toHex());
    // Dropping two hex digits makes the key one byte short, which must yield an empty optional.
    EXPECT_FALSE(update::PublicKey::fromHex(keys.publicKey.toHex().substr(2)).has_value());
    EXPECT_FALSE(update::PublicKey::fromHex(std::string(64, 'g')).has_value());
}

TEST(FileDigest, SizeAndSha256OfAFile) {
    test_files::ScratchDir dir;
    const auto file = dir.write("abc", "abc");
    const update::FileDigest digest = update::digestOfFile(file);
    EXPECT_EQ(digest.size, 3u);
    EXPECT_EQ(update::toHex(digest.sha256),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A missing file is reported by throwing, not by returning an empty digest.
    EXPECT_THROW(update::digestOfFile(dir.path() / "missing"), std::runtime_error);
}

} // namespace
