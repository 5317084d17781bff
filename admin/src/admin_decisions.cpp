/*
 * Reads and changes the administrator's origin decisions in the settings file section named by
 * core::OriginGate::kSection, using the service's own constants and origin classification, so the
 * keys match what the service looks up. read() loads the file afresh on every call and walks the
 * lines of that section; set() and remove() change one key through the profile writer;
 * allowedWebPages() filters the result of read().
 */
#include "admin/admin_decisions.h"

#include "admin/origin_argument.h"
#include "core/client_origin.h"
#include "core/origin_gate.h"
#include "profile/profile_file.h"

#include <set>

namespace admin {

AdminDecisions::AdminDecisions(std::filesystem::path settingsFile)
    : settingsFile_(std::move(settingsFile)) {}

std::vector<OriginDecision> AdminDecisions::read() const {
    const auto section = core::OriginGate::kSection;
    const profile::ProfileDocument document = profile::loadProfile(settingsFile_);
    std::vector<OriginDecision> decisions;
    const auto header = document.findSection(section);
    // Without the section header there are no decisions.
    if (!header)
        return decisions;
    std::set<QString> seen;
    const auto& lines = document.lines();
    // Stops at the next section header; blank and comment lines in between are skipped.
    for (std::size_t index = *header + 1; index < lines.size(); ++index) {
        const profile::ProfileLine& line = lines[index];
        if (line.kind == profile::LineKind::Section)
            break;
        if (line.kind != profile::LineKind::Entry)
            continue;
        // Keys compare without regard to letter case, as the service looks
        // them up; the first entry decides.
        const QString key = QString::fromStdU16String(line.name);
        // The lower-case key claims its slot even if the entry is then left out for its spelling
        // or its value.
        if (!seen.insert(key.toLower()).second)
            continue;
        const core::ClassifiedOrigin classified = core::classifyOrigin(key);
        if (classified.kind != core::OriginKind::Other ||
            classified.normalized.compare(key, Qt::CaseInsensitive) != 0)
            continue;
        const QString value = QString::fromStdU16String(line.value);
        // Any value other than allow or deny, in any letter case, yields no decision.
        if (value.compare(QStringView(core::OriginGate::kAllow), Qt::CaseInsensitive) == 0)
            decisions.push_back({classified.normalized, true});
        else if (value.compare(QStringView(core::OriginGate::kDeny), Qt::CaseInsensitive) == 0)
            decisions.push_back({classified.normalized, false});
    }
    return decisions;
}

void AdminDecisions::set(const QString& origin, bool allowed) {
    profile::writeProfileString(settingsFile_, core::OriginGate::kSection, origin.toStdU16String(),
                                allowed ? core::OriginGate::kAllow : core::OriginGate::kDeny);
}

// Returns whatever the profile writer reports about finding the key.
bool AdminDecisions::remove(const QString& origin) {
    return profile::deleteProfileKey(settingsFile_, core::OriginGate::kSection,
                                     origin.toStdU16String());
}

// Keeps file order and drops denied origins and origins that are not http or https.
std::vector<QString> AdminDecisions::allowedWebPages() const {
    std::vector<QString> origins;
    for (const OriginDecision& decision : read()) {
        if (decision.allowed && isWebPageOrigin(decision.origin))
            origins.push_back(decision.origin);
    }
    return origins;
}

} // namespace admin
