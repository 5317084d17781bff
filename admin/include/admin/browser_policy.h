#pragma once

#include "admin/admin_paths.h"

#include <QByteArray>
#include <QString>
#include <filesystem>
#include <vector>

// The managed browser policy that lets the allowed web pages reach this
// workstation's loopback addresses, where the service listens. Browsers of
// the Chromium family gate those connections from pages on other addresses
// (Local Network Access); a policy exempts listed origins from the check and
// from its permission prompt.
namespace admin {

// Our own file in each browser's folder of managed policies; the folder's
// other files are never touched.
inline constexpr const char* kPolicyFileName = "tavrel-loopback.json";

// The file's content: both names of the exemption, the current one and the
// one older browser versions read, each listing `origins`.
QByteArray loopbackPolicyJson(const std::vector<QString>& origins);

// The origins our file in `folder` lists (under either name), in order,
// without repeats. Missing, oversized or unreadable files list none.
std::vector<QString> originsInPolicy(const std::filesystem::path& folder);

// Makes our file in `folder` list exactly `origins`, creating the folder as
// needed; without origins the file is removed (the folder stays). Throws
// std::runtime_error naming the file.
void updateLoopbackPolicy(const std::filesystem::path& folder, const std::vector<QString>& origins);

} // namespace admin
