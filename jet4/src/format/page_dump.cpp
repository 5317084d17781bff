/*
 * Builds a PageDump for one page: its bytes, a kind name, fields given by offset, size, name and
 * text value, and free-text notes. dumpPage reads the page, names it from its first byte and
 * passes it to one decoder per page type; page 0 always goes to the header decoder, whatever its
 * type byte says. Each decoder reads through a Fields helper, which reads from the dump's bytes
 * through a bounds-checked view and appends fields in the order they are decoded. The catalog list
 * `tables` is used only to name owners and definition chains; without it, pages are judged by
 * reading their type byte from the file.
 */
#include "jet4/page_dump.h"

#include "format/data_page_layout.h"
#include "format/database_header_layout.h"
#include "format/index_page_layout.h"
#include "format/table_definition_layout.h"
#include "format/usage_map_layout.h"
#include "jet4/byte_view.h"
#include "jet4/database_header.h"
#include "jet4/errors.h"
#include "util/rc4.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>

namespace jet4 {
namespace {

// `digits` is a minimum width with zero padding; larger values print in full. The 24-byte buffer
// holds "0x", 16 hex digits and the terminator.
std::string hex(std::uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

// Type 0 is the database header's on page 0; elsewhere it is a page never
// written or one of unknown use.
std::string typeName(std::uint8_t type, PageNumber page) {
    switch (static_cast<PageType>(type)) {
    case PageType::DatabaseDefinition:
        // The database-definition type is trusted only on page 0. Any other page carrying that
        // byte is named like an unknown type.
        return page == 0 ? "database header" : "unknown page type";
    case PageType::Data:
        return "data page";
    case PageType::TableDefinition:
        return "table definition";
    case PageType::IndexNode:
        return "index node";
    case PageType::IndexLeaf:
        return "index leaf";
    case PageType::UsageMap:
        return "usage-map bitmap page";
    }
    return "unknown page type";
}

// Builds a dump field by field, reading through a bounds-checked view.
class Fields {
public:
    // The view is built from dump.bytes when Fields is constructed, so any change to those bytes,
    // such as unmasking, has to happen before Fields is built.
    Fields(PageDump& dump, const PageFile& file, std::span<const DefinitionName> tables)
        : dump_(dump), view_(dump.bytes, ByteView::Page{dump.page}), file_(file), tables_(tables) {}

    const ByteView& view() const { return view_; }

    // Every field added through Fields carries false in its final flag. The database header's
    // password entry is pushed directly with true instead.
    void add(std::size_t offset, std::size_t size, std::string name, std::string value) {
        dump_.fields.push_back({offset, size, std::move(name), std::move(value), false});
    }
    // Sizes 1 and 2 read that many bytes, and any other size reads 4.
    void number(std::size_t offset, std::size_t size, std::string name) {
        const std::uint32_t value = size == 1   ? view_.u8(offset)
                                    : size == 2 ? view_.u16(offset)
                                                : view_.u32(offset);
        add(offset, size, std::move(name), std::to_string(value));
    }
    void pageType(std::size_t offset) {
        const std::uint8_t type = view_.u8(offset);
        add(offset, 1, "page type", hex(type, 2) + " (" + typeName(type, dump_.page) + ")");
    }
    void marker(std::size_t offset, std::uint8_t expected) {
        const std::uint8_t value = view_.u8(offset);
        add(offset, 1, "marker",
            std::to_string(value) +
                (value == expected ? "" : " (expected " + std::to_string(expected) + ")"));
    }
    // `zeroMeans` names what 0 stands for in this particular pointer, such as "none" or "last
    // page".
    void pagePointer(std::size_t offset, std::string name, const char* zeroMeans) {
        const PageNumber page = view_.u32(offset);
        add(offset, 4, std::move(name),
            page == 0 ? "0 (" + std::string(zeroMeans) + ")" : pageText(page));
    }
    // A raw 0 is shown as no pointer. Any other value is split into a page and a row by
    // RowPointer::fromRaw.
    void rowPointer(std::size_t offset, std::string name) {
        const std::uint32_t raw = view_.u32(offset);
        const RowPointer row = RowPointer::fromRaw(raw);
        add(offset, 4, std::move(name),
            raw == 0 ? "0 (none)"
                     : "page " + std::to_string(row.page) + " row " + std::to_string(row.row));
    }
    // The owner of a data or index page: a definition's first page.
    void owner(std::size_t offset) {
        const std::uint32_t owner = view_.u32(offset);
        std::string value;
        // The LVAL owner value is recognised only on data pages. On an index page the same value
        // goes through definitionText like any other page number.
        if (dump_.type == static_cast<std::uint8_t>(PageType::Data) &&
            owner == datapage::kLongValueOwner) {
            value = "\"LVAL\" (long values)";
        } else if (owner == 0) {
            value = "0 (none: usage maps)";
        } else {
            value = definitionText(owner);
        }
        add(offset, 4, "owner", value);
    }
    std::string pageText(PageNumber page) const { return "page " + std::to_string(page); }

    // A page that should start a table's definition, named by the catalog
    // or else checked by its type.
    std::string definitionText(PageNumber page) const {
        for (const DefinitionName& table : tables_) {
            if (table.page == page) {
                return pageText(page) + " (definition of table " + table.name + ")";
            }
        }
        if (page >= file_.pageCount()) {
            return pageText(page) + " (beyond the file)";
        }
        const bool isDefinition = file_.read(page)[tdef::kPageType] ==
                                  static_cast<std::uint8_t>(PageType::TableDefinition);
        return pageText(page) +
               (isDefinition ? " (a table definition)" : " (not a table definition)");
    }

private:
    PageDump& dump_;
    ByteView view_;
    const PageFile& file_;
    std::span<const DefinitionName> tables_;
};

// Days since 1899-12-30 as a date and time, for the usual range of Access
// dates (years 1899 to 9999); outside it, nothing.
std::string accessDate(double days) {
    constexpr double kLastDay = 2958466; // 10000-01-01
    // Written as a negated range test, this also refuses NaN, since every comparison with NaN is
    // false.
    if (!(days >= 0 && days < kLastDay)) {
        return "";
    }
    using namespace std::chrono;
    const auto whole = static_cast<int>(days);
    // The fraction of a day is rounded to whole seconds. A value within half a second of midnight
    // rounds to 86400, which moves the date by one day and leaves the time at 00:00:00. For
    // example, 1.5 becomes 1899-12-31 12:00:00.
    const auto seconds = static_cast<int>(std::lround((days - whole) * 86400.0));
    const year_month_day date{sys_days{1899y / December / 30} + std::chrono::days{whole} +
                              std::chrono::days{seconds / 86400}};
    const int second = seconds % 86400;
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  second / 3600, second / 60 % 60, second % 60);
    return text;
}

void databaseHeader(PageDump& dump, const PageFile& file) {
    using namespace dbheader;
    // The format is checked before anything is unmasked or shown, so a page 0 of another format
    // throws here.
    DatabaseHeader::checkFormat(dump.bytes, "page 0");
    // Unmasking and zeroing both happen before Fields builds its view, so every field below reads
    // unmasked bytes and the dump never holds the password.
    applyHeaderMask(dump.bytes);
    // Stored or unmasked, these bytes give the password away.
    std::fill_n(dump.bytes.begin() + kPassword, kPasswordBytes, std::uint8_t{0});
    dump.notes.push_back("bytes " + hex(kHeaderMaskOffset, 2) + " to " +
                         hex(kHeaderMaskOffset + kHeaderMaskLength - 1, 2) +
                         " are stored masked and shown unmasked");
    Fields fields(dump, file, {});
    const ByteView& view = fields.view();
    fields.add(kMagic, 4, "magic", hex(view.u32(kMagic), 8));
    std::string engine;
    // The engine name ends at its first zero byte. Printable ASCII is kept as is, and any other
    // byte is escaped as \x and two hex digits, taking the digits of hex() without its "0x".
    for (const std::uint8_t byte : view.sub(kEngine, kEngineLength).bytes()) {
        if (byte == 0) {
            break;
        }
        engine += byte >= 0x20 && byte < 0x7F ? std::string(1, static_cast<char>(byte))
                                              : "\\x" + hex(byte, 2).substr(2);
    }
    fields.add(kEngine, kEngineLength, "engine", "\"" + engine + "\"");
    const std::uint8_t version = view.u8(kVersion);
    fields.add(kVersion, 1, "version",
               std::to_string(version) + (version == kVersionJet4 ? " (Jet 4)" : ""));
    fields.number(kCodePage, 2, "code page");
    const std::uint32_t key = view.u32(kDatabaseKey);
    fields.add(kDatabaseKey, 4, "database key",
               key == 0 ? "0 (not encoded)" : hex(key, 8) + " (encoded)");
    dump.fields.push_back({kPassword, kPasswordBytes, "database password", "(masked)", true});
    fields.add(kCollation, 2, "collation LCID", hex(view.u16(kCollation), 4));
    fields.number(kSortOrderVersion, 1, "sort-order version");
    // The 8-byte double is built from two 32-bit reads, the low word at the offset and the high
    // word four bytes later.
    const double created =
        std::bit_cast<double>(std::uint64_t(view.u32(kCreationDate)) |
                              (std::uint64_t(view.u32(kCreationDate + 4)) << 32));
    char number[48];
    std::snprintf(number, sizeof number, "%.6f", created);
    const std::string date = accessDate(created);
    fields.add(kCreationDate, 8, "creation date",
               std::string(number) + (date.empty() ? "" : " (" + date + ")"));
}

void dataPage(PageDump& dump, const PageFile& file, std::span<const DefinitionName> tables) {
    using namespace datapage;
    Fields fields(dump, file, tables);
    const ByteView& view = fields.view();
    // LVAL pages are detected from the owner field alone, and only the kind text changes. The row
    // table is decoded as for any data page.
    const bool longValues = view.u32(kOwner) == kLongValueOwner;
    if (longValues) {
        dump.kind = "data page of long values (LVAL)";
    }
    fields.pageType(kPageType);
    fields.marker(kMarker, kMarkerValue);
    fields.number(kFreeSpace, 2, "free space");
    fields.owner(kOwner);
    const std::size_t rows = view.u16(kRowCount);
    // The table of a damaged count still ends where the page does.
    const std::size_t shown = std::min({rows, kMaxRows, (kPageSize - kRowTable) / kRowSlotSize});
    fields.add(
        kRowCount, 2, "row count",
        std::to_string(rows) +
            (rows > kMaxRows ? " (at most " + std::to_string(kMaxRows) + " fit a page)" : ""));
    if (shown < rows) {
        dump.notes.push_back("only the first " + std::to_string(shown) +
                             " entries of the row offset table are shown");
    }
    // The row area is taken to start right after the shown slots, and starts below that are
    // reported as outside it.
    const std::size_t rowArea = rowAreaStart(shown);
    for (std::size_t row = 0; row < shown; ++row) {
        const std::uint16_t raw = view.u16(rowSlotOffset(row));
        const std::size_t start = raw & kOffsetMask;
        // Rows fill the page from its end backwards: row 0 ends at the page end, and each later
        // row ends where the row before it starts. With slots 4000 and 3900, row 0 is 96 bytes and
        // row 1 is 100.
        const std::size_t end =
            row == 0 ? kPageSize : view.u16(rowSlotOffset(row - 1)) & kOffsetMask;
        // For a slot that fails this test no size is given, and the pointer of an overflow slot is
        // not read.
        const bool inRowArea = start >= rowArea && start <= end && end <= kPageSize;
        std::string value = "offset " + std::to_string(start);
        value +=
            inRowArea ? ", " + std::to_string(end - start) + " bytes" : ", outside the row area";
        // Only the exact flag values listed are named. Any other combination of flag bits adds
        // nothing to the text.
        switch (raw & kFlagMask) {
        case kDeleted:
            value += ", deleted";
            break;
        case kOverflowPointer:
            value += ", overflow pointer";
            // The moved-row pointer is read only when the row holds all 4 of its bytes at
            // kMovedRowPointer.
            if (inRowArea && end - start >= kMovedRowPointer + 4) {
                const RowPointer target = RowPointer::fromRaw(view.u32(start + kMovedRowPointer));
                value += " to page " + std::to_string(target.page) + " row " +
                         std::to_string(target.row);
            }
            break;
        case kOverflowTarget:
            value += ", overflow target (moved row)";
            break;
        default:
            break;
        }
        fields.add(rowSlotOffset(row), kRowSlotSize, "row " + std::to_string(row), value);
    }
}

// Which listed definition's chain `page` belongs to, and where in it: each
// chain is walked once, stopping at a loop, at a page that is not a
// definition page and at the end of the file.
struct ChainPlace {
    const DefinitionName* table = nullptr;
    std::size_t place = 0;
};
ChainPlace findInChains(const PageFile& file, PageNumber page,
                        std::span<const DefinitionName> tables) {
    // A single visited set is shared across all chains. A page already passed in an earlier chain
    // therefore stops every later chain that reaches it, and each page is read at most once per
    // call.
    std::set<PageNumber> visited;
    for (const DefinitionName& table : tables) {
        PageNumber at = table.page;
        for (std::size_t place = 0; at != 0 && at < file.pageCount(); ++place) {
            if (!visited.insert(at).second) {
                break;
            }
            // The match is tested before the page's type, so the page being dumped is placed even
            // when it is the page that would end the walk.
            if (at == page) {
                return {&table, place};
            }
            const PageBuffer bytes = file.read(at);
            const ByteView view(bytes, ByteView::Page{at});
            if (view.u8(tdef::kPageType) != static_cast<std::uint8_t>(PageType::TableDefinition)) {
                break;
            }
            // A next pointer of 0, or one past the end of the file, ends the chain through the
            // loop condition.
            at = view.u32(tdef::kNextPage);
        }
    }
    return {};
}

void tableDefinition(PageDump& dump, const PageFile& file, std::span<const DefinitionName> tables) {
    using namespace tdef;
    Fields fields(dump, file, tables);
    const ByteView& view = fields.view();
    fields.pageType(kPageType);
    fields.marker(kMarker, kMarkerValue);
    fields.number(kFreeSpace, 2, "free space");
    fields.pagePointer(kNextPage, "next page of the definition", "last page");

    // Only the first page of a catalog chain has its definition block decoded. Continuation pages
    // get a note saying where they fall in their chain.
    const auto first = std::find_if(tables.begin(), tables.end(),
                                    [&](const DefinitionName& t) { return t.page == dump.page; });
    bool decodeBlock = first != tables.end();
    if (decodeBlock) {
        dump.notes.push_back("first page of the definition of table " + first->name);
    } else if (const ChainPlace found = findInChains(file, dump.page, tables); found.table) {
        // found.place counts from 0 at the definition's first page, so the first continuation page
        // is reported as page 2 of its chain.
        dump.notes.push_back("continuation of the definition of table " + found.table->name +
                             " (page " + std::to_string(found.place + 1) + " of its chain, from " +
                             fields.pageText(found.table->page) + ")");
    } else {
        // Without the catalog, or for a dropped table's page, the block is
        // shown when it looks like one: continuation bytes rarely give both
        // a table type and a length the file could hold.
        const std::uint8_t type = view.u8(kTableType);
        const std::uint32_t length = view.u32(kDefinitionLength);
        decodeBlock = (type == kUserTable || type == kSystemTable) && length >= kFirstBlock &&
                      length <= DefinitionChain::bufferStart(file.pageCount());
        dump.notes.push_back(
            std::string("no table of the catalog has this page in its definition") +
            (decodeBlock ? "; it reads as the first page of one" : ""));
    }
    // Past this point the page is treated as holding the definition block at its start, either
    // because the catalog says it does or because the test above found it plausible.
    if (!decodeBlock) {
        return;
    }
    fields.number(kDefinitionLength, 4, "definition length");
    fields.number(kRowCount, 4, "row count");
    fields.number(kAutoNumber, 4, "AutoNumber (last value given)");
    const std::uint8_t type = view.u8(kTableType);
    fields.add(kTableType, 1, "table type",
               type == kUserTable     ? "'N' (user)"
               : type == kSystemTable ? "'S' (system)"
                                      : hex(type, 2) + " (unknown)");
    fields.number(kMaxColumns, 2, "columns ever");
    fields.number(kVariableColumns, 2, "variable-length columns");
    fields.number(kColumnCount, 2, "columns");
    fields.number(kLogicalIndexCount, 4, "logical indexes");
    fields.number(kRealIndexCount, 4, "real indexes");
    fields.rowPointer(kOwnedPagesMap, "owned-pages usage map");
    fields.rowPointer(kFreeSpacePagesMap, "free-space-pages usage map");
}

void indexPage(PageDump& dump, const PageFile& file, std::span<const DefinitionName> tables) {
    using namespace indexpage;
    Fields fields(dump, file, tables);
    const ByteView& view = fields.view();
    fields.pageType(kPageType);
    fields.marker(kMarker, kMarkerValue);
    fields.number(kFreeSpace, 2, "free space");
    fields.owner(kOwner);
    fields.number(kUnknown8, 4, "unknown");
    fields.pagePointer(kPrevPage, "previous page", "none");
    fields.pagePointer(kNextPage, "next page", "none");
    fields.pagePointer(kTailPage, "tail (right-most child)", "none");
    fields.number(kPrefixLength, 2, "shared prefix length");
    fields.number(kUnknown26, 1, "unknown");
    // A set bit ends an entry; bits past the entry area end none.
    std::size_t entries = 0;
    std::size_t stray = 0;
    const auto bitmap = view.sub(kBitmap, kBitmapBytes).bytes();
    for (std::size_t bit = 0; bit < kBitmapBytes * 8; ++bit) {
        if ((bitmap[bit / 8] >> (bit % 8)) & 1) {
            ++(bit < kEntryAreaSize ? entries : stray);
        }
    }
    fields.add(kBitmap, kBitmapBytes, "entry bitmap",
               std::to_string(entries) + " entries" +
                   (stray > 0 ? ", " + std::to_string(stray) + " bits past the entry area" : ""));
}

void usageMapPage(PageDump& dump, const PageFile& file) {
    using namespace usagemap;
    Fields fields(dump, file, {});
    fields.pageType(kBitmapPageType);
    fields.marker(kBitmapPageMarker, kBitmapPageMarkerValue);
    // Every byte after the bitmap's offset up to the page end is counted. The total is shown
    // against kPagesPerBitmapPage for comparison.
    const auto bitmap = fields.view().sub(kBitmapPageBitmap, kPageSize - kBitmapPageBitmap).bytes();
    std::size_t set = 0;
    for (const std::uint8_t byte : bitmap) {
        set += static_cast<std::size_t>(std::popcount(byte));
    }
    fields.add(kBitmapPageBitmap, bitmap.size(), "bitmap",
               std::to_string(set) + " of " + std::to_string(kPagesPerBitmapPage) + " bits set");
}

} // namespace

PageDump dumpPage(const PageFile& file, PageNumber page, std::span<const DefinitionName> tables) {
    PageDump dump;
    dump.page = page;
    // The page is read into dump.bytes, and every decoder below works on that copy, including the
    // unmasking done for page 0.
    file.read(page, dump.bytes);
    dump.type = dump.bytes[0]; // every page's type is its first byte
    dump.kind = typeName(dump.type, page);
    if (page == 0) {
        databaseHeader(dump, file);
        return dump;
    }
    switch (static_cast<PageType>(dump.type)) {
    case PageType::Data:
        dataPage(dump, file, tables);
        break;
    case PageType::TableDefinition:
        tableDefinition(dump, file, tables);
        break;
    case PageType::IndexNode:
    case PageType::IndexLeaf:
        indexPage(dump, file, tables);
        break;
    case PageType::UsageMap:
        usageMapPage(dump, file);
        break;
    // A database-definition byte on any page other than 0, or an unknown type, gets only its page
    // type field.
    case PageType::DatabaseDefinition:
    default:
        Fields(dump, file, tables).pageType(0);
        break;
    }
    return dump;
}

} // namespace jet4
