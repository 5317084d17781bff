/*
 * Writes and reads the signed info file. writeSignedInfo validates an UpdateInfo, lays out its
 * lines, signs the bytes so far and appends the Signature line. readSignedInfo bounds the size,
 * finds the last Signature line and verifies it against the key, and only then hands the signed
 * part to parseInfoContent. Both paths pass through requireValid, so a file that is read obeys the
 * same limits as one that is written.
 */
#include "update/update_info.h"

#include "update/version.h"
#include "update_info_content.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace update {
namespace {

constexpr std::string_view kFirstLine = "Tavrel update 1";
constexpr std::string_view kVersion = "Version: ";
constexpr std::string_view kMessage = "Message: ";
constexpr std::string_view kFile = "File: ";
constexpr std::string_view kSignature = "Signature: ";

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A line break becomes a backslash and n, a backslash becomes two backslashes, and any other
// control character is refused, so the message always fits on one line. Bytes from 0x80 up pass
// unchanged, which keeps UTF-8 intact.
std::string escapeMessage(std::string_view message) {
    std::string out;
    for (const char c : message) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            throw InfoFileError("the message holds a control character");
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Undoes escapeMessage and accepts only the two escapes it produces. A backslash before any other
// character, a trailing lone backslash, or a raw control character such as a carriage return
// throws.
std::string unescapeMessage(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            throw InfoFileError("the message holds a control character");
        }
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (i + 1 == text.size()) {
            throw InfoFileError("the message ends in a lone backslash");
        }
        const char next = text[++i];
        if (next == 'n') {
            out.push_back('\n');
        } else if (next == '\\') {
            out.push_back('\\');
        } else {
            throw InfoFileError("the message holds an unknown escape");
        }
    }
    return out;
}

void requireValid(const UpdateInfo& info) {
    if (!parseVersion(info.version)) {
        throw InfoFileError("\"" + info.version + "\" is not a version");
    }
    // On the read path this is the unescaped length, so an escaped line break counts as one byte.
    if (info.message.size() > kMaxMessageSize) {
        throw InfoFileError("the message is longer than " + std::to_string(kMaxMessageSize) +
                            " bytes");
    }
    if (info.files.empty()) {
        throw InfoFileError("the update lists no file");
    }
    if (info.files.size() > kMaxUpdateFiles) {
        throw InfoFileError("the update lists more than " + std::to_string(kMaxUpdateFiles) +
                            " files");
    }
    // Names are gathered in a set so that a second entry with the same name is caught.
    std::set<std::string> names;
    for (const UpdateFile& file : info.files) {
        if (!isPlainFileName(file.name)) {
            throw InfoFileError("\"" + file.name + "\" is not a plain file name");
        }
        if (!names.insert(file.name).second) {
            throw InfoFileError(file.name + " is listed twice");
        }
        if (file.size > kMaxUpdateFileSize) {
            throw InfoFileError(file.name + " is larger than an update file may be");
        }
    }
}

// Splits at the first two spaces only, and everything after the second must be exactly 64 hex
// digits, so an extra field or space fails the digest check. The name itself is checked later by
// requireValid.
UpdateFile parseFileLine(std::string_view rest) {
    // name size sha256
    const std::size_t firstSpace = rest.find(' ');
    const std::size_t secondSpace =
        firstSpace == std::string_view::npos ? firstSpace : rest.find(' ', firstSpace + 1);
    if (secondSpace == std::string_view::npos) {
        throw InfoFileError("a File line needs a name, a size and a SHA-256");
    }
    UpdateFile file;
    file.name = std::string(rest.substr(0, firstSpace));
    const std::string_view size = rest.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    const auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), file.size);
    // The whole field must be digits that fit in 64 bits, so "12x", "" or a value past 2^64-1
    // fails; the 256 MiB limit is applied later by requireValid.
    if (error != std::errc() || end != size.data() + size.size() || size.empty()) {
        throw InfoFileError("the size of " + file.name + " is not a number");
    }
    const auto digest = fromHex(rest.substr(secondSpace + 1), file.sha256.size());
    if (!digest) {
        throw InfoFileError("the SHA-256 of " + file.name + " is not 64 hex digits");
    }
    std::copy(digest->begin(), digest->end(), file.sha256.begin());
    return file;
}

} // namespace

bool isPlainFileName(std::string_view name) {
    if (name.empty() || name.size() > 100 || name.front() == '.') {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-' || c == '+';
    });
}

std::string writeSignedInfo(const UpdateInfo& info, const SecretKey& key) {
    requireValid(info);
    std::string text(kFirstLine);
    text += "\n";
    text += std::string(kVersion) + info.version + "\n";
    text += std::string(kMessage) + escapeMessage(info.message) + "\n";
    for (const UpdateFile& file : info.files) {
        text += std::string(kFile) + file.name + " " + std::to_string(file.size) + " " +
                toHex(file.sha256) + "\n";
    }
    // The signature covers every byte written so far, ending with the last File line's line break.
    const auto signature = sign(bytesOf(text), key);
    text += std::string(kSignature) + toHex(signature) + "\n";
    if (text.size() > kMaxInfoFileSize) {
        throw InfoFileError("the info file would be larger than " +
                            std::to_string(kMaxInfoFileSize) + " bytes");
    }
    return text;
}

UpdateInfo readSignedInfo(std::string_view text, const PublicKey& key) {
    // The size limit comes before any search or cryptography, so oversized input is refused
    // cheaply.
    if (text.size() > kMaxInfoFileSize) {
        throw InfoFileError("the info file is larger than " + std::to_string(kMaxInfoFileSize) +
                            " bytes");
    }
    // The signature line is the last line; what precedes it is signed.
    const std::size_t at = text.rfind(std::string("\n") + std::string(kSignature));
    if (at == std::string_view::npos) {
        throw InfoFileError("the info file is not signed");
    }
    // The signed part keeps the line break that precedes "Signature: ", which matches what
    // writeSignedInfo signed.
    const std::string_view signedPart = text.substr(0, at + 1);
    std::string_view signatureLine = text.substr(at + 1 + kSignature.size());
    if (!signatureLine.empty() && signatureLine.back() == '\n') {
        signatureLine.remove_suffix(1);
    }
    // Anything after the hex digits other than one final line break, such as a further line or a
    // carriage return, makes the length wrong and is refused.
    const auto signature = fromHex(signatureLine, kSignatureSize);
    if (!signature) {
        throw InfoFileError("the info file's signature is not 128 hex digits");
    }
    const auto signatureBytes = bytesOf(*signature);
    if (!verifySignature(
            bytesOf(signedPart),
            std::span<const std::uint8_t, kSignatureSize>(signatureBytes.data(), kSignatureSize),
            key)) {
        throw InfoFileError("the info file's signature does not match the publisher's key");
    }

    return detail::parseInfoContent(signedPart);
}

namespace detail {

UpdateInfo parseInfoContent(std::string_view signedPart) {
    UpdateInfo info;
    bool version = false;
    bool message = false;
    std::size_t lineNumber = 0;
    std::string_view rest = signedPart;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        ++lineNumber;
        if (lineNumber == 1) {
            if (line != kFirstLine) {
                throw InfoFileError("not an info file of this program");
            }
        } else if (line.starts_with(kVersion) && !version) {
            info.version = std::string(line.substr(kVersion.size()));
            version = true;
        } else if (line.starts_with(kMessage) && !message) {
            info.message = unescapeMessage(line.substr(kMessage.size()));
            message = true;
        } else if (line.starts_with(kFile)) {
            // The count is checked before adding, so the 17th File line throws without being
            // parsed.
            if (info.files.size() == kMaxUpdateFiles) {
                throw InfoFileError("the update lists more than " +
                                    std::to_string(kMaxUpdateFiles) + " files");
            }
            info.files.push_back(parseFileLine(line.substr(kFile.size())));
        } else {
            throw InfoFileError("line " + std::to_string(lineNumber) + " is not understood");
        }
    }
    // A Message line may be absent, which leaves the message empty, but a Version line may not.
    if (!version) {
        throw InfoFileError("the info file names no version");
    }
    requireValid(info);
    return info;
}

} // namespace detail

} // namespace update
