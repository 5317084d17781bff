// Feeds arbitrary bytes to opening a database, to the whole-database check
// and to the page-by-page dump: every damage must end as a finding, a note
// or a Jet4Error, never a crash, a hang or an allocation the input does not
// justify. The bytes go to an
// anonymous in-memory file, since the engine reads files page by page.
#include "jet4/catalog.h"
#include "jet4/check.h"
#include "jet4/database_file.h"
#include "jet4/errors.h"
#include "jet4/page_dump.h"
#include "jet4/text_encoding.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Closes the descriptor when the run ends, whatever happened.
class MemoryFile {
public:
    MemoryFile() : fd_(::memfd_create("fuzz_jet4_open_check", MFD_CLOEXEC)) {}
    ~MemoryFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    bool write(const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fd_, data, size);
            if (n <= 0) {
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    bool ok() const { return fd_ >= 0; }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

// Each page as `mdbtool page` shows it, with the catalog's names where the
// catalog can be read; a page that cannot be shown does not stop the others.
void dumpEveryPage(const jet4::PageFile& pages) {
    std::vector<jet4::DefinitionName> tables;
    try {
        for (const jet4::TableEntry& table : jet4::listTables(pages)) {
            tables.push_back({table.definitionPage, jet4::toUtf8(table.name)});
        }
    } catch (const jet4::Jet4Error&) {
    }
    std::size_t text = 0;
    for (jet4::PageNumber page = 0; page < pages.pageCount(); ++page) {
        try {
            const jet4::PageDump dump = jet4::dumpPage(pages, page, tables);
            for (const jet4::PageField& field : dump.fields) {
                text += field.value.size();
            }
        } catch (const jet4::Jet4Error&) {
        }
    }
    (void)text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Only whole pages: a length that is not is refused before anything is
    // read, and mutations that change the length would mostly test that.
    const std::size_t whole = size - size % jet4::kPageSize;
    MemoryFile file;
    if (!file.ok() || !file.write(data, whole)) {
        return 0;
    }
    try {
        const jet4::DatabaseFile database(file.path(), "");
        const std::vector<jet4::Finding> findings = jet4::checkDatabase(database.pages());
        std::size_t text = 0;
        for (const jet4::Finding& finding : findings) {
            text += finding.describe().size();
        }
        if (findings.empty()) {
            text += jet4::unreachablePages(database.pages()).size();
        }
        (void)text;
        dumpEveryPage(database.pages());
    } catch (const jet4::Jet4Error&) {
    }
    return 0;
}
