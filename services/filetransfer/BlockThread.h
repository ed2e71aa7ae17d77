// TBlockThread: a worker of a file transfer. It takes the next block from its owner, sends one
// block request to the target node (directly, or relayed by the user's own node) over a socket
// of the owner's private pool, reads the length-prefixed answer, writes a downloaded block into
// the local file and reports the block back. It ends when no block is left, when the transfer
// is aborted, or after its first failed block.
//
// Request frame: Int32 L, the flag byte (the time-out, capped at 127), the request parcel's
// image; relayed, followed by 0x01 and the target node id. Answer: Int32 N, the reply parcel's
// image. Block frames are never enciphered. Only socket-level failures are retried (3 attempts);
// a refusal by the server is not.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "link/net/SocketPool.h"

namespace marlox {

class TFileTransfer;
class TVelParcel;

class TBlockThread {
public:
    /// Attempts of one block exchange before the block fails.
    static constexpr int kAttempts = 3;
    /// Send and receive time-out of the pooled sockets, in seconds.
    static constexpr int kSocketTimeout = 5;

    /// Copies the owner's address, port, time-out, node id and block size, then starts.
    explicit TBlockThread(TFileTransfer& owner);
    /// Waits for the thread to end.
    ~TBlockThread();
    TBlockThread(const TBlockThread&) = delete;
    TBlockThread& operator=(const TBlockThread&) = delete;

private:
    void Execute();
    bool fillBlock(TVelParcel& request, int transferType, int handle, int blockId, int blockSize);
    bool takeBlock(TVelParcel& reply, int handle, int blockId, int blockSize);
    bool Commit(TVelParcel& request, bool viaProxy);
    bool SendAndReceive(TSocketHandle socket, const void* frame, std::size_t length);

    TFileTransfer& MainObj;
    std::string HostIp;
    int HostPort = 0;
    int TaskTimeout = 0;
    std::string TargetNodeId;
    int FileBlockSize = 0;
    bool Compress = false;
    std::string ErrorText;       ///< failure text of the current block
    std::string ResponseBuffer;  ///< bytes of the current answer
    std::jthread thread_;
};

}  // namespace marlox
