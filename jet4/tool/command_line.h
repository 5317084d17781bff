#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// mdbtool's command line: a subcommand, then its operands and options in any
// order. Secrets may come from a file instead of the command line, where
// every user of the machine can read them in the process list.
struct MdbtoolCommand {
    std::string name; // info, check, exec, compact, export, page
    std::vector<std::string> operands;
    std::uint32_t page = 0; // page: the page number operand
    std::optional<std::string> password;
    std::optional<std::string> newPassword;
};

// Throws std::invalid_argument with a message for the user on a command line
// that does not fit; `readSecretFile` reads a --password-file.
MdbtoolCommand parseMdbtoolCommand(const std::vector<std::string>& arguments,
                                   std::string (*readSecretFile)(const std::string& path));

std::string mdbtoolUsage();
