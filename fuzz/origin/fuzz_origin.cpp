// Origins come from any page the user visits and from any program on the
// workstation; the normalised form becomes a key in the settings file and
// text in a question to the user.
#include "core/client_origin.h"

#include <cstddef>
#include <cstdint>

namespace {

void check(const QString& origin) {
    const core::ClassifiedOrigin result = core::classifyOrigin(origin);
    switch (result.kind) {
    case core::OriginKind::Absent:
        __builtin_trap(); // an origin was given
    case core::OriginKind::Null:
        if (origin != u"null" || result.normalized != u"null")
            __builtin_trap();
        return;
    case core::OriginKind::Malformed:
        if (!result.normalized.isEmpty())
            __builtin_trap();
        return;
    case core::OriginKind::Loopback:
    case core::OriginKind::Other:
        break;
    }
    const QString& key = result.normalized;
    if (key.isEmpty() || key.front() == u'[' || key.front() == u';')
        __builtin_trap();
    // Nothing that would end or break a line of the settings file, nor
    // anything but printable ASCII in the question.
    for (QChar c : key) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F || c == u'=' || c == u'"' || c == u'\'')
            __builtin_trap();
    }
    // Normalising twice changes nothing.
    const core::ClassifiedOrigin again = core::classifyOrigin(key);
    if (again.kind != result.kind || again.normalized != key)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    // The hub hands header bytes over as Latin-1; UTF-8 reaches the parser
    // with other characters, surrogates included.
    check(QString::fromLatin1(bytes, qsizetype(size)));
    check(QString::fromUtf8(bytes, qsizetype(size)));
    return 0;
}
