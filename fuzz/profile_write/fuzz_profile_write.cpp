// A write edits a settings file someone else may have written by hand. Whatever
// the file holds, the key must read back with the new value afterwards, and
// every other line must still be there, byte for byte and in order.
#include "profile/profile_document.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace {

using profile::ProfileDocument;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The edited document holds the original's lines in order, with at most one of
// them changed (not at all when the key had the value already), or one or two
// (a new section and its key) added.
void checkOtherLinesKept(const ProfileDocument& before, const ProfileDocument& after) {
    const auto& old = before.lines();
    const auto& now = after.lines();
    const std::size_t shorter = std::min(old.size(), now.size());
    std::size_t prefix = 0;
    while (prefix < shorter && old[prefix].raw == now[prefix].raw) {
        ++prefix;
    }
    std::size_t suffix = 0;
    while (prefix + suffix < shorter &&
           old[old.size() - 1 - suffix].raw == now[now.size() - 1 - suffix].raw) {
        ++suffix;
    }
    const std::size_t oldMiddle = old.size() - prefix - suffix;
    const std::size_t newMiddle = now.size() - prefix - suffix;
    check((oldMiddle <= 1 && newMiddle == oldMiddle) ||
          (oldMiddle == 0 && (newMiddle == 1 || newMiddle == 2)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (auto plain : {profile::PlainEncoding::Ansi, profile::PlainEncoding::Utf8}) {
        const auto original = ProfileDocument::parse(bytes, plain);
        for (std::u16string_view key : {u"IDConnectType", u"DebugMode", u"key"}) {
            for (std::u16string_view value : {u"USB", u"开", u""}) {
                auto edited = original;
                try {
                    edited.setValue(u"System", key, value);
                } catch (const std::invalid_argument&) {
                    // Only a UTF-16 file that ends in half a character refuses.
                    check(original.encoding() == profile::TextEncoding::Utf16Le ||
                          original.encoding() == profile::TextEncoding::Utf16Be);
                    check(edited.toBytes() == bytes);
                    continue;
                }
                const std::string written = edited.toBytes();
                const auto reread = ProfileDocument::parse(written, plain);
                check(reread.toBytes() == written);
                check(reread.encoding() == original.encoding());
                check(reread.value(u"System", key) == std::u16string(value));
                checkOtherLinesKept(original, reread);
            }
        }
    }
    return 0;
}
