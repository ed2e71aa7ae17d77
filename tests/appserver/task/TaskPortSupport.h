#pragma once
// Helpers of the task-port tests: a node started on free loopback ports, a plain blocking test
// client that speaks the frames through the shared wire code, and request and reply helpers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "appserver/task/TaskPorts.h"
#include "link/cipher/BlowFish.h"
#include "link/net/SocketIo.h"
#include "link/task/HttpTaskFrame.h"
#include "link/task/TaskEnvelope.h"
#include "link/task/TaskFrame.h"
#include "tests/support/CapturedLog.h"

namespace marlox::test {

inline constexpr const char* kTestKey = "Test-Transfer-Key-0123";
/// A task number that no Part uses; the tests register their own handlers under it.
inline constexpr std::int32_t kEchoTask = 9001;

inline ServerConfig NodeConfig(std::string nodeId = "china")
{
    ServerConfig config;
    config.nodeId = std::move(nodeId);
    config.link.transferKey = kTestKey;
    config.ports.nodeName = config.nodeId;
    config.ports.nodeAddress = "127.0.0.1";
    return config;
}

inline TaskPortOptions LoopbackOptions()
{
    TaskPortOptions options;
    options.taskPort = 0;
    options.addressingPort = 0;
    options.workers = 4;
    return options;
}

/// Echoes the Integer "Nonce" and the string "Text" of the request (an open test task).
inline void RegisterEcho(TaskDispatcher& dispatcher)
{
    dispatcher.Register(
        kTaskRequestFlag, kEchoTask, TaskAccess::Open,
        [](TVelParcel& request, TaskRequestContext& context, TVelParcel& reply) -> TaskOutcome {
            reply.PutIntegerGoods("Nonce", request.GetIntegerGoods("Nonce"));
            reply.PutStringGoods("Text", request.GetStringGoods("Text"));
            reply.PutBooleanGoods("Enciphered", context.enciphered);
            reply.PutIntegerGoods("Transport", static_cast<int>(context.transport));
            reply.PutIntegerGoods("Timeout", context.timeoutSeconds);
            return std::nullopt;
        });
}

/// A node on free loopback ports with the echo task.
struct TestNode {
    explicit TestNode(ServerConfig config = NodeConfig(),
                      TaskPortOptions options = LoopbackOptions())
        : config_(std::move(config)), ports(config_, std::move(options), captured.log)
    {
        RegisterEcho(ports.Dispatcher());
    }
    void Start() { ports.Start(); }
    std::uint16_t TaskPort() { return ports.Server().TaskPort(); }
    std::uint16_t AddressingPort() { return ports.Server().AddressingPort(); }

    CapturedLog captured;
    ServerConfig config_;
    TaskPorts ports;
};

/// A request parcel keyed with the test key: "SystemFlag", "TaskId", then what the test adds.
inline TVelParcel Request(std::int32_t taskId, std::string_view flag = kTaskRequestFlag)
{
    TVelParcel p(kTestKey);
    p.PutEncryptStringGoods("SystemFlag", flag);
    p.PutIntegerGoods("TaskId", taskId);
    return p;
}

inline std::string ImageOf(TVelParcel& p)
{
    auto image = p.Image();
    return {reinterpret_cast<const char*>(image.data()), image.size()};
}

inline std::span<const std::uint8_t> Bytes(const std::string& s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::string Le32(std::uint32_t v)
{
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
            static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}

inline TBlowFish KeyedFish()
{
    TBlowFish fish;
    fish.InitialiseString(kTestKey);
    return fish;
}

/// Loads an answer body (deciphering it first when asked); an empty parcel when it does not load.
inline TVelParcel LoadReply(const std::string& body, bool enciphered = false)
{
    TVelParcel reply(kTestKey);
    std::string plain = body;
    if (enciphered) {
        std::string error;
        if (!DecipherTaskBody(Bytes(body), KeyedFish(), plain, error))
            return reply;
    }
    reply.LoadFromString(plain);
    return reply;
}

inline TReplyEnvelope Envelope(TVelParcel& reply)
{
    TReplyEnvelope envelope;
    ReadReplyEnvelope(reply, envelope);
    return envelope;
}

/// A blocking loopback client, from `source` (a 127.x.y.z address in host order) when given.
class Client {
public:
    /// A `receiveBuffer` other than 0 is the socket's receive buffer, set before it connects.
    explicit Client(std::uint16_t port, std::uint32_t source = 0, int receiveBuffer = 0)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (source != 0) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(source);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~Client()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return connected_; }
    int Fd() const { return fd_; }

    bool Send(std::string_view bytes)
    {
        return static_cast<bool>(SendAll(fd_, bytes, Deadline::After(kLimit)));
    }

    /// One answer frame's body; nothing when the server closed or did not answer in time.
    std::optional<std::string> ReadAnswer()
    {
        TAnswerFrameReader reader;
        reader.Data() = std::move(rest_);
        rest_.clear();
        const Deadline deadline = Deadline::After(kLimit);
        for (;;) {
            std::string error;
            const TFrameStatus status = reader.Check(error);
            if (status == TFrameStatus::Invalid)
                return std::nullopt;
            if (status == TFrameStatus::Complete) {
                const auto length = static_cast<std::size_t>(reader.Length());
                rest_ = reader.Data().substr(length);
                return reader.Data().substr(0, length);
            }
            if (!ReceiveAvailable(fd_, reader.Data(), deadline))
                return std::nullopt;
        }
    }

    /// One HTTP answer; nothing when the server closed or did not answer in time.
    std::optional<std::string> ReadHttpAnswer(int& status)
    {
        THttpAnswerReader reader;
        reader.Data() = std::move(rest_);
        rest_.clear();
        const Deadline deadline = Deadline::After(kLimit);
        for (;;) {
            std::string error;
            const TFrameStatus s = reader.Check(error);
            if (s == TFrameStatus::Invalid)
                return std::nullopt;
            if (s == TFrameStatus::Complete) {
                status = reader.Status();
                const std::size_t end =
                    reader.BodyOffset() + static_cast<std::size_t>(reader.ContentLength());
                rest_ = reader.Data().substr(end);
                return reader.Data().substr(reader.BodyOffset(),
                                            static_cast<std::size_t>(reader.ContentLength()));
            }
            if (!ReceiveAvailable(fd_, reader.Data(), deadline))
                return std::nullopt;
        }
    }

    /// Everything the server sends until it closes; nothing when it keeps the connection open
    /// past the limit.
    std::optional<std::string> ReadUntilClosed(std::chrono::milliseconds limit = kLimit)
    {
        std::string all = std::move(rest_);
        rest_.clear();
        const Deadline deadline = Deadline::After(limit);
        for (;;) {
            IoResult r = ReceiveAvailable(fd_, all, deadline);
            if (r.status == IoStatus::PeerClosed)
                return all;
            if (!r)
                return std::nullopt;
        }
    }

    /// Sends a plain socket frame of the parcel and returns the answer's parcel.
    TVelParcel Commit(TVelParcel& request, int timeout = 30)
    {
        Send(BuildPlainTaskFrame(request.Image(), timeout));
        auto body = ReadAnswer();
        return body ? LoadReply(*body) : TVelParcel(kTestKey);
    }

    static constexpr std::chrono::milliseconds kLimit{20'000};

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string rest_;
};

}  // namespace marlox::test
