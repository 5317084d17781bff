#pragma once

#include "jet4/page.h"
#include "jet4/page_file.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace jet4 {

// Jet 4 keeps at most 20 UTF-16 code units of database password.
inline constexpr std::size_t kMaxPasswordLength = 20;

// What page 0 says about a Jet 4 database, read once the file has been
// recognised as one. Other formats, and encoded (page-encrypted) databases,
// are refused before anything else is read, so the rest of the engine can
// rely on 4 KiB pages in clear.
class DatabaseHeader {
public:
    // Checks page 0 alone; `name` (usually the path) begins every message.
    // Throws NotJet4Database naming what the file is instead.
    static DatabaseHeader fromPage0(const PageBuffer& page0, const std::string& name);

    // Only the identifying bytes at the start of page 0 (magic, engine name,
    // version): throws NotJet4Database naming the format unless they are
    // Jet 4's, and CorruptDatabase when fewer than 21 bytes are given.
    static void checkFormat(std::span<const std::uint8_t> head, const std::string& name);

    // Checks page 0, and that pages 1 and 2 hold what every Jet 4 database
    // has there (the global usage map, the catalog's definition); throws
    // CorruptDatabase naming the page that does not.
    explicit DatabaseHeader(const PageFile& file);

    // Windows code page of the database's non-Unicode text (1252 as a rule).
    std::uint16_t codePage() const { return codePage_; }
    // Default sort order: a Windows LCID (0x0409 = "General") and the
    // sort-order version byte stored beside it (0 for Jet 4's General).
    std::uint16_t collationLcid() const { return collationLcid_; }
    std::uint8_t sortOrderVersion() const { return sortOrderVersion_; }
    // Days since 1899-12-30, as Access stores dates. The password is masked
    // with it, so it must never change while the password is kept.
    double creationDate() const { return creationDate_; }

    // The database password, or nothing when none is set.
    const std::optional<std::u16string>& password() const { return password_; }

    // Case-sensitive, code unit by code unit, as Jet compares. An empty
    // candidate matches only a database without a password; a candidate that
    // is not valid UTF-8 or longer than 20 characters matches nothing.
    bool passwordMatches(std::string_view utf8Candidate) const;

private:
    DatabaseHeader(const PageBuffer& page0, const std::string& name);

    std::uint16_t codePage_ = 0;
    std::uint16_t collationLcid_ = 0;
    std::uint8_t sortOrderVersion_ = 0;
    double creationDate_ = 0;
    std::optional<std::u16string> password_;
};

// Page 0 (as stored) with the database password set to `password`, or
// cleared when it is nothing or empty. Only the 40-byte password field
// changes, so a file that gets this page differs from before in those bytes
// alone. Throws NotJet4Database when `page0` is not a Jet 4 header page and
// Jet4Error when the password is longer than 20 UTF-16 code units or holds
// a U+0000 (which would cut it short).
PageBuffer withPassword(const PageBuffer& page0, std::optional<std::u16string_view> password);

} // namespace jet4
