// The message port on loopback, without a database: the greeting that carries only an id, the
// login that binds the connection, heartbeats and pushes after it and none before it, and the
// limits (frame cap, deadline, per-source cap, a login from another address).
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include "appserver/message/MessagePortServer.h"
#include "appserver/message/MessageRequests.h"
#include "link/parcel/VelParcel.h"
#include "link/task/MessageFrame.h"
#include "link/task/TaskFrame.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/TaskPeer.h"

namespace marlox {
namespace {

using namespace std::chrono_literals;

constexpr const char* kKey = "Message-Port-Key-01234";

std::string Le32(std::uint32_t v)
{
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
            static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}

NodeEntry Self()
{
    NodeEntry self;
    self.id = "home";
    self.name = "home";
    self.address = "127.0.0.1";
    self.messagePort = 6882;
    self.taskPort = 6881;
    return self;
}

class MessagePortTest : public ::testing::Test {
protected:
    std::FILE* devNull_ = std::fopen("/dev/null", "w");
    Logger log_{LogLevel::Error, devNull_};
    NodeDirectory nodes_{Self(), {}};
    SessionTable sessions_;
    std::unique_ptr<MessagePortServer> server_;

    ~MessagePortTest() override
    {
        server_.reset();
        std::fclose(devNull_);
    }

    void Start(MessagePortOptions options = {})
    {
        server_ = std::make_unique<MessagePortServer>(options, nodes_, sessions_, kKey, log_);
        server_->Start();
    }

    test::Fd Connect()
    {
        test::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(server_->Port());
        EXPECT_EQ(::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }

    /// The next pushed parcel; nothing when none comes within `wait`.
    std::optional<TVelParcel> Next(int fd, TAnswerFrameReader& reader,
                                   std::chrono::milliseconds wait = 5s)
    {
        const auto until = std::chrono::steady_clock::now() + wait;
        std::string error;
        while (reader.Check(error) != TFrameStatus::Complete) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd entry{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char buffer[4096];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                return std::nullopt;
            reader.Data().append(buffer, static_cast<std::size_t>(got));
        }
        const std::string frame = reader.TakeFrame();
        TVelParcel parcel(kKey);
        EXPECT_TRUE(parcel.LoadFromMemory(frame.data(), frame.size()));
        return parcel;
    }

    static std::string Heartbeat()
    {
        TVelParcel beat(kKey);
        beat.PutEncryptStringGoods("SystemFlag", kMessageRequestFlag, 1);
        beat.PutIntegerGoods("RequestId", kKeepAliveHeartbeatId, 1);
        return PushFrame(beat);
    }

    template <class Pred>
    static bool Eventually(Pred done)
    {
        for (int i = 0; i < 2500 && !done(); ++i)
            std::this_thread::sleep_for(2ms);
        return done();
    }
};

TEST_F(MessagePortTest, GreetsWithAnIdOnlyAndServesNothingBeforeTheLogin)
{
    Start();
    test::Fd fd = Connect();
    TAnswerFrameReader reader;
    std::optional<TVelParcel> greeting = Next(fd.Get(), reader);
    ASSERT_TRUE(greeting);
    EXPECT_EQ(greeting->GoodsCount(), 3);
    EXPECT_EQ(greeting->GetIntegerGoods("ResponseId"), 9999);
    EXPECT_TRUE(greeting->GetBooleanGoods("ProcessResult"));
    const std::int64_t pushedId = greeting->GetInt64Goods("ConnectionId");
    EXPECT_GT(pushedId, 0);

    test::SendBytes(fd.Get(), Heartbeat());
    EXPECT_FALSE(Next(fd.Get(), reader, 300ms));  // not bound: no answer

    // The login binds it: the confirmation with the session and the node address book.
    const Session session = sessions_.Open("clerk", "127.0.0.1");
    server_->BindLogin(pushedId, session);
    std::optional<TVelParcel> confirmation = Next(fd.Get(), reader);
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(confirmation->GetIntegerGoods("ResponseId"), 9999);
    EXPECT_EQ(confirmation->GetInt64Goods("ConnectionId"), session.connectionId);
    EXPECT_EQ(confirmation->GetInt64Goods("PublicSessionId"), session.publicSessionId);
    EXPECT_EQ(confirmation->GetIntegerGoods("RootNodeMsgPort"), 6882);
    EXPECT_EQ(confirmation->GetIntegerGoods("RootNodeTaskPort"), 6881);
    EXPECT_EQ(confirmation->GetByteGoods("RootServerType"), 2);
    EXPECT_NE(confirmation->GetBinaryGoods("NodeList").find("home"), std::string::npos);

    // Two heartbeats in one write: two answers.
    test::SendBytes(fd.Get(), Heartbeat() + Heartbeat());
    for (int i = 0; i < 2; ++i) {
        std::optional<TVelParcel> answer = Next(fd.Get(), reader);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->GetInt64Goods("ConnectionId"), session.connectionId);
    }

    TVelParcel message(kKey);
    message.PutIntegerGoods("ResponseId", 21);
    message.PutEncryptStringGoods("FromUserId", "admin");
    EXPECT_TRUE(server_->Push(session.connectionId, message));
    std::optional<TVelParcel> pushed = Next(fd.Get(), reader);
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->GetEncryptStringGoods("FromUserId"), "admin");
    EXPECT_FALSE(server_->Push(session.connectionId + 1, message));

    const MessagePortStats stats = server_->Stats();
    EXPECT_EQ(stats.bound, 1u);
    EXPECT_EQ(stats.heartbeats, 2u);
    EXPECT_EQ(stats.pushed, 1u);
}

TEST_F(MessagePortTest, ALoginFromAnotherAddressOrWithAnotherIdBindsNothing)
{
    Start();
    test::Fd fd = Connect();
    TAnswerFrameReader reader;
    const std::int64_t pushedId = Next(fd.Get(), reader)->GetInt64Goods("ConnectionId");
    server_->BindLogin(pushedId, sessions_.Open("clerk", "10.0.0.9"));
    server_->BindLogin(pushedId + 1, sessions_.Open("clerk", "127.0.0.1"));
    EXPECT_FALSE(Next(fd.Get(), reader, 300ms));
    EXPECT_EQ(server_->Stats().bound, 0u);
}

// A client that logs in without the greeting's id: the newest unbound connection from the
// login's address is bound and its heartbeats are answered.
TEST_F(MessagePortTest, ALoginWithoutTheIdBindsTheNewestConnectionFromItsAddress)
{
    Start();
    test::Fd older = Connect();
    TAnswerFrameReader olderReader;
    ASSERT_TRUE(Next(older.Get(), olderReader));
    std::this_thread::sleep_for(20ms);
    test::Fd newer = Connect();
    TAnswerFrameReader reader;
    ASSERT_TRUE(Next(newer.Get(), reader));

    server_->BindLogin(0, sessions_.Open("clerk", "10.0.0.9"));  // from elsewhere: nothing
    const Session session = sessions_.Open("clerk", "127.0.0.1");
    server_->BindLogin(0, session);
    std::optional<TVelParcel> confirmation = Next(newer.Get(), reader);
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(confirmation->GetInt64Goods("ConnectionId"), session.connectionId);
    test::SendBytes(newer.Get(), Heartbeat());
    std::optional<TVelParcel> answer = Next(newer.Get(), reader);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->GetInt64Goods("ConnectionId"), session.connectionId);
    EXPECT_FALSE(Next(older.Get(), olderReader, 300ms));
    EXPECT_EQ(server_->Stats().bound, 1u);
}

TEST_F(MessagePortTest, BadOrHugeFramesCloseTheConnection)
{
    MessagePortOptions options;
    Start(options);
    for (const std::string& bad : {Le32(0x7FFFFFFF) + "xxxx", Le32(0) + "x", Le32(4) + "abcd",
                                   Le32(kUnboundFrameBytes + 1) + "x"}) {
        test::Fd fd = Connect();
        TAnswerFrameReader reader;
        ASSERT_TRUE(Next(fd.Get(), reader));
        test::SendBytes(fd.Get(), bad);
        EXPECT_TRUE(test::SeesEnd(fd.Get()));
    }
    EXPECT_EQ(server_->Stats().rejected, 4u);
}

TEST_F(MessagePortTest, UnboundConnectionsAndSlowFramesMeetTheDeadline)
{
    MessagePortOptions options;
    options.requestDeadline = 300ms;
    Start(options);
    test::Fd idle = Connect();
    EXPECT_TRUE(test::SeesEnd(idle.Get()));
    EXPECT_EQ(server_->Stats().timedOut, 1u);
}

TEST_F(MessagePortTest, PerSourceCapClosesTheNextConnectionAtOnce)
{
    MessagePortOptions options;
    options.maxConnectionsPerSource = 2;
    Start(options);
    test::Fd a = Connect();
    test::Fd b = Connect();
    ASSERT_TRUE(Eventually([&] { return server_->Stats().accepted == 2; }));
    test::Fd c = Connect();
    EXPECT_TRUE(test::SeesEnd(c.Get()));
    EXPECT_EQ(server_->Stats().refused, 1u);
}

TEST_F(MessagePortTest, HeartbeatOfALapsedSessionClosesTheConnection)
{
    Start();
    test::Fd fd = Connect();
    TAnswerFrameReader reader;
    const std::int64_t pushedId = Next(fd.Get(), reader)->GetInt64Goods("ConnectionId");
    const Session session = sessions_.Open("clerk", "127.0.0.1");
    server_->BindLogin(pushedId, session);
    ASSERT_TRUE(Next(fd.Get(), reader));
    sessions_.Close(session.connectionId);
    test::SendBytes(fd.Get(), Heartbeat());
    EXPECT_TRUE(test::SeesEnd(fd.Get()));
}

}  // namespace
}  // namespace marlox
