#include "profile/profile_file.h"

#include "file_bytes.h"
#include "file_rewrite.h"
#include "line_syntax.h"

#include <mutex>
#include <stdexcept>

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

void writeProfileString(const std::filesystem::path& file, std::u16string_view section,
                        std::u16string_view key, std::u16string_view value, PlainEncoding plain) {
    // Refused before the file is touched; setValue would refuse them as well.
    if (const auto problem = detail::entryProblem(section, key, value)) {
        throw ProfileWriteError("cannot write " + file.string() + ": " + std::string(*problem));
    }
    // Each write reads, changes and replaces the whole file; two at once in
    // this process would each lose the other's change.
    static std::mutex writing;
    const std::lock_guard lock(writing);

    const auto current = detail::readForRewrite(file, kMaxFileSize);
    // A new file is parsed from nothing, so it gets the caller's encoding.
    auto document = ProfileDocument::parse(current.bytes.value_or(std::string()), plain);
    try {
        document.setValue(section, key, value);
    } catch (const std::invalid_argument& error) {
        throw ProfileWriteError("cannot write " + file.string() + ": " + error.what());
    }
    const std::string bytes = document.toBytes();
    if (bytes.size() > kMaxFileSize) {
        // The next read would take such a file for a missing one.
        throw ProfileWriteError("cannot write " + file.string() + ": the file would grow past " +
                                std::to_string(kMaxFileSize) + " bytes");
    }
    detail::replaceFile(current.path, bytes, file);
}

} // namespace profile
