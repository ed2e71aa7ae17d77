/*
 * Opens files and folders named by requests so that every lookup stays beneath a configured root
 * folder. Each public call first checks the name into a relative path and opens the root as an
 * O_PATH anchor. It then resolves the path with openat2 and RESOLVE_BENEATH, or with a walk that
 * follows no link when the syscall answers ENOSYS. A failed call hands its errno to
 * ThrowFileError, which turns it into a DataError step. CreateFolders and ReplaceFileUnderRoot
 * build on the same opens: the first makes each missing level and reopens it from the root, and
 * the second writes a randomly named temporary file beside the target and renames it over the
 * target.
 */
#include "appserver/data/FileRoot.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "appserver/data/DataErrors.h"
#include "link/core/FileBlocks.h"
#include "link/core/RelativePath.h"

namespace marlox {
namespace {

[[noreturn]] void Outside(std::string_view name)
{
    throw DataError(DataStep::NotAllowed,
                    "The path lies outside the file root: " + std::string(name));
}

[[noreturn]] void NotAFolder(std::string_view name)
{
    throw DataError(DataStep::NotAllowed,
                    "A file stands where a folder is needed: " + std::string(name));
}

// Random bytes in the temporary name that ReplaceFileUnderRoot writes beside a file.
constexpr std::size_t kTagBytes = 8;

// Opened afresh for each call; the O_PATH handle serves only as the base of the later *at calls,
// never for reading.
UniqueFd OpenRoot(const std::filesystem::path& root)
{
    if (root.empty())
        throw DataError(DataStep::NotAllowed, "No file root is configured.");
    UniqueFd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        throw DataError(DataStep::NotFound, "The file root does not exist.");
    return fd;
}

// One component below `dir`, following no link.
int OpenPart(int dir, const std::string& part, int flags, mode_t mode)
{
    // O_NOFOLLOW keeps a link in this part from being followed, whatever flags the caller passes.
    return ::openat(dir, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

// The walk for kernels without openat2: every folder on the way is opened on its own without
// following a link, and so is the last part.
int WalkBeneath(int rootFd, const std::string& relative, int flags, mode_t mode)
{
    // An empty relative path stands for the root itself.
    if (relative.empty())
        return ::openat(rootFd, ".", flags | O_CLOEXEC, mode);
    // Only the latest folder is held: each reset closes the one before. For "a/b/c", "a" is opened
    // from the root, then "b" from "a", and "c" is opened in "b" with the caller's flags. This is
    // stricter than openat2, since a link is refused even when it points inside the root.
    UniqueFd dir;
    int at = rootFd;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = relative.find('/', start);
        if (slash == std::string::npos)
            return OpenPart(at, relative.substr(start), flags, mode);
        const int next =
            OpenPart(at, relative.substr(start, slash - start), O_PATH | O_DIRECTORY, 0);
        if (next < 0)
            return -1;
        dir.reset(next);
        at = dir.get();
        start = slash + 1;
    }
}

int OpenBeneath(int rootFd, const std::string& relative, int flags, mode_t mode)
{
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    // openat2 rejects a non-zero mode unless the flags create, so mode is passed only then.
    // O_TMPFILE carries the O_DIRECTORY bits, hence the full-mask comparison.
    how.mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
    // An escape through "..", an absolute link or a mount fails with EXDEV, which ThrowFileError
    // reports as outside the root.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const char* path = relative.empty() ? "." : relative.c_str();
    const long fd = ::syscall(SYS_openat2, rootFd, path, &how, sizeof how);
    // Any answer other than ENOSYS is final, success or a real error alike; only a kernel without
    // openat2 falls back to the walk.
    if (fd >= 0 || errno != ENOSYS)
        return static_cast<int>(fd);
    return WalkBeneath(rootFd, relative, flags, mode);
}

}  // namespace

void ThrowFileError(std::string_view name, int error, std::string_view what)
{
    const std::string n(name);
    switch (error) {
    case EXDEV:
    case ELOOP:
        // Outside throws, so no case falls through into the next.
        Outside(name);
    case ENOENT:
    case ENOTDIR:
    case ENXIO:  // a FIFO without a reader, or a socket: no file either
        throw DataError(DataStep::NotFound, "File not found: " + n);
    case ENAMETOOLONG:
        throw DataError(DataStep::BadRequest, "The name is too long: " + n);
    case EISDIR:
        throw DataError(DataStep::NotAllowed, "A folder stands where a file is needed: " + n);
    case EACCES:
    case EPERM:
    case EROFS:
        throw DataError(DataStep::NotAllowed, "The server may not change or open this file: " + n);
    case ENOSPC:
    case EDQUOT:
        throw DataError(DataStep::TooLarge, "The server has no room left for the file: " + n);
    case EFBIG:
        throw DataError(DataStep::TooLarge,
                        "The file is larger than the server's file system allows: " + n);
    default:
        // Only this case uses `what`, together with the system's text.
        throw DataError(DataStep::Internal,
                        std::string(what) + ": " + n + " (" + std::strerror(error) + ")");
    }
}

void RefuseFileLargerThan(std::uint64_t bytes, std::uint64_t limit, std::string_view name)
{
    if (bytes > limit)
        throw DataError(DataStep::TooLarge, "The file is larger than the server's limit of " +
                                                std::to_string(limit) +
                                                " bytes: " + std::string(name));
}

std::string RootRelativeName(std::string_view name)
{
    auto relative = ConfinedRelativePath(name);
    if (!relative)
        Outside(name);
    return std::move(*relative);
}

UniqueFd OpenUnderRoot(const std::filesystem::path& root, std::string_view name, int flags,
                       mode_t mode)
{
    // The name is checked before the root is opened, so a refused name is reported as such even
    // when no root is configured.
    const std::string relative = RootRelativeName(name);
    const UniqueFd rootFd = OpenRoot(root);
    UniqueFd fd(OpenBeneath(rootFd.get(), relative, flags, mode));
    if (!fd)
        ThrowFileError(name, errno, "The file cannot be opened");
    return fd;
}

namespace {

// Makes the folders of `relative` (already checked) one by one; failures name `name`. Each
// folder made is opened again from the root, so a link on the way is followed as far as it stays
// beneath the root, as every other open does.
UniqueFd CreateFolders(const std::filesystem::path& root, const std::string& relative,
                       std::string_view name)
{
    const UniqueFd rootFd = OpenRoot(root);
    // An owned handle on the root itself, returned as is when `relative` is empty and the loop
    // never runs.
    UniqueFd dir(::openat(rootFd.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        ThrowFileError(name, errno, "The file root cannot be opened");
    std::size_t start = 0;
    while (start < relative.size()) {
        std::size_t slash = relative.find('/', start);
        if (slash == std::string::npos)
            slash = relative.size();
        const std::string part = relative.substr(start, slash - start);
        // EEXIST is accepted whether a folder, a file or a link holds the name, or another request
        // made the folder first. The reopen below decides which case it was.
        if (::mkdirat(dir.get(), part.c_str(), 0750) != 0 && errno != EEXIST)
            ThrowFileError(name, errno, "The folder cannot be made");
        // The whole prefix is reopened from the root: for "a/b", after mkdirat(root, "a") the call
        // opens "a", and after mkdirat(a, "b") it opens "a/b". A link is therefore followed only
        // while it stays beneath the root.
        const int next =
            OpenBeneath(rootFd.get(), relative.substr(0, slash), O_PATH | O_DIRECTORY, 0);
        if (next < 0) {
            // O_DIRECTORY on a file gives ENOTDIR, which here means a file blocks the folder
            // rather than a missing one.
            if (errno == ENOTDIR)
                NotAFolder(name);
            ThrowFileError(name, errno, "The folder cannot be opened");
        }
        dir.reset(next);
        start = slash + 1;
    }
    return dir;
}

}  // namespace

UniqueFd CreateFoldersUnderRoot(const std::filesystem::path& root, std::string_view name)
{
    return CreateFolders(root, RootRelativeName(name), name);
}

UniqueFd OpenParentUnderRoot(const std::filesystem::path& root, std::string_view name, bool create,
                             std::string& leaf)
{
    const std::string relative = RootRelativeName(name);
    const std::size_t slash = relative.rfind('/');
    // For "a/b/c.txt" the leaf is "c.txt" and the parent "a/b"; for "c.txt" the parent is "", the
    // root.
    leaf = slash == std::string::npos ? relative : relative.substr(slash + 1);
    // The root's own name "" has no last part to work on.
    if (leaf.empty())
        Outside(name);
    if (leaf.size() > NAME_MAX)
        ThrowFileError(name, ENAMETOOLONG, "");
    const std::string parent = slash == std::string::npos ? "" : relative.substr(0, slash);
    if (create)
        return CreateFolders(root, parent, name);
    const UniqueFd rootFd = OpenRoot(root);
    UniqueFd fd(OpenBeneath(rootFd.get(), parent, O_PATH | O_DIRECTORY, 0));
    if (!fd)
        ThrowFileError(name, errno, "The folder cannot be opened");
    return fd;
}

void ReplaceFileUnderRoot(const std::filesystem::path& root, std::string_view name,
                          std::span<const std::uint8_t> content, std::uint64_t maxBytes)
{
    // The size is checked before any folder is made.
    RefuseFileLargerThan(content.size(), maxBytes, name);
    std::string leaf;
    const UniqueFd folder = OpenParentUnderRoot(root, name, true, leaf);
    unsigned char random[kTagBytes];
    randombytes_buf(random, sizeof random);
    char tag[2 * kTagBytes + 1];
    sodium_bin2hex(tag, sizeof tag, random, sizeof random);
    // The name is ".marlox-" plus 16 hex digits plus ".part", always 29 characters, so it stays
    // below NAME_MAX whatever the leaf's length.
    const std::string temporary = std::string(".marlox-") + tag + ".part";
    const auto failed = [&](const char* what) {
        // errno is saved first, because unlinkat may overwrite it.
        const int error = errno;
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        ThrowFileError(name, error, what);
    };
    UniqueFd fd(::openat(folder.get(), temporary.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640));
    if (!fd)
        failed("The file cannot be written");
    if (!WriteFileBlockAt(fd.get(), content.data(), content.size(), 0))
        failed("The file cannot be written");
    fd.reset();
    // renameat within one folder swaps the new content in at once. If a folder holds the leaf,
    // renameat fails with EISDIR, which is reported as NotAllowed.
    if (::renameat(folder.get(), temporary.c_str(), folder.get(), leaf.c_str()) != 0)
        failed("The file cannot be replaced");
}

}  // namespace marlox
