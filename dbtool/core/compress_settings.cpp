/*
 * Reads the database password from the settings file beside the program and returns it as UTF-8.
 */
#include "dbtool/core/compress_settings.h"

#include "codepage/ansi_codepage.h"
#include "profile/profile_file.h"

namespace dbtool {

std::string databasePassword(const std::filesystem::path& programFolder) {
    return codepage::utf16ToUtf8(profile::readProfileString(
        programFolder / kSettingsFileName, u"Database", u"Password", u"kelpie7391"));
}

} // namespace dbtool
