// Keep-alive mode against a scripted message port and task port on loopback: the login push and
// the keep-alive login, the heartbeat request's bytes, pushed parcels routed to the brokers,
// frames that arrive together or in pieces, bad and oversized frames, the connection check,
// and the request ring's limit.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

#include "link/core/LinkSettings.h"
#include "link/core/UiServices.h"
#include "link/core/VelStrUtils.h"
#include "link/parcel/VelParcel.h"
#include "link/task/MessageFrame.h"
#include "link/task/TaskEnvelope.h"
#include "link/task/TaskFrame.h"
#include "tests/link/connection/ConnectionTestSupport.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/TaskPeer.h"

namespace marlox {
namespace {

using namespace std::chrono_literals;

/// The key the task peer reads requests with: the process's transfer key.
std::string Key()
{
    // Read from the current settings, so the peers and every configured connection use one key.
    return CurrentLinkSettings()->transferKey;
}

// Distinct ids let the tests tell the connection id pushed on the message port from the one the
// login answer sets.
constexpr std::int64_t kPushedId = 4242;
constexpr std::int64_t kSessionConnectionId = 777;
constexpr std::int64_t kSessionId = 9001;

// Little-endian four bytes: 5 becomes 05 00 00 00, and 0x80000000 becomes 00 00 00 80.
std::string Le32(std::uint32_t v)
{
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
            static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}

/// Int32 L, then the parcel's image.
std::string Frame(TVelParcel& parcel)
{
    // The prefix counts only the image, not its own four bytes.
    const auto image = parcel.Image();
    return Le32(static_cast<std::uint32_t>(image.size())) +
           std::string(reinterpret_cast<const char*>(image.data()), image.size());
}

// The first frame the message port sends. ConnectionVerifyId is added only when given, so by
// default the push asks for no connection check.
std::string LoginPush(std::int64_t connectionId, std::string_view verifyId = {})
{
    TVelParcel push(Key());
    push.PutIntegerGoods("ResponseId", kKeepAliveHeartbeatId);
    push.PutBooleanGoods("ProcessResult", true);
    push.PutInt64Goods("ConnectionId", connectionId);
    push.PutIntegerGoods("RootNodeMsgPort", 5882);
    push.PutIntegerGoods("RootNodeTaskPort", 5881);
    push.PutByteGoods("RootServerType", 2);
    if (!verifyId.empty())
        push.PutAnsiStringGoods("ConnectionVerifyId", verifyId);
    return Frame(push);
}

// A pushed message. The sender goes in as encrypted goods and the text as a plain string, which is
// how the message broker reads them.
std::string MessagePush(std::int32_t responseId, std::string_view from, std::string_view text)
{
    TVelParcel push(Key());
    push.PutIntegerGoods("ResponseId", responseId);
    push.PutEncryptStringGoods("FromUserId", from);
    push.PutStringGoods("Text", text);
    return Frame(push);
}

/// The message port: greets every connection with `greeting`, keeps the latest connection for
/// the test to push on, and collects the frames the client sends.
class MessagePeer {
public:
    explicit MessagePeer(std::string greeting)
        : greeting_(std::move(greeting)), peer_([this](int fd) { Serve(fd); })
    {}
    int Port() const { return peer_.Port(); }

    // Waits for a live connection and fails the test if none appears within the patience.
    void Push(std::string_view bytes)
    {
        const int fd = WaitFd();
        ASSERT_GE(fd, 0);
        test::SendBytes(fd, bytes);
    }
    int WaitFd()
    {
        std::unique_lock lock(mutex_);
        // wait_for also returns when the patience runs out, so -1 can come back.
        changed_.wait_for(lock, test::kPatience, [&] { return fd_ >= 0; });
        return fd_;
    }
    /// Waits until `count` frames came; their bodies (the parcel images).
    std::vector<std::string> Frames(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, test::kPatience, [&] { return frames_.size() >= count; });
        // Returns every frame so far, which can be fewer than count if the patience ran out.
        return frames_;
    }
    int Connections() const { return peer_.Connections(); }

private:
    void Serve(int fd)
    {
        // The greeting is sent before fd_ is published, so anything the test pushes always arrives
        // after the login push.
        test::SendBytes(fd, greeting_);
        {
            std::lock_guard lock(mutex_);
            fd_ = fd;
        }
        changed_.notify_all();
        TAnswerFrameReader reader;
        char buffer[4096];
        while (!peer_.Stopping()) {
            pollfd entry{fd, POLLIN, 0};
            // A 20 ms poll lets the loop notice Stopping without waiting for data.
            if (::poll(&entry, 1, 20) <= 0)
                continue;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            // Zero means the client closed and a negative value means an error; either ends this
            // connection's service.
            if (got <= 0)
                break;
            reader.Data().append(buffer, static_cast<std::size_t>(got));
            std::string error;
            // The inner loop drains every complete frame in the buffer, so two frames read in one
            // recv are both taken.
            while (reader.Check(error) == TFrameStatus::Complete) {
                std::lock_guard lock(mutex_);
                frames_.push_back(reader.TakeFrame());
                changed_.notify_all();
            }
        }
        // An earlier connection that ends late leaves the latest one to the test.
        std::lock_guard lock(mutex_);
        if (fd_ == fd)
            fd_ = -1;
    }

    std::string greeting_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int fd_ = -1;
    std::vector<std::string> frames_;
    test::LoopbackPeer peer_;
};

/// The task port: answers the login with a session.
test::PeerAnswer LoginAnswer(TVelParcel& request)
{
    // Answers success to every request. Only task 999, the keep-alive login, also gets the session
    // ids and the server type.
    TVelParcel reply(Key());
    reply.PutBooleanGoods("ProcessResult", true);
    if (request.GetIntegerGoods("TaskId") == 999) {
        reply.PutInt64Goods("ConnectionId", kSessionConnectionId);
        reply.PutInt64Goods("PublicSessionId", kSessionId);
        reply.PutByteGoods("RootServerType", 2);
    }
    return {test::PeerAnswer::Reply, Frame(reply)};
}

class KeepAliveTest : public ::testing::Test {
protected:
    // The UI services live as long as the fixture; Pump drives their message loop.
    ScopedUi ui_{std::make_shared<ConsoleUiServices>()};
    test::TaskPortPeer tasks_{LoginAnswer};
    test::EventCounter events_;

    void Configure(TUserConnection& c, int msgPort)
    {
        c.SetTransferKey(Key());
        c.SetConnectMode(TConnectMode::cmKeepAlive);
        c.SetRootNodeId("root");
        c.SetUserNodeId("root");
        c.SetRootNodeAddress(test::kLoopback);
        c.SetUserNodeMsgPort(msgPort);
        c.SetUserNodeTaskPort(tasks_.Port());
        c.SetUserId("clerk");
        c.SetUserPassword("secret");
        c.SetConnectTimeout(2);
        events_.Attach(c);
    }

    /// Runs the connecting thread's messages until `done` holds.
    template <class Pred>
    bool Pump(Pred done)
    {
        // Each poll runs the UI's pending messages first, so callbacks posted to the UI are
        // handled before done is checked.
        return test::WaitFor([&] {
            CurrentUi()->ProcessMessages();
            return done();
        });
    }
};

// A keep-alive login answer without ports or server type: what the login push brought stays.
TEST_F(KeepAliveTest, AKeepAliveLoginAnswerWithoutPortsKeepsWhatTheLoginPushBrought)
{
    // This answer carries a ConnectionId but no ports and no RootServerType.
    test::TaskPortPeer bare{[](TVelParcel&) {
        TVelParcel reply(Key());
        reply.PutBooleanGoods("ProcessResult", true);
        reply.PutInt64Goods("ConnectionId", kSessionConnectionId);
        return test::PeerAnswer{test::PeerAnswer::Reply, Frame(reply)};
    }};
    MessagePeer msg(LoginPush(kPushedId));
    TUserConnection c;
    Configure(c, msg.Port());
    c.SetUserNodeTaskPort(bare.Port());
    ASSERT_TRUE(c.Connect()) << c.LastError();
    // The login answer's connection id replaces the pushed one.
    EXPECT_EQ(c.ConnectionId(), kSessionConnectionId);
    // The push's RootServerType of 2 shows up as stLinux for both nodes, because the login answer
    // named no type.
    EXPECT_EQ(c.RootNodeServerType(), TServerType::stLinux);
    EXPECT_EQ(c.UserNodeServerType(), TServerType::stLinux);
}

TEST_F(KeepAliveTest, LoginPushThenKeepAliveLoginThenHeartbeatsOverTheMessageConnection)
{
    MessagePeer msg(LoginPush(kPushedId));
    TUserConnection c;
    Configure(c, msg.Port());
    c.SetUserHeartbeatInterval(10);  // due at every check
    ASSERT_TRUE(c.Connect()) << c.LastError();
    EXPECT_EQ(events_.success.load(), 1);
    EXPECT_TRUE(c.Connected());
    EXPECT_EQ(c.ConnectionId(), kSessionConnectionId);
    EXPECT_EQ(c.PublicSessionId(), kSessionId);
    EXPECT_EQ(c.LocalIPAddress(), "127.0.0.1");
    EXPECT_EQ(msg.Connections(), 1);  // the first message connection stays

    // The keep-alive login: task 999 naming the pushed connection, without the node list.
    ASSERT_EQ(tasks_.RequestCount(), 1);
    TVelParcel login = tasks_.Request(0);
    EXPECT_EQ(login.GetIntegerGoods("TaskId"), 999);
    // The login names the id from the push, not the session id it is about to receive.
    EXPECT_EQ(login.GetInt64Goods("ConnectionId"), kPushedId);
    EXPECT_FALSE(login.GoodsExists("FetchNodeList"));
    EXPECT_EQ(login.GetEncryptStringGoods("UserId"), "clerk");

    // The heartbeat request: Int32 L, then a parcel with the encrypted flag and RequestId 9999.
    const std::vector<std::string> frames = msg.Frames(1);
    ASSERT_GE(frames.size(), 1u);
    TVelParcel beat(Key());
    ASSERT_TRUE(beat.LoadFromMemory(frames[0].data(), frames[0].size()));
    EXPECT_EQ(beat.GoodsCount(), 2);
    EXPECT_EQ(beat.GetGoodsName(0), "SystemFlag");
    EXPECT_EQ(beat.GetGoodsType(0), 32);
    EXPECT_EQ(beat.GetEncryptStringGoods("SystemFlag"), "Message_Request");
    EXPECT_EQ(beat.GetGoodsName(1), "RequestId");
    EXPECT_EQ(beat.GetIntegerGoods("RequestId"), 9999);
    // The heartbeat event is seen only after the UI messages are pumped.
    EXPECT_TRUE(Pump([&] { return events_.heartbeat.load() >= 1; }));

    // The heartbeat answer's session state is taken.
    TVelParcel answer(Key());
    answer.PutIntegerGoods("ResponseId", 9999);
    answer.PutBooleanGoods("ProcessResult", true);
    answer.PutInt64Goods("PublicSessionId", 31337);
    answer.PutIntegerGoods("ThisWebPort", 1880);
    // The answer comes over the message connection, not the task port.
    msg.Push(Frame(answer));
    EXPECT_TRUE(Pump([&] { return c.PublicSessionId() == 31337; }));
    EXPECT_EQ(c.ThisWebPort(), 1880);
    EXPECT_EQ(c.ConnectionId(), kSessionConnectionId);  // not in the answer: kept

    // Checked without pumping: the disconnect event has already fired when Disconnect returns.
    c.Disconnect();
    EXPECT_EQ(events_.disconnect.load(), 1);
    // Disconnect clears the connection id and the local address.
    EXPECT_EQ(c.ConnectionId(), 0);
    EXPECT_EQ(c.LocalIPAddress(), "");
}

TEST_F(KeepAliveTest, FramesTogetherOrInPiecesAreAllDeliveredInOrder)
{
    MessagePeer msg(LoginPush(kPushedId));
    TUserConnection c;
    Configure(c, msg.Port());
    std::vector<std::pair<std::string, std::string>> got;
    std::vector<std::string> rpc;
    c.SetMessageBroker([&](TVelParcel& p, const std::string& from) {
        got.emplace_back(from, p.GetStringGoods("Text"));
    });
    c.SetRpcBroker([&](const std::string& plugin, TVelParcel&) { rpc.push_back(plugin); });
    ASSERT_TRUE(c.Connect()) << c.LastError();

    // Two frames in one write: both handled at once, without a further byte.
    msg.Push(MessagePush(21, "alice", "one") + MessagePush(26, "bob", "two"));
    // Broker calls happen only while the UI messages are pumped.
    ASSERT_TRUE(Pump([&] { return got.size() == 2; }));
    EXPECT_EQ(got[0], std::make_pair(std::string("alice"), std::string("one")));
    EXPECT_EQ(got[1], std::make_pair(std::string("bob"), std::string("two")));

    // One frame a byte at a time, delivered once complete.
    const std::string split = MessagePush(22, "carol", "three");
    for (char byte : split) {
        // The 1 ms sleep between single-byte writes makes the pieces likely to arrive in separate
        // reads.
        msg.Push(std::string(1, byte));
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(Pump([&] { return got.size() == 3; }));
    EXPECT_EQ(got[2].second, "three");

    // A plug-in call goes to the RPC broker; a plug-in's message names the plug-in.
    TVelParcel call(Key());
    // The P2SP_RPC_Request flag sends this parcel to the RPC broker instead of the message broker,
    // so got grows only by the plug-in's message.
    call.PutIntegerGoods("ResponseId", 23);
    call.PutBooleanGoods("P2SP_RPC_Request", true);
    call.PutStringGoods("_PluginName", "printer");
    TVelParcel fromPlugin(Key());
    fromPlugin.PutIntegerGoods("ResponseId", 24);
    fromPlugin.PutEncryptStringGoods("FromPluginId", "mailer");
    fromPlugin.PutEncryptStringGoods("FromUserId", "nobody");
    msg.Push(Frame(call) + Frame(fromPlugin));
    ASSERT_TRUE(Pump([&] { return got.size() == 4; }));
    EXPECT_EQ(rpc, std::vector<std::string>{"printer"});
    // When a parcel carries both, FromPluginId is taken as the sender over FromUserId.
    EXPECT_EQ(got[3].first, "mailer");
    EXPECT_TRUE(c.Connected());
}

TEST_F(KeepAliveTest, BadFramesEndTheConnection)
{
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"length 0", Le32(0) + "x"},
        // Refused at its length field: the client never waits for or keeps 2 GiB.
        {"2 GiB", Le32(0x7FFFFFFF) + std::string(64, 'x')},
        {"negative", Le32(0x80000000u) + "x"},
        {"no parcel", Le32(5) + "hello"},
    };
    for (const Case& bad : cases) {
        SCOPED_TRACE(bad.what);
        // Each case gets a fresh peer and connection, since every bad frame ends its connection;
        // disconnects are counted from before.
        MessagePeer msg(LoginPush(kPushedId));
        TUserConnection c;
        const int before = events_.disconnect.load();
        Configure(c, msg.Port());
        ASSERT_TRUE(c.Connect()) << c.LastError();
        msg.Push(bad.bytes);
        EXPECT_TRUE(Pump([&] { return !c.Connected(); }));
        EXPECT_EQ(events_.disconnect.load(), before + 1);
        EXPECT_EQ(c.ConnectionId(), 0);
    }
}

TEST(MessageFrameReader, TwoGibibyteClaimIsRefusedAtItsLengthField)
{
    // The reader is limited to kMaxMessageFrameBytes, so the claimed length is refused before any
    // body is awaited.
    TAnswerFrameReader reader(kMaxMessageFrameBytes);
    reader.Data() = Le32(0x7FFFFFFF) + "abc";
    std::string error;
    EXPECT_EQ(reader.Check(error), TFrameStatus::Invalid);
    EXPECT_EQ(error, "Invalid response data length: 2147483647");
    // The capacity stays small: refusing the claim reserves nothing for it.
    EXPECT_LT(reader.Data().capacity(), 1024u);

    reader = TAnswerFrameReader(kMaxMessageFrameBytes);
    // Two whole frames, then a length prefix with no body. The reader yields both frames, then
    // stops with the third length, 3, read and its body still awaited.
    reader.Data() = Le32(2) + "ab" + Le32(1) + "c" + Le32(3);
    std::vector<std::string> frames;
    while (reader.Check(error) == TFrameStatus::Complete)
        frames.push_back(reader.TakeFrame());
    EXPECT_EQ(frames, (std::vector<std::string>{"ab", "c"}));
    EXPECT_EQ(reader.Length(), 3);
}

TEST_F(KeepAliveTest, ConnectionCheckThatFailsLeavesTheComponentNotConnected)
{
    // A verify id that does not match the pushed id fails Connect before any task-port request is
    // sent.
    MessagePeer msg(LoginPush(kPushedId, "00112233"));
    TUserConnection c;
    Configure(c, msg.Port());
    EXPECT_FALSE(c.Connect());
    EXPECT_EQ(c.LastError(), "0299901-System not ready to execute.");
    EXPECT_FALSE(c.Connected());
    EXPECT_EQ(events_.fail.load(), 1);
    EXPECT_EQ(tasks_.RequestCount(), 0);

    // The accepted verify id is ScrambleToHex of the key and the pushed id's decimal text.
    MessagePeer good(LoginPush(kPushedId, ScrambleToHex(Key(), std::to_string(kPushedId))));
    TUserConnection d;
    Configure(d, good.Port());
    EXPECT_TRUE(d.Connect()) << d.LastError();
}

TEST_F(KeepAliveTest, MessagePortRefusedOrSilent)
{
    test::RefusingPort refusing;
    TUserConnection c;
    Configure(c, refusing.Port());
    EXPECT_FALSE(c.Connect());
    // The refused-connect error names the address and port tried.
    EXPECT_EQ(c.LastError(), "01003-Connect to server [127.0.0.1:" +
                                 std::to_string(refusing.Port()) + "] failed.");

    MessagePeer silent("");  // connects, never pushes the login confirmation
    TUserConnection d;
    Configure(d, silent.Port());
    d.SetConnectTimeout(1);
    EXPECT_FALSE(d.Connect());
    EXPECT_EQ(d.LastError(), "01006-No NAB received.");
    // Against the silent peer, Connect opened three message connections before giving up.
    EXPECT_EQ(silent.Connections(), 3);
}

TEST(KeepAliveRing, SixtyFifthRequestIsRefused)
{
    TUserConnection c;
    // Exactly kRequestQueueSize pushes fit, and the next one is refused.
    for (std::size_t i = 0; i < TUserConnection::kRequestQueueSize; ++i)
        EXPECT_TRUE(c.PushRequest(std::make_unique<TVelParcel>()));
    EXPECT_FALSE(c.PushRequest(std::make_unique<TVelParcel>()));
    for (std::size_t i = 0; i < TUserConnection::kRequestQueueSize; ++i)
        EXPECT_NE(c.PopRequest(), nullptr);
    // An empty ring gives nullptr.
    EXPECT_EQ(c.PopRequest(), nullptr);
    // After draining, the freed slots take pushes again.
    EXPECT_TRUE(c.PushRequest(std::make_unique<TVelParcel>()));
}

}  // namespace
}  // namespace marlox
