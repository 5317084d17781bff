#include "profile/profile_file.h"

#include "file_bytes.h"

namespace profile {
namespace {

std::u16string cut(std::u16string_view text) {
    return std::u16string(text.substr(0, kMaxValueLength));
}

} // namespace

ProfileDocument loadProfile(const std::filesystem::path& file, PlainEncoding plain) {
    const auto bytes = detail::readFileBytes(file, kMaxFileSize);
    return bytes ? ProfileDocument::parse(*bytes, plain) : ProfileDocument();
}

std::u16string profileString(const ProfileDocument& document, std::u16string_view section,
                             std::u16string_view key, std::u16string_view defaultValue) {
    // The Windows function copies the default into the same bounded buffer, so
    // it is cut alike.
    const auto value = document.value(section, key);
    return cut(value ? std::u16string_view(*value) : defaultValue);
}

std::u16string readProfileString(const std::filesystem::path& file, std::u16string_view section,
                                 std::u16string_view key, std::u16string_view defaultValue,
                                 PlainEncoding plain) {
    return profileString(loadProfile(file, plain), section, key, defaultValue);
}

} // namespace profile
