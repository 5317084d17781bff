#pragma once

#include "platform/single_instance.h"

#include <QObject>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QLocalServer;
class QLocalSocket;

namespace dbtool {

// One copy of the tool per session, which the refused copies may ask to come
// forward, and the gate on the command file: everything the program does
// before its window exists.
class StartupGate : public QObject {
    Q_OBJECT

public:
    // Names the lock; requests to come forward reach the copy holding it.
    static constexpr const char* kInstanceName = "Kvo70数据库管理工具";

    // Exit statuses of the refused copies (-1 as the program's exit code).
    static constexpr int kAnotherCopyRuns = 255;
    static constexpr int kNoCommandFile = 0;

    explicit StartupGate(QObject* parent = nullptr);
    // Recognises other copies by `programFileName` instead of this program's
    // own file name.
    StartupGate(std::string programFileName, QObject* parent);
    ~StartupGate() override;
    StartupGate(const StartupGate&) = delete;
    StartupGate& operator=(const StartupGate&) = delete;

    // Call once, with a QCoreApplication in place. Returns the exit status to
    // end with now, or nothing: go on. Then this object holds the
    // single-instance lock and serves requests to come forward for as long
    // as it lives.
    //  1. With three or more processes of this program's file name (this one
    //     and, presumably, one running and one still starting), ask the
    //     running copy to come forward; when the request is delivered: 255.
    //  2. Take the lock; held by another copy, or impossible to take: 255,
    //     silently.
    //  3. `commandFile` absent: 0.
    std::optional<int> pass(const std::filesystem::path& commandFile);

signals:
    // Another copy asked this one to come forward (restore and raise its
    // main window). Emitted on the thread this object lives in.
    void bringForwardRequested();

private:
    void listenForLaterCopies();
    void serve(QLocalSocket* connection);

    // Declared before the server so that it is released after it: the server
    // removes its socket file on closing, which must happen while the lock
    // still keeps a new copy from putting its own socket in the same place.
    std::string programFileName_;
    std::optional<platform::SingleInstanceLock> lock_;
    std::unique_ptr<QLocalServer> server_;
};

} // namespace dbtool
