#pragma once
// Files and folders that requests name, opened beneath the server's file root.
//
// A name is relative, with '/' or '\' between its parts (link/core/RelativePath.h checks it).
// Every open happens beneath the root in one step: openat2 with RESOLVE_BENEATH, or, where the
// kernel lacks it, a walk from the root that follows no link. So a link that leads out of the
// root, also one swapped in after the name was checked, is never followed: the check is the
// open itself. Nothing is resolved into a path and opened again by name.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "link/core/UniqueFd.h"

namespace marlox {

/// The checked relative form of a request's name ("a/b/c"; "" for the root itself). Throws
/// DataError(NotAllowed) for an empty name, an absolute name (also "C:..." and "\\server\..."),
/// a NUL byte or a ".." part.
std::string RootRelativeName(std::string_view name);

/// Opens `name` beneath `root` with the open(2) `flags` (O_CLOEXEC is added) and, when they
/// create, `mode`. Throws DataError(NotAllowed) for a refused name, a root that is not configured,
/// a path that leaves the root (a link, a mount) and a denied open; DataError(NotFound) when the
/// file or a folder on the way does not exist.
UniqueFd OpenUnderRoot(const std::filesystem::path& root, std::string_view name, int flags,
                       mode_t mode = 0640);

/// Creates the folder `name` beneath `root` with every missing folder on the way (an existing
/// folder is fine) and returns it opened (O_DIRECTORY). A part of the way that is a link or a
/// file is refused (NotAllowed), as for OpenUnderRoot.
UniqueFd CreateFoldersUnderRoot(const std::filesystem::path& root, std::string_view name);

/// The folder that holds `name` (created with its parents when `create`), opened, and the last
/// part of the name, for the calls that work on a name within one folder (renameat, unlinkat).
/// Throws as OpenUnderRoot, and DataError(NotAllowed) for a name without a last part.
UniqueFd OpenParentUnderRoot(const std::filesystem::path& root, std::string_view name, bool create,
                             std::string& leaf);

/// Writes `content` as the file `name` beneath `root` (folders on the way are made): written
/// beside it under a temporary name and renamed over it, so a failure leaves an old file whole.
/// Throws as OpenUnderRoot, DataError(TooLarge) when the disk is full, DataError(Internal) for
/// another write failure.
void ReplaceFileUnderRoot(const std::filesystem::path& root, std::string_view name,
                          std::span<const std::uint8_t> content);

}  // namespace marlox
