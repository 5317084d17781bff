/*
 * Creates folders, writes files and removes files in system locations with fixed permissions,
 * whatever the umask, and reports each failure as std::runtime_error naming the path. The browser
 * policy and udev rule code go through these helpers.
 */
#include "admin/system_file.h"

#include <QSaveFile>
#include <stdexcept>
#include <string>
#include <system_error>

namespace admin {
namespace fs = std::filesystem;

namespace {

// Owner may read, write and enter; group and others may read and enter.
constexpr fs::perms kFolderMode = fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec;

} // namespace

void makeSystemFolder(const fs::path& folder) {
    std::error_code error;
    // An existing folder is left as it is, permissions included; if this check itself fails,
    // creation is attempted anyway.
    if (fs::is_directory(folder, error))
        return;
    // Parents are created first; recursion stops at the filesystem root, whose parent is itself,
    // or at a relative path with no parent.
    if (folder.has_parent_path() && folder.parent_path() != folder)
        makeSystemFolder(folder.parent_path());
    // create_directory returns false without an error when the folder already exists, for example
    // when it appeared in the meantime.
    if (!fs::create_directory(folder, error) && error) {
        throw std::runtime_error("cannot create the folder " + folder.string() + ": " +
                                 error.message());
    }
    // Set explicitly because create_directory applies the umask; this runs only for folders this
    // call created.
    fs::permissions(folder, kFolderMode, error);
    if (error) {
        throw std::runtime_error("cannot set the permissions of " + folder.string() + ": " +
                                 error.message());
    }
}

void writeSystemFile(const fs::path& file, const QByteArray& bytes) {
    // QSaveFile writes to a temporary file and renames it in commit(); a file left uncommitted
    // because fail() threw is discarded.
    QSaveFile out(QString::fromStdString(file.string()));
    const auto fail = [&](const QString& why) {
        throw std::runtime_error("cannot write " + file.string() + ": " + why.toStdString());
    };
    if (!out.open(QIODevice::WriteOnly))
        fail(out.errorString());
    // Set on the temporary file, so the file is never in place with other
    // permissions.
    if (!out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ReadGroup | QFileDevice::ReadOther))
        fail(out.errorString());
    // A short write counts as a failure, so a partial file is never committed.
    if (out.write(bytes) != bytes.size())
        fail(out.errorString());
    if (!out.commit())
        fail(out.errorString());
}

void removeSystemFile(const fs::path& file) {
    std::error_code error;
    // fs::remove reports a missing file by returning false with no error, so only real failures
    // throw.
    fs::remove(file, error);
    if (error)
        throw std::runtime_error("cannot remove " + file.string() + ": " + error.message());
}

} // namespace admin
