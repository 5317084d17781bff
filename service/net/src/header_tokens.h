#pragma once

#include <QByteArrayView>

namespace net {

// Whether a comma-separated header value ("keep-alive, Upgrade") lists the
// token, compared without regard to case.
bool containsTokenIgnoringCase(QByteArrayView list, QByteArrayView token);

} // namespace net
