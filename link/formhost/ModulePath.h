// Where form modules and task libraries may be loaded from: the program's folder and below.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace marlox {

// The folder of the running program (the target of /proc/self/exe, without its file name),
// symbolic links resolved; empty when it cannot be read.
std::filesystem::path ProgramFolder();

// Resolves a module name against folder. A relative name is taken from folder; an absolute one
// as it stands. Symbolic links and ".." are resolved first, and the file that results must be a
// regular file inside folder (or below it).
// Returns the resolved absolute path, or an empty path with why set when the name is empty, the
// folder is unknown, the file does not exist, is no regular file, or lies outside folder.
std::filesystem::path ResolveModulePath(const std::filesystem::path& folder, std::string_view name,
                                        std::string& why);

}  // namespace marlox
