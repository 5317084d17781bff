#pragma once

#include <QByteArray>
#include <filesystem>

// Files the administrator's tool puts into system folders, which every user
// reads and only root writes.
namespace admin {

// Creates `folder` and any missing parent, each 0755 whatever the umask.
// Throws std::runtime_error naming the folder.
void makeSystemFolder(const std::filesystem::path& folder);

// Writes `bytes` to a temporary file beside `file`, mode 0644 whatever the
// umask, and renames it into place: readers see the old file or the new one,
// never a part. The folder must exist. Throws std::runtime_error naming the
// file.
void writeSystemFile(const std::filesystem::path& file, const QByteArray& bytes);

// Removes `file`; a missing one is fine. Throws std::runtime_error naming it.
void removeSystemFile(const std::filesystem::path& file);

} // namespace admin
