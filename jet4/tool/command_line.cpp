/*
 * Turns mdbtool's arguments into an MdbtoolCommand. The first argument picks an entry from a fixed
 * subcommand table. Later arguments that start with "--" are password options, and the rest are
 * operands in the order given. An option's value comes after "=" or from the next argument, and a
 * -file option replaces the path with what readSecretFile returns. Once every argument is read,
 * the operand count is checked against the table and page's number is converted; any misfit throws
 * std::invalid_argument.
 */
#include "command_line.h"

#include <charconv>
#include <map>
#include <stdexcept>

namespace {

// operands is the exact count required, and operandNames only feeds the error message.
struct Subcommand {
    std::size_t operands;
    bool takesNewPassword;
    const char* operandNames;
};

// Built once, on the first call.
const std::map<std::string, Subcommand>& subcommands() {
    static const std::map<std::string, Subcommand> table{
        {"info", {1, false, "FILE"}},           {"check", {1, false, "FILE"}},
        {"exec", {2, false, "FILE STATEMENT"}}, {"compact", {2, true, "SOURCE DESTINATION"}},
        {"export", {2, false, "FILE TABLE"}},   {"page", {2, false, "FILE N"}},
    };
    return table;
}

// A page number as people type it: decimal digits, no sign, nothing after.
std::uint32_t pageNumber(const std::string& text) {
    std::uint32_t page = 0;
    const char* end = text.data() + text.size();
    // from_chars takes no sign or space, so "", "+3", "12a" and "4294967296" all fail, the last as
    // out of range.
    const auto [stop, error] = std::from_chars(text.data(), end, page);
    if (error != std::errc() || stop != end) {
        throw std::invalid_argument("the page number \"" + text +
                                    "\" is not a number from 0 to 4294967295");
    }
    return page;
}

} // namespace

std::string mdbtoolUsage() {
    return "usage: mdbtool info FILE\n"
           "       mdbtool check FILE\n"
           "       mdbtool exec FILE STATEMENT\n"
           "       mdbtool compact SOURCE DESTINATION [--new-password P | --new-password-file F]\n"
           "       mdbtool export FILE TABLE\n"
           "       mdbtool page FILE N\n"
           "options (anywhere after the subcommand):\n"
           "  --password P, --password-file F   the database password (a file keeps it out of\n"
           "                                     the process list; its first line is used)\n"
           "  --new-password P, --new-password-file F\n"
           "                                     compact: the destination's password (default:\n"
           "                                     the source's); an empty value means none\n"
           "  --                                 what follows are operands\n";
}

MdbtoolCommand parseMdbtoolCommand(const std::vector<std::string>& arguments,
                                   std::string (*readSecretFile)(const std::string& path)) {
    if (arguments.empty()) {
        throw std::invalid_argument("a subcommand is missing");
    }
    MdbtoolCommand command;
    command.name = arguments[0];
    const auto found = subcommands().find(command.name);
    if (found == subcommands().end()) {
        throw std::invalid_argument("unknown subcommand \"" + command.name + "\"");
    }
    const Subcommand& subcommand = found->second;

    bool operandsOnly = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-" and anything after "--" (even "--password") are operands.
        if (operandsOnly || argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
            command.operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            operandsOnly = true;
            continue;
        }
        std::string option = argument;
        std::optional<std::string> value;
        if (const auto equals = argument.find('='); equals != std::string::npos) {
            option = argument.substr(0, equals);
            // "--password=" gives an empty value, which still counts as given.
            value = argument.substr(equals + 1);
        }
        const bool isPassword = option == "--password" || option == "--password-file";
        const bool isNewPassword = option == "--new-password" || option == "--new-password-file";
        if (!isPassword && !isNewPassword) {
            throw std::invalid_argument("unknown option " + option);
        }
        if (isNewPassword && !subcommand.takesNewPassword) {
            throw std::invalid_argument(option + " applies to compact only");
        }
        if (!value) {
            if (i + 1 >= arguments.size()) {
                throw std::invalid_argument(option + " needs a value");
            }
            // The value is taken as it stands, so "--password --" makes "--" the password.
            value = arguments[++i];
        }
        if (option.ends_with("-file")) {
            // The file is read before the duplicate check, so a repeated -file option still reads
            // its file.
            value = readSecretFile(*value);
        }
        // "--password" and "--password-file" fill the same field, so giving both is reported as
        // given twice.
        std::optional<std::string>& target = isPassword ? command.password : command.newPassword;
        if (target) {
            throw std::invalid_argument(option + " is given twice");
        }
        target = *value;
    }
    // Checked only after the loop, so options may sit before, between or after operands.
    if (command.operands.size() != subcommand.operands) {
        throw std::invalid_argument("mdbtool " + command.name + " takes " +
                                    subcommand.operandNames);
    }
    if (command.name == "page") {
        // Index 1 exists because page takes exactly two operands.
        command.page = pageNumber(command.operands[1]);
    }
    return command;
}
