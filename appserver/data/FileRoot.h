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

/// Throws the DataError for a file operation on `name` that failed with `error` (an errno):
/// NotAllowed for a path that leaves the root, a folder where a file should be and a denied
/// access; NotFound for a missing file or folder on the way and for what is no file (a FIFO
/// without a reader, a socket); BadRequest for a name too long;
/// TooLarge for a full disk or a file too large for the file system; Internal for the rest, with
/// `what` and the system's text, which are for the log only.
[[noreturn]] void ThrowFileError(std::string_view name, int error, std::string_view what);

/// Throws DataError(TooLarge) when a file of `bytes` bytes passes `limit`.
void RefuseFileLargerThan(std::uint64_t bytes, std::uint64_t limit, std::string_view name);

/// Opens `name` beneath `root` with the open(2) `flags` (O_CLOEXEC is added) and, when they
/// create, `mode`. Throws DataError(NotAllowed) for a refused name and a root that is not
/// configured, and as ThrowFileError for a failed open (a path that leaves the root through a
/// link or a mount is NotAllowed).
UniqueFd OpenUnderRoot(const std::filesystem::path& root, std::string_view name, int flags,
                       mode_t mode = 0640);

/// Creates the folder `name` beneath `root` with every missing folder on the way (an existing
/// folder is fine) and returns it opened (O_PATH | O_DIRECTORY). Links on the way are followed
/// while they stay beneath the root, as for OpenUnderRoot; a file on the way or at `name` is
/// refused (NotAllowed, "A file stands where a folder is needed: ...").
UniqueFd CreateFoldersUnderRoot(const std::filesystem::path& root, std::string_view name);

/// The folder that holds `name` (created with its parents when `create`), opened, and the last
/// part of the name, for the calls that work on a name within one folder (renameat, unlinkat).
/// Throws as OpenUnderRoot, DataError(NotAllowed) for a name without a last part and
/// DataError(BadRequest) for a last part longer than a file name may be.
UniqueFd OpenParentUnderRoot(const std::filesystem::path& root, std::string_view name, bool create,
                             std::string& leaf);

/// Writes `content` as the file `name` beneath `root` (folders on the way are made): written
/// beside it under a temporary name of fixed length and renamed over it, so a failure leaves an
/// old file whole and every name that a file may have can be written. Throws DataError(TooLarge)
/// when `content` passes `maxBytes`, else as OpenParentUnderRoot and ThrowFileError.
void ReplaceFileUnderRoot(const std::filesystem::path& root, std::string_view name,
                          std::span<const std::uint8_t> content, std::uint64_t maxBytes);

}  // namespace marlox
