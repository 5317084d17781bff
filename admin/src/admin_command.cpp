/*
 * Parses a tavrel-admin command line, checks the command and its number of words, refuses changing
 * commands unless the process runs as root or --root was given, and then hands the work to
 * AdminTool. decide() writes or deletes one decision in the program folder's settings file through
 * AdminDecisions, then rewrites every browser's policy file from the allowed web pages now in that
 * file. list() reads both the settings file and the policy files and reports where they disagree.
 * readerRule() writes or removes the udev rule and, on the workstation itself, asks AdminSystem to
 * reload udev. Every path returns one of the kExit codes.
 */
#include "admin/admin_command.h"

#include "admin/admin_decisions.h"
#include "admin/admin_paths.h"
#include "admin/browser_policy.h"
#include "admin/origin_argument.h"
#include "admin/reader_rule.h"
#include "admin/system_file.h"
#include "profile/profile_file.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace admin {
namespace {

namespace fs = std::filesystem;

// Printed to out on --help, and to err after every usage error.
const char* const kUsage = R"(Usage: tavrel-admin [--root DIR] [--program-folder DIR] COMMAND

Decides which web pages may use the card reader on this workstation, and lets
the user of the session open the reader. Run it as root.

Commands:
  allow ORIGIN          the pages of ORIGIN may use the reader, without asking
                        the user; the browsers (Chromium, Google Chrome,
                        Microsoft Edge) are told by managed policy to let them
                        reach the service on this workstation
  deny ORIGIN           the pages of ORIGIN may not use the reader
  remove ORIGIN         drops the decision: users who have not answered for
                        ORIGIN are asked; deny revokes it for everyone
  list                  the decisions and the browser policy files naming them
  reader-rule VID:PID   lets the session's user open the reader with this USB
                        vendor and product id (as lsusb shows them)
  reader-rule --remove  removes that rule

ORIGIN is scheme://host[:port] of the page, e.g. https://portal.example.com
(no path, no trailing slash).

Options:
  --root DIR            system files under DIR instead of / (tests, images)
  --program-folder DIR  the service's folder (default /opt/tavrel under --root)
  --help                this text
)";

// Options may stand anywhere among the arguments; words keeps everything else in order, so
// words[0] is the command and words[1] its argument.
struct CommandLine {
    std::optional<fs::path> root;
    std::optional<fs::path> programFolder;
    QStringList words;
    bool help = false;
};

// Fills `line`; returns what is wrong with the arguments, or nothing.
std::optional<QString> parseCommandLine(const QStringList& arguments, CommandLine& line) {
    // Each option may be written as "--root DIR" or "--root=DIR", and a later one overrides an
    // earlier one; for example ["list", "--root=/tmp/x"] gives words ["list"] and root "/tmp/x".
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        std::optional<fs::path>* target = nullptr;
        QString value;
        for (const auto& [name, option] :
             {std::pair{QStringLiteral("--root"), &line.root},
              std::pair{QStringLiteral("--program-folder"), &line.programFolder}}) {
            if (argument == name) {
                // An option given as the last argument has no folder to take.
                if (i + 1 >= arguments.size())
                    return QStringLiteral("%1 needs a folder").arg(name);
                target = option;
                // Consumes the next argument as the folder even if it starts with "--", so it
                // never becomes a command word.
                value = arguments[++i];
            } else if (argument.startsWith(name + u'=')) {
                target = option;
                value = argument.mid(name.size() + 1);
            }
        }
        if (target) {
            // Catches both "--root=" and "--root" followed by an empty argument.
            if (value.isEmpty())
                return QStringLiteral("an empty folder name was given");
            *target = fs::path(value.toStdString());
        } else if (argument == u"--help" || argument == u"-h") {
            line.help = true;
        } else {
            // Unknown options land here as words and are reported later as an unknown command or a
            // wrong number of arguments.
            line.words.append(argument);
        }
    }
    return std::nullopt;
}

class AdminTool {
public:
    // paths_ is declared before decisions_, so it is already built when decisions_ takes its
    // settings file from it; underRoot_ keeps whether --root was given, which decides whether udev
    // is asked to reload.
    AdminTool(const CommandLine& line, QTextStream& out, QTextStream& err,
              const AdminSystem& system)
        : paths_(line.root.value_or("/"), line.programFolder), underRoot_(line.root.has_value()),
          out_(out), err_(err), system_(system), decisions_(paths_.settingsFile()) {}

    // Reached only for "allow", "deny" or "remove". Returns kExitUsage for a refused origin,
    // kExitFailure when the program folder is missing or the settings file cannot be written, and
    // otherwise the result of updatePolicies.
    int decide(const QString& command, const QString& text) {
        const OriginArgument argument = parseOriginArgument(text);
        if (argument.origin.isEmpty()) {
            err_ << "tavrel-admin: " << argument.problem << '\n';
            return kExitUsage;
        }
        // Checked before any file is written, so a mistyped --program-folder or an uninstalled
        // service is reported as such.
        if (!fs::is_directory(paths_.programFolder())) {
            err_ << "tavrel-admin: there is no program folder "
                 << QString::fromStdString(paths_.programFolder().string())
                 << ": is the service installed? Name its folder with --program-folder.\n";
            return kExitFailure;
        }
        const QString file = QString::fromStdString(paths_.settingsFile().string());
        try {
            if (command == u"remove") {
                if (!decisions_.remove(argument.origin))
                    out_ << "No decision for " << argument.origin << " in " << file << ".\n";
                else
                    // A user's own settings file began as a copy of this one
                    // and keeps what it said then, so removing is no revocation.
                    out_ << "Removed the decision for " << argument.origin << " from " << file
                         << ".\nUsers who answered for it before, or whose own settings were "
                            "copied while it was listed here, keep that answer; \"tavrel-admin "
                            "deny "
                         << argument.origin << "\" revokes it for everyone.\n";
            } else {
                // Any command other than "allow" and "remove" reaching this branch is "deny".
                const bool allowed = command == u"allow";
                decisions_.set(argument.origin, allowed);
                out_ << (allowed ? "Allowed " : "Denied ") << argument.origin << " in " << file
                     << ".\n";
                // The notes below only inform; they do not change the exit code.
                if (allowed && !isWebPageOrigin(argument.origin))
                    out_ << "It is not a web page address: no browser policy is needed for it.\n";
                // Checked with Chromium: the policy does not lift the rule
                // that only secure pages may reach this workstation.
                if (allowed && argument.origin.startsWith(u"http://"))
                    out_ << "Note: browsers let only https pages on other addresses reach this "
                            "workstation, policy or not; serve the page over https.\n";
            }
        } catch (const profile::ProfileWriteError& error) {
            // Returns before the policies are touched, so they still match the settings as they
            // stood before this run.
            err_ << "tavrel-admin: " << error.what() << '\n';
            return kExitFailure;
        }
        // Runs after deny and remove too, including a remove that found nothing, so an origin no
        // longer allowed drops out of every policy file.
        return updatePolicies();
    }

    // Only reads, and always returns kExitOk. Policy entries are compared exactly as written
    // against the normalised origins of the decisions.
    int list() {
        const std::vector<OriginDecision> decisions = decisions_.read();
        // One entry per browser folder; a missing or unreadable policy file contributes an empty
        // list.
        std::vector<std::pair<QString, std::vector<QString>>> named; // policy file, its origins
        for (const PolicyFolder& folder : paths_.policyFolders()) {
            named.emplace_back(QString::fromStdString((folder.folder / kPolicyFileName).string()),
                               originsInPolicy(folder.folder));
        }
        const auto filesNaming = [&](const QString& origin) {
            QStringList files;
            for (const auto& [file, origins] : named) {
                if (std::find(origins.begin(), origins.end(), origin) != origins.end())
                    files.append(file);
            }
            return files;
        };
        const QString settings = QString::fromStdString(paths_.settingsFile().string());
        if (decisions.empty())
            out_ << "No decisions in " << settings << ".\n";
        else
            out_ << "Decisions in " << settings << ":\n";
        QStringList listed;
        for (const OriginDecision& decision : decisions) {
            listed.append(decision.origin);
            out_ << decision.origin << (decision.allowed ? " allow" : " deny") << '\n';
            const QStringList files = filesNaming(decision.origin);
            for (const QString& file : files)
                out_ << "    browser policy " << file << '\n';
            // For example, settings that allow an https origin after the policy files were deleted
            // by hand lead to this hint.
            if (decision.allowed && isWebPageOrigin(decision.origin) && files.isEmpty())
                out_ << "    no browser policy names it: run allow again\n";
            if (!decision.allowed && !files.isEmpty())
                out_ << "    a browser policy still lets it reach this workstation: run deny "
                        "again\n";
        }
        // Left over from a settings file edited by hand, or another program folder.
        for (const auto& [file, origins] : named) {
            // An origin is reported once for each policy file that names it without a decision
            // behind it.
            for (const QString& origin : origins) {
                if (!listed.contains(origin))
                    out_ << origin << " (no decision) named by browser policy " << file << '\n';
            }
        }
        return kExitOk;
    }

    // The argument is either "--remove" or a VID:PID. Any error while building or writing the file
    // returns kExitFailure before udev is asked to reload.
    int readerRule(const QString& argument) {
        const fs::path file = paths_.readerRuleFile();
        const QString fileName = QString::fromStdString(file.string());
        try {
            // Removing a rule that is not there still succeeds and still reloads udev.
            if (argument == u"--remove") {
                removeSystemFile(file);
                out_ << "Removed " << fileName << ".\n";
            } else {
                const std::optional<UsbId> id = parseUsbId(argument);
                if (!id) {
                    err_ << "tavrel-admin: \"" << argument
                         << "\" is not a USB id: write VENDOR:PRODUCT, four hex digits each, as "
                            "lsusb shows them (for example 0400:c35a)\n";
                    return kExitUsage;
                }
                // Built before the folder is created, so a template that is missing or lacks a
                // placeholder throws here and leaves the system as it was.
                const QByteArray rule = readerRuleText(*id).toUtf8();
                // The rules folder may not exist yet, for example under a fresh --root.
                makeSystemFolder(file.parent_path());
                writeSystemFile(file, rule);
                out_ << "Wrote " << fileName << ".\n";
            }
        } catch (const std::runtime_error& error) {
            err_ << "tavrel-admin: " << error.what() << '\n';
            return kExitFailure;
        }
        // Files under --root are not the workstation's own, so udev is not told about them.
        if (underRoot_)
            return kExitOk;
        // An AdminSystem without a reload function counts as a successful reload.
        const QString problem = system_.reloadUdevRules ? system_.reloadUdevRules() : QString();
        if (!problem.isEmpty()) {
            err_ << "tavrel-admin: " << problem
                 << "; the rule applies once the reader is plugged in again after udev has "
                    "read its rules (at the latest after a restart)\n";
            // The rule file is already written at this point; only the reload failed.
            return kExitFailure;
        }
        out_ << "udev applied it: plug the reader in again if a program has it open.\n";
        return kExitOk;
    }

private:
    // Every policy file lists what the settings file allows now, so a run
    // also mends a policy file changed or removed by hand.
    int updatePolicies() {
        // The origins are read once, after the change. Each folder is updated on its own, so one
        // failure still lets the other browsers be updated, but it turns the result into
        // kExitFailure.
        const std::vector<QString> origins = decisions_.allowedWebPages();
        int result = kExitOk;
        for (const PolicyFolder& folder : paths_.policyFolders()) {
            try {
                updateLoopbackPolicy(folder.folder, origins);
            } catch (const std::runtime_error& error) {
                err_ << "tavrel-admin: " << folder.browser << ": " << error.what() << '\n';
                result = kExitFailure;
            }
        }
        // Printed only when every folder was updated; for example, two allowed https origins give
        // "2 origin(s)".
        if (result == kExitOk) {
            out_ << "Browser policies list "
                 << (origins.empty() ? QStringLiteral("no origin")
                                     : QStringLiteral("%1 origin(s)").arg(origins.size()))
                 << "; a running browser may need a restart to see the change.\n";
        }
        return result;
    }

    AdminPaths paths_;
    bool underRoot_;
    QTextStream& out_;
    QTextStream& err_;
    // Held by reference, so the AdminSystem passed in must outlive the tool, as it does inside
    // runAdminCommand.
    const AdminSystem& system_;
    AdminDecisions decisions_;
};

} // namespace

// Checks in this order: parse errors, then --help, then the command and its word count, then root,
// and only then builds the tool.
int runAdminCommand(const QStringList& arguments, QTextStream& out, QTextStream& err,
                    const AdminSystem& system) {
    CommandLine line;
    if (const auto problem = parseCommandLine(arguments, line)) {
        err << "tavrel-admin: " << *problem << "\n\n" << kUsage;
        return kExitUsage;
    }
    // --help wins over any command: "allow --help" prints the usage and returns kExitOk.
    if (line.help) {
        out << kUsage;
        return kExitOk;
    }
    const QString command = line.words.value(0);
    // list takes no argument and every other command exactly one, so "reader-rule" alone counts as
    // a wrong number of arguments.
    const qsizetype expected = command == u"list" ? 1 : 2;
    static const QStringList kCommands = {"allow", "deny", "remove", "list", "reader-rule"};
    if (!kCommands.contains(command) || line.words.size() != expected) {
        // An empty command, or a known one with the wrong count, gets the count message; any other
        // word is named as unknown.
        err << (command.isEmpty() || kCommands.contains(command)
                    ? QStringLiteral("tavrel-admin: wrong number of arguments")
                    : QStringLiteral("tavrel-admin: unknown command \"%1\"").arg(command))
            << "\n\n"
            << kUsage;
        return kExitUsage;
    }
    // Reading is harmless; every change is to files only root may write.
    if (command != u"list" && !system.runsAsRoot && !line.root) {
        // The suggested command repeats only the words, not --root or --program-folder.
        err << "tavrel-admin: " << command
            << " changes system files only root may change: run it as root, for example "
               "\"sudo tavrel-admin "
            << line.words.join(u' ') << "\"\n";
        return kExitFailure;
    }
    AdminTool tool(line, out, err, system);
    if (command == u"list")
        return tool.list();
    if (command == u"reader-rule")
        return tool.readerRule(line.words[1]);
    return tool.decide(command, line.words[1]);
}

} // namespace admin
