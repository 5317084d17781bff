#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <filesystem>
#include <optional>
#include <string_view>

// The local socket through which a copy of the tool that starts while
// another one runs asks the running one to come forward. It lies in the same
// private per-user folder as the single-instance lock, so only processes of
// the same user can reach it; the server checks the peer's user as well.
namespace dbtool::startup {

// The whole request. Anything else on a connection closes it.
inline const QByteArray kBringForwardRequest = QByteArrayLiteral("bring-forward\n");

// How long either side waits for the other.
inline constexpr int kRequestTimeoutMs = 2000;

// Requests are tiny and come from a copy that is about to end; a handful of
// connections at once is plenty, more is someone flooding the socket, and
// further ones are closed unread until the open ones are done.
inline constexpr int kMaxOpenConnections = 8;

// "<folder>/<instance name>-<uid>.socket".
std::filesystem::path socketPathIn(const std::filesystem::path& folder,
                                   std::string_view instanceName);

// Where the running copy listens, found by the rule the single-instance lock
// chooses its folder by: $XDG_RUNTIME_DIR when it is ours and closed to
// others, else the private folder "tavrel-<uid>" in the temporary folder.
// Nothing when neither is safe (then no copy listens either).
std::optional<std::filesystem::path> runningCopySocket(std::string_view instanceName);

// Whether the process at the other end of a connected local socket runs as
// this process's user.
bool peerIsThisUser(qintptr socketDescriptor);

// Connects to `socket` and sends the request; true once the request is handed
// over whole. Blocks for at most about twice kRequestTimeoutMs; needs no
// event loop.
bool askToComeForward(const std::filesystem::path& socket);

} // namespace dbtool::startup
