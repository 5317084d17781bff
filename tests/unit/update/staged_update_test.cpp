// The check both the service and the installer make of a staged update, and
// where the publisher's key comes from.
#include "case_label.h"
#include "test_files.h"
#include "update/publisher_key.h"
#include "update/staged_update.h"
#include "update_release.h"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using update_release::Release;

// The names and contents every staged release carries; the spoilers below change one thing about
// them.
const std::map<std::string, std::string> kFiles = {
    {"Tavrel", "new program"},
    {"libsdtapi.so", "new library"},
};

// One way to spoil a good staged update, and the text the refusal message must contain.
struct StagedCase {
    std::string label;
    // Spoils the staged folder after a good update was put there.
    std::function<void(const Release&, const fs::path&)> spoil;
    std::string error; // part of the message
};

class StagedUpdate : public testing::TestWithParam<StagedCase> {};

TEST_P(StagedUpdate, IsRefusedWithTheReason) {
    test_files::ScratchDir dir;
    Release release;
    update_release::stage(release, dir.path(), "1.0.0.8", kFiles);
    GetParam().spoil(release, dir.path());
    try {
        update::verifyStagedUpdate(dir.path(), release.keys.publicKey, "1.0.0.7");
        // Reached only if verification returned without throwing.
        FAIL() << "accepted";
    } catch (const std::exception& error) {
        // Only part of the message is checked, as a substring.
        EXPECT_NE(std::string(error.what()).find(GetParam().error), std::string::npos)
            << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StagedUpdate,
    testing::Values(
        StagedCase{"SameSizeOtherBytes",
                   [](const Release&, const fs::path& d) {
                       // "NEW program" is as long as "new program", so the size matches and only
                       // the SHA-256 comparison can catch it.
                       update_release::writeFile(d / "Tavrel", "NEW program");
                   },
                   "SHA-256"},
        StagedCase{"Longer",
                   [](const Release&, const fs::path& d) {
                       // One byte longer than the size announced in the info file.
                       update_release::writeFile(d / "libsdtapi.so", "new library!");
                   },
                   "announced"},
        StagedCase{"Missing", [](const Release&, const fs::path& d) { fs::remove(d / "Tavrel"); },
                   "missing"},
        StagedCase{"ALinkInsteadOfTheFile",
                   [](const Release&, const fs::path& d) {
                       // The link points at the original, good bytes, yet it is refused for not
                       // being a regular file.
                       fs::rename(d / "Tavrel", d / "elsewhere");
                       fs::create_symlink(d / "elsewhere", d / "Tavrel");
                   },
                   "not a regular file"},
        StagedCase{"SameVersion",
                   [](const Release& r, const fs::path& d) {
                       update_release::writeFile(d / "Tavrel.inf", r.infoFor("1.0.0.7", kFiles));
                   },
                   "not newer"},
        StagedCase{"OlderVersion",
                   [](const Release& r, const fs::path& d) {
                       // A validly signed older version is refused the same way.
                       update_release::writeFile(d / "Tavrel.inf", r.infoFor("1.0.0.6", kFiles));
                   },
                   "not newer"},
        StagedCase{"SignedWithAnotherKey",
                   [](const Release&, const fs::path& d) {
                       // A second Release signs its own info file; checked against the first
                       // release's public key, the signature fails.
                       const Release other;
                       update_release::writeFile(d / "Tavrel.inf",
                                                 other.infoFor("1.0.0.8", kFiles));
                   },
                   "signature"},
        StagedCase{"NoInfoFile",
                   [](const Release&, const fs::path& d) { fs::remove(d / "Tavrel.inf"); },
                   "Tavrel.inf"},
        // Signed or not, an update must not overwrite the installer's record.
        StagedCase{"CarriesTheVersionRecord",
                   [](const Release& r, const fs::path& d) {
                       // Stages, with the right key, a release that also carries the
                       // Tavrel.highest-version file, which is refused whatever its signature.
                       const std::map<std::string, std::string> files = {
                           {"Tavrel", "new program"}, {"Tavrel.highest-version", "0.1\n"}};
                       update_release::stage(r, d, "1.0.0.8", files);
                   },
                   "keeps for itself"}),
    ByLabel());

TEST(StagedUpdateAccepted, ReturnsWhatTheInfoFileSays) {
    test_files::ScratchDir dir;
    Release release;
    update_release::stage(release, dir.path(), "1.0.0.10", kFiles);
    const update::UpdateInfo info =
        update::verifyStagedUpdate(dir.path(), release.keys.publicKey, "1.0.0.7");
    EXPECT_EQ(info.version, "1.0.0.10");
    EXPECT_EQ(info.files.size(), 2u);
}

// update.pub beside the program: used when it is as protected as the program.
TEST(PublisherKey, ComesFromAProtectedFileBesideTheProgram) {
    test_files::ScratchDir dir;
    // A fresh key pair, of which only the public half is written to update.pub.
    const auto key = update::generateKeyPair().publicKey;
    const auto file = dir.path() / "update.pub";

    // This build has no key built in (the cache variable is empty for tests).
    ASSERT_FALSE(update::builtInPublisherKey().has_value());
    // With no built-in key and no update.pub there is no key, and the problem names the file.
    update::PublisherKey none = update::publisherKey(dir.path());
    EXPECT_FALSE(none.key.has_value());
    EXPECT_NE(none.problem.find("update.pub"), std::string::npos);

    // The hex key plus a line break, readable by all but writable only by its owner.
    update_release::writeFile(file, key.toHex() + "\n");
    ::chmod(file.c_str(), 0644);
    const update::PublisherKey found = update::publisherKey(dir.path());
    ASSERT_TRUE(found.key.has_value()) << found.problem;
    EXPECT_EQ(found.key->bytes, key.bytes);
    // A usable key comes with an empty problem.
    EXPECT_TRUE(found.problem.empty());

    struct Spoiled {
        const char* label;
        std::function<void()> spoil;
    };
    // Each spoiler changes one thing: group or other write permission, content that is not a key,
    // or a link to a good file.
    const Spoiled cases[] = {
        {"writable by the group", [&] { ::chmod(file.c_str(), 0664); }},
        {"writable by anyone", [&] { ::chmod(file.c_str(), 0646); }},
        {"not a key", [&] { update_release::writeFile(file, "not a key\n"); }},
        {"a link",
         [&] {
             fs::rename(file, dir.path() / "real.pub");
             fs::create_symlink(dir.path() / "real.pub", file);
         }},
    };
    for (const Spoiled& c : cases) {
        // Each case starts from a fresh good update.pub at 0644; remove deletes a link left by the
        // previous case, not the file it points to.
        fs::remove(file);
        update_release::writeFile(file, key.toHex() + "\n");
        ::chmod(file.c_str(), 0644);
        c.spoil();
        const update::PublisherKey refused = update::publisherKey(dir.path());
        EXPECT_FALSE(refused.key.has_value()) << c.label;
        EXPECT_FALSE(refused.problem.empty()) << c.label;
    }
}

} // namespace
