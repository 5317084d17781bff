#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

// The command file: whoever wants the tool to optimise the reader databases
// without a user (a scheduled job, the reader program itself) leaves this file
// in the tool's working folder before starting it. The tool reads it once
// and deletes it, so each command file serves exactly one start.
namespace dbtool {

// Looked up in the current working folder, not beside the program.
inline constexpr const char* kCommandFileName = "compress.txt";

// Only this many bytes of the file are ever read; whatever follows is ignored.
inline constexpr std::size_t kCommandBytesRead = 2;

struct CommandLetters {
    bool optimizeBlacklist = false; // "B": the blacklist database kvodl.mdb
    bool optimizeRecords = false;   // "H": the ID-card record database kvo.mdb

    bool any() const { return optimizeBlacklist || optimizeRecords; }
    friend bool operator==(const CommandLetters&, const CommandLetters&) = default;
};

// Whether a directory entry of that name exists (of any kind: a folder or a
// link named like the command file counts too, and is then unreadable).
bool commandFilePresent(const std::filesystem::path& file);

// Reads the letters from the first kCommandBytesRead bytes of `file`, then
// deletes it whatever it held; a failed deletion is not reported (the file
// then stays for the next start). A file that cannot be opened or read, or is
// empty, gives no letter. Returns nothing when no such entry exists (any
// more) at this point.
//
// The file is opened without following a link in its place and read only if
// it is a regular file, so neither a link to elsewhere nor a pipe is read
// from, and a read never blocks. Linux has no share modes: instead a
// non-blocking exclusive flock stands for "opened without sharing", so a
// writer that still holds a lock on the file makes it count as unopenable.
// Deletion is unlink(), which, like deleting a file on Windows, never removes
// a folder.
std::optional<CommandLetters> consumeCommandFile(const std::filesystem::path& file);

// The letters in the bytes read: only the first kCommandBytesRead of
// `firstBytes` are looked at, as text that ends at a zero byte; "B" (0x42)
// and "H" (0x48) count, byte by byte and case-sensitively, anywhere in it.
CommandLetters lettersIn(std::span<const std::uint8_t> firstBytes);

} // namespace dbtool
