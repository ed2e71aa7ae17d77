#include "appserver/files/FileTasks.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "appserver/data/DataPackets.h"
#include "appserver/data/FileRoot.h"
#include "link/core/FileBlocks.h"
#include "link/lz/LZ.h"
#include "link/task/TaskNumbers.h"

namespace marlox {
namespace {

const std::filesystem::path& Root(const DataCall& call)
{
    return call.core.Settings().fileRoot;
}

// A size or offset goods: an Int64 goods, or an Integer goods where the value fits (the client
// sends "BlockOffset" up to 2^31 - 1 so). Missing and negative values are refused.
std::int64_t RequireCount(const TVelParcel& request, const std::string& goods)
{
    const int type = request.GetGoodsType(goods);
    if (type < 0)
        throw DataError(DataStep::BadRequest, "Goods " + goods + " is missing.");
    const std::int64_t value =
        type == gtInt64 ? request.GetInt64Goods(goods) : request.GetIntegerGoods(goods);
    if (value < 0)
        throw DataError(DataStep::BadRequest, "Goods " + goods + " is negative.");
    return value;
}

// The largest block one request may read or write; the file transfer sends far smaller ones, and
// a block's answer waits in the server's memory until the client reads it.
constexpr std::size_t kMaxBlockBytes = std::size_t{16} << 20;

std::size_t BlockSize(const TVelParcel& request)
{
    const std::int64_t size = RequireCount(request, "BlockSize");
    if (static_cast<std::uint64_t>(size) > kMaxBlockBytes)
        throw DataError(DataStep::BadRequest, "Goods BlockSize is above the server's limit of " +
                                                  std::to_string(kMaxBlockBytes) + " bytes.");
    return static_cast<std::size_t>(size);
}

/// A regular file opened beneath the root, and its size when it was opened.
struct RegularFile {
    UniqueFd fd;
    std::int64_t size = 0;
};

RegularFile OpenRegular(const DataCall& call, const std::string& name, int flags)
{
    // O_NONBLOCK: a FIFO placed beneath the root is refused below instead of blocking the worker.
    RegularFile file{OpenUnderRoot(Root(call), name, flags | O_NONBLOCK)};
    struct stat st {};
    if (::fstat(file.fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw DataError(DataStep::NotFound, "File not found: " + name);
    file.size = st.st_size;
    return file;
}

// A block lies within the file: reads do not pass its end, and writes fill the size that task 34
// gave it rather than grow it.
void RefuseBeyondEnd(const RegularFile& file, std::int64_t offset, std::size_t size,
                     const std::string& name)
{
    if (offset > file.size || static_cast<std::int64_t>(size) > file.size - offset)
        throw DataError(DataStep::BadRequest, "The block lies beyond the end of the file: " + name);
}

void ReadExactly(int fd, std::uint8_t* out, std::size_t size, std::int64_t offset,
                 const std::string& name)
{
    if (!ReadFileBlockAt(fd, out, size, offset))
        throw DataError(DataStep::BadRequest,
                        "The block cannot be read (it lies beyond the end?): " + name);
}

// The file's content, counted with its copy in the reply before it is read.
std::vector<std::uint8_t> ReadWhole(const DataCall& call, const RegularFile& file,
                                    const std::string& name, std::size_t limit)
{
    if (static_cast<std::uint64_t>(file.size) > limit)
        throw DataError(DataStep::TooLarge, "The file is too large for one request: " + name);
    ChargeBuilt(call.context, 2 * static_cast<std::size_t>(file.size));
    std::vector<std::uint8_t> content(static_cast<std::size_t>(file.size));
    ReadExactly(file.fd.get(), content.data(), content.size(), 0, name);
    return content;
}

// ---- Tasks --------------------------------------------------------------------------------

void FileSize(DataCall& call)
{
    const std::string name = RequireString(call.request, "FileName");
    call.reply.PutInt64Goods("FileSize", OpenRegular(call, name, O_RDONLY).size);
}

void CreateFile(DataCall& call)
{
    const std::string name = RequireString(call.request, "FileName");
    const std::int64_t size = RequireCount(call.request, "FileSize");
    RefuseFileLargerThan(static_cast<std::uint64_t>(size), call.core.Settings().maxFileBytes, name);
    std::string leaf;
    OpenParentUnderRoot(Root(call), name, true, leaf);
    const UniqueFd fd = OpenUnderRoot(Root(call), name, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw DataError(DataStep::NotFound, "File not found: " + name);
    if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0)
        ThrowFileError(name, errno, "The file cannot be sized");
}

void ReadBlock(DataCall& call)
{
    const std::string name = RequireString(call.request, "FileName");
    const std::int64_t offset = RequireCount(call.request, "BlockOffset");
    const std::size_t size = BlockSize(call.request);
    const RegularFile file = OpenRegular(call, name, O_RDONLY);
    RefuseBeyondEnd(file, offset, size, name);
    // The block, and its copy in the reply unless that is compressed (PutCompressedGoods counts
    // the compressed block).
    const bool compressed = call.request.GetBooleanGoods("IsCompressed");
    ChargeBuilt(call.context, (compressed ? 1 : 2) * size);
    std::vector<std::uint8_t> block(size);
    ReadExactly(file.fd.get(), block.data(), size, offset, name);
    if (compressed)
        PutCompressedGoods(call.context, call.reply, "BlockData", block);
    else if (!call.reply.PutByteArrayGoods("BlockData", block))
        throw DataError(DataStep::TooLarge, "The block does not fit into the reply.");
}

void WriteBlock(DataCall& call)
{
    const std::string name = RequireString(call.request, "FileName");
    const std::int64_t offset = RequireCount(call.request, "BlockOffset");
    const std::size_t size = BlockSize(call.request);
    const std::uint8_t* data = nullptr;
    int length = 0;
    if (!call.request.GetGoodsAddress("BlockData", data, length))
        throw DataError(DataStep::BadRequest, "Goods BlockData is missing.");
    const bool compressed = call.request.GetBooleanGoods("IsCompressed");
    const std::optional<std::size_t> declared =
        compressed ? LZDecompressedSize({data, static_cast<std::size_t>(length)})
                   : std::optional<std::size_t>(static_cast<std::size_t>(length));
    if (declared != size)
        throw DataError(DataStep::BadRequest, "Goods BlockData does not hold BlockSize bytes.");
    const RegularFile file = OpenRegular(call, name, O_WRONLY);
    RefuseBeyondEnd(file, offset, size, name);
    // Uncompressed blocks are written straight from the request.
    std::vector<std::uint8_t> plain;
    if (compressed) {
        ChargeDecompressed(call.context, call.request, "BlockData");
        plain = DecompressedGoods(call.request, "BlockData");
        data = plain.data();
    }
    if (!WriteFileBlockAt(file.fd.get(), data, size, offset))
        ThrowFileError(name, errno, "The file cannot be written");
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

// A whole file travels in one request, so it is held to what one request may carry back (task
// 166) as well as to the largest file; a compressed one is measured before it is expanded.
void WriteFile(DataCall& call)
{
    const std::string name = RequireString(call.request, "FileName");
    const std::uint8_t* data = nullptr;
    int size = 0;
    if (!call.request.GetGoodsAddress("FileContent", data, size))
        throw DataError(DataStep::BadRequest, "Goods FileContent is missing.");
    const DataCoreSettings& settings = call.core.Settings();
    const std::uint64_t limit =
        std::min<std::uint64_t>(settings.maxWholeFileBytes, settings.maxFileBytes);
    std::span<const std::uint8_t> content(data, static_cast<std::size_t>(size));
    std::vector<std::uint8_t> plain;
    if (call.request.GetBooleanGoods("IsCompressed")) {
        if (const std::optional<std::size_t> declared = LZDecompressedSize(content))
            RefuseFileLargerThan(*declared, limit, name);
        ChargeDecompressed(call.context, call.request, "FileContent");
        plain = DecompressedGoods(call.request, "FileContent");
        content = plain;
    }
    ReplaceFileUnderRoot(Root(call), name, content, limit);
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
    const std::vector<std::uint8_t> content = ReadWhole(
        call, OpenRegular(call, relative, O_RDONLY), name, call.core.Settings().maxWholeFileBytes);
    if (!call.reply.PutByteArrayGoods("TmpFileBody", content))
        throw DataError(DataStep::TooLarge, "The file does not fit into the reply: " + name);
    ::unlinkat(parent.get(), leaf.c_str(), 0);
}

}  // namespace

void RegisterRemoteFilesPlugin(TaskDispatcher& dispatcher, DataCore& core, TaskHandler otherPlugins,
                               TaskHandler otherAsyncPlugins);

void RegisterFileTasks(TaskDispatcher& dispatcher, DataCore& core, TaskHandler otherPlugins,
                       TaskHandler otherAsyncPlugins)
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
    RegisterRemoteFilesPlugin(dispatcher, core, std::move(otherPlugins),
                              std::move(otherAsyncPlugins));
    RegisterBlobTasks(dispatcher, core);
    RegisterDatasetListTasks(dispatcher, core);
}

}  // namespace marlox
