/*
 * Exercises parseMdbtoolCommand. It splits an argument list into the subcommand, its operands, the
 * page number for page, and the two optional passwords, reading a --password-file through the
 * function it is given. Refusals arrive as std::invalid_argument with a message saying what is
 * wrong.
 */
#include "command_line.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// Derives the password from the --password-file path, so a test can see which path the parser
// handed over.
std::string secretFrom(const std::string& path) {
    return "secret-of-" + path;
}

MdbtoolCommand parse(std::vector<std::string> arguments) {
    return parseMdbtoolCommand(arguments, secretFrom);
}

TEST(MdbtoolCommandLine, OptionsMayStandAnywhereAfterTheSubcommand) {
    // Options may precede, follow or sit between operands, in both the --name value and
    // --name=value forms. An empty value is kept as an empty string, distinct from an absent
    // option. After -- every argument is an operand, and - alone is an operand too.
    struct {
        std::vector<std::string> arguments;
        std::vector<std::string> operands;
        std::optional<std::string> password;
        std::optional<std::string> newPassword;
    } cases[] = {
        {{"info", "a.mdb"}, {"a.mdb"}, {}, {}},
        {{"info", "--password", "pw", "a.mdb"}, {"a.mdb"}, "pw", {}},
        {{"info", "a.mdb", "--password=pw"}, {"a.mdb"}, "pw", {}},
        {{"export", "a.mdb", "--password", "", "T"}, {"a.mdb", "T"}, "", {}},
        {{"compact", "--new-password", "n", "s.mdb", "--password", "p", "d.mdb"},
         {"s.mdb", "d.mdb"},
         "p",
         "n"},
        {{"compact", "s.mdb", "d.mdb", "--new-password="}, {"s.mdb", "d.mdb"}, {}, ""},
        {{"exec", "a.mdb", "--", "--odd name"}, {"a.mdb", "--odd name"}, {}, {}},
        {{"check", "--password-file", "/run/pw", "a.mdb"}, {"a.mdb"}, "secret-of-/run/pw", {}},
        {{"exec", "a.mdb", "DELETE * FROM t"}, {"a.mdb", "DELETE * FROM t"}, {}, {}},
        {{"info", "-"}, {"-"}, {}, {}},
        {{"page", "a.mdb", "7", "--password", "pw"}, {"a.mdb", "7"}, "pw", {}},
    };
    for (const auto& c : cases) {
        const MdbtoolCommand command = parse(c.arguments);
        EXPECT_EQ(command.name, c.arguments[0]);
        EXPECT_EQ(command.operands, c.operands);
        // Comparing optionals tells an absent password from an empty one, since an empty and a
        // disengaged optional are unequal.
        EXPECT_EQ(command.password, c.password);
        EXPECT_EQ(command.newPassword, c.newPassword);
    }
}

TEST(MdbtoolCommandLine, PageNumbersAreDecimal) {
    // Leading zeros are accepted, and 4294967295 is the largest value a uint32_t holds.
    const struct {
        const char* text;
        std::uint32_t page;
    } cases[] = {{"0", 0}, {"007", 7}, {"4294967295", 4294967295u}};
    for (const auto& c : cases) {
        EXPECT_EQ(parse({"page", "a.mdb", c.text}).page, c.page) << c.text;
    }
}

TEST(MdbtoolCommandLine, MistakesAreExplained) {
    // Signs, hexadecimal and empty text are not page numbers. --new-password is refused outside
    // compact, and --password together with --password-file counts as giving the password twice.
    struct {
        std::vector<std::string> arguments;
        const char* says;
    } cases[] = {
        {{}, "subcommand is missing"},
        {{"shrink", "a.mdb"}, "unknown subcommand \"shrink\""},
        {{"info"}, "mdbtool info takes FILE"},
        {{"info", "a.mdb", "b.mdb"}, "mdbtool info takes FILE"},
        {{"compact", "s.mdb"}, "takes SOURCE DESTINATION"},
        {{"info", "a.mdb", "--password"}, "--password needs a value"},
        {{"info", "a.mdb", "--verbose"}, "unknown option --verbose"},
        {{"info", "a.mdb", "--new-password", "x"}, "applies to compact only"},
        {{"info", "a.mdb", "--password", "a", "--password-file", "f"}, "given twice"},
        {{"page", "a.mdb"}, "mdbtool page takes FILE N"},
        {{"page", "a.mdb", "seven"}, "the page number \"seven\" is not a number"},
        {{"page", "a.mdb", ""}, "the page number \"\" is not a number"},
        {{"page", "a.mdb", "+7"}, "is not a number"},
        {{"page", "a.mdb", "0x10"}, "is not a number"},
    };
    for (const auto& c : cases) {
        try {
            parse(c.arguments);
            ADD_FAILURE() << "accepted: " << c.says;
        } catch (const std::invalid_argument& error) {
            // The expected text need only appear somewhere in the message.
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        }
    }
}

} // namespace
