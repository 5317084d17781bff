#pragma once

#include <functional>

namespace jet4 {

struct ConnectionString;

// Called now and then with the share of the work done so far, 0 to 1.
using CompactProgress = std::function<void(double)>;

// Writes a compacted copy of the source database to the destination, the
// way Jet's CompactDatabase does: every table, row, index, long value and
// system object with the same content, without free or unreachable pages,
// pages that hold no live row, or the space of deleted rows. Pages are
// renumbered in their old order, so table Ids and row pointers keep their
// sort order; the file carries the destination's password (none when the
// connection string has none).
//
// The source is only read. The destination must not exist; it appears only
// once it is complete, on disk, and has passed checkDatabase, and nothing of
// it is left behind when anything fails. Throws WrongPassword for the
// source, FileError (destination exists, I/O), NotJet4Database,
// CorruptDatabase, and Jet4Error when the result does not check clean
// (naming the first finding) or the source uses a structure this
// compaction does not handle.
void compactDatabase(const ConnectionString& source, const ConnectionString& destination,
                     const CompactProgress& progress = {});

} // namespace jet4
