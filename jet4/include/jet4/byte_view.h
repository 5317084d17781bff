#pragma once

#include "jet4/errors.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace jet4 {

// A read-only window on bytes from the file whose every access is bounds
// checked: a structure that points outside its page or buffer is damage to
// report, never a read past the end. `where` names the window in messages
// ("page 17", "table definition of Table1"). Views cut from a view share
// its name instead of copying it: rows and fields are cut by the million.
class ByteView {
public:
    // A name made once for many views.
    using Name = std::shared_ptr<const std::string>;
    static Name name(std::string where) {
        return std::make_shared<const std::string>(std::move(where));
    }

    // A row's name, "<owner>, page P row R" ("page P row R" without an
    // owner), spelled out only when a message needs it: every row of every
    // pass is cut into views, and almost none is ever named.
    struct Row {
        Name owner; // "table T", made once for all of its rows
        std::uint32_t page = 0;
        std::uint16_t row = 0;
    };

    ByteView() = default;
    ByteView(std::span<const std::uint8_t> bytes, std::string where)
        : bytes_(bytes), where_(name(std::move(where))) {}
    ByteView(std::span<const std::uint8_t> bytes, Name where)
        : bytes_(bytes), where_(std::move(where)) {}
    ByteView(std::span<const std::uint8_t> bytes, Row row)
        : bytes_(bytes), where_(std::move(row.owner)), page_(row.page), row_(row.row),
          kind_(Kind::Row) {}
    // A whole page, "page P", named the same lazy way.
    struct Page {
        std::uint32_t page = 0;
    };
    ByteView(std::span<const std::uint8_t> bytes, Page page)
        : bytes_(bytes), page_(page.page), kind_(Kind::Page) {}

    std::size_t size() const { return bytes_.size(); }
    std::string where() const {
        switch (kind_) {
        case Kind::Page:
            return "page " + std::to_string(page_);
        case Kind::Row:
            return (where_ ? *where_ + ", " : std::string()) + "page " + std::to_string(page_) +
                   " row " + std::to_string(row_);
        case Kind::Text:
            break;
        }
        return where_ ? *where_ : std::string();
    }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

    std::uint8_t u8(std::size_t offset) const {
        need(offset, 1);
        return bytes_[offset];
    }
    std::uint16_t u16(std::size_t offset) const {
        need(offset, 2);
        return static_cast<std::uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
    }
    std::uint32_t u24(std::size_t offset) const {
        need(offset, 3);
        return static_cast<std::uint32_t>(bytes_[offset]) |
               (static_cast<std::uint32_t>(bytes_[offset + 1]) << 8) |
               (static_cast<std::uint32_t>(bytes_[offset + 2]) << 16);
    }
    std::uint32_t u32(std::size_t offset) const {
        need(offset, 4);
        return static_cast<std::uint32_t>(bytes_[offset]) |
               (static_cast<std::uint32_t>(bytes_[offset + 1]) << 8) |
               (static_cast<std::uint32_t>(bytes_[offset + 2]) << 16) |
               (static_cast<std::uint32_t>(bytes_[offset + 3]) << 24);
    }
    std::int16_t i16(std::size_t offset) const { return static_cast<std::int16_t>(u16(offset)); }
    std::int32_t i32(std::size_t offset) const { return static_cast<std::int32_t>(u32(offset)); }

    // The `length` bytes from `offset`, as a view with the same name.
    ByteView sub(std::size_t offset, std::size_t length) const {
        need(offset, length);
        ByteView part = *this;
        part.bytes_ = bytes_.subspan(offset, length);
        return part;
    }

    // Throws CorruptDatabase unless [offset, offset + length) lies inside.
    void need(std::size_t offset, std::size_t length) const {
        if (offset > bytes_.size() || length > bytes_.size() - offset) [[unlikely]] {
            outOfBounds(offset, length);
        }
    }

private:
    [[noreturn, gnu::cold, gnu::noinline]] void outOfBounds(std::size_t offset,
                                                            std::size_t length) const {
        throw CorruptDatabase(where() + ": a field at byte " + std::to_string(offset) + " (" +
                              std::to_string(length) + " bytes) lies beyond its end (" +
                              std::to_string(bytes_.size()) + " bytes)");
    }
    std::span<const std::uint8_t> bytes_;
    Name where_;
    enum class Kind : std::uint8_t { Text, Page, Row };
    std::uint32_t page_ = 0;
    std::uint16_t row_ = 0;
    Kind kind_ = Kind::Text;
};

// Little-endian stores into a writable buffer, for pages being changed.
inline void putU16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}
inline void putU24(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
    bytes[offset + 2] = static_cast<std::uint8_t>(value >> 16);
}
inline void putU32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
    putU16(bytes, offset, static_cast<std::uint16_t>(value));
    putU16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

} // namespace jet4
