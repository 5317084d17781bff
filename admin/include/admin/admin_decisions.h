#pragma once

#include <QString>
#include <filesystem>
#include <vector>

namespace admin {

struct OriginDecision {
    QString origin;
    bool allowed = false;
};

// The administrator's section [AllowedOrigins] of the program folder's
// Tavrel.InI: key the normalised origin, value "allow" or "deny". Written
// through the profile writer, so every other byte of the file stays.
class AdminDecisions {
public:
    explicit AdminDecisions(std::filesystem::path settingsFile);

    // The decisions the service would act on, in file order: the first entry
    // for each key, with a value of "allow" or "deny" (letter case aside).
    // Keys are reported normalised; a key the service would never look up (not
    // an origin, or not in its normalised spelling) is left out.
    std::vector<OriginDecision> read() const;

    // Both throw profile::ProfileWriteError when the file cannot be written.
    void set(const QString& origin, bool allowed);
    // False when the file held no decision for it.
    bool remove(const QString& origin);

    // The origins allowed, web pages only: what the browser policies name.
    std::vector<QString> allowedWebPages() const;

private:
    std::filesystem::path settingsFile_;
};

} // namespace admin
