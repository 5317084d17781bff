#include "admin/browser_policy.h"

#include "admin/system_file.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace admin {
namespace {

// Both names: LoopbackNetworkAllowedForUrls is read by current versions,
// LocalNetworkAccessAllowedForUrls by those from before the split into
// loopback and local network.
constexpr const char* kPolicyNames[] = {"LoopbackNetworkAllowedForUrls",
                                        "LocalNetworkAccessAllowedForUrls"};

// Far more than any list of origins of ours; a larger file is not ours.
constexpr qint64 kMaxPolicyFileSize = 1024 * 1024;

} // namespace

QByteArray loopbackPolicyJson(const std::vector<QString>& origins) {
    QJsonArray list;
    for (const QString& origin : origins)
        list.append(origin);
    QJsonObject policy;
    for (const char* name : kPolicyNames)
        policy.insert(QLatin1String(name), list);
    return QJsonDocument(policy).toJson(QJsonDocument::Indented);
}

std::vector<QString> originsInPolicy(const std::filesystem::path& folder) {
    QFile file(QString::fromStdString((folder / kPolicyFileName).string()));
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxPolicyFileSize)
        return {};
    const QJsonObject policy = QJsonDocument::fromJson(file.read(kMaxPolicyFileSize)).object();
    std::vector<QString> origins;
    for (const char* name : kPolicyNames) {
        for (const QJsonValue& entry : policy.value(QLatin1String(name)).toArray()) {
            const QString origin = entry.toString();
            if (!origin.isEmpty() &&
                std::find(origins.begin(), origins.end(), origin) == origins.end())
                origins.push_back(origin);
        }
    }
    return origins;
}

void updateLoopbackPolicy(const std::filesystem::path& folder,
                          const std::vector<QString>& origins) {
    if (origins.empty()) {
        removeSystemFile(folder / kPolicyFileName);
        return;
    }
    makeSystemFolder(folder);
    writeSystemFile(folder / kPolicyFileName, loopbackPolicyJson(origins));
}

} // namespace admin
