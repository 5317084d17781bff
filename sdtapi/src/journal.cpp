#include "journal.h"

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace sdtapi_sim {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

} // namespace

void appendJournalLine(const std::filesystem::path& journal, std::string_view line) {
    if (journal.empty()) {
        return;
    }
    const FileDescriptor file(
        ::open(journal.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!file.valid()) {
        return;
    }
    std::string record(line);
    record += '\n';
    [[maybe_unused]] const auto written = ::write(file.get(), record.data(), record.size());
}

} // namespace sdtapi_sim
