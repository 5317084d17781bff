#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The highest version ever installed in a program folder, kept by the
// installer in a small file there ("1.0.0.8" and a line break). An update is
// taken only when it is greater than both this record and the version that
// runs, so an old signed update replayed after a roll-back (or after an old
// program file was copied back) is refused.
//
// The file is replaced atomically, so a crash leaves the old or the new
// record. A missing file means no update was installed yet. A file that is
// there but cannot be read or holds no version (someone else's link, a
// folder, a torn or edited text) is not guessed at: no update is taken until
// it is removed or mended, since guessing low would let a replayed version in.
namespace update {

inline constexpr const char* kInstalledVersionFileName = "Tavrel.highest-version";

struct InstalledVersion {
    enum class State { Missing, Known, Unusable };
    State state = State::Missing;
    std::string version; // with Known
    std::string problem; // with Unusable: what is wrong and what to do
};

InstalledVersion readInstalledVersion(const std::filesystem::path& programDirectory);

// Records `version` (a well-formed version) durably. Throws std::runtime_error.
void recordInstalledVersion(const std::filesystem::path& programDirectory,
                            std::string_view version);

// The version an update must be greater than in `programDirectory`: the
// running program's and the record's, whichever is greater. nullopt, with
// `problem` set, when the record is unusable or `runningVersion` is no version.
std::optional<std::string> versionToExceed(const std::filesystem::path& programDirectory,
                                           std::string_view runningVersion, std::string* problem);

} // namespace update
