// Task commits: how the client sends a request parcel to a node of the application server and
// gets the answer bytes back, over a pooled socket (the socket task frame) or as an HTTP post.
// The LZ wrappers for goods bodies, which the server uses too, are in link/task/LzGoods.h.
//
// A commit routine takes a connected socket from GlobalSocketPool(), runs the commit thread's
// work (frame and send the request, wait for the whole answer, bounded by the task time-out on
// the monotonic clock) on the calling thread, which would only block meanwhile, then gives the
// socket back to the pool or closes it. The routines never throw; several may run at once on
// different threads, each with a socket of its own.
//
// On success the answer parcel's image is `Response`, starting at the 1-based `DataIndex`
// (always 1) and `DataLength` bytes long; load it with a parcel keyed with the transfer key.
// Bytes a server sends beyond the announced answer are not part of it: the answer is exactly
// the announced length, and the socket, out of step with the server, is closed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "link/net/SocketPool.h"

namespace marlox {

class TBlowFish;
class TUserConnection;
class TVelParcel;

/// Send and receive time-out of the sockets the commits allocate, in seconds.
inline constexpr int kCommitSocketTimeout = 8;

/// Sees a socket answer while it arrives, for a caller that reads it as it comes: called after
/// each receive with the answer's bytes so far (the start of the plain answer image, never past
/// its announced length) and that length. Never called for an enciphered exchange; must not
/// throw.
using TAnswerWatch =
    std::function<void(std::span<const std::uint8_t> received, std::size_t length)>;

/// The hand-over record between a commit routine and its commit thread.
struct THttpContext {
    /// Connected socket from the pool.
    TSocketHandle Socket = kNoSocket;
    /// Prepared request bytes; when not empty they are used instead of RequestParcel. The first
    /// five bytes are room for the frame head, the body follows.
    std::string RequestData;
    /// Request parcel, used when RequestData is empty; without encryption the frame head is
    /// written into its head room.
    TVelParcel* RequestParcel = nullptr;
    /// Task time-out in seconds: bounds the send and the wait for the answer.
    int Timeout = 0;
    /// HTTP form: content type "application/tamber" (true) or "application/tamber_nr".
    bool AllowRedirect = false;
    /// Request body enciphered and answer deciphered with Blowfish under TransferKey.
    bool PacketEncrypt = false;
    /// Blowfish key for PacketEncrypt.
    std::string TransferKey;
    /// The cipher keyed with TransferKey (the connection's); when empty the calling thread's
    /// cipher for TransferKey is taken.
    std::shared_ptr<const TBlowFish> TransferCipher;
    /// The connection the commit runs for (none for the HTTP form).
    const TUserConnection* UserConnection = nullptr;
    /// HTTP form: the address and port the request goes to (its Host line).
    std::string HostIP;
    int HostPort = 0;
    /// Commit result code, 0 on success (see the kCommit* constants).
    int ErrorCode = 0;
    /// English failure text.
    std::string ErrorText;
    /// The answer bytes (the answer image, deciphered).
    std::string ResponseData;
    /// 1-based index of the answer's first byte in ResponseData.
    int DataIndex = 0;
    /// Length of the answer in bytes.
    int DataLength = 0;
    /// More bytes came than the answer announced; the socket must not be reused.
    bool Overrun = false;
    /// Socket form: sees the answer while it arrives (none: not watched).
    const TAnswerWatch* AnswerWatch = nullptr;
};

/// Commit result codes of THttpContext::ErrorCode.
inline constexpr int kCommitOk = 0;
inline constexpr int kCommitHttpStatus = 2;     ///< "Unusual http code " + status + " received."
inline constexpr int kCommitBuildParcel = 3;    ///< building the request from the parcel failed
inline constexpr int kCommitBuildData = 4;      ///< building the request from RequestData failed
inline constexpr int kCommitAfterExchange = 5;  ///< deciphering the answer failed
inline constexpr int kCommitExchange = 6;       ///< sending or receiving failed

/// Frames, sends and receives one socket task commit on Context.Socket; Execute leaves the
/// outcome in the context (ErrorCode, ErrorText, the answer) and throws only what the commit
/// routines turn into code 5.
class TSocketCommitThread {
public:
    explicit TSocketCommitThread(THttpContext& aContext) : Context(aContext) {}
    /// Runs the exchange on the calling thread and fills the context's results.
    void Execute();

private:
    THttpContext& Context;
};

/// Sends one HTTP task post on Context.Socket and reads the answer.
class THttpCommitThread {
public:
    explicit THttpCommitThread(THttpContext& aContext) : Context(aContext) {}
    void Execute();

private:
    THttpContext& Context;
};

/// Commits to the node's task port (located through Connection.LocateNode). False with Response
/// = "Locate target node fails.", "Connect to " + address + ":" + port + " fails." or
/// "Error code: " + code + ", Error text: " + text. `Watch`, when given, sees the answer while
/// it arrives.
bool CommitTaskToNode(TUserConnection& Connection, std::string_view TargetNodeId,
                      TVelParcel& Parcel, bool AllowRedirect, int Timeout, std::string& Response,
                      int& DataIndex, int& DataLength, const TAnswerWatch* Watch = nullptr);

/// Commits to HostIP:HostPort without locating. False with ErrorText = "Connect to server
/// failed." or "Error code: " + code + ", Error text: " + text; success clears ErrorText.
bool CommitTaskToAddress(TUserConnection& Connection, std::string_view HostIP, int HostPort,
                         TVelParcel& Parcel, int Timeout, std::string& Response, int& DataIndex,
                         int& DataLength, std::string& ErrorText);

/// Commits through the user node as a proxy frame (never enciphered) naming TargetNodeId.
/// False with Response = the failure text; False with Response unchanged when the user node
/// cannot be located or no socket is had.
bool CommitTaskViaUserNode(TUserConnection& Connection, std::string_view TargetNodeId,
                           TVelParcel& Parcel, int Timeout, std::string& Response, int& DataIndex,
                           int& DataLength);

/// Posts a length-prefixed parcel image (TVelParcel::SaveToStringWithLength) to HostIP:HostPort.
/// False with Response = "Connect to host fails." or "Error code: " + code.
bool CommitHttpTaskToHost(std::string_view HostIP, int HostPort, std::string_view RequestText,
                          bool AllowRedirect, bool PacketEncrypt, std::string_view TransferKey,
                          int Timeout, std::string& Response, int& DataIndex, int& DataLength);

/// Closes every pooled socket to the user node's task port (and, when the root node is the user
/// node, to its addressing port).
void CloseUserNodeSockets(const TUserConnection& Connection);

}  // namespace marlox
