/*
 * Turns an administrator's origin text into the normalised key, or into a refusal message, by
 * using core::classifyOrigin, the same rules the service applies. Only the classifier's Other kind
 * is accepted; each other kind gets its own explanation.
 */
#include "admin/origin_argument.h"

#include "core/client_origin.h"

namespace admin {

OriginArgument parseOriginArgument(const QString& text) {
    const core::ClassifiedOrigin classified = core::classifyOrigin(text);
    switch (classified.kind) {
    case core::OriginKind::Other:
        // The classifier's normalised spelling is what gets written as the key.
        return {classified.normalized, {}};
    case core::OriginKind::Loopback:
        return {{},
                QStringLiteral("%1 is a page served from this workstation: the service always "
                               "answers it, there is nothing to decide")
                    .arg(classified.normalized)};
    case core::OriginKind::Null:
        return {{},
                QStringLiteral("\"null\" stands for file pages but also for every sandboxed frame "
                               "of any web site; it is not decided from here")};
    // Empty and malformed text share the general message, which quotes the text as typed.
    case core::OriginKind::Absent:
    case core::OriginKind::Malformed:
        break;
    }
    return {{},
            QStringLiteral("\"%1\" is not a web origin: write it as scheme://host[:port], for "
                           "example https://portal.example.com, without a path or a trailing "
                           "slash")
                .arg(text)};
}

bool isWebPageOrigin(const QString& origin) {
    return origin.startsWith(u"https://") || origin.startsWith(u"http://");
}

} // namespace admin
