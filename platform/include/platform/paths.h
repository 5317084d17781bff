#pragma once

#include <filesystem>

namespace platform {

// The running program file, as it was named when the program started.
// Throws std::runtime_error when the system does not say.
std::filesystem::path programFile();

// Folder that holds the running program file. Settings files and the reader
// library lie beside the program.
std::filesystem::path programDirectory();

// The user's own folder for state that outlives a run but is not
// configuration (the activity log): $XDG_STATE_HOME, else ~/.local/state.
std::filesystem::path userStateDirectory();

// The user's own folder for configuration: $XDG_CONFIG_HOME, else ~/.config.
// A relative $XDG_CONFIG_HOME is ignored, as the XDG base directory rules
// say. Throws std::runtime_error when no home folder is known.
std::filesystem::path userConfigDirectory();

// Whether this process may create and replace files in `folder` (the rights
// of its effective user; root may everywhere). False for a missing folder.
bool isWritableFolder(const std::filesystem::path& folder);

} // namespace platform
