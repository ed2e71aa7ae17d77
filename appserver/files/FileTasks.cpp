#include "appserver/files/FileTasks.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "appserver/data/DataPackets.h"
#include "appserver/data/FileRoot.h"
#include "link/core/FileBlocks.h"
#include "link/task/TaskNumbers.h"

namespace marlox {
namespace {

const std::filesystem::path& Root(const DataCall& call)
{
    return call.core.Settings().fileRoot;
}

[[noreturn]] void IoFailed(const std::string& what, const std::string& name)
{
    const int error = errno;
    if (error == ENOSPC || error == EDQUOT || error == EFBIG)
        throw DataError(DataStep::TooLarge, what + ": " + name + " (" + std::strerror(error) + ")");
    throw DataError(DataStep::Internal, what + ": " + name + " (" + std::strerror(error) + ")");
}

// "BlockOffset" goes as an Integer goods up to 2^31 - 1 and as an Int64 goods above.
std::int64_t BlockOffset(const TVelParcel& request)
{
    const int type = request.GetGoodsType("BlockOffset");
    const std::int64_t offset = type == gtInt64 ? request.GetInt64Goods("BlockOffset")
                                                : request.GetIntegerGoods("BlockOffset");
    if (type < 0 || offset < 0)
        throw DataError(DataStep::BadRequest, "Goods BlockOffset is missing or negative.");
    return offset;
}

std::size_t BlockSize(const TVelParcel& request, std::int64_t offset)
{
    const std::int32_t size = request.GetIntegerGoods("BlockSize");
    if (size < 0 || static_cast<std::size_t>(size) > kMaxReplyGoodsBytes)
        throw DataError(DataStep::BadRequest, "Goods BlockSize is out of range.");
    if (offset > std::numeric_limits<off_t>::max() - size)
        throw DataError(DataStep::BadRequest, "The block lies beyond the largest file.");
    return static_cast<std::size_t>(size);
}

UniqueFd OpenRegular(const DataCall& call, const std::string& name, int flags)
{
    UniqueFd fd = OpenUnderRoot(Root(call), name, flags);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw DataError(DataStep::NotFound, "File not found: " + name);
    return fd;
}

void ReadExactly(int fd, std::uint8_t* out, std::size_t size, std::int64_t offset,
                 const std::string& name)
{
    if (!ReadFileBlockAt(fd, out, size, offset))
        throw DataError(DataStep::BadRequest,
                        "The block cannot be read (it lies beyond the end?): " + name);
}

void WriteExactly(int fd, const std::uint8_t* data, std::size_t size, std::int64_t offset,
                  const std::string& name)
{
    if (!WriteFileBlockAt(fd, data, size, offset))
        IoFailed("The file cannot be written", name);
}

std::vector<std::uint8_t> ReadWhole(int fd, const std::string& name, std::size_t limit)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        IoFailed("The file cannot be read", name);
    if (static_cast<std::uint64_t>(st.st_size) > limit)
        throw DataError(DataStep::TooLarge, "The file is too large for one request: " + name);
    std::vector<std::uint8_t> content(static_cast<std::size_t>(st.st_size));
    ReadExactly(fd, content.data(), content.size(), 0, name);
    return content;
}

// ---- Tasks --------------------------------------------------------------------------------

void FileSize(DataCall& call)
{
    const std::string name = RequireString(call.request, "FileName");
    const UniqueFd fd = OpenRegular(call, name, O_RDONLY);
    struct stat st {};
    ::fstat(fd.get(), &st);
    call.reply.PutInt64Goods("FileSize", st.st_size);
}

void CreateFile(DataCall& call)
{
    const std::string name = RequireString(call.request, "FileName");
    const std::int64_t size = call.request.GetInt64Goods("FileSize");
    if (size < 0)
        throw DataError(DataStep::BadRequest, "Goods FileSize is negative.");
    std::string leaf;
    const UniqueFd folder = OpenParentUnderRoot(Root(call), name, true, leaf);
    UniqueFd fd(::openat(folder.get(), leaf.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640));
    if (!fd) {
        if (errno == ELOOP)
            throw DataError(DataStep::NotAllowed, "The path lies outside the file root: " + name);
        IoFailed("The file cannot be created", name);
    }
    if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0)
        IoFailed("The file cannot be sized", name);
}

void ReadBlock(DataCall& call)
{
    const std::string name = RequireString(call.request, "FileName");
    const std::int64_t offset = BlockOffset(call.request);
    const std::size_t size = BlockSize(call.request, offset);
    const UniqueFd fd = OpenRegular(call, name, O_RDONLY);
    std::vector<std::uint8_t> block(size);
    ReadExactly(fd.get(), block.data(), size, offset, name);
    if (call.request.GetBooleanGoods("IsCompressed"))
        PutCompressedGoods(call.reply, "BlockData", block);
    else if (!call.reply.PutByteArrayGoods("BlockData", block))
        throw DataError(DataStep::TooLarge, "The block does not fit into the reply.");
}

void WriteBlock(DataCall& call)
{
    const std::string name = RequireString(call.request, "FileName");
    const std::int64_t offset = BlockOffset(call.request);
    const std::size_t size = BlockSize(call.request, offset);
    // Uncompressed blocks are written straight from the request.
    std::vector<std::uint8_t> plain;
    const std::uint8_t* data = nullptr;
    int length = 0;
    if (call.request.GetBooleanGoods("IsCompressed")) {
        ChargeDecompressed(call.context, call.request, "BlockData");
        plain = DecompressedGoods(call.request, "BlockData");
        data = plain.data();
        length = static_cast<int>(plain.size());
    } else if (!call.request.GetGoodsAddress("BlockData", data, length)) {
        throw DataError(DataStep::BadRequest, "Goods BlockData is missing.");
    }
    if (static_cast<std::size_t>(length) != size)
        throw DataError(DataStep::BadRequest, "Goods BlockData does not hold BlockSize bytes.");
    const UniqueFd fd = OpenRegular(call, name, O_WRONLY);
    WriteExactly(fd.get(), data, size, offset, name);
}

// No file stays open between requests: closing checks the name and that the file is there.
void CloseFile(DataCall& call)
{
    const std::string name = RequireString(call.request, "FileName");
    OpenRegular(call, name, O_RDONLY);
}

// The server keeps no cache of files: the file named is read from disk on every request.
void DropCachedFile(DataCall& call)
{
    RootRelativeName(RequireString(call.request, "FileName"));
}

void WriteFile(DataCall& call)
{
    const std::string name = RequireString(call.request, "FileName");
    const std::vector<std::uint8_t> content = [&] {
        const std::uint8_t* data = nullptr;
        int size = 0;
        call.request.GetGoodsAddress("FileContent", data, size);
        if (!call.request.GetBooleanGoods("IsCompressed"))
            return std::vector<std::uint8_t>(data, data + size);
        ChargeDecompressed(call.context, call.request, "FileContent");
        return DecompressedGoods(call.request, "FileContent");
    }();

    ReplaceFileUnderRoot(Root(call), name, content);
}

void TmpFileName(DataCall& call)
{
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    char serial[2 * sizeof bytes + 1];
    sodium_bin2hex(serial, sizeof serial, bytes, sizeof bytes);
    CreateFoldersUnderRoot(Root(call), kTemporaryFolder);
    call.reply.PutStringGoods("TmpPath", std::string(kTemporaryFolder) + "/");
    call.reply.PutStringGoods("SerialNumber", serial);
}

// A temporary file is read once: it is removed after it was handed out.
void ReadTmpFile(DataCall& call)
{
    std::string name;
    try {
        name = call.request.GetEncryptStringGoods("TmpDataFileName");
    } catch (const std::exception&) {
        throw DataError(DataStep::BadRequest, "Goods TmpDataFileName does not decipher.");
    }
    const std::string relative = RootRelativeName(name);
    const std::string folder = std::string(kTemporaryFolder) + "/";
    if (relative.rfind(folder, 0) != 0 || relative.find('/', folder.size()) != std::string::npos)
        throw DataError(DataStep::NotAllowed, "Not a temporary file: " + name);
    std::string leaf;
    const UniqueFd parent = OpenParentUnderRoot(Root(call), relative, false, leaf);
    const UniqueFd fd = OpenRegular(call, relative, O_RDONLY);
    const std::vector<std::uint8_t> content =
        ReadWhole(fd.get(), name, call.core.Settings().maxFileBytes);
    if (!call.reply.PutByteArrayGoods("TmpFileBody", content))
        throw DataError(DataStep::TooLarge, "The file does not fit into the reply: " + name);
    ::unlinkat(parent.get(), leaf.c_str(), 0);
}

}  // namespace

void RegisterRemoteFilesPlugin(TaskDispatcher& dispatcher, DataCore& core,
                               TaskHandler otherPlugins);

void RegisterFileTasks(TaskDispatcher& dispatcher, DataCore& core, TaskHandler otherPlugins)
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
    const DataTaskOptions noDatabase{.needsDatabase = false};
    core.Register(dispatcher, tasks::kFileSize, noDatabase, FileSize);
    core.Register(dispatcher, tasks::kCreateFile, noDatabase, CreateFile);
    core.Register(dispatcher, tasks::kReadBlock, noDatabase, ReadBlock);
    core.Register(dispatcher, tasks::kWriteBlock, noDatabase, WriteBlock);
    core.Register(dispatcher, tasks::kCloseFile, noDatabase, CloseFile);
    core.Register(dispatcher, tasks::kDropCachedFile, noDatabase, DropCachedFile);
    core.Register(dispatcher, tasks::kWriteFile, noDatabase, WriteFile);
    core.Register(dispatcher, tasks::kTmpFileName, noDatabase, TmpFileName);
    core.Register(dispatcher, tasks::kReadTmpFile, noDatabase, ReadTmpFile);
    RegisterRemoteFilesPlugin(dispatcher, core, std::move(otherPlugins));
    RegisterBlobTasks(dispatcher, core);
    RegisterDatasetListTasks(dispatcher, core);
}

}  // namespace marlox
