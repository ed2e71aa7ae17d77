#include "link/connection/TaskCommon.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <typeinfo>

#include "link/cipher/KeyedCipher.h"
#include "link/connection/UserConnection.h"
#include "link/core/ExceptionText.h"
#include "link/core/LittleEndian.h"
#include "link/core/VelStrUtils.h"
#include "link/lz/LZ.h"
#include "link/net/SocketIo.h"
#include "link/parcel/VelParcel.h"
#include "link/task/HttpTaskFrame.h"
#include "link/task/TaskFrame.h"
#include "link/task/detail/TextNumbers.h"

namespace marlox {
namespace {

constexpr std::string_view kSendFails = "Send request to host fails.";
constexpr std::string_view kReceiveTimeout = "Timeout on receiving response.";
constexpr std::string_view kCheckFails = "Error on checking received data.";

Deadline TimeoutDeadline(int seconds)
{
    return Deadline::After(std::chrono::seconds(seconds < 0 ? 0 : seconds));
}

std::span<const std::uint8_t> AsBytes(std::string_view s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The context's keyed cipher; throws std::invalid_argument for an empty key.
const TBlowFish& KeyedFish(THttpContext& c)
{
    if (!c.TransferCipher)
        c.TransferCipher = KeyedCipher(c.TransferKey);
    return *c.TransferCipher;
}

// The body of prepared request data: its bytes behind the five head bytes.
std::span<const std::uint8_t> PreparedBody(const std::string& data)
{
    if (data.size() < kTaskFrameHeadSize)
        throw std::length_error("Request data shorter than its frame head.");
    return AsBytes(data).subspan(kTaskFrameHeadSize);
}

// The parcel's image; throws when it has none.
std::span<const std::uint8_t> ParcelImage(TVelParcel& parcel)
{
    const auto image = parcel.Image();
    if (image.data() == nullptr || image.empty())
        throw std::runtime_error("Request parcel yields no image.");
    return image;
}

// Turns a failed transfer into code 6 with the text of the failing step.
void FailTransfer(THttpContext& c, const IoResult& r, std::string_view closedText)
{
    c.ErrorCode = kCommitExchange;
    switch (r.status) {
    case IoStatus::TimedOut:
    case IoStatus::Cancelled:
        c.ErrorText = kReceiveTimeout;
        break;
    case IoStatus::PeerClosed:
        c.ErrorText = closedText;
        break;
    default:
        c.ErrorText = kCheckFails;
        break;
    }
}

// Runs a commit thread's work and returns once it has ended. The caller would only block while
// a thread of its own ran it, so the work runs on the calling thread: the same exchange without
// the cost of starting and joining a thread for every task.
template <class Thread>
void RunCommitThread(THttpContext& context)
{
    try {
        Thread(context).Execute();
    } catch (const std::exception& e) {
        context.ErrorCode = kCommitAfterExchange;
        context.ErrorText = "Commit thread exception: " + ExceptionText(e);
    }
}

// Gives the socket back or closes it after a commit, as its outcome demands.
void ReleaseSocket(THttpContext& c)
{
    auto& pool = GlobalSocketPool();
    if (c.ErrorCode == kCommitOk && c.Overrun)
        pool.FreeAndCloseMe(c.Socket);  // out of step with the server: never reuse it
    else if (c.ErrorCode < kCommitAfterExchange)
        pool.FreeSocket(c.Socket);
    else
        pool.FreeAndCloseSocket(c.Socket);
}

// Runs one socket commit on an allocated socket and releases the socket; true on code 0.
bool RunSocketCommit(THttpContext& c)
{
    RunCommitThread<TSocketCommitThread>(c);
    ReleaseSocket(c);
    return c.ErrorCode == kCommitOk;
}

std::string CodeAndText(const THttpContext& c)
{
    return "Error code: " + std::to_string(c.ErrorCode) + ", Error text: " + c.ErrorText;
}

THttpContext ContextFor(const TUserConnection& connection, TSocketHandle socket, TVelParcel* parcel,
                        int timeout)
{
    THttpContext c;
    c.Socket = socket;
    c.RequestParcel = parcel;
    c.Timeout = timeout;
    c.PacketEncrypt = connection.PacketEncrypt();
    c.TransferKey = connection.TransferKey();
    if (c.PacketEncrypt)
        c.TransferCipher = connection.TransferCipher();
    c.UserConnection = &connection;
    return c;
}

void TakeAnswer(THttpContext& c, std::string& response, int& dataIndex, int& dataLength)
{
    response = std::move(c.ResponseData);
    dataIndex = c.DataIndex;
    dataLength = c.DataLength;
}

void SetAnswer(THttpContext& c, std::string body)
{
    c.ResponseData = std::move(body);
    c.DataIndex = 1;
    c.DataLength = static_cast<int>(c.ResponseData.size());
}

// Sends the request and reads the answer into `reader` until it is complete, bounded by the
// time-out for each. False, with the context's error set, when sending or receiving fails or the
// answer is malformed; `closedText` is the error when the peer closes first. `watch` is called
// after each check of what came.
template <class Reader, class Watch>
bool Exchange(THttpContext& c, std::span<const std::uint8_t> request, Reader& reader,
              std::string_view closedText, const Watch& watch)
{
    if (!SendAll(c.Socket, request.data(), request.size(), TimeoutDeadline(c.Timeout))) {
        c.ErrorCode = kCommitExchange;
        c.ErrorText = kSendFails;
        return false;
    }
    c.ErrorText = kReceiveTimeout;
    const Deadline deadline = TimeoutDeadline(c.Timeout);
    // A quick answer is caught without sleeping; a slow one teaches the spin how long it took.
    TAnswerSpin& spin = GlobalSocketPool().AnswerSpin();
    const auto sent = TAnswerSpin::Clock::now();
    bool learn = !spin.Await(c.Socket, sent);
    for (;;) {
        std::string error;
        const TFrameStatus status = reader.Check(error);
        watch();
        if (status == TFrameStatus::Complete)
            return true;
        if (status == TFrameStatus::Invalid) {
            c.ErrorCode = kCommitExchange;
            c.ErrorText = error;
            return false;
        }
        // A watched answer is taken in pieces, so that its watch can start on the first one
        // while the rest is still on its way.
        constexpr std::size_t kWatchedPiece = 64 * 1024;
        // Right after the request, unless the spin saw the answer, nothing has come yet: wait
        // before reading. Later pieces are read first.
        const auto receive = learn ? ReceiveWhenReady : ReceiveAvailable;
        const IoResult got = receive(c.Socket, reader.Data(), deadline, {},
                                     c.AnswerWatch != nullptr ? kWatchedPiece : 0);
        if (!got) {
            FailTransfer(c, got, closedText);
            return false;
        }
        if (learn)
            spin.Learn(TAnswerSpin::Clock::now() - sent);
        learn = false;
    }
}

// Deciphers the answer body when the exchange is enciphered (by the socket or the HTTP answer's
// unpadding rule) and hands it to the context as a successful answer; a body that does not
// decipher is an error after the exchange.
void TakeAnswer(THttpContext& c, std::string body, bool http)
{
    if (c.PacketEncrypt) {
        std::string plain, error;
        const auto decipher = http ? DecipherHttpAnswerBody : DecipherTaskBody;
        if (!decipher(AsBytes(body), KeyedFish(c), plain, error)) {
            c.ErrorCode = kCommitAfterExchange;
            c.ErrorText = "Commit thread exception: " + error;
            return;
        }
        body = std::move(plain);
    }
    SetAnswer(c, std::move(body));
    c.ErrorCode = kCommitOk;
    c.ErrorText.clear();
}

}  // namespace

// ---- Commit threads ---------------------------------------------------------------------

void TSocketCommitThread::Execute()
{
    THttpContext& c = Context;
    const bool fromData = !c.RequestData.empty();

    // 1. The frame: in place in front of the parcel's image when plain, a new buffer otherwise.
    std::string built;
    std::span<const std::uint8_t> frame;
    try {
        if (fromData) {
            const auto body = PreparedBody(c.RequestData);
            if (c.PacketEncrypt) {
                built = BuildEncipheredTaskFrame(body, c.Timeout, KeyedFish(c));
                frame = AsBytes(built);
            } else {
                WriteLE(reinterpret_cast<std::uint8_t*>(c.RequestData.data()),
                        static_cast<std::uint32_t>(c.RequestData.size() - 4));
                c.RequestData[4] = static_cast<char>(TaskFrameFlag(c.Timeout, false));
                frame = AsBytes(c.RequestData);
            }
        } else {
            if (c.RequestParcel == nullptr)
                throw std::invalid_argument("No request parcel.");
            if (c.PacketEncrypt) {
                built = BuildEncipheredTaskFrame(ParcelImage(*c.RequestParcel), c.Timeout,
                                                 KeyedFish(c));
                frame = AsBytes(built);
            } else {
                frame = PlaceTaskFrame(*c.RequestParcel, c.Timeout);
                if (frame.empty())
                    throw std::runtime_error("Request parcel yields no image.");
            }
        }
    } catch (const std::exception& e) {
        c.ErrorCode = fromData ? kCommitBuildData : kCommitBuildParcel;
        c.ErrorText = "Generate request package exception: " + ExceptionText(e);
        return;
    }

    // 2. Send; 3. receive "L then body" until complete, bounded by the time-out.
    TAnswerFrameReader reader;
    const auto watch = [&] {
        if (c.AnswerWatch == nullptr || c.PacketEncrypt || reader.Length() < 0)
            return;
        const std::string& data = reader.Data();
        const auto length = static_cast<std::size_t>(reader.Length());
        (*c.AnswerWatch)(
            {reinterpret_cast<const std::uint8_t*>(data.data()), std::min(data.size(), length)},
            length);
    };
    if (!Exchange(c, frame, reader, "Return bytes of recv is invalid.", watch))
        return;
    c.Overrun = reader.Surplus() > 0;

    // 4. Decipher.
    TakeAnswer(c, reader.TakeBody(), false);
}

void THttpCommitThread::Execute()
{
    THttpContext& c = Context;
    const bool fromData = !c.RequestData.empty();

    // 1. Head and body in one buffer.
    std::string request;
    try {
        std::span<const std::uint8_t> body;
        if (fromData) {
            body = PreparedBody(c.RequestData);
        } else {
            if (c.RequestParcel == nullptr)
                throw std::invalid_argument("No request parcel.");
            body = ParcelImage(*c.RequestParcel);
        }
        std::string enciphered;
        if (c.PacketEncrypt) {
            KeyedFish(c).EncMemoryToAnsiString(body.data(), body.size(), enciphered, 0);
            body = AsBytes(enciphered);
        }
        request = BuildHttpTaskHeader(c.HostIP, c.HostPort, body.size(), c.AllowRedirect,
                                      c.PacketEncrypt, c.Timeout);
        request.append(reinterpret_cast<const char*>(body.data()), body.size());
    } catch (const std::exception& e) {
        c.ErrorCode = fromData ? kCommitBuildData : kCommitBuildParcel;
        c.ErrorText = "Generate request package exception: " + ExceptionText(e);
        return;
    }

    // 2. Send; 3. receive the head and Content-Length bytes of body.
    THttpAnswerReader reader;
    if (!Exchange(c, AsBytes(request), reader, "Error on receiving data block.", [] {}))
        return;
    const int status = reader.Status();
    c.Overrun = reader.Surplus() > 0;
    std::string body = reader.TakeBody();

    // 4. An answer other than 200 is no parcel: report its status, the socket stays usable.
    if (status != 200) {
        SetAnswer(c, std::move(body));
        c.ErrorCode = kCommitHttpStatus;
        c.ErrorText = "Unusual http code " + std::to_string(status) + " received.";
        return;
    }
    TakeAnswer(c, std::move(body), true);
}

// ---- Commit routines --------------------------------------------------------------------

bool CommitTaskToNode(TUserConnection& Connection, std::string_view TargetNodeId,
                      TVelParcel& Parcel, bool AllowRedirect, int Timeout, std::string& Response,
                      int& DataIndex, int& DataLength, const TAnswerWatch* Watch)
{
    std::string address;
    int msgPort = 0, taskPort = 0, webPort = 0, wsPort = 0;
    std::uint8_t serverType = 1;
    if (!Connection.LocateNode(TargetNodeId, address, msgPort, taskPort, webPort, wsPort,
                               serverType)) {
        Response = "Locate target node fails.";
        return false;
    }
    const TSocketHandle socket =
        GlobalSocketPool().AllocSocket(address, taskPort, kCommitSocketTimeout);
    if (socket == kNoSocket) {
        Response = "Connect to " + address + ":" + std::to_string(taskPort) + " fails.";
        return false;
    }
    THttpContext c = ContextFor(Connection, socket, &Parcel, Timeout);
    c.AllowRedirect = AllowRedirect;
    c.AnswerWatch = Watch;
    if (!RunSocketCommit(c)) {
        Response = CodeAndText(c);
        return false;
    }
    TakeAnswer(c, Response, DataIndex, DataLength);
    return true;
}

bool CommitTaskToAddress(TUserConnection& Connection, std::string_view HostIP, int HostPort,
                         TVelParcel& Parcel, int Timeout, std::string& Response, int& DataIndex,
                         int& DataLength, std::string& ErrorText)
{
    const TSocketHandle socket =
        GlobalSocketPool().AllocSocket(HostIP, HostPort, kCommitSocketTimeout);
    if (socket == kNoSocket) {
        ErrorText = "Connect to server failed.";
        return false;
    }
    THttpContext c = ContextFor(Connection, socket, &Parcel, Timeout);
    if (!RunSocketCommit(c)) {
        ErrorText = CodeAndText(c);
        return false;
    }
    TakeAnswer(c, Response, DataIndex, DataLength);
    ErrorText.clear();
    return true;
}

bool CommitTaskViaUserNode(TUserConnection& Connection, std::string_view TargetNodeId,
                           TVelParcel& Parcel, int Timeout, std::string& Response, int& DataIndex,
                           int& DataLength)
{
    std::string address;
    int msgPort = 0, taskPort = 0, webPort = 0, wsPort = 0;
    std::uint8_t serverType = 1;
    if (!Connection.LocateNode(Connection.UserNodeId(), address, msgPort, taskPort, webPort, wsPort,
                               serverType))
        return false;

    // Five head bytes, the image, the marker and the target node id.
    std::string image;
    if (!Parcel.SaveToString(image)) {
        Response = "Generate request package exception: Exception-" + Parcel.LastError();
        return false;
    }
    if (TargetNodeId.empty() || TargetNodeId.size() > kMaxProxyNodeIdLength) {
        Response = "Generate request package exception: Exception-Invalid target node id.";
        return false;
    }
    const TSocketHandle socket =
        GlobalSocketPool().AllocSocket(address, taskPort, kCommitSocketTimeout);
    if (socket == kNoSocket)
        return false;

    THttpContext c = ContextFor(Connection, socket, nullptr, Timeout);
    c.PacketEncrypt = false;
    c.RequestData.reserve(kTaskFrameHeadSize + image.size() + 1 + TargetNodeId.size());
    c.RequestData.assign(kTaskFrameHeadSize, '\0');
    c.RequestData += image;
    c.RequestData += static_cast<char>(kProxyMarker);
    c.RequestData += TargetNodeId;
    if (!RunSocketCommit(c)) {
        Response = c.ErrorText;
        return false;
    }
    TakeAnswer(c, Response, DataIndex, DataLength);
    return true;
}

bool CommitHttpTaskToHost(std::string_view HostIP, int HostPort, std::string_view RequestText,
                          bool AllowRedirect, bool PacketEncrypt, std::string_view TransferKey,
                          int Timeout, std::string& Response, int& DataIndex, int& DataLength)
{
    const TSocketHandle socket =
        GlobalSocketPool().AllocSocket(HostIP, HostPort, kCommitSocketTimeout);
    if (socket == kNoSocket) {
        Response = "Connect to host fails.";
        return false;
    }
    THttpContext c;
    c.Socket = socket;
    // One zero byte and the 4-byte length of RequestText: the five head bytes the thread skips.
    c.RequestData.reserve(1 + RequestText.size());
    c.RequestData.push_back('\0');
    c.RequestData += RequestText;
    c.Timeout = Timeout;
    c.AllowRedirect = AllowRedirect;
    c.PacketEncrypt = PacketEncrypt;
    c.TransferKey.assign(TransferKey);
    c.HostIP.assign(HostIP);
    c.HostPort = HostPort;
    RunCommitThread<THttpCommitThread>(c);
    ReleaseSocket(c);
    if (c.ErrorCode != kCommitOk) {
        Response = "Error code: " + std::to_string(c.ErrorCode);
        return false;
    }
    TakeAnswer(c, Response, DataIndex, DataLength);
    return true;
}

void CloseUserNodeSockets(const TUserConnection& Connection)
{
    const std::string ip = Connection.UserNodeIP();
    auto& pool = GlobalSocketPool();
    pool.FreeAndCloseSockets(ip, Connection.UserNodeTaskPort());
    if (SameText(Connection.RootNodeId(), Connection.UserNodeId()))
        pool.FreeAndCloseSockets(ip, Connection.RootNodeAddressingPort());
}

}  // namespace marlox
