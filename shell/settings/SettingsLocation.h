#pragma once
// Where the program writes beside itself: the program folder when the program may write there,
// else the user's folders (the settings file in the configuration folder, everything else it
// writes in the data folder). MARLOX_CONFIG_DIR names the settings folder outright (scripts and
// tests).

#include <filesystem>

namespace marlox {

/// The folder of the settings file: $MARLOX_CONFIG_DIR when set and not empty; else
/// `programFolder` when it is a writable folder; else $XDG_CONFIG_HOME/marlox, or
/// $HOME/.config/marlox when XDG_CONFIG_HOME is unset or not absolute. The folder is not created.
std::filesystem::path SettingsFolder(const std::filesystem::path& programFolder);

/// The folder of the files the program writes for itself (templates saved by the report designer,
/// font files, photos, QR picture exports, the last captured photo): `programFolder` when it is
/// a writable folder; else $XDG_DATA_HOME/marlox, or $HOME/.local/share/marlox when
/// XDG_DATA_HOME is unset or not absolute. The folder is not created.
std::filesystem::path DataFolder(const std::filesystem::path& programFolder);

/// SettingsFolder(programFolder) / "marlox.ini".
std::filesystem::path SettingsFilePath(const std::filesystem::path& programFolder);

}  // namespace marlox
