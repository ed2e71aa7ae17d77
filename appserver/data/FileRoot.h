#pragma once
// Paths that requests name, confined to the server's file root.
#include <filesystem>
#include <string_view>

namespace marlox {

/// The file a request names, below `root`. The name is relative, with '/' or '\' between its
/// parts. Throws DataError(NotAllowed) for an empty name, an absolute name (also "C:..." and
/// "\\server\..."), a ".." part, a root that is not configured, and a path that leaves the root
/// through a symbolic link; DataError(NotFound) when the file does not exist.
std::filesystem::path ResolveUnderRoot(const std::filesystem::path& root, std::string_view name);

}  // namespace marlox
