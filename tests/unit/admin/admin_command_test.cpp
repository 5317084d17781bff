/*
 * Tests the tavrel-admin command inside a scratch root. Each run adds --root, captures standard
 * output and error in strings, and fakes both the root check and the udev reload. The checks then
 * read the settings file, the three browser policy files and the udev rule written under the
 * scratch folder. Parameterised suites pass spellings of origins and USB ids through allow and
 * reader-rule and compare what is written or refused. The other tests follow decisions through
 * list, remove and deny, and cover file modes, failed writes and the rule template.
 */
#include "admin/admin_command.h"
#include "admin/reader_rule.h"
#include "case_label.h"
#include "test_files.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using test_files::ScratchDir;

// A missing or unreadable file gives an empty string rather than an exception; tests use
// fs::exists where absence itself matters.
std::string contentOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every policy check walks these three folders, each of which holds its own tavrel-loopback.json;
// expectPolicies expects the same origins in all of them.
const char* const kPolicyFolders[] = {"etc/chromium/policies/managed",
                                      "etc/opt/chrome/policies/managed",
                                      "etc/opt/edge/policies/managed"};

// The exit code of one run together with everything it printed to standard output and to standard
// error.
struct Outcome {
    int code;
    QString out;
    QString err;
};

// A workstation in a scratch folder: the program folder with its settings
// file, and the system folders under the same root.
class AdminCommandTest : public testing::Test {
protected:
    // Every test starts from the program folder and a settings file holding kSettings, so changes
    // can be checked as text appended after it.
    AdminCommandTest() {
        fs::create_directories(programFolder());
        root_.write("opt/tavrel/Tavrel.InI", kSettings);
    }

    // Writes a file of the workstation, creating its folders.
    void writeFile(const std::string& name, std::string_view bytes) {
        // ScratchDir::write does not create folders, so a nested name needs its parent folders
        // made first.
        fs::create_directories((root_.path() / name).parent_path());
        root_.write(name, bytes);
    }

    fs::path programFolder() const { return root_.path() / "opt/tavrel"; }
    fs::path settings() const { return programFolder() / "Tavrel.InI"; }
    fs::path policyFile(const char* folder) const {
        return root_.path() / folder / "tavrel-loopback.json";
    }

    // asRoot sets what the command is told about its rights. underRoot false drops the --root
    // prefix; the tests do that only for runs expected to stop early, either refused for lack of
    // root or --help.
    Outcome run(QStringList arguments, bool asRoot = true, bool underRoot = true) {
        if (underRoot)
            arguments =
                QStringList{"--root", QString::fromStdString(root_.path().string())} + arguments;
        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        admin::AdminSystem system;
        system.runsAsRoot = asRoot;
        // The udev reload is replaced by a counter, so a test can check how many reloads the
        // command asked for.
        system.reloadUdevRules = [this] {
            ++reloads_;
            return QString();
        };
        const int code = admin::runAdminCommand(arguments, outStream, errStream, system);
        // QTextStream buffers its writes, so flushing is needed before out and err are copied into
        // the Outcome; otherwise the strings could be incomplete.
        outStream.flush();
        errStream.flush();
        return {code, out, err};
    }

    // Records a failure without stopping the test when the exit code is not kExitOk, prints
    // standard error, and returns the outcome for further checks.
    Outcome expectOk(const QStringList& arguments) {
        Outcome result = run(arguments);
        EXPECT_EQ(result.code, admin::kExitOk) << result.err.toStdString();
        return result;
    }

    // Both policy names of a policy file, which must list the same origins.
    std::vector<std::string> policyOrigins(const char* folder) const {
        // A missing or unparsable file gives an empty object, so both lists come out empty.
        const QJsonObject policy =
            QJsonDocument::fromJson(QByteArray::fromStdString(contentOf(policyFile(folder))))
                .object();
        std::vector<std::string> origins;
        for (const QJsonValue& origin : policy.value("LoopbackNetworkAllowedForUrls").toArray())
            origins.push_back(origin.toString().toStdString());
        std::vector<std::string> older;
        for (const QJsonValue& origin : policy.value("LocalNetworkAccessAllowedForUrls").toArray())
            older.push_back(origin.toString().toStdString());
        // The newer and the older policy name must carry identical lists in the same order.
        EXPECT_EQ(origins, older) << folder;
        return origins;
    }

    void expectPolicies(const std::vector<std::string>& origins) const {
        for (const char* folder : kPolicyFolders) {
            // No origins means no policy file at all, not a file with empty lists.
            if (origins.empty())
                EXPECT_FALSE(fs::exists(policyFile(folder))) << folder;
            else
                EXPECT_EQ(policyOrigins(folder), origins) << folder;
        }
    }

    // Comments, other sections and line ends the administrator's edits must keep.
    static constexpr const char* kSettings =
        "; set up by the administrator\r\n[System]\r\nIDDeviceType=OstrelKvo80\r\n\r\n";

    // The root of the whole fake workstation, removed with everything in it when the test ends.
    ScratchDir root_;
    // How many udev reloads the command asked for during the test.
    int reloads_ = 0;
};

// One spelling of an origin passed to allow, with the key it must become.
struct OriginCase {
    const char* label;
    QString argument;
    // The key written, or empty when the origin is refused.
    std::string key;
};

class OriginArguments : public AdminCommandTest, public testing::WithParamInterface<OriginCase> {};

TEST_P(OriginArguments, AreWrittenAsTheServiceLooksThemUp) {
    const OriginCase& origin = GetParam();
    const Outcome result = run({"allow", origin.argument});
    if (origin.key.empty()) {
        EXPECT_EQ(result.code, admin::kExitUsage);
        EXPECT_FALSE(result.err.isEmpty());
        EXPECT_EQ(contentOf(settings()), kSettings);
        expectPolicies({});
    } else {
        EXPECT_EQ(result.code, admin::kExitOk) << result.err.toStdString();
        EXPECT_EQ(contentOf(settings()),
                  std::string(kSettings) + "[AllowedOrigins]\r\n" + origin.key + "=allow\r\n");
        expectPolicies({origin.key});
    }
}

// The cases cover case folding and default ports for both schemes and IPv6 literals. They also
// cover refusal of anything beyond scheme, host and port, a malformed port, blanks, the origin
// null and loopback hosts.
INSTANTIATE_TEST_SUITE_P(
    Origins, OriginArguments,
    testing::Values(OriginCase{"Plain", "https://portal.example.com", "https://portal.example.com"},
                    OriginCase{"CapitalsAndDefaultPort", "HTTPS://Portal.Example.COM:443",
                               "https://portal.example.com"},
                    OriginCase{"HttpDefaultPort", "http://portal.example.com:80",
                               "http://portal.example.com"},
                    OriginCase{"OtherPortKept", "https://portal.example.com:8443",
                               "https://portal.example.com:8443"},
                    OriginCase{"Ipv6", "https://[2001:DB8::1]:444", "https://[2001:db8::1]:444"},
                    OriginCase{"TrailingSlash", "https://portal.example.com/", ""},
                    OriginCase{"Path", "https://portal.example.com/reader", ""},
                    OriginCase{"NoScheme", "portal.example.com", ""},
                    OriginCase{"UserInfo", "https://user@portal.example.com", ""},
                    OriginCase{"PortTooLarge", "https://portal.example.com:65536", ""},
                    OriginCase{"PortLeadingZero", "https://portal.example.com:0443", ""},
                    OriginCase{"Blank", "https://portal example.com", ""},
                    OriginCase{"Empty", "", ""},
                    // Every sandboxed frame of any web site states it.
                    OriginCase{"Null", "null", ""},
                    // Served at once by the service: nothing to decide.
                    OriginCase{"Localhost", "http://localhost:8080", ""},
                    OriginCase{"LoopbackAddress", "https://127.0.0.1", ""}),
    ByLabel());

// Allows, denies and removes in turn. After each step it checks that only allowed origins reach
// the policies, that the settings keep deny entries, and that a browser's other policy file stays
// as written.
TEST_F(AdminCommandTest, DecisionsReachTheSettingsFileAndEveryPolicy) {
    // A browser's own policies beside ours stay as they are.
    const std::string others = "{\"HomepageLocation\":\"https://intranet.example\"}\n";
    writeFile("etc/chromium/policies/managed/site.json", others);

    expectOk({"allow", "https://a.example"});
    expectOk({"allow", "https://b.example:8443"});
    expectOk({"deny", "https://evil.example"});
    // evil.example is denied, so it appears in the settings but in no policy.
    expectPolicies({"https://a.example", "https://b.example:8443"});
    EXPECT_EQ(contentOf(settings()), std::string(kSettings) +
                                         "[AllowedOrigins]\r\nhttps://a.example=allow\r\n"
                                         "https://b.example:8443=allow\r\n"
                                         "https://evil.example=deny\r\n");

    // Denied: the settings say so and no policy lets it through any more.
    expectOk({"deny", "https://a.example"});
    // deny rewrites a.example's value in place, keeping its position in the section, as the next
    // settings check shows.
    expectPolicies({"https://b.example:8443"});
    // Users' own copies of the settings may still allow it: the
    // administrator is told that only deny revokes it.
    const Outcome removed = expectOk({"remove", "https://b.example:8443"});
    EXPECT_TRUE(removed.out.contains("keep that answer; \"tavrel-admin deny "
                                     "https://b.example:8443\" revokes it for everyone"))
        << removed.out.toStdString();
    // remove deletes the b line entirely, which leaves no allowed origin, so every policy file is
    // removed.
    expectPolicies({});
    EXPECT_EQ(contentOf(settings()), std::string(kSettings) +
                                         "[AllowedOrigins]\r\nhttps://a.example=deny\r\n"
                                         "https://evil.example=deny\r\n");
    EXPECT_EQ(contentOf(root_.path() / "etc/chromium/policies/managed/site.json"), others);

    // Removing an origin that was never decided still exits with kExitOk and prints a message
    // saying so.
    const Outcome absent = expectOk({"remove", "https://never.example"});
    EXPECT_TRUE(absent.out.contains("No decision")) << absent.out.toStdString();
}

// Under umask 077, new files would be 0600 and folders 0700; the command must still leave 0644
// files and 0755 folders. The umask is restored before the first assertion, because ASSERT_EQ
// could otherwise return with it still set.
TEST_F(AdminCommandTest, SystemFilesAreReadableByEveryoneWhateverTheUmask) {
    const mode_t previous = ::umask(077);
    const Outcome result = run({"allow", "https://a.example"});
    run({"reader-rule", "0400:c35a"});
    ::umask(previous);
    ASSERT_EQ(result.code, admin::kExitOk) << result.err.toStdString();
    const auto mode = [](const fs::path& path) {
        return fs::status(path).permissions() & fs::perms::mask;
    };
    const fs::perms file = static_cast<fs::perms>(0644);
    const fs::perms folder = static_cast<fs::perms>(0755);
    for (const char* policies : kPolicyFolders) {
        EXPECT_EQ(mode(policyFile(policies)), file) << policies;
        // Every folder from the policy folder up to, but not including, the scratch root is
        // checked, since the run may have created any of them.
        for (fs::path created = root_.path() / policies; created != root_.path();
             created = created.parent_path())
            EXPECT_EQ(mode(created), folder) << created;
    }
    EXPECT_EQ(mode(root_.path() / "etc/udev/rules.d/60-tavrel-reader.rules"), file);
    // Nothing of the writes is left beside the files.
    for (const auto& entry : fs::recursive_directory_iterator(root_.path() / "etc")) {
        EXPECT_EQ(entry.path().filename().string().find("tavrel-loopback.json."), std::string::npos)
            << entry.path();
    }
}

// The settings file may have been edited by hand: the policy follows what
// the service would act on, and a run mends a policy file changed meanwhile.
TEST_F(AdminCommandTest, PoliciesFollowTheDecisionsTheServiceActsOn) {
    root_.write("opt/tavrel/Tavrel.InI",
                "[AllowedOrigins]\r\n"
                "https://First.example=Allow\r\n"
                "https://first.example=deny\r\n"     // a second entry is never read
                "https://port.example:443=allow\r\n" // never looked up in this spelling
                "https://denied.example=deny\r\n"
                "https://undecided.example=maybe\r\n"
                "chrome-extension://abcdef=allow\r\n" // not a web page: no policy
                "[AllowedOrigins]\r\nhttps://later.example=allow\r\n");
    // A policy file naming an origin that has no decision, which list must report before any
    // change is made.
    writeFile("etc/opt/edge/policies/managed/tavrel-loopback.json",
              R"({"LoopbackNetworkAllowedForUrls":["https://stale.example"]})");
    const Outcome list = run({"list"});
    EXPECT_TRUE(list.out.contains("https://stale.example (no decision)")) << list.out.toStdString();
    EXPECT_TRUE(list.out.contains("no browser policy names it")) << list.out.toStdString();

    expectOk({"allow", "https://new.example"});
    // Writing any decision rebuilds every policy file from the settings, dropping the stale entry
    // and everything the service would not act on, including later.example from the second
    // section.
    expectPolicies({"https://first.example", "https://new.example"});

    const Outcome after = expectOk({"list"});
    // Each of the two allowed origins is followed by one browser policy line per folder: 2 × 3 =
    // 6.
    EXPECT_EQ(after.out.count("browser policy"), 2 * 3) << after.out.toStdString();
    EXPECT_TRUE(after.out.contains("https://denied.example deny\n")) << after.out.toStdString();
    // Entries whose value is neither allow nor deny are not listed.
    EXPECT_FALSE(after.out.contains("undecided")) << after.out.toStdString();
    EXPECT_FALSE(after.out.contains("stale")) << after.out.toStdString();
}

// list works without root and prints the decisions in file order. Each allowed decision is
// followed by the paths of the policy files naming it, indented four spaces; denied ones have
// none.
TEST_F(AdminCommandTest, ListShowsWhichPolicyFilesNameEachDecision) {
    expectOk({"allow", "https://a.example"});
    expectOk({"deny", "https://b.example"});
    const Outcome list = run({"list"}, /*asRoot=*/false);
    ASSERT_EQ(list.code, admin::kExitOk) << list.err.toStdString();
    QString expected = "Decisions in " + QString::fromStdString(settings().string()) +
                       ":\nhttps://a.example allow\n";
    for (const char* folder : kPolicyFolders)
        expected +=
            "    browser policy " + QString::fromStdString(policyFile(folder).string()) + '\n';
    expected += "https://b.example deny\n";
    EXPECT_EQ(list.out, expected);
}

// Without root, both kinds of change are refused with kExitFailure, and the settings file keeps
// its content.
TEST_F(AdminCommandTest, ChangesNeedRoot) {
    for (const QStringList& arguments :
         {QStringList{"allow", "https://a.example"}, QStringList{"reader-rule", "0400:c35a"}}) {
        const Outcome refused = run(arguments, /*asRoot=*/false, /*underRoot=*/false);
        EXPECT_EQ(refused.code, admin::kExitFailure);
        EXPECT_TRUE(refused.err.contains("run it as root")) << refused.err.toStdString();
    }
    EXPECT_EQ(contentOf(settings()), kSettings);
}

// A settings write that fails must not change the policies: they go on naming only a.example.
TEST_F(AdminCommandTest, FailuresLeaveThePoliciesAlone) {
    expectOk({"allow", "https://a.example"});
    const std::string before = contentOf(settings());

    // Marked read-only by its owner: the profile writer honours that, root too.
    fs::permissions(settings(), fs::perms::owner_read | fs::perms::group_read);
    const Outcome readOnly = run({"allow", "https://b.example"});
    EXPECT_EQ(readOnly.code, admin::kExitFailure);
    // The error names the settings file that could not be written.
    EXPECT_TRUE(readOnly.err.contains(QString::fromStdString(settings().string())))
        << readOnly.err.toStdString();
    EXPECT_EQ(contentOf(settings()), before);
    expectPolicies({"https://a.example"});

    // A program folder that does not exist also fails, with a message naming the option, and again
    // the policies are unchanged.
    const Outcome noFolder =
        run({"--program-folder", QString::fromStdString((root_.path() / "elsewhere").string()),
             "allow", "https://b.example"});
    EXPECT_EQ(noFolder.code, admin::kExitFailure);
    EXPECT_TRUE(noFolder.err.contains("--program-folder")) << noFolder.err.toStdString();
    expectPolicies({"https://a.example"});
}

// --program-folder redirects only the settings file. The new file starts with just the section,
// the default file keeps kSettings, and the policies are still written under the root.
TEST_F(AdminCommandTest, ProgramFolderOptionNamesTheSettingsFile) {
    const fs::path other = root_.path() / "home/user/tavrel";
    fs::create_directories(other);
    expectOk(
        {"--program-folder", QString::fromStdString(other.string()), "allow", "https://a.example"});
    EXPECT_EQ(contentOf(other / "Tavrel.InI"), "[AllowedOrigins]\r\nhttps://a.example=allow\r\n");
    EXPECT_EQ(contentOf(settings()), kSettings);
    expectPolicies({"https://a.example"});
}

// Missing, extra or unknown arguments, and --root without a value, all give kExitUsage and the
// usage text; --help succeeds even without root or --root.
TEST_F(AdminCommandTest, UsageErrors) {
    for (const QStringList& arguments :
         {QStringList{}, QStringList{"allow"}, QStringList{"allow", "https://a.example", "x"},
          QStringList{"list", "x"}, QStringList{"grant", "https://a.example"},
          QStringList{"reader-rule"}, QStringList{"list", "--root"}}) {
        const Outcome result = run(arguments);
        EXPECT_EQ(result.code, admin::kExitUsage) << arguments.join(' ').toStdString();
        EXPECT_TRUE(result.err.contains("Usage: tavrel-admin")) << result.err.toStdString();
    }
    EXPECT_EQ(run({"--help"}, false, false).code, admin::kExitOk);
}

// A USB id argument to reader-rule, with the lower-case vendor and product ids the rule must
// contain.
struct UsbIdCase {
    const char* label;
    QString argument;
    const char* vendor; // nullptr: refused
    const char* product;
};

class ReaderRuleIds : public AdminCommandTest, public testing::WithParamInterface<UsbIdCase> {};

// An accepted id appears lower-cased in the ATTRS match. A refused one exits with usage, names
// VENDOR:PRODUCT in the error and writes no rule file.
TEST_P(ReaderRuleIds, OnlyFourHexDigitsEach) {
    const UsbIdCase& id = GetParam();
    const fs::path rule = root_.path() / "etc/udev/rules.d/60-tavrel-reader.rules";
    const Outcome result = run({"reader-rule", id.argument});
    if (!id.vendor) {
        EXPECT_EQ(result.code, admin::kExitUsage);
        EXPECT_TRUE(result.err.contains("VENDOR:PRODUCT")) << result.err.toStdString();
        EXPECT_FALSE(fs::exists(rule));
        return;
    }
    ASSERT_EQ(result.code, admin::kExitOk) << result.err.toStdString();
    const std::string text = contentOf(rule);
    EXPECT_NE(text.find(std::string("ATTRS{idVendor}==\"") + id.vendor +
                        "\", ATTRS{idProduct}==\"" + id.product + "\""),
              std::string::npos)
        << text;
    // An @ left in the text would be a template placeholder that was never filled.
    EXPECT_EQ(text.find('@'), std::string::npos) << text;
}

// Upper-case hex is accepted and lowered; short, long, non-hex, colonless and 0x-prefixed ids are
// refused.
INSTANTIATE_TEST_SUITE_P(Ids, ReaderRuleIds,
                         testing::Values(UsbIdCase{"Lower", "0400:c35a", "0400", "c35a"},
                                         UsbIdCase{"Upper", "10C4:EA60", "10c4", "ea60"},
                                         UsbIdCase{"Short", "400:c35a", nullptr, nullptr},
                                         UsbIdCase{"Long", "04000:c35a", nullptr, nullptr},
                                         UsbIdCase{"NotHex", "04g0:c35a", nullptr, nullptr},
                                         UsbIdCase{"NoColon", "0400c35a", nullptr, nullptr},
                                         // A quote or a line break would add rule text.
                                         UsbIdCase{"Quote", "0400:c35a\"", nullptr, nullptr},
                                         UsbIdCase{"LineBreak", "0400:c35a\n", nullptr, nullptr},
                                         UsbIdCase{"Prefix", "0x0400:0xc35a", nullptr, nullptr}),
                         ByLabel());

// The tool and the package's template give one rule: the installed file is
// the shipped template, byte for byte, with the ids filled in.
TEST_F(AdminCommandTest, InstalledReaderRuleIsTheShippedTemplateFilledIn) {
    // contentOf gives an empty string for a missing file, so a wrong template path is caught here
    // rather than showing up as a mismatch later.
    std::string expected = contentOf(TAVREL_READER_RULE_TEMPLATE);
    ASSERT_FALSE(expected.empty()) << TAVREL_READER_RULE_TEMPLATE;
    for (const auto& [placeholder, value] :
         {std::pair{std::string("@VENDOR_ID@"), "10c4"}, {std::string("@PRODUCT_ID@"), "ea60"}}) {
        // Every occurrence of each placeholder is replaced, with the search continuing from the
        // position just replaced; the values contain no placeholder, so the loop cannot find its
        // own output.
        for (size_t at = expected.find(placeholder); at != std::string::npos;
             at = expected.find(placeholder, at))
            expected.replace(at, placeholder.size(), value);
    }
    expectOk({"reader-rule", "10C4:EA60"});
    EXPECT_EQ(contentOf(root_.path() / "etc/udev/rules.d/60-tavrel-reader.rules"), expected);
}

// With both placeholders present, fillReaderRule fills them. With either one replaced by a literal
// value, it throws runtime_error naming the missing placeholder.
TEST(ReaderRuleTemplate, RefusedWithoutEitherPlaceholder) {
    const admin::UsbId id{"0400", "c35a"};
    const QString rule = "ATTRS{idVendor}==\"@VENDOR_ID@\", ATTRS{idProduct}==\"@PRODUCT_ID@\"\n";
    EXPECT_EQ(admin::fillReaderRule(rule, id),
              "ATTRS{idVendor}==\"0400\", ATTRS{idProduct}==\"c35a\"\n");
    for (const QString& missing : {QStringLiteral("@VENDOR_ID@"), QStringLiteral("@PRODUCT_ID@")}) {
        QString broken = rule;
        broken.replace(missing, "ffff");
        try {
            admin::fillReaderRule(broken, id);
            // Reached only when fillReaderRule did not throw.
            ADD_FAILURE() << "accepted a template without " << missing.toStdString();
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(missing.toStdString()), std::string::npos)
                << error.what();
        }
    }
}

// A second reader-rule replaces the first rule rather than adding another. --remove deletes the
// rule and succeeds again when there is nothing left to remove, and another package's rule file is
// kept.
TEST_F(AdminCommandTest, ReaderRuleIsReplacedAndRemoved) {
    const fs::path rule = root_.path() / "etc/udev/rules.d/60-tavrel-reader.rules";
    writeFile("etc/udev/rules.d/70-other.rules", "# not ours\n");
    expectOk({"reader-rule", "0400:c35a"});
    expectOk({"reader-rule", "10c4:ea60"});
    // The first vendor id is gone from the file after the second run.
    EXPECT_EQ(contentOf(rule).find("0400"), std::string::npos);
    expectOk({"reader-rule", "--remove"});
    EXPECT_FALSE(fs::exists(rule));
    expectOk({"reader-rule", "--remove"});
    EXPECT_EQ(contentOf(root_.path() / "etc/udev/rules.d/70-other.rules"), "# not ours\n");
    // Files under another root are not the running system's: udev is left alone.
    EXPECT_EQ(reloads_, 0);
}

} // namespace
