#pragma once

// A release on an update server of the test's own, for the tests of the
// updater and of its download window: the same files under the same paths,
// a program folder to update, and the updater's options pointing at both.
#include "test_files.h"
#include "test_http_server.h"
#include "update_release.h"
#include "updater/updater.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>

namespace update_server {

inline const QString kInfoPath = QStringLiteral("/Update/Tavrel/Tavrel.inf");
inline const QString kMessage = QStringLiteral("发现新版本 1.0.0.8, 是否现在升级?");
inline const std::map<std::string, std::string> kFiles = {
    {"Tavrel", std::string(5000, 'P')},
    {"libsdtapi.so", "new reader library"},
};

inline QString pathOf(const std::string& name) {
    return QStringLiteral("/Update/Tavrel/") + QString::fromStdString(name);
}

inline QByteArray bytesOf(const std::string& text) {
    return QByteArray(text.data(), qsizetype(text.size()));
}

class Fixture : public testing::Test {
protected:
    Fixture() { EXPECT_TRUE(server.listen()); }

    // Serves `files` and their info file, signed as `version`.
    void publish(const std::string& version,
                 const std::map<std::string, std::string>& files = kFiles) {
        for (const auto& [name, bytes] : files) {
            server.set(pathOf(name), {200, bytesOf(bytes), {}, {}});
        }
        server.set(kInfoPath,
                   {200, bytesOf(release.infoFor(version, files, kMessage.toStdString())), {}, {}});
    }

    // Version 1.0.0.7 in `dir`, against the server, trusting `key`; what it
    // tells the user and the installers it starts are recorded. The caller
    // sets the rest.
    app::Updater::Options options(std::optional<update::PublicKey> key) {
        app::Updater::Options options;
        options.server = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
        options.programDirectory = dir.path();
        options.key = {key, key ? "" : "no key"};
        options.currentVersion = "1.0.0.7";
        options.notify = [this](const QString& text) { notices << text; };
        options.startInstaller = [this](const QString& program, const QStringList& arguments) {
            installerStarts << (QStringList{program} + arguments).join(' ');
            return true;
        };
        return options;
    }

    std::filesystem::path staging() const { return dir.path() / "Tavrel.update"; }

    test_files::ScratchDir dir;
    TestHttpServer server;
    update_release::Release release;
    QStringList notices;
    QStringList installerStarts;
};

} // namespace update_server
