/*
 * Parses the driver's command line into Options, exiting with status 2 and a message on any bad
 * argument. Every option but --floor takes one value; the counts share one table, and each service
 * is given either as --target LABEL:PORT[:PID] or, when there is only one, as --port with an
 * optional --pid and --label. The finished list of targets is then checked for repeated labels and
 * ports.
 */
#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ws_bench {

namespace {

[[noreturn]] __attribute__((format(printf, 1, 2))) void usage(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    // Status 2 keeps usage errors apart from failed runs, which exit with 1.
    std::exit(2);
}

long number(const char* name, const char* text, long max) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // end == text rejects empty text, *end rejects trailing characters as in "10k", errno catches
    // a value beyond long; zero, negatives and values above max fail too.
    if (errno != 0 || end == text || *end != '\0' || value <= 0 || value > max) {
        usage("%s takes a number from 1 to %ld, not \"%s\"", name, max, text);
    }
    return value;
}

// Labels become JSON keys as they are: letters, digits and "_.-" need no escaping.
void checkLabel(const std::string& label) {
    // An empty label is rejected along with any other character.
    const bool plain = !label.empty() && std::all_of(label.begin(), label.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
               ch == '_' || ch == '.' || ch == '-';
    });
    if (!plain) {
        usage("label \"%s\": use letters, digits, '_', '.' and '-'", label.c_str());
    }
}

// LABEL:PORT[:PID]
Target targetArgument(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        usage("--target takes LABEL:PORT[:PID], not \"%s\"", text.c_str());
    }
    Target target;
    target.label = text.substr(0, colon);
    checkLabel(target.label);
    const std::size_t second = text.find(':', colon + 1);
    // With no second colon, second is npos and the length wraps to cover the rest of the text:
    // "a:8080" gives "8080".
    const std::string port = text.substr(colon + 1, second - colon - 1);
    // The 65535 bound means the cast to uint16_t loses nothing.
    target.port = static_cast<std::uint16_t>(number("--target's port", port.c_str(), 65535));
    if (second != std::string::npos) {
        const std::string pid = text.substr(second + 1);
        target.pid = number("--target's process id", pid.c_str(), 1L << 30);
    }
    return target;
}

} // namespace

Options parseOptions(int argc, char** argv) {
    Options options;
    std::optional<std::uint16_t> port;
    long pid = 0;
    std::string label = "server";
    bool labelled = false;
    // Each count option maps to its field, so all of them parse alike, from 1 to 1 << 20.
    const std::pair<const char*, std::size_t*> counts[] = {
        {"--requests", &options.requests},     {"--warmup", &options.warmup},
        {"--clients", &options.clients},       {"--idle", &options.idle},
        {"--throughput", &options.throughput}, {"--rounds", &options.rounds},
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (name == "--floor") {
            options.floor = true;
            continue;
        }
        // Any option other than --floor needs a value after it, so a trailing one is reported
        // here.
        if (i + 1 >= argc) {
            usage("%s: unknown option or missing value", argv[i]);
        }
        // i now points at the value, so the loop goes on after it.
        const char* value = argv[++i];
        const auto count = std::find_if(std::begin(counts), std::end(counts),
                                        [&](const auto& entry) { return name == entry.first; });
        if (count != std::end(counts)) {
            *count->second = static_cast<std::size_t>(number(argv[i - 1], value, 1 << 20));
        } else if (name == "--target") {
            options.targets.push_back(targetArgument(value));
        } else if (name == "--port") {
            port = static_cast<std::uint16_t>(number("--port", value, 65535));
        } else if (name == "--pid") {
            pid = number("--pid", value, 1L << 30);
        } else if (name == "--label") {
            label = value;
            checkLabel(label);
            labelled = true;
        } else {
            // argv[i - 1] is the option's name, since i has moved to its value.
            usage("%s: unknown option or missing value", argv[i - 1]);
        }
    }
    // --port becomes a single target built from --label (default "server") and --pid (0 when
    // absent).
    if (port) {
        if (!options.targets.empty()) {
            usage("--port names the one service; with --target, give every service as a target");
        }
        Target target;
        target.label = label;
        target.port = *port;
        target.pid = pid;
        options.targets.push_back(std::move(target));
    } else if (pid != 0 || labelled) {
        usage("--pid and --label go with --port");
    }
    if (options.targets.empty()) {
        usage("no service: give --port P or one --target LABEL:PORT[:PID] per service");
    }
    // Each pair is compared once, k running below i.
    for (std::size_t i = 0; i < options.targets.size(); ++i) {
        for (std::size_t k = 0; k < i; ++k) {
            if (options.targets[i].label == options.targets[k].label) {
                usage("two targets are labelled \"%s\"", options.targets[i].label.c_str());
            }
            // A service sends every reply to all its clients: one target's
            // commands would land in the other's replies.
            if (options.targets[i].port == options.targets[k].port) {
                usage("two targets are on port %u", options.targets[i].port);
            }
        }
    }
    return options;
}

} // namespace ws_bench
