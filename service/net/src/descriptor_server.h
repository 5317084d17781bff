#pragma once

#include <QTcpServer>
#include <functional>

namespace net {

// A listening socket that hands each accepted connection over as a bare
// descriptor: no QTcpSocket (and none of its buffers) is ever made for it.
class DescriptorServer final : public QTcpServer {
public:
    explicit DescriptorServer(std::function<void(qintptr)> onAccepted)
        : onAccepted_(std::move(onAccepted)) {}

protected:
    void incomingConnection(qintptr descriptor) override { onAccepted_(descriptor); }

private:
    std::function<void(qintptr)> onAccepted_;
};

} // namespace net
