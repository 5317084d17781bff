#pragma once

#include "jet4/database_header.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Page 0, the database header. Format notes: docs/jet4-format.md, "Database
// header". Public sources: the mdbtools HACKING file (header, RC4 mask),
// mdbtools file.c, Jackcess JetFormat/DatabaseImpl, mdb-reader Database.
//
//   offset size  description
//     0x00    4  magic 00 01 00 00
//     0x04   16  engine: "Standard Jet DB\0" ("Standard ACE DB\0" for
//                .accdb, "MSISAM Database" for MS Money)
//     0x14    1  version: 0 Jet 3, 1 Jet 4, 2 and later ACE
//     0x18  128  stored XOR-ed with a fixed RC4 stream (kHeaderMaskOffset,
//                kHeaderMaskLength in jet4/rc4.h); the offsets below are of
//                the unmasked page
//     0x3C    2  code page
//     0x3E    4  database key: not 0 for an encoded (encrypted) file
//     0x42   40  password: 20 UTF-16LE units XOR-ed with the creation date
//     0x6E    2  collation LCID
//     0x71    1  sort-order version
//     0x72    8  creation date (double, days since 1899-12-30)
namespace jet4::dbheader {

inline constexpr std::size_t kMagic = 0x00;
inline constexpr std::uint32_t kMagicValue = 0x00000100;
inline constexpr std::size_t kEngine = 0x04;
inline constexpr std::size_t kEngineLength = 16;
inline constexpr std::size_t kVersion = 0x14;
inline constexpr std::uint8_t kVersionJet3 = 0x00;
inline constexpr std::uint8_t kVersionJet4 = 0x01;

inline constexpr std::size_t kCodePage = 0x3C;
inline constexpr std::size_t kDatabaseKey = 0x3E;
inline constexpr std::size_t kPassword = 0x42;
inline constexpr std::size_t kPasswordBytes = 2 * kMaxPasswordLength;
inline constexpr std::size_t kCollation = 0x6E;
inline constexpr std::size_t kSortOrderVersion = 0x71;
inline constexpr std::size_t kCreationDate = 0x72;

inline constexpr std::string_view kJetEngine{"Standard Jet DB\0", kEngineLength};
inline constexpr std::string_view kAceEngine{"Standard ACE DB\0", kEngineLength};
inline constexpr std::string_view kMsisamEngine{"MSISAM Database"};

} // namespace jet4::dbheader
