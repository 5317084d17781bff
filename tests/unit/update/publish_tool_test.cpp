// The publishing tool end to end: keys made, a folder signed, and what it
// wrote read back with the public key as the service will read it.
#include "test_files.h"
#include "update/signing_keys.h"
#include "update/update_info.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

const std::string kTool = std::string(TAVREL_BIN_DIR) + "/tavrel-publish";

// Runs the tool through the shell with its output discarded and returns its exit code, or -1 when
// it did not exit normally, for example on a signal.
int run(const std::string& arguments) {
    const int status = std::system((kTool + " " + arguments + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Drops only trailing line breaks, so the hex key read from the file parses.
std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

TEST(PublishTool, SignsEveryFileOfTheFolder) {
    test_files::ScratchDir dir;
    const auto secret = dir.path() / "secret.key";
    const auto publicKey = dir.path() / "public.key";
    ASSERT_EQ(run("keygen " + secret.string() + " " + publicKey.string()), 0);

    struct stat info {};
    ASSERT_EQ(::stat(secret.c_str(), &info), 0);
    // Only the owner's read and write bits may be set.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the secret key must be its owner's only";

    const auto folder = dir.path() / "Update";
    std::filesystem::create_directory(folder);
    std::ofstream(folder / "Tavrel") << "program";
    std::ofstream(folder / "libsdtapi.so") << "library";
    ASSERT_EQ(run("sign --key " + secret.string() + " --version 1.0.0.8 " + folder.string()), 0);

    const auto key = update::PublicKey::fromHex(trimmed(readText(publicKey)));
    ASSERT_TRUE(key.has_value());
    const update::UpdateInfo read = update::readSignedInfo(readText(folder / "Tavrel.inf"), *key);
    EXPECT_EQ(read.version, "1.0.0.8");
    // A message is written even though no --message was given.
    EXPECT_FALSE(read.message.empty());
    // Both files are listed, Tavrel first, with size 7, the length of "program".
    ASSERT_EQ(read.files.size(), 2u);
    EXPECT_EQ(read.files[0].name, "Tavrel");
    EXPECT_EQ(read.files[0].size, 7u);
    EXPECT_EQ(read.files[1].name, "libsdtapi.so");

    // Signing again (a new version) replaces the info file and does not list it.
    ASSERT_EQ(run("sign --key " + secret.string() + " --version 1.0.0.9 --message hello " +
                  folder.string()),
              0);
    // Still two files, because the Tavrel.inf left by the first signing is not listed.
    const update::UpdateInfo again = update::readSignedInfo(readText(folder / "Tavrel.inf"), *key);
    EXPECT_EQ(again.version, "1.0.0.9");
    EXPECT_EQ(again.message, "hello");
    EXPECT_EQ(again.files.size(), 2u);
}

TEST(PublishTool, NeverOverwritesAKeyAndRefusesBadInput) {
    test_files::ScratchDir dir;
    const auto secret = dir.write("secret.key", "keep me");
    // keygen must fail when the secret key file already exists, leaving its content unchanged.
    EXPECT_NE(run("keygen " + secret.string() + " " + (dir.path() / "public.key").string()), 0);
    EXPECT_EQ(readText(secret), "keep me");

    const auto folder = dir.path() / "Update";
    std::filesystem::create_directory(folder);
    std::ofstream(folder / "Tavrel") << "program";
    // Exit code 1 for a key file that holds no key and 2 for a missing --key option; neither run
    // writes Tavrel.inf.
    EXPECT_EQ(run("sign --key " + secret.string() + " --version 1.0.0.8 " + folder.string()), 1)
        << "a file that holds no key";
    EXPECT_EQ(run("sign --version 1.0.0.8 " + folder.string()), 2) << "no key given";
    EXPECT_FALSE(std::filesystem::exists(folder / "Tavrel.inf"));
}

} // namespace
