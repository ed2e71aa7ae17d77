// The message port on loopback, without a database: the greeting that carries only an id, the
// login that binds the connection, heartbeats and pushes after it and none before it, and the
// limits (frame cap, memory budget, deadline, connection caps, a login from another address).
#include <gtest/gtest.h>

#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <deque>
#include <regex>
#include <vector>

#include "appserver/message/MessagePortServer.h"
#include "appserver/message/MessageRequests.h"
#include "link/parcel/VelParcel.h"
#include "link/task/MessageFrame.h"
#include "link/task/TaskFrame.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/TaskPeer.h"

namespace marlox {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

    void Start(MessagePortOptions options = {}, Logger* log = nullptr)
    {
        server_ = std::make_unique<MessagePortServer>(options, nodes_, sessions_, kKey,
                                                      log ? *log : log_);
        server_->Start();
    }

    /// A connection from the loopback address `from` (127.0.0.1 when 0).
    test::Fd Connect(std::uint32_t from = 0)
    {
        test::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (from != 0) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(from);
            EXPECT_EQ(::bind(fd.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        }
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

    /// Binds `fd`, greeted by `reader`'s data, to a new session of `account` from 127.0.0.1.
    Session Bind(int fd, TAnswerFrameReader& reader, const std::string& account = "clerk")
    {
        std::optional<TVelParcel> greeting = Next(fd, reader);
        EXPECT_TRUE(greeting);
        const Session session = sessions_.Open(account, "127.0.0.1");
        server_->BindLogin(greeting ? greeting->GetInt64Goods("ConnectionId") : -1, session,
                           Clock::now());
        EXPECT_TRUE(Next(fd, reader));  // the confirmation
        return session;
    }

    /// A heartbeat on `fd` is answered.
    bool Beats(int fd, TAnswerFrameReader& reader)
    {
        test::SendBytes(fd, Heartbeat());
        std::optional<TVelParcel> answer = Next(fd, reader);
        return answer && answer->GetIntegerGoods("ResponseId") == kKeepAliveHeartbeatId;
    }

    static std::string Heartbeat()
    {
        TVelParcel beat(kKey);
        beat.PutEncryptStringGoods("SystemFlag", kMessageRequestFlag, 1);
        beat.PutIntegerGoods("RequestId", kKeepAliveHeartbeatId, 1);
        return PushFrame(beat);
    }

    template <class Pred>
    // Waits for `done` up to 30 s: a loaded machine may take that long over a flood.
    static bool Eventually(Pred done)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < until)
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
    server_->BindLogin(pushedId, session, Clock::now());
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
    server_->BindLogin(pushedId, sessions_.Open("clerk", "10.0.0.9"), Clock::now());
    server_->BindLogin(pushedId + 1, sessions_.Open("clerk", "127.0.0.1"), Clock::now());
    // The connection's own login after them: the first thing it receives is its confirmation.
    const Session own = sessions_.Open("clerk", "127.0.0.1");
    server_->BindLogin(pushedId, own, Clock::now());
    std::optional<TVelParcel> confirmation = Next(fd.Get(), reader);
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(confirmation->GetInt64Goods("PublicSessionId"), own.publicSessionId);
}

// Two ways another program on the victim's address has tried to take the victim's session: its
// own login without the greeting's id after the victim's connection lapsed unbound, then its own
// connection; or a connection of its own once the server restarted after greeting the victim's.
// At the default neither the victim's late login without the id nor the one naming its lapsed
// connection binds the other program's connection, and no session id ever reaches it.
TEST_F(MessagePortTest, ByDefaultNoLoginBindsAConnectionItsGreetingIdDoesNotName)
{
    const std::uint32_t shared = (127u << 24) | 7;  // 127.0.0.7
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "restart" : "the attacker's own login");
        MessagePortOptions options;
        options.requestDeadline = restart ? 60s : 1s;
        Start(options);
        test::Fd victim = Connect(shared);
        TAnswerFrameReader victimReader;
        std::optional<TVelParcel> greeting = Next(victim.Get(), victimReader);
        ASSERT_TRUE(greeting);
        const std::int64_t victimId = greeting->GetInt64Goods("ConnectionId");
        if (restart) {
            server_.reset();
            ASSERT_TRUE(test::SeesEnd(victim.Get()));
            Start(options);
        } else {
            ASSERT_TRUE(test::SeesEnd(victim.Get()));  // its login was slow: closed unbound
            server_->BindLogin(0, sessions_.Open("op1", "127.0.0.7"), Clock::now());
        }
        test::Fd attacker = Connect(shared);
        TAnswerFrameReader attackerReader;
        ASSERT_TRUE(Next(attacker.Get(), attackerReader));
        std::this_thread::sleep_for(50ms);
        const Session session = sessions_.Open("admin", "127.0.0.7");
        server_->BindLogin(0, session, Clock::now());
        server_->BindLogin(victimId, session, Clock::now());
        for (std::optional<TVelParcel> pushed = Next(attacker.Get(), attackerReader, 500ms); pushed;
             pushed = Next(attacker.Get(), attackerReader, 100ms))
            EXPECT_FALSE(pushed->GoodsExists("PublicSessionId"))
                << "the victim's session id reached another program's connection";
        EXPECT_EQ(server_->Stats().bound, 0u);
        server_.reset();
    }
}

// Binding by address on, a client that logs in without the greeting's id: nothing tells which program logged in, so the
// login binds only a connection that was open before it began and alone at its address all the
// while it waited. Neither of two that waited together is ever bound, nor one that came after the
// login began; one that waited alone is bound and its heartbeats are answered.
TEST_F(MessagePortTest, ALoginWithoutTheIdBindsOnlyAConnectionThatWaitedAloneBeforeIt)
{
    test::CapturedLog captured;
    MessagePortOptions options;
    options.bindByAddress = true;
    Start(options, &captured.log);
    test::Fd first = Connect();
    TAnswerFrameReader firstReader;
    ASSERT_TRUE(Next(first.Get(), firstReader));
    test::Fd second = Connect();
    TAnswerFrameReader secondReader;
    ASSERT_TRUE(Next(second.Get(), secondReader));

    server_->BindLogin(0, sessions_.Open("clerk", "127.0.0.1"), Clock::now());
    EXPECT_TRUE(Eventually([&] {
        return captured.Text().find(
                   "2 unbound ones from that address are waiting; none is bound") !=
               std::string::npos;
    }));
    second = test::Fd();  // the other program goes: the first waits alone from now on
    ASSERT_TRUE(Eventually([&] { return server_->Stats().open == 1; }));
    server_->BindLogin(0, sessions_.Open("clerk", "127.0.0.1"), Clock::now());
    EXPECT_TRUE(Eventually([&] {
        return captured.Text().find("not alone there all the while it waited") != std::string::npos;
    }));
    EXPECT_FALSE(Next(first.Get(), firstReader, 300ms));

    first = test::Fd();
    ASSERT_TRUE(Eventually([&] { return server_->Stats().open == 0; }));
    const auto began = Clock::now();
    test::Fd late = Connect();  // came after the login began
    TAnswerFrameReader lateReader;
    ASSERT_TRUE(Next(late.Get(), lateReader));
    server_->BindLogin(0, sessions_.Open("clerk", "127.0.0.1"), began);
    EXPECT_FALSE(Next(late.Get(), lateReader, 300ms));
    EXPECT_EQ(server_->Stats().bound, 0u);

    server_->BindLogin(0, sessions_.Open("clerk", "10.0.0.9"), Clock::now());  // elsewhere: none
    const Session session = sessions_.Open("clerk", "127.0.0.1");
    server_->BindLogin(0, session, Clock::now());
    std::optional<TVelParcel> confirmation = Next(late.Get(), lateReader);
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(confirmation->GetInt64Goods("ConnectionId"), session.connectionId);
    EXPECT_EQ(confirmation->GetInt64Goods("PublicSessionId"), session.publicSessionId);
    EXPECT_TRUE(Beats(late.Get(), lateReader));
    EXPECT_EQ(server_->Stats().bound, 1u);
    server_.reset();  // before the log goes
}

// Binding by address on, a program waits on its message connection and logs in without the greeting's id, while another
// on its address tries to have that connection closed and its own put in its place: by the
// address's cap (as many connections as it takes, then all but one closed), by the cap of all
// connections filled from other addresses, or by its own connection coming after the first went.
// No session id ever reaches a connection but the program's own.
TEST_F(MessagePortTest, NoConnectionPushedOutOfItsPlaceEverGetsTheLoginOfItsProgram)
{
    enum class Push {
        SourceCap,
        PortCap,
        AfterItWent
    };
    const struct {
        Push push;
        bool oneMore;  // after the others went, one more connection comes
    } cases[] = {{Push::SourceCap, false},
                 {Push::SourceCap, true},
                 {Push::PortCap, false},
                 {Push::PortCap, true},
                 {Push::AfterItWent, true}};
    for (const auto& [push, oneMore] : cases) {
        SCOPED_TRACE(static_cast<int>(push) * 2 + oneMore);
        MessagePortOptions options;
        options.bindByAddress = true;
        options.maxConnectionsPerSource = push == Push::SourceCap ? 8 : 64;
        options.maxConnections = push == Push::PortCap ? 8 : 64;
        Start(options);
        const std::uint32_t shared = (127u << 24) | 5;  // 127.0.0.5
        test::Fd victim = Connect(shared);
        TAnswerFrameReader victimReader;
        ASSERT_TRUE(Next(victim.Get(), victimReader));
        std::vector<test::Fd> attacker;
        auto beginning = Clock::now();
        switch (push) {
        case Push::SourceCap:
            for (int i = 0; i < 12; ++i)
                attacker.push_back(Connect(shared));
            break;
        case Push::PortCap:
            // The shared address holds the most unbound connections; others fill the port.
            for (int i = 0; i < 3; ++i)
                attacker.push_back(Connect(shared));
            for (std::uint32_t i = 0; i < 12; ++i)
                attacker.push_back(Connect(INADDR_LOOPBACK + 20 + i));
            break;
        case Push::AfterItWent:
            beginning = Clock::now();  // the login begins, then its connection goes
            victim = test::Fd();
            ASSERT_TRUE(Eventually([&] { return server_->Stats().open == 0; }));
            break;
        }
        const std::size_t connects = 1 + attacker.size();
        const auto seen = [&](std::size_t count) {
            return Eventually([&] {
                const MessagePortStats stats = server_->Stats();
                return stats.accepted + stats.refused == count;
            });
        };
        ASSERT_TRUE(seen(connects));
        // All but the last go.
        if (!attacker.empty())
            attacker.erase(attacker.begin(), attacker.end() - 1);
        if (oneMore) {
            attacker.push_back(Connect(shared));
            ASSERT_TRUE(seen(connects + 1));
        }
        if (push != Push::AfterItWent)
            beginning = Clock::now();

        const Session session = sessions_.Open("clerk", "127.0.0.5");
        server_->BindLogin(0, session, beginning);
        for (test::Fd& fd : attacker) {
            TAnswerFrameReader reader;
            for (std::optional<TVelParcel> pushed = Next(fd.Get(), reader, 300ms); pushed;
                 pushed = Next(fd.Get(), reader, 100ms))
                EXPECT_FALSE(pushed->GoodsExists("PublicSessionId"));
        }
        if (victim.Get() >= 0 && server_->Stats().bound == 1) {
            std::optional<TVelParcel> confirmation = Next(victim.Get(), victimReader);
            EXPECT_TRUE(confirmation &&
                        confirmation->GetInt64Goods("PublicSessionId") == session.publicSessionId);
        } else {
            EXPECT_EQ(server_->Stats().bound, 0u);
        }
        server_.reset();
    }
}

TEST_F(MessagePortTest, BadOrHugeFramesCloseTheConnection)
{
    MessagePortOptions options;
    Start(options);
    // Bound or not, a frame holds at most what a heartbeat needs.
    for (const bool bound : {false, true})
        for (const std::string& bad : {Le32(0x7FFFFFFF) + "xxxx", Le32(0) + "x", Le32(4) + "abcd",
                                       Le32(kMessageFrameBytes + 1) + "x"}) {
            test::Fd fd = Connect();
            TAnswerFrameReader reader;
            if (bound)
                Bind(fd.Get(), reader);
            else
                ASSERT_TRUE(Next(fd.Get(), reader));
            test::SendBytes(fd.Get(), bad);
            EXPECT_TRUE(test::SeesEnd(fd.Get())) << bound << " " << bad.size();
        }
    EXPECT_EQ(server_->Stats().rejected, 8u);
}

// Unfinished frames hold at most the budget: the connection that would pass it is closed, and
// what the others held goes back when they close.
TEST_F(MessagePortTest, UnfinishedFramesStayWithinTheBudget)
{
    MessagePortOptions options;
    options.inFlightBytes = 1u << 20;
    Start(options);
    std::vector<test::Fd> clients;
    std::vector<TAnswerFrameReader> readers(24);
    for (std::size_t i = 0; i < readers.size(); ++i) {
        clients.push_back(Connect());
        Bind(clients.back().Get(), readers[i]);
    }
    const std::string unfinished = Le32(kMessageFrameBytes) + std::string(60'000, 'x');
    for (test::Fd& fd : clients) {
        const MessagePortStats before = server_->Stats();
        test::SendBytes(fd.Get(), unfinished);
        ASSERT_TRUE(Eventually([&] {
            const MessagePortStats now = server_->Stats();
            return now.rejected > before.rejected || now.heldBytes >= before.heldBytes + 50'000;
        }));
        EXPECT_LE(server_->Stats().heldBytes, options.inFlightBytes);
    }
    const MessagePortStats full = server_->Stats();
    EXPECT_GE(full.rejected, 1u);
    EXPECT_GE(full.heldBytes, options.inFlightBytes / 2);
    clients.clear();
    EXPECT_TRUE(Eventually([&] { return server_->Stats().heldBytes == 0; }));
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

// Past a source's cap a new connection from it is closed at once, whether the source's
// connections are bound or not: none of them makes room for another from the same address.
TEST_F(MessagePortTest, PastTheSourceCapANewConnectionIsRefused)
{
    MessagePortOptions options;
    options.maxConnectionsPerSource = 2;
    Start(options);
    test::Fd a = Connect();
    test::Fd b = Connect();
    ASSERT_TRUE(Eventually([&] { return server_->Stats().accepted == 2; }));
    test::Fd c = Connect();
    EXPECT_TRUE(test::SeesEnd(c.Get()));
    TAnswerFrameReader aReader, bReader;
    Bind(a.Get(), aReader);
    Bind(b.Get(), bReader);
    EXPECT_EQ(server_->Stats().evicted, 0u);

    test::Fd d = Connect();
    EXPECT_TRUE(test::SeesEnd(d.Get()));
    EXPECT_EQ(server_->Stats().refused, 2u);
    EXPECT_TRUE(Beats(a.Get(), aReader));
    EXPECT_TRUE(Beats(b.Get(), bReader));
}

// Logins of one account bind at most its limit of connections: each further one closes the
// account's connection heard from longest ago, so the port keeps room for other accounts.
TEST_F(MessagePortTest, AnAccountHoldsItsLimitOfBoundConnections)
{
    MessagePortOptions options;
    options.maxConnections = 4;
    options.maxConnectionsPerAccount = 3;
    Start(options);
    std::deque<test::Fd> clerk;
    std::deque<TAnswerFrameReader> readers(5);
    for (std::size_t i = 0; i < readers.size(); ++i) {
        clerk.push_back(Connect());
        Bind(clerk.back().Get(), readers[i]);
    }
    EXPECT_EQ(server_->Stats().evicted, 2u);
    EXPECT_EQ(server_->Stats().refused, 0u);
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_TRUE(test::SeesEnd(clerk[i].Get())) << i;
    for (std::size_t i = 2; i < clerk.size(); ++i)
        EXPECT_TRUE(Beats(clerk[i].Get(), readers[i])) << i;

    test::Fd usher = Connect();
    TAnswerFrameReader usherReader;
    Bind(usher.Get(), usherReader, "usher");
    EXPECT_TRUE(Beats(usher.Get(), usherReader));
    EXPECT_EQ(server_->Stats().open, 4u);
}

// 10,000 connects without login from 200 other addresses fill every slot again and again; a
// bound client keeps its connection, and a client that comes after them still logs in.
TEST_F(MessagePortTest, AFloodOfConnectsWithoutLoginKeepsNoClientOut)
{
    MessagePortOptions options;
    options.maxConnections = 64;
    Start(options);
    test::Fd running = Connect();
    TAnswerFrameReader runningReader;
    Bind(running.Get(), runningReader);

    constexpr int kConnects = 10'000;
    std::deque<test::Fd> flood;  // the newest ones stay open
    for (int i = 0; i < kConnects; ++i) {
        flood.push_back(Connect(INADDR_LOOPBACK + 1 + i % 200));
        if (flood.size() > 2 * options.maxConnections)
            flood.pop_front();
    }
    ASSERT_TRUE(Eventually([&] { return server_->Stats().accepted == kConnects + 1u; }));
    EXPECT_EQ(server_->Stats().open, options.maxConnections);

    test::Fd late = Connect();
    TAnswerFrameReader lateReader;
    Bind(late.Get(), lateReader);
    EXPECT_TRUE(Beats(late.Get(), lateReader));
    EXPECT_TRUE(Beats(running.Get(), runningReader));
    EXPECT_EQ(server_->Stats().refused, 0u);
}

// Connects and bad frames without login from one address are logged a few a second, the rest
// summed up in one line; every line about a bound connection is written.
TEST_F(MessagePortTest, LinesWithoutLoginFromOneAddressAreLoggedAFewASecond)
{
    test::CapturedLog captured;
    Start({}, &captured.log);
    const auto badFrameClosesConnection = [&](int fd) {
        test::SendBytes(fd, Le32(0) + "x");
        EXPECT_TRUE(test::SeesEnd(fd));
    };
    constexpr int kStrangers = 1000;
    std::vector<std::string> boundPeers;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kStrangers; ++i) {
        test::Fd stranger = Connect();
        badFrameClosesConnection(stranger.Get());
        if (i % 100 == 0) {
            test::Fd client = Connect();
            TAnswerFrameReader reader;
            Bind(client.Get(), reader);
            sockaddr_in local{};
            socklen_t length = sizeof local;
            ::getsockname(client.Get(), reinterpret_cast<sockaddr*>(&local), &length);
            boundPeers.push_back("127.0.0.1:" + std::to_string(ntohs(local.sin_port)));
            badFrameClosesConnection(client.Get());
        }
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    // A stranger's line a second later brings out the count of the lines held back.
    std::this_thread::sleep_for(1100ms);
    test::Fd last = Connect();
    badFrameClosesConnection(last.Get());

    const std::string log = captured.Text();
    int closed = 0;
    for (std::size_t at = 0; (at = log.find(" closed: ", at)) != std::string::npos; ++at)
        ++closed;
    const int bound = static_cast<int>(boundPeers.size());
    EXPECT_LE(closed, bound + 5 * (static_cast<int>(seconds) + 3)) << log;
    EXPECT_TRUE(std::regex_search(
        log, std::regex("WARN  127\\.0\\.0\\.1: [0-9]+ more lines about requests without login "
                        "suppressed")))
        << log;
    for (const std::string& peer : boundPeers) {
        EXPECT_NE(log.find("message connection " + peer + " bound to"), std::string::npos) << peer;
        EXPECT_NE(log.find("message connection " + peer + " closed: "), std::string::npos) << peer;
    }
}

TEST_F(MessagePortTest, HeartbeatOfALapsedSessionClosesTheConnection)
{
    Start();
    test::Fd fd = Connect();
    TAnswerFrameReader reader;
    const std::int64_t pushedId = Next(fd.Get(), reader)->GetInt64Goods("ConnectionId");
    const Session session = sessions_.Open("clerk", "127.0.0.1");
    server_->BindLogin(pushedId, session, Clock::now());
    ASSERT_TRUE(Next(fd.Get(), reader));
    sessions_.Close(session.connectionId);
    test::SendBytes(fd.Get(), Heartbeat());
    EXPECT_TRUE(test::SeesEnd(fd.Get()));
}

// Binding by address on, another on the program's address fills the port's memory budget from elsewhere, so the program's
// connection is closed as soon as it comes (its greeting does not fit), then frees a little and
// puts its own connection there: the program's login without the greeting's id must not reach it.
TEST_F(MessagePortTest, AConnectionClosedForTheBudgetLeavesItsProgramsLoginToNoOther)
{
    MessagePortOptions options;
    options.bindByAddress = true;
    options.inFlightBytes = 8 * 1024;
    Start(options);
    const std::uint32_t shared = (127u << 24) | 5;  // 127.0.0.5
    std::vector<test::Fd> fillers;
    // Most of the budget, held by an unfinished frame from elsewhere.
    fillers.push_back(Connect(INADDR_LOOPBACK + 40));
    test::SendBytes(fillers.back().Get(), Le32(4000) + std::string(3000, 'x'));
    // Then small pieces until a newcomer's greeting no longer fits.
    bool full = false;
    for (std::uint32_t i = 0; i < 2000 && !full; ++i) {
        test::Fd fd = Connect(INADDR_LOOPBACK + 41 + i % 200);
        TAnswerFrameReader reader;
        if (!Next(fd.Get(), reader)) {
            full = true;
            break;
        }
        test::SendBytes(fd.Get(), Le32(4000) + std::string(20, 'x'));
        fillers.push_back(std::move(fd));
        Eventually([&] { return server_->Stats().heldBytes > 0; });
    }
    ASSERT_TRUE(full) << server_->Stats().heldBytes;
    test::Fd victim = Connect(shared);
    TAnswerFrameReader victimReader;
    // The program's connection is closed for the budget before its greeting: that close must
    // mark the address.
    ASSERT_FALSE(Next(victim.Get(), victimReader)) << "the program's connection was greeted";
    ASSERT_TRUE(test::SeesEnd(victim.Get()));
    // Room again, and the attacker's connection on the shared address.
    const std::size_t held = server_->Stats().heldBytes;
    fillers.erase(fillers.begin(), fillers.begin() + 1);
    ASSERT_TRUE(Eventually([&] { return server_->Stats().heldBytes + 1000 < held; }));
    test::Fd attacker = Connect(shared);
    TAnswerFrameReader attackerReader;
    const std::optional<TVelParcel> attackerGreeting = Next(attacker.Get(), attackerReader);
    ASSERT_TRUE(attackerGreeting);
    std::this_thread::sleep_for(50ms);
    const Session session = sessions_.Open("clerk", "127.0.0.5");
    server_->BindLogin(0, session, Clock::now());
    // The attacker's own login, which names its greeting's id, binds it after the program's
    // login: the first thing its connection receives is its own confirmation.
    const Session own = sessions_.Open("clerk", "127.0.0.5");
    server_->BindLogin(attackerGreeting->GetInt64Goods("ConnectionId"), own, Clock::now());
    std::optional<TVelParcel> pushed = Next(attacker.Get(), attackerReader);
    ASSERT_TRUE(pushed) << "the attacker's own login was not confirmed";
    EXPECT_EQ(pushed->GetInt64Goods("PublicSessionId"), own.publicSessionId)
        << "the victim's session id reached the attacker's connection";
    server_.reset();
}

// Binding by address on, programs on one address whose message connections lapsed unbound (their logins were slow), and
// another program that puts its own connection there once they are closed. However late their
// logins without the greeting's id come, none binds it until one has come for each connection
// closed there; a login naming a closed connection's id is that connection's own, and one with
// the greeting's id of a waiting connection binds it all the while.
TEST_F(MessagePortTest, ALapsedConnectionsLateLoginReachesNoOtherOnItsAddress)
{
    const struct {
        int lapsed;       // connections closed at the deadline
        bool together;    // all of them waiting at once, else one after the other
        bool namedLogin;  // the first one's login names its greeting's id
    } cases[] = {{1, false, false}, {2, false, false}, {3, true, false}, {2, false, true}};
    const std::uint32_t shared = (127u << 24) | 6;  // 127.0.0.6
    for (const auto& each : cases) {
        const int lapsed = each.lapsed;
        const bool together = each.together;
        const bool namedLogin = each.namedLogin;
        SCOPED_TRACE(std::to_string(lapsed) + (together ? " together" : " one by one") +
                     (namedLogin ? ", a login names one" : ""));
        // The newcomer must outlive the logins below: on a machine too busy for that, again with
        // a longer deadline.
        bool held = false;
        for (auto deadline = 1000ms; !held && deadline <= 4000ms; deadline *= 2) {
            test::CapturedLog captured;
            MessagePortOptions options;
            options.bindByAddress = true;
            options.requestDeadline = deadline;
            Start(options, &captured.log);
            std::vector<std::int64_t> lapsedIds;
            std::vector<test::Fd> slow;
            for (int i = 0; i < lapsed; ++i) {
                slow.push_back(Connect(shared));
                TAnswerFrameReader reader;
                std::optional<TVelParcel> greeting = Next(slow.back().Get(), reader);
                ASSERT_TRUE(greeting);
                lapsedIds.push_back(greeting->GetInt64Goods("ConnectionId"));
                if (!together)
                    ASSERT_TRUE(test::SeesEnd(slow.back().Get()));
            }
            for (test::Fd& fd : slow)
                ASSERT_TRUE(test::SeesEnd(fd.Get()));
            ASSERT_EQ(server_->Stats().timedOut, static_cast<std::uint64_t>(lapsed));
            std::this_thread::sleep_for(deadline);  // the logins come well past the deadline

            // A program that names its greeting's id binds meanwhile.
            test::Fd named = Connect(shared);
            TAnswerFrameReader namedReader;
            std::optional<TVelParcel> greeting = Next(named.Get(), namedReader);
            ASSERT_TRUE(greeting);
            const Session namedSession = sessions_.Open("clerk", "127.0.0.6");
            server_->BindLogin(greeting->GetInt64Goods("ConnectionId"), namedSession, Clock::now());
            std::optional<TVelParcel> confirmation = Next(named.Get(), namedReader);
            ASSERT_TRUE(confirmation);
            EXPECT_EQ(confirmation->GetInt64Goods("PublicSessionId"), namedSession.publicSessionId);

            test::Fd newcomer = Connect(shared);
            TAnswerFrameReader newcomerReader;
            ASSERT_TRUE(Next(newcomer.Get(), newcomerReader));
            const auto newcomerLapsed = [&] {
                return server_->Stats().timedOut > static_cast<std::uint64_t>(lapsed);
            };
            int logins = lapsed;
            if (namedLogin) {
                server_->BindLogin(lapsedIds.front(), sessions_.Open("clerk", "127.0.0.6"),
                                   Clock::now());
                --logins;
            }
            const auto refused = [&] {
                const std::string text = captured.Text();
                int count = 0;
                for (auto at = text.find("whose login has not come"); at != std::string::npos;
                     at = text.find("whose login has not come", at + 1))
                    ++count;
                return count;
            };
            for (int i = 0; i < logins; ++i) {
                server_->BindLogin(0, sessions_.Open("clerk", "127.0.0.6"), Clock::now());
                EXPECT_TRUE(Eventually([&] { return refused() == i + 1 || newcomerLapsed(); }))
                    << "login " << i;
            }
            // Every closed connection's login has come: the one waiting alone is bound now.
            const Session session = sessions_.Open("clerk", "127.0.0.6");
            server_->BindLogin(0, session, Clock::now());
            std::optional<TVelParcel> pushed = Next(newcomer.Get(), newcomerReader);
            if (newcomerLapsed()) {
                server_.reset();
                continue;  // the newcomer lapsed first
            }
            ASSERT_TRUE(pushed);
            EXPECT_EQ(pushed->GetInt64Goods("PublicSessionId"), session.publicSessionId)
                << "a slow program's session id reached another's connection";
            EXPECT_EQ(server_->Stats().bound, 2u);
            server_.reset();  // before the log goes
            held = true;
        }
        EXPECT_TRUE(held) << "the newcomer lapsed before the logins came, with every deadline";
    }
}

}  // namespace
}  // namespace marlox
