#pragma once
// Where the settings file lives: the program folder when the program may write there, else the
// user's configuration folder. MARLOX_CONFIG_DIR names the folder outright (scripts and tests).

#include <filesystem>

namespace marlox {

/// The folder of the settings file: $MARLOX_CONFIG_DIR when set and not empty; else
/// `programFolder` when it is a writable folder; else $XDG_CONFIG_HOME/marlox, or
/// $HOME/.config/marlox when XDG_CONFIG_HOME is unset or not absolute. The folder is not created.
std::filesystem::path SettingsFolder(const std::filesystem::path& programFolder);

/// SettingsFolder(programFolder) / "marlox.ini".
std::filesystem::path SettingsFilePath(const std::filesystem::path& programFolder);

}  // namespace marlox
