/*
 * Runs one worker thread of a block file transfer. Each thread takes blocks from its TFileTransfer
 * owner one at a time and builds a request parcel that names the file and the block's place. It
 * sends that request as a task frame over a pooled socket and checks the reply. For an upload
 * (transfer type 1), the block is read from the local file and attached, LZ-compressed when
 * Compress is set. For a download (type 2), the reply's block data is written into the local file
 * at the block's offset. Each block is reported through TaskCallBack, and on leaving its loop the
 * thread lowers the owner's thread count.
 */
#include "services/filetransfer/BlockThread.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "link/connection/UserConnection.h"
#include "link/core/FileBlocks.h"
#include "link/lz/LZ.h"
#include "link/net/SocketIo.h"
#include "link/parcel/VelParcel.h"
#include "link/task/TaskEnvelope.h"
#include "link/task/TaskFrame.h"
#include "link/task/TaskNumbers.h"
#include "services/common/GoodsWriter.h"
#include "services/filetransfer/FileTransfer.h"

namespace marlox {
namespace {

// Generic text for a request that could not be built; both Execute and Commit use it.
constexpr const char* kGenerateRequestError = "Generate request parcel error.";

/// Whether the file holds no data in [offset, offset + size): a hole of a sparse file.
bool IsHole(int fd, std::int64_t offset, int size)
{
    // SEEK_DATA moves to the first byte at or after offset that holds data. For a 4096-byte block
    // at offset 8192, a result of 12288 or more means the whole block is a hole.
    const off_t data = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
    // Any error other than ENXIO counts as data present, so the block is sent as usual.
    if (data < 0)
        return errno == ENXIO;  // no data from here to the end
    return data >= offset + size;
}

}  // namespace

// thread_ is the last member, so it starts Execute only after every copied setting above is in
// place.
TBlockThread::TBlockThread(TFileTransfer& owner)
    : MainObj(owner), HostIp(owner.HostIP), HostPort(owner.HostPort),
      TaskTimeout(owner.TaskTimeout()), TargetNodeId(owner.TargetNodeId()),
      FileBlockSize(owner.BlockSize()), Compress(owner.CompressBlock()),
      thread_([this] { Execute(); })
{}

TBlockThread::~TBlockThread() = default;  // the jthread joins

void TBlockThread::Execute()
{
    TUserConnection& conn = *MainObj.UserConnection();
    const std::string key = conn.TransferKey();
    TVelParcel request{std::string_view(key)};
    TVelParcel reply{std::string_view(key)};
    // The relay route is chosen once for the whole thread. A block goes through the user's node
    // only when a remoting proxy is in use and the target is some other node.
    const bool viaProxy = conn.RemotingProxy() && !SameText(TargetNodeId, conn.UserNodeId());
    // request is never cleared between blocks. The header and file goods are written on the first
    // block only, and later blocks only add fillBlock's goods again.
    bool started = false;

    TBlockTask task;
    // AllocTask hands out each block id once, under the owner's lock. It returns false when none
    // are left or the transfer is aborted.
    while (!MainObj.TransferAborted() && MainObj.AllocTask(task)) {
        if (task.TransferType == 1 && MainObj.skipHoles_ &&
            IsHole(task.Handle, static_cast<std::int64_t>(task.BlockId) * FileBlockSize,
                   task.BlockSize)) {
            // The remote file was just created at its size: it reads as zeros there already.
            MainObj.TaskCallBack(task.BlockId, true, {});
            continue;
        }
        bool ok = false;
        // Reset for each block, so the text tested below belongs to this block.
        ErrorText.clear();
        try {
            if (!started) {
                PutRequestHeader(request, conn, TargetNodeId);
                started = TGoodsWriter(request)
                              .String("FileName", task.FileName)
                              .Boolean("IsCompressed", Compress)
                              .Integer("TaskId", task.TransferType == 1 ? tasks::kWriteBlock
                                                                        : tasks::kReadBlock)
                              .Ok();
            }
            // On an upload, fillBlock also attaches the data; on a download, it adds only the size
            // and offset.
            ok = started &&
                 fillBlock(request, task.TransferType, task.Handle, task.BlockId, task.BlockSize);
        } catch (const std::exception&) {
            ok = false;
        }
        // A failure that left no text of its own, such as a thrown exception or a failed goods
        // write, gets the generic request text.
        if (!ok && ErrorText.empty())
            ErrorText = kGenerateRequestError;

        if (ok)
            ok = Commit(request, viaProxy);
        if (ok) {
            // reply is reused across blocks, so it is emptied before the new answer body is
            // loaded.
            reply.Clear2();
            if (!reply.LoadFromMemory(ResponseBuffer.data(), ResponseBuffer.size()) ||
                reply.GoodsCount() == 0) {
                ErrorText = "The response message is invalid.";
                ok = false;
            }
        }
        // ProcessResult false means the server refused the block. Its text is taken from the
        // reply, with a fixed message when that text is missing or unreadable.
        if (ok && !reply.GetBooleanGoods("ProcessResult")) {
            try {
                ErrorText = reply.GetEncryptStringGoods("ErrorText");
            } catch (const std::exception&) {
                ErrorText.clear();
            }
            if (ErrorText.empty())
                ErrorText = "Unknown error responsed from target node. ";
            ok = false;
        }
        if (ok && task.TransferType == 2)
            ok = takeBlock(reply, task.Handle, task.BlockId, task.BlockSize);
        // A failure is reported only while the transfer is not yet aborted, so the first failure's
        // text stays the transfer's text. The thread then stops.
        if (!ok) {
            if (!MainObj.TransferAborted())
                MainObj.TaskCallBack(task.BlockId, false, ErrorText);
            break;
        }
        MainObj.TaskCallBack(task.BlockId, true, {});
    }
    ResponseBuffer.clear();
    // This is the last step: runBlocks waits for the count to reach 0 before it destroys the
    // threads.
    MainObj.DecThreadCount();
}

bool TBlockThread::fillBlock(TVelParcel& request, int transferType, int handle, int blockId,
                             int blockSize)
{
    // The offset is computed in 64 bits. For example, block 3000 of 1048576-byte blocks sits at
    // 3145728000, past the int range.
    const std::int64_t offset = static_cast<std::int64_t>(blockId) * FileBlockSize;
    if (!TGoodsWriter(request).Integer("BlockSize", blockSize).Int64("BlockOffset", offset).Ok())
        return false;
    // A download sends only the block's place; the data comes back in the reply.
    if (transferType != 1)
        return true;

    std::vector<std::uint8_t>& block = Buffer;
    // Sized to this block, so the shorter last block reads only up to the end of the file.
    block.resize(static_cast<std::size_t>(blockSize));
    if (!ReadFileBlockAt(handle, block.data(), block.size(), offset)) {
        ErrorText =
            Compress ? "Compress file block failed." : "Read file block from local file failed.";
        return false;
    }
    if (!Compress)
        return TGoodsWriter(request).ByteArray("BlockData", block).Ok();
    std::vector<std::uint8_t> packed;
    // Only the packed bytes are sent; IsCompressed was written once with the header.
    if (!LZCompressStream(block, packed)) {
        ErrorText = "Compress file block failed.";
        return false;
    }
    return TGoodsWriter(request).ByteArray("BlockData", packed).Ok();
}

bool TBlockThread::takeBlock(TVelParcel& reply, int handle, int blockId, int blockSize)
{
    const std::int64_t offset = static_cast<std::int64_t>(blockId) * FileBlockSize;
    const std::uint8_t* data = nullptr;
    int size = 0;
    reply.GetMemoryBlockGoods("BlockData", data, size);
    if (Compress) {
        std::vector<std::uint8_t> block;
        // A decompressed length other than blockSize fails the block, the same rule the
        // uncompressed branch applies below.
        if (size <= 0 || !LZDecompressMemory(data, static_cast<std::size_t>(size), block) ||
            block.size() != static_cast<std::size_t>(blockSize) ||
            !WriteFileBlockAt(handle, block.data(), block.size(), offset)) {
            ErrorText = "File block decompress failed.";
            return false;
        }
        return true;
    }
    // A block shorter or longer than asked would leave a gap or overwrite the next block.
    if (size != blockSize ||
        !WriteFileBlockAt(handle, data, static_cast<std::size_t>(size), offset)) {
        ErrorText = "Retry to write block to local file failed.";
        return false;
    }
    return true;
}

bool TBlockThread::Commit(TVelParcel& request, bool viaProxy)
{
    ErrorText.clear();
    // proxyFrame owns a relayed frame's bytes, while frame is a view filled by PlaceTaskFrame.
    // bytes and length point into whichever of the two was built.
    std::string proxyFrame;
    std::span<const std::uint8_t> frame;
    if (viaProxy) {
        proxyFrame = BuildProxyTaskFrame(request.Image(), TaskTimeout, TargetNodeId);
    } else {
        frame = PlaceTaskFrame(request, TaskTimeout);
        if (frame.empty()) {
            ErrorText = kGenerateRequestError;
            return false;
        }
    }
    const void* bytes = viaProxy ? static_cast<const void*>(proxyFrame.data()) : frame.data();
    const std::size_t length = viaProxy ? proxyFrame.size() : frame.size();

    TSocketPool& pool = MainObj.SocketPool();
    // Up to kAttempts tries, each on a socket from the pool; an abort stops further tries.
    for (int attempt = 0; attempt < kAttempts && !MainObj.TransferAborted(); ++attempt) {
        TSocketHandle socket = pool.AllocSocket(HostIp, HostPort, kSocketTimeout);
        if (socket == kNoSocket) {
            ErrorText = viaProxy ? "Connect proxy node failed." : "Allocate socket failed.";
            continue;
        }
        if (SendAndReceive(socket, bytes, length)) {
            ErrorText.clear();
            // Only a socket that finished a whole exchange goes back to the pool. A failed one is
            // closed, so a half-read answer never reaches the next block.
            pool.FreeSocket(socket);
            return true;
        }
        pool.FreeAndCloseSocket(socket);
    }
    // An abort before the first attempt leaves ErrorText empty, so it gets the time-out text.
    if (ErrorText.empty())
        ErrorText = "Timeout on receiving response.";
    return false;
}

bool TBlockThread::SendAndReceive(TSocketHandle socket, const void* frame, std::size_t length)
{
    ResponseBuffer.clear();
    // One deadline covers both sending and receiving, whatever the frame's size.
    const Deadline deadline = Deadline::After(std::chrono::seconds(TaskTimeout));
    if (!SendAll(socket, frame, length, deadline)) {
        ErrorText = "Send request to host fails.Host=" + HostIp +
                    ", Port=" + std::to_string(HostPort) +
                    ", DataLength=" + std::to_string(length) +
                    ", BlockSize=" + std::to_string(FileBlockSize);
        return false;
    }
    // Set in advance, so a receive failure below leaves this text.
    ErrorText = "Timeout on receiving response.";
    // Exactly the announced bytes are read, so the socket stays in step for the next block.
    TAnswerFrameReader reader;
    std::string invalid;
    TFrameStatus status = TFrameStatus::NeedMore;
    // Check tells whether the bytes gathered so far make a whole frame. While more are needed,
    // Missing gives how many, and exactly that many are appended and read.
    while ((status = reader.Check(invalid)) == TFrameStatus::NeedMore) {
        std::string& data = reader.Data();
        const std::size_t at = data.size();
        data.resize(at + reader.Missing());
        if (!ReceiveExactly(socket, data.data() + at, data.size() - at, deadline))
            return false;
    }
    if (status == TFrameStatus::Invalid)
        return false;
    // TakeBody yields the reply parcel's image, which Execute loads into reply.
    ResponseBuffer = reader.TakeBody();
    return true;
}

}  // namespace marlox
