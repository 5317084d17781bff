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

// Each change reads, edits and replaces the whole file; two at once in this
// process would each lose the other's change.
std::mutex& rewriting() {
    static std::mutex mutex;
    return mutex;
}

// Reads `file`, lets `edit` change it (false: nothing to write) and moves
// the result into place.
template <typename Edit>
bool rewrite(const std::filesystem::path& file, PlainEncoding plain, Edit edit) {
    const std::lock_guard lock(rewriting());
    const auto current = detail::readForRewrite(file, kMaxFileSize);
    // A new file is parsed from nothing, so it gets the caller's encoding.
    auto document = ProfileDocument::parse(current.bytes.value_or(std::string()), plain);
    try {
        if (!edit(document))
            return false;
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
    return true;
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
    rewrite(file, plain, [&](ProfileDocument& document) {
        document.setValue(section, key, value);
        return true;
    });
}

bool deleteProfileKey(const std::filesystem::path& file, std::u16string_view section,
                      std::u16string_view key) {
    // Looked up first, so a file without the key is not even rewritten.
    if (!loadProfile(file).findEntry(section, key))
        return false;
    return rewrite(file, PlainEncoding::Ansi,
                   [&](ProfileDocument& document) { return document.removeEntry(section, key); });
}

void createPrivateCopy(const std::filesystem::path& source, const std::filesystem::path& copy) {
    std::error_code error;
    if (std::filesystem::symlink_status(copy, error).type() !=
        std::filesystem::file_type::not_found) {
        if (error) {
            throw ProfileWriteError("cannot write " + copy.string() + ": " + error.message());
        }
        return;
    }
    detail::makePrivateFolders(copy.parent_path(), copy);
    const auto bytes = detail::readFileBytes(source, kMaxFileSize);
    detail::createFileOnce(copy, bytes.value_or(std::string()), 0600, copy);
}

} // namespace profile
