#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// An INI file held as the list of its lines, each kept verbatim in the file's
// own bytes next to what it means. Reads look values up here; a write edits
// one line and writes the bytes back, so every other line, comment and blank
// line stays exactly as it was.
namespace profile {

// How a file without a UTF-16 byte order mark is encoded. Settings files of our
// programs use the ANSI code page; the reader simulator's file is UTF-8.
enum class PlainEncoding { Ansi, Utf8 };

// The encoding a document was read in; its byte order mark, if any, is kept
// separately (ProfileDocument::byteOrderMark).
enum class TextEncoding { Ansi, Utf8, Utf16Le, Utf16Be };

enum class LineKind : std::uint8_t {
    Section, // "[name]"
    Entry,   // "key=value"
    Other,   // blank line, comment or anything else
};

enum class LineBreak : std::uint8_t { None, Lf, Cr, CrLf };

struct ProfileLine {
    LineKind kind = LineKind::Other;
    LineBreak lineBreak = LineBreak::None;
    // The line's bytes as they are in the file, without the line break.
    std::string raw;
    // Section: its name. Entry: the key, trimmed of blanks.
    std::u16string name;
    // Entry: the value, trimmed of blanks and with one pair of enclosing quotes removed.
    std::u16string value;
};

class ProfileDocument {
public:
    // An empty document (what a missing file reads as), ANSI-encoded.
    ProfileDocument() = default;

    // Splits `bytes` into lines. A file starting with FF FE or FE FF is UTF-16
    // (little or big endian); any other is in `plain` encoding, where a UTF-8
    // byte order mark is skipped. Never fails: bytes that do not decode become
    // U+FFFD in names and values but stay untouched in the lines' raw bytes.
    static ProfileDocument parse(std::string_view bytes, PlainEncoding plain);

    TextEncoding encoding() const { return encoding_; }
    const std::string& byteOrderMark() const { return byteOrderMark_; }
    const std::vector<ProfileLine>& lines() const { return lines_; }

    // Index of the first "[section]" line, names compared without regard to
    // ASCII letter case and blanks around `section` ignored.
    std::optional<std::size_t> findSection(std::u16string_view section) const;

    // Index of the first entry for `key` in the first section called `section`;
    // entries before the first section header belong to no section.
    std::optional<std::size_t> findEntry(std::u16string_view section,
                                         std::u16string_view key) const;

    // The value of that entry, uncut.
    std::optional<std::u16string> value(std::u16string_view section, std::u16string_view key) const;

    // Sets `key` in `section` to `value` the way the Windows function writes it.
    // The first entry for `key` in the first section called `section` becomes
    // "key=value", the key spelled as the file has it, and keeps its line break.
    // A missing key gets a new line after the section's last entry, so comments
    // and blank lines that end the section stay in front of the next one; a
    // missing section is added at the end, then the key. An added line ends
    // with the same line break as the line before it; a last line without a
    // break first gets the document's first kind of break (CR LF in a document
    // without any), so LF-only and CR-only files stay so. Text is encoded as
    // the document is; characters the ANSI code page lacks become '?'. The
    // value goes in as given: blanks around it and enclosing quotes do not
    // survive a read, as with the Windows functions.
    //
    // Throws std::invalid_argument, leaving the document as it was, when the
    // lines would not read back as this section and key (a line break or NUL in
    // any of the three, an empty name, ']' in the section, '=' in the key, a key
    // beginning with ';' or '['), and when a line would have to follow a UTF-16
    // document's last line that ends in half a character: everything after it
    // would be read one byte off.
    void setValue(std::u16string_view section, std::u16string_view key, std::u16string_view value);

    // Takes every entry for `key` out of the first section called `section`,
    // each line with its line break; every other line stays as it was. A
    // later entry for the same key would otherwise come to light and decide
    // in its place. True when there was one.
    bool removeEntry(std::u16string_view section, std::u16string_view key);

    // The file's bytes: byte order mark, then every line with its line break.
    // For a parsed, unchanged document these are the bytes it was parsed from.
    std::string toBytes() const;

private:
    // The first line break the document uses, CR LF when it has none.
    LineBreak fileLineBreak() const;
    ProfileLine makeLine(std::string raw, LineBreak lineBreak) const;
    void insertLine(std::size_t index, std::u16string_view text);

    TextEncoding encoding_ = TextEncoding::Ansi;
    std::string byteOrderMark_;
    std::vector<ProfileLine> lines_;
};

} // namespace profile
