/*
 * Reads and writes the database header on page 0. Construction first checks the magic, the engine
 * text and the version. It then removes the fixed header mask from a copy of the page and reads
 * the code page, collation, sort-order version, creation date and password. The password is XOR-ed
 * with the four bytes of the creation date's whole-day count, so reading and writing it both need
 * that date from the unmasked page. withPassword writes the field on an unmasked copy and then
 * masks the page again; the file constructor also checks the types of pages 1 and 2.
 */
#include "jet4/database_header.h"

#include "format/database_header_layout.h"
#include "jet4/byte_view.h"
#include "jet4/errors.h"
#include "util/rc4.h"
#include "util/utf8.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <span>

namespace jet4 {
namespace {

using namespace dbheader;

bool engineIs(const ByteView& page, std::string_view engine) {
    // The whole length of the expected text is compared. kJetEngine's trailing NUL must therefore
    // match too, while the MSISAM text is compared without one.
    const auto bytes = page.sub(kEngine, engine.size()).bytes();
    return std::equal(bytes.begin(), bytes.end(), engine.begin(), engine.end(),
                      [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

} // namespace

// Refuses everything but a Jet 4 header, saying what the file is instead,
// before any field whose layout depends on the format is read.
void DatabaseHeader::checkFormat(std::span<const std::uint8_t> head, const std::string& name) {
    const ByteView page(head, name + " page 0");
    if (page.u32(kMagic) != kMagicValue) {
        throw NotJet4Database(name + " is not an Access database");
    }
    if (engineIs(page, kMsisamEngine)) {
        throw NotJet4Database(name + " is an MS Money (MSISAM) file");
    }
    const std::uint8_t version = page.u8(kVersion);
    // A Jet engine text whose version is above Jet 4 is also reported as .accdb, before the
    // general check below could call the file not Access at all.
    if (engineIs(page, kAceEngine) || (engineIs(page, kJetEngine) && version > kVersionJet4)) {
        throw NotJet4Database(name + " is an Access 2007 or later (.accdb) database");
    }
    if (!engineIs(page, kJetEngine)) {
        throw NotJet4Database(name + " is not an Access database");
    }
    // At this point the engine is Jet and the version is at most Jet 4, so Jet 3 is the only case
    // left to refuse.
    if (version == kVersionJet3) {
        throw NotJet4Database(name + " is an Access 97 (Jet 3) database");
    }
}

namespace {

// The page with its header region unmasked, after checking it is Jet 4 (the
// region is shorter in Jet 3).
PageBuffer unmaskedPage0(const PageBuffer& page0, const std::string& name) {
    DatabaseHeader::checkFormat(page0, name);
    // The work is done on a copy, so the caller's page keeps its masked bytes.
    PageBuffer page = page0;
    applyHeaderMask(page);
    return page;
}

double readDouble(const ByteView& page, std::size_t offset) {
    // The eight bytes are put together low word first and read back as an IEEE double.
    const std::uint64_t bits =
        std::uint64_t(page.u32(offset)) | (std::uint64_t(page.u32(offset + 4)) << 32);
    return std::bit_cast<double>(bits);
}

// The password is XOR-ed with the whole days of the creation date. The cast
// saturates like the Java reader's (NaN gives 0) so that a damaged date still
// yields a mask instead of undefined behaviour.
std::array<std::uint8_t, 4> passwordMask(double creationDate) {
    std::int32_t days = 0;
    if (std::isnan(creationDate)) {
        days = 0;
    } else if (creationDate >= 2147483648.0) {
        days = std::numeric_limits<std::int32_t>::max();
    } else if (creationDate <= -2147483649.0) {
        days = std::numeric_limits<std::int32_t>::min();
    } else {
        // The cast truncates toward zero. A date of 36526.75 gives 36526 days, and -1.5 gives -1.
        days = static_cast<std::int32_t>(creationDate);
    }
    const auto bits = static_cast<std::uint32_t>(days);
    return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

// A field of zeros means no password. Jet ends the text at the first U+0000;
// a field that starts with one holds no usable password either, so it counts
// as none (an empty password cannot be typed anyway).
std::optional<std::u16string> readPassword(const ByteView& page, double creationDate) {
    const auto mask = passwordMask(creationDate);
    std::u16string text;
    for (std::size_t n = 0; n < kMaxPasswordLength; ++n) {
        // Byte k of the field uses mask byte k mod 4. Unit 0 therefore uses mask bytes 0 and 1,
        // unit 1 uses bytes 2 and 3, and unit 2 starts again at byte 0.
        const auto lo = page.u8(kPassword + 2 * n) ^ mask[(2 * n) % 4];
        const auto hi = page.u8(kPassword + 2 * n + 1) ^ mask[(2 * n + 1) % 4];
        const auto unit = static_cast<char16_t>(lo | (hi << 8));
        if (unit == 0) {
            break;
        }
        text.push_back(unit);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

} // namespace

DatabaseHeader DatabaseHeader::fromPage0(const PageBuffer& page0, const std::string& name) {
    return DatabaseHeader(page0, name);
}

DatabaseHeader::DatabaseHeader(const PageBuffer& page0, const std::string& name) {
    const PageBuffer plain = unmaskedPage0(page0, name);
    const ByteView page(plain, name + " page 0");
    // The key lies inside the masked region, so it is tested only after unmasking; a nonzero value
    // stops construction before any other field is read.
    if (page.u32(kDatabaseKey) != 0) {
        throw NotJet4Database(name +
                              " is an encoded (encrypted) Jet database, which is not supported");
    }
    codePage_ = page.u16(kCodePage);
    collationLcid_ = page.u16(kCollation);
    sortOrderVersion_ = page.u8(kSortOrderVersion);
    creationDate_ = readDouble(page, kCreationDate);
    password_ = readPassword(page, creationDate_);
}

DatabaseHeader::DatabaseHeader(const PageFile& file)
    : DatabaseHeader(file.read(0), file.path().string()) {
    const std::string name = file.path().string();
    struct Expected {
        PageNumber page;
        PageType type;
        const char* what;
    };
    for (const Expected& expected :
         {Expected{1, PageType::Data, "a data page (the global usage map)"},
          Expected{2, PageType::TableDefinition,
                   "a table definition page (the definition of MSysObjects)"}}) {
        // The page count is checked before reading, so a short file is reported by naming the page
        // it lacks.
        if (expected.page >= file.pageCount()) {
            throw CorruptDatabase(name + " is damaged: page " + std::to_string(expected.page) +
                                  " is missing (the file has only " +
                                  std::to_string(file.pageCount()) + " page(s)); it should be " +
                                  expected.what);
        }
        const PageBuffer page = file.read(expected.page);
        // Only the type byte at offset 0 is compared; nothing else on these pages is examined
        // here.
        const std::uint8_t type = ByteView(page, "page " + std::to_string(expected.page)).u8(0);
        if (type != static_cast<std::uint8_t>(expected.type)) {
            throw CorruptDatabase(name + " is damaged: page " + std::to_string(expected.page) +
                                  " should be " + expected.what + " but has page type " +
                                  std::to_string(type));
        }
    }
}

bool DatabaseHeader::passwordMatches(std::string_view utf8Candidate) const {
    // An empty candidate matches only a database with no password, because readPassword never
    // produces an empty one.
    if (utf8Candidate.empty()) {
        return !password_.has_value();
    }
    const auto candidate = detail::utf8ToUtf16(utf8Candidate);
    // A candidate that fails UTF-8 conversion never matches.
    return candidate.has_value() && password_.has_value() && *candidate == *password_;
}

PageBuffer withPassword(const PageBuffer& page0, std::optional<std::u16string_view> password) {
    // No password and an empty one are written the same way, as NUL units throughout, and
    // readPassword reads both back as none.
    const std::u16string_view text = password.value_or(std::u16string_view{});
    if (text.size() > kMaxPasswordLength) {
        throw Jet4Error("a database password can have at most " +
                        std::to_string(kMaxPasswordLength) + " characters");
    }
    // A NUL inside the text would end it early when it is read back, so such a password is
    // refused.
    if (text.find(u'\0') != std::u16string_view::npos) {
        throw Jet4Error("a database password cannot contain a NUL character");
    }
    PageBuffer page = unmaskedPage0(page0, "page 0");
    // The mask comes from this page's own creation date, so the field reads back correctly only
    // together with that date.
    const auto mask = passwordMask(readDouble(ByteView(page, "page 0"), kCreationDate));
    for (std::size_t n = 0; n < kPasswordBytes; ++n) {
        const std::size_t unit = n / 2;
        // Units past the end of the text are written as NUL, which clears any longer password
        // stored before.
        const char16_t code = unit < text.size() ? text[unit] : u'\0';
        const auto byte = static_cast<std::uint8_t>(n % 2 == 0 ? code & 0xFF : code >> 8);
        page[kPassword + n] = byte ^ mask[n % 4];
    }
    // The same call that removed the mask is applied again here, so the returned page is back in
    // its stored form.
    applyHeaderMask(page);
    return page;
}

} // namespace jet4
