// TFileTransfer: files and folder trees between the client and the file storage of a server
// node. A file travels in fixed-size blocks that up to 16 block threads send or fetch in
// parallel over sockets of a pool private to the component; the calling thread waits, running
// the user-interface events, until every block is done or one failed. A failed transfer resumes
// from the first block not yet done (LastOkBlockId + 1). Single requests work on remote files
// (size, create, close, one block, whole file, temporary files, cached files) and two folder
// functions go through the server's "remotefiles" plug-in.
//
// Operations return a Boolean and leave the error pair (code, English text) on failure.
// Transfer codes are "0250" + operation (1 upload, 2 download) + step; single requests have
// "02" + task + step (03 not ready, 04 communication, 05 invalid reply) or the server's pair.
//
// Threads: the component is used from one thread (the user-interface thread). Block progress is
// handed to that thread through the user-interface hook (link/core/UiServices.h): the handler of
// OnFileTransferProgress runs there while the transfer call runs its events. The block threads
// share the component's state only through AllocTask, TaskCallBack and DecThreadCount, under the
// component's locks, and through atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "link/core/MemoryStream.h"
#include "link/core/UniqueFd.h"
#include "link/net/SocketPool.h"
#include "services/common/GoodsWriter.h"
#include "services/common/RemoteRequest.h"

namespace marlox {

class TFileTransfer;
class TClientDataSet;
class TVelParcel;

using TUploadSuccess = std::function<void(TFileTransfer& Sender)>;
using TUploadFail = std::function<void(TFileTransfer& Sender)>;
using TDownloadSuccess = std::function<void(TFileTransfer& Sender)>;
using TDownloadFail = std::function<void(TFileTransfer& Sender)>;
/// Block progress of the running file transfer.
using TTransferProgress = std::function<void(int MaxBlocks, int OkBlocks)>;
/// Object progress of a folder transfer.
using TTransferFolderProgress =
    std::function<void(TFileTransfer& Sender, int AllObjects, int OkObjects)>;

/// One object of a folder upload.
struct TObjRecord {
    std::string LocalObjName;   ///< local path (a folder ends with '/')
    std::string RemoteObjName;  ///< remote name (a folder ends with the server's separator)
    int ObjType = 0;            ///< 1 file, 0 folder
    int ObjLevel = 0;           ///< depth below the root folder (root 0)
    bool Expanded = false;      ///< true for a file, false for a folder
};

/// One block handed to a block thread.
struct TBlockTask {
    int TransferType = 0;  ///< 1 upload, 2 download
    int Handle = -1;       ///< the local file, shared by the block threads
    int BlockId = 0;       ///< 0-based block number
    int BlockSize = 0;     ///< bytes of this block
    std::string FileName;  ///< remote file name
};

// Texts of the transfers.
inline constexpr std::string_view kBusyText = "System busy.";
inline constexpr std::string_view kNotReadyToTransferText = "System not ready to transfer.";
inline constexpr std::string_view kLocalFileNotFoundText = "Local file not found.";
inline constexpr std::string_view kLocateNodeText = "Locate target node failed.";
inline constexpr std::string_view kOpenLocalFileText = "Open local file failed.";
inline constexpr std::string_view kCreateLocalFileText = "Create local file failed.";
inline constexpr std::string_view kInvalidFirstBlockText = "Invalid first block Id.";
inline constexpr std::string_view kAbortedText = "Transfering aborted by user.";
inline constexpr std::string_view kInvalidThreadCountText = "Invalid value! (1-16 threads allowed)";
inline constexpr std::string_view kInvalidObjectNameText = "Invalid object name in folder: ";

class TFileTransfer : public TRemoteComponent {
public:
    static constexpr int kDefaultThreadCount = 6;
    static constexpr int kMaxThreadCount = 16;
    static constexpr int kDefaultBlockSize = 65536;
    /// Keep-alive of the block threads' pooled sockets, in seconds.
    static constexpr int kPoolKeepAliveSeconds = 120;
    /// SO_SNDBUF and SO_RCVBUF of the block threads' sockets.
    static constexpr int kSocketBufferSize = 4 << 20;
    /// The time-out of the create request at the start of an upload, in seconds.
    static constexpr int kCreateFileTimeout = 90;
    /// Number of the progress message of the block threads.
    static constexpr int WM_TRANSFER_PROGRESS = 3405;

    /// No connection, time-out 30, 6 threads, blocks of 65,536 bytes, no compression.
    TFileTransfer();
    /// Drops the event handlers first; progress not yet delivered is dropped. Must not run
    /// while a transfer call runs.
    ~TFileTransfer() override;

    // ---- Properties ----------------------------------------------------------------------

    /// 1..900; another value shows "Invalid value! (Must be 1-900 seconds)" and is ignored.
    void SetTaskTimeout(int seconds);
    /// Block threads per transfer, 1..16; another value shows a message box and is ignored.
    int ThreadCount() const noexcept { return fThreadCount; }
    void SetThreadCount(int value);
    /// Password sent with the file plug-in calls; stored only when its trimmed form differs.
    const std::string& AssociatedPluginPassword() const noexcept
    {
        return fAssociatedPluginPassword;
    }
    void SetAssociatedPluginPassword(std::string_view value);
    /// Bytes per block (no check; a value below 1 refuses every transfer that has bytes).
    int BlockSize() const noexcept { return fBlockSize; }
    void SetBlockSize(int value) noexcept { fBlockSize = value; }
    /// Blocks and whole-file contents travel LZ-compressed.
    bool CompressBlock() const noexcept { return fCompressBlock; }
    void SetCompressBlock(bool value) noexcept { fCompressBlock = value; }

    void SetOnUploadSuccess(TUploadSuccess handler) { fOnUploadSuccess = std::move(handler); }
    void SetOnUploadFail(TUploadFail handler) { onUploadFail_ = std::move(handler); }
    void SetOnDownloadSuccess(TDownloadSuccess handler) { onDownloadSuccess_ = std::move(handler); }
    void SetOnDownloadFail(TDownloadFail handler) { onDownloadFail_ = std::move(handler); }
    void SetOnFileTransferProgress(TTransferProgress handler);
    void SetOnFolderTransferProgress(TTransferFolderProgress handler)
    {
        fOnFolderTransferProgress = std::move(handler);
    }

    /// Index of the last folder object done by the last UploadFolder / DownloadFolder.
    int UploadOkIndex() const noexcept { return fUploadOkIndex; }
    int DownloadOkIndex() const noexcept { return fDownloadOkIndex; }

    // ---- Transfers -------------------------------------------------------------------------

    /// Uploads a local file in blocks from FirstBlockId (0: the whole file, creating the remote
    /// file at the local size first). Fires OnUploadSuccess or OnUploadFail.
    bool UploadFile(std::string_view aLocalFileName, std::string_view aRemoteFileName,
                    int FirstBlockId);
    /// Downloads a remote file in blocks from FirstBlockId (0: the local file is created at the
    /// remote size first). Fires OnDownloadSuccess or OnDownloadFail.
    bool DownloadFile(std::string_view aRemoteFileName, std::string_view aLocalFileName,
                      int FirstBlockId);
    /// Stops the running file transfer (it fails with its end code and "Transfering aborted by
    /// user.") and the running folder transfer before its next object. Always true.
    bool AbortTransfer();

    /// 1 upload, 2 download: the last transfer's kind.
    int LastTransferType() const noexcept { return transferType_; }
    /// Size in bytes and number of blocks of the last transfer's file.
    std::int64_t LastFileSize() const noexcept { return allBytes_; }
    int LastFileBlocks() const noexcept { return allBlocks_; }
    /// The last block up to which every block is done (-1: none); resume from it + 1.
    int LastOkBlockId() const noexcept { return okIndex_.load(); }

    /// Uploads the tree of LocalFolder object by object into RemoteFolder, from object
    /// BeginFileIndex (the root folder is object 0). False when a transfer of folders runs, the
    /// folder does not exist, an object fails or the transfer is aborted.
    bool UploadFolder(std::string_view LocalFolder, std::string_view RemoteFolder,
                      int BeginFileIndex);
    /// Downloads every object the server lists below RemoteFolder into LocalFolder, from object
    /// BeginFileIndex. Object names that would leave LocalFolder are refused.
    bool DownloadFolder(std::string_view RemoteFolder, std::string_view LocalFolder,
                        int BeginFileIndex);

    // ---- Single requests ------------------------------------------------------------------

    /// Plug-in function 4: makes the folder (and its parents) on the node. Sets no error pair.
    bool CreateRemoteDirectory(std::string_view TargetDirectory);
    /// Task 33.
    bool GetRemoteFileSize(std::string_view aRemoteFileName, std::int64_t& aFileSize);
    /// Task 34: creates (or empties) the remote file and sizes it.
    bool CreateRemoteFile(std::string_view aRemoteFileName, std::int64_t aFileSize);
    /// Task 193.
    bool CloseRemoteFile(std::string_view aRemoteFileName);
    /// Task 36: one block at a 64-bit offset.
    bool WriteFileBlock(std::string_view aRemoteFileName, std::int64_t aBlockOffset, int aBlockSize,
                        std::string_view aBlockData);
    /// Task 35: one block at a 64-bit offset, handed back as the server sent it.
    bool ReadFileBlock(std::string_view aRemoteFileName, std::int64_t aBlockOffset, int aBlockSize,
                       std::string& aBlockData);
    /// Task 166: the whole file into Stream (cleared first, position 0 after).
    bool RemoteFileToStream(std::string_view aFileName, TMemoryStream& Stream);
    /// Task 167: the whole stream into the remote file.
    bool StreamToRemoteFile(const TMemoryStream& Stream, std::string_view aFileName);
    /// Task 111: a folder and a serial number for a temporary file on the node.
    bool GetTmpFilename(std::string& tmpPath, std::string& tmpFileNo);
    /// Task 100: a temporary file's content into Stream.
    bool ReadTmpFile(std::string_view tmpFileName, TMemoryStream& Stream);
    /// Task 184.
    bool RemoveCachedFile(std::string_view aFileName);

    // ---- For the block threads ------------------------------------------------------------

    /// Hands out the next block; false when none is left or the transfer is aborted.
    bool AllocTask(TBlockTask& task);
    /// Reports a block: done, or failed with its text (the first failure aborts the transfer).
    void TaskCallBack(int aBlockId, bool Successful, std::string_view ErrText);
    /// One block thread has ended.
    void DecThreadCount();
    /// The transfer was aborted (read without a lock by the block threads).
    bool TransferAborted() const noexcept { return transferAbort_.load(); }
    /// The private pool of the block threads.
    TSocketPool& SocketPool() noexcept { return socketPool_; }

private:
    friend class TBlockThread;

    bool transfer(int type, std::string_view localName, std::string_view remoteName,
                  int firstBlockId);
    bool locateTransferNode();
    void runBlocks(int type, std::string_view remoteName, int firstBlockId);
    void computeBlocks(std::int64_t bytes);
    void fail(int type, std::string_view code, std::string_view text);
    void fireEnd(int type, bool ok);
    void pumpOnce();
    std::string serverSeparator() const;
    bool callFilePlugin(int functionId, std::string_view argName, std::string_view argValue,
                        TVelParcel& out);
    bool listRemoteFolder(std::string_view folder, TClientDataSet& list);
    bool singleRequest(int task, const std::function<void(TGoodsWriter&)>& putGoods,
                       TVelParcel& reply);

    int fThreadCount = kDefaultThreadCount;
    int fBlockSize = kDefaultBlockSize;
    bool fCompressBlock = false;
    std::string fAssociatedPluginPassword;
    TUploadSuccess fOnUploadSuccess;
    TUploadFail onUploadFail_;
    TDownloadSuccess onDownloadSuccess_;
    TDownloadFail onDownloadFail_;
    TTransferProgress onFileTransferProgress_;
    TTransferFolderProgress fOnFolderTransferProgress;

    std::string transferFileName_;            ///< remote file of the running transfer
    bool working_ = false;                    ///< a file transfer runs
    bool folderWorking_ = false;              ///< a folder transfer runs
    int transferType_ = 0;                    ///< 1 upload, 2 download
    UniqueFd fHandle;                         ///< the local file of the running transfer
    std::int64_t allBytes_ = 0;               ///< file size
    int allBlocks_ = 0;                       ///< number of blocks
    int okBlocks_ = 0;                        ///< blocks reported done (under callbackCs_)
    std::vector<bool> blockOks_;              ///< block done (under callbackCs_)
    int taskIndex_ = 0;                       ///< next block to hand out (under taskCs_)
    std::atomic<int> okIndex_{-1};            ///< last block of the done prefix
    std::atomic<bool> folderAbort_{false};    ///< stop the folder transfer before the next object
    std::atomic<bool> transferAbort_{false};  ///< stop handing out blocks; the transfer fails
    std::atomic<int> blockThreadCount_{0};    ///< block threads still running
    std::atomic<bool> hasProgressHandler_{false};  ///< OnFileTransferProgress is assigned
    bool skipHoles_ = false;  ///< upload into a file just created: holes need not travel
    int fUploadOkIndex = 0;
    int fDownloadOkIndex = 0;
    std::string HostIP;  ///< address the block threads connect to
    int HostPort = 0;    ///< its task port

    std::mutex taskCs_;      ///< AllocTask
    std::mutex callbackCs_;  ///< TaskCallBack, the error pair while blocks run
    std::mutex threadCs_;    ///< DecThreadCount

    /// Lives as long as the component: progress posted to the user-interface thread checks it.
    std::shared_ptr<TFileTransfer*> alive_;
    TSocketPool socketPool_;
};

}  // namespace marlox
