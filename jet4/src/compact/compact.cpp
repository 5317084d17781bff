/*
 * Compacts a Jet 4 database into a new file and only puts it in place after it checks clean. The
 * source is first surveyed, its pages renumbered and the fixed pages confirmed in place. Index
 * trees are rebuilt onto newly allocated pages, definitions rewritten, then data pages copied with
 * renumbered pointers. Pages holding usage maps and the map bitmaps are written last, once every
 * other page's free room is known. Progress runs 0 to 0.3 for the survey, 0.3 to 0.45 for indexes,
 * 0.45 to 0.9 for copying, then 0.99 after verifying and 1.0 after commit.
 */
#include "jet4/compact.h"

#include "compact/compact_data_page.h"
#include "compact/compact_definition.h"
#include "compact/compact_indexes.h"
#include "compact/compact_maps.h"
#include "compact/compact_numbering.h"
#include "compact/compact_survey.h"
#include "jet4/check.h"
#include "jet4/connection_string.h"
#include "jet4/database_file.h"
#include "jet4/errors.h"
#include "jet4/file_replacement.h"
#include "jet4/text_encoding.h"

#include <optional>
#include <string>

namespace jet4 {
namespace {

using namespace compaction;

// Pages every reader finds at fixed places: the header, the global map and
// the definitions of the four system tables.
constexpr PageNumber kFixedPages = 6;

// Reports a stage's own 0..1 as a slice of the whole.
class ProgressSlice {
public:
    // Holds `progress` by reference, so a slice must not outlive the callback it reports to.
    ProgressSlice(const CompactProgress& progress, double from, double to)
        : progress_(progress), from_(from), to_(to) {}
    // Returns an empty function when there is no callback, so a stage can test for it; the lambda
    // captures `this`, so it is usable only while this slice lives, which in `run` is the whole
    // call it is passed to.
    std::function<void(double)> callback() const {
        if (!progress_) {
            return {};
        }
        return [this](double share) { progress_(from_ + (to_ - from_) * share); };
    }
    // Maps a stage share onto the slice, e.g. share 0.5 in the 0.3..0.45 slice reports 0.3 + 0.15
    // * 0.5 = 0.375.
    void operator()(double share) const {
        if (progress_) {
            progress_(from_ + (to_ - from_) * share);
        }
    }

private:
    const CompactProgress& progress_;
    double from_;
    double to_;
};

// Each of the first six pages the file has must be kept and keep its own number; a file shorter
// than six pages is checked only over the pages it has.
void requireFixedPagesInPlace(const Survey& survey, const Renumbering& renumbering) {
    for (PageNumber page = 0; page < kFixedPages && page < survey.pageCount; ++page) {
        if (!renumbering.kept(page) || renumbering.page(page, "") != page) {
            throw Jet4Error("page " + std::to_string(page) +
                            " is not in use as every Jet 4 database uses it; such a file is not "
                            "compacted");
        }
    }
}

// A missing or empty password both yield no password; any other is turned from UTF-8 into UTF-16.
std::optional<std::u16string> passwordOf(const ConnectionString& connection) {
    if (!connection.password || connection.password->empty()) {
        return std::nullopt;
    }
    return fromUtf8(*connection.password);
}

class Compaction {
public:
    Compaction(const PageFile& file, FileReplacement& out, const CompactProgress& progress)
        : file_(file), out_(out), progress_(progress) {}

    // Order matters: index rebuilding allocates pages from the renumbering, and the map planner
    // needs the rebuilt indexes, so both come before any data page is copied.
    void run(const std::optional<std::u16string>& password) {
        const Survey survey = surveyDatabase(file_, ProgressSlice(progress_, 0, 0.3).callback());
        Renumbering renumbering(survey);
        requireFixedPagesInPlace(survey, renumbering);
        const TableIds ids(survey, renumbering);
        // Each page lands at its number times the page size, so pages may be written in any order.
        const PageSink write = [this](PageNumber page, const PageBuffer& bytes) {
            out_.writeAt(std::uint64_t(page) * kPageSize, bytes);
        };

        const auto indexes = rebuildIndexes(file_, survey, renumbering, ids, write,
                                            ProgressSlice(progress_, 0.3, 0.45).callback());
        MapPlanner maps(survey, renumbering, indexes);
        // Table `t` of the survey pairs with `indexes[t]`, the order `rebuildIndexes` produced
        // them in.
        for (std::size_t t = 0; t < survey.tables.size(); ++t) {
            writeDefinition(file_, survey.tables[t], renumbering, ids, indexes[t], write);
        }

        // Usage maps go last: the free-space maps list the pages that come
        // out with room to spare, which is known once those are written.
        const DataPageContext context{survey, renumbering, ids, maps};
        const ProgressSlice copying(progress_, 0.45, 0.9);
        // Old numbers of pages holding map rows; they are rewritten only after the free-space maps
        // are settled.
        std::vector<PageNumber> holders;
        // Starts with bitmap pages the planner adds; kept bitmap pages join under their new
        // numbers.
        std::vector<PageNumber> bitmaps = maps.addedBitmapPages();
        for (PageNumber old = 0; old < survey.pageCount; ++old) {
            // Definition pages were already written above, so they are skipped here.
            if (!renumbering.kept(old) || survey.has(old, kDefinitionPage)) {
                continue;
            }
            const PageNumber page = renumbering.page(old, "");
            if (survey.has(old, kHeaderPage)) {
                write(page, withPassword(file_.read(old), password));
            } else if (survey.has(old, kMapBitmap)) {
                bitmaps.push_back(page);
            } else if (survey.has(old, kMapHolder)) {
                holders.push_back(old);
            } else {
                // Room is noted from the rewritten bytes, the ones the new file gets.
                const PageBuffer bytes = rewriteDataPage(context, old, file_.read(old));
                maps.noteRoom(page, bytes);
                write(page, bytes);
            }
            // Reports every 256 pages, e.g. page 512 of 1024 gives share 0.5, reported as 0.675.
            if (old % 256 == 0) {
                copying(double(old) / double(survey.pageCount));
            }
        }
        // A holder's own room does not depend on what its map rows say.
        for (PageNumber old : holders) {
            // These rewrites only measure room and are discarded; the pages are rewritten again
            // below with their settled map rows.
            if (survey.has(old, kTableData) || survey.has(old, kLongValueData)) {
                maps.noteRoom(renumbering.page(old, ""),
                              rewriteDataPage(context, old, file_.read(old)));
            }
        }
        maps.settleFreeSpaceMaps();
        for (PageNumber old : holders) {
            write(renumbering.page(old, ""), rewriteDataPage(context, old, file_.read(old)));
        }
        for (PageNumber page : bitmaps) {
            write(page, maps.bitmapPage(page));
        }
        // The output length must equal the renumbered page count times the page size.
        if (out_.size() != std::uint64_t(renumbering.total()) * kPageSize) {
            throw Jet4Error("the compacted database came out " + std::to_string(out_.size()) +
                            " bytes long instead of " +
                            std::to_string(std::uint64_t(renumbering.total()) * kPageSize));
        }
    }

private:
    const PageFile& file_;
    FileReplacement& out_;
    const CompactProgress& progress_;
};

// The new file is judged as any database would be, before it takes its
// name: opened with its password, then checked through and through.
void verify(const std::filesystem::path& written, const std::optional<std::u16string>& password) {
    // No password is passed on as an empty string.
    const DatabaseFile database(written, password ? toUtf8(*password) : std::string());
    const std::vector<Finding> findings = checkDatabase(database.pages());
    if (!findings.empty()) {
        throw Jet4Error("the compacted database does not check clean (" +
                        std::to_string(countFindings(findings)) +
                        " findings), first: " + findings.front().describe());
    }
}

} // namespace

// The destination's password is applied to the source header and the result dropped, so a bad one
// fails before the replacement file is created. The new file is flushed and verified before
// `commit`, so one that fails the check never reaches commit.
void compactDatabase(const ConnectionString& source, const ConnectionString& destination,
                     const CompactProgress& progress) {
    const DatabaseFile database(source);
    // Copies of the database that killed compactions and edits left behind.
    removeAbandonedTemporaries(source.dataSource);
    removeAbandonedTemporaries(destination.dataSource);
    const std::optional<std::u16string> password = passwordOf(destination);
    // Refuses an unusable password before anything is written.
    withPassword(database.pages().read(0), password);

    FileReplacement out(destination.dataSource, ReplacementMode::CreateNew);
    Compaction(database.pages(), out, progress).run(password);
    out.flush();
    verify(out.temporaryPath(), password);
    if (progress) {
        progress(0.99);
    }
    out.commit();
    if (progress) {
        progress(1.0);
    }
}

} // namespace jet4
