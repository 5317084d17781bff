// Settings files and the simulator's configuration come from outside; the
// parser must take any bytes, and hand back a document that writes out the
// very bytes it came from (a later write relies on that).
#include "profile/profile_document.h"
#include "profile/profile_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (auto plain : {profile::PlainEncoding::Ansi, profile::PlainEncoding::Utf8}) {
        const auto document = profile::ProfileDocument::parse(bytes, plain);
        if (document.toBytes() != bytes) {
            std::abort();
        }
        for (std::u16string_view key : {u"IDDeviceType", u"IDConnectType", u"DebugMode"}) {
            const auto value = profile::profileString(document, u"System", key, u"default");
            if (value.size() > profile::kMaxValueLength) {
                std::abort();
            }
        }
        (void)document.findEntry(u"card", u"name");
        (void)document.findSection(u" reader ");
    }
    return 0;
}
