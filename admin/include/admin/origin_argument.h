#pragma once

#include <QString>
#include <optional>

namespace admin {

// An origin the administrator named on the command line, judged and
// normalised by the same rules the service applies to the origins pages
// state, so the key written is the one the service looks up.
struct OriginArgument {
    // Scheme and host in lower case, the default port left out. Empty when
    // refused.
    QString origin;
    // Why it was refused, in words the administrator can act on.
    QString problem;
};

// Refused: anything that is not an origin as browsers state one (a path or a
// trailing slash included); "null", which would admit every sandboxed frame
// of any web site; pages served from this workstation, which the service
// admits anyway.
OriginArgument parseOriginArgument(const QString& text);

// Whether browsers gate the pages of `origin` (normalised) from loopback:
// only web pages, http and https, are.
bool isWebPageOrigin(const QString& origin);

} // namespace admin
