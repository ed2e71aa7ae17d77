// The task port over real loopback sockets: frame forms, many requests per connection, the
// cipher rule, HTTP posts, bad input and the idle time-out.
#include "appserver/task/TaskPortServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cerrno>
#include <chrono>
#include <utility>

#include "tests/appserver/task/TaskPortSupport.h"
#include "tests/support/Patience.h"

namespace marlox {
namespace {

using namespace test;

/// A task whose answer is the bare envelope.
constexpr std::int32_t kEmptyTask = 9002;

struct TaskPort : ::testing::Test {
    explicit TaskPort(TaskPortOptions options = LoopbackOptions())
        : node(NodeConfig(), std::move(options))
    {
        node.ports.Dispatcher().Register(kTaskRequestFlag, kEmptyTask, TaskAccess::Open,
                                         [](TVelParcel&, TaskRequestContext&,
                                            TVelParcel&) -> TaskOutcome { return std::nullopt; });
        node.ports.Dispatcher().Register(
            kTaskRequestFlag, 54, TaskAccess::Checked,
            [this](TVelParcel&, TaskRequestContext&, TVelParcel&) -> TaskOutcome {
                checkedRan = true;
                return std::nullopt;
            });
        node.Start();
    }
    TVelParcel Echo(int nonce, std::string_view text = "")
    {
        TVelParcel p = Request(kEchoTask);
        p.PutIntegerGoods("Nonce", nonce);
        if (!text.empty())
            p.PutStringGoods("Text", text);
        return p;
    }
    TestNode node;
    std::atomic<bool> checkedRan{false};
};

TEST_F(TaskPort, AnswersAHandWrittenFrameWithTheReplyImage)
{
    TVelParcel request = Request(kEmptyTask);
    const std::string image = ImageOf(request);
    // Int32 L = flag byte + body, flag = 30 seconds, not enciphered.
    const std::string frame = Le32(static_cast<std::uint32_t>(image.size() + 1)) + '\x1E' + image;
    // The answer frame: Int32 L, then the reply image with one goods, "ProcessResult" True.
    const std::uint16_t codePage = static_cast<std::uint16_t>(DefaultParcelCodePage());
    std::string expected = Le32(49);
    expected += std::string("\x01\x00", 2) + static_cast<char>(codePage & 0xFF) +
                static_cast<char>(codePage >> 8);
    expected += Le32(1);
    expected += std::string("ProcessResult") + std::string(17, '\0');
    expected += std::string("\x01\x0B", 2) + Le32(0) + Le32(1);
    expected += '\x01';
    ASSERT_EQ(expected.size(), 4u + 49u);

    Client client(node.TaskPort());
    ASSERT_TRUE(client.Send(frame));
    auto body = client.ReadAnswer();
    ASSERT_TRUE(body);
    EXPECT_EQ(Le32(static_cast<std::uint32_t>(body->size())) + *body, expected);
}

TEST_F(TaskPort, AnswersManyFramesOnOneConnectionInOrder)
{
    Client client(node.TaskPort());
    // Three frames in one send, then one frame dribbled byte by byte.
    std::string burst;
    for (int nonce : {1, 2, 3}) {
        TVelParcel p = Echo(nonce);
        burst += BuildPlainTaskFrame(p.Image(), 10);
    }
    ASSERT_TRUE(client.Send(burst));
    for (int nonce : {1, 2, 3}) {
        auto body = client.ReadAnswer();
        ASSERT_TRUE(body) << nonce;
        TVelParcel reply = LoadReply(*body);
        EXPECT_TRUE(Envelope(reply).ProcessResult);
        EXPECT_EQ(reply.GetIntegerGoods("Nonce"), nonce);
    }
    TVelParcel slow = Echo(4, "会议签到");
    for (char byte : BuildPlainTaskFrame(slow.Image(), 10))
        ASSERT_TRUE(client.Send(std::string(1, byte)));
    auto body = client.ReadAnswer();
    ASSERT_TRUE(body);
    TVelParcel reply = LoadReply(*body);
    EXPECT_EQ(reply.GetIntegerGoods("Nonce"), 4);
    EXPECT_EQ(reply.GetStringGoods("Text"), "会议签到");
    EXPECT_EQ(node.ports.Server().Stats().answered, 4u);
}

// A request's memory is back in the server's budget by the time its answer arrives, so that the
// client's next request never finds it still held.
TEST_F(TaskPort, AnAnsweredRequestHoldsNoMemory)
{
    Client client(node.TaskPort());
    const std::string text(64u << 10, 'm');
    for (int nonce = 0; nonce < 300; ++nonce) {
        TVelParcel p = Echo(nonce, text);
        ASSERT_TRUE(client.Send(BuildPlainTaskFrame(p.Image(), 10)));
        auto body = client.ReadAnswer();
        ASSERT_TRUE(body) << nonce;
        // The idle connection's empty buffer may still count.
        ASSERT_LT(node.ports.Server().Stats().heldBytes, text.size()) << nonce;
    }
}

// An answer the peer does not read stays in the server's memory: it counts against the in-flight
// budget until it has gone out.
TEST_F(TaskPort, AnUnreadAnswerCountsAgainstTheBudgetUntilItIsSent)
{
    Client client(node.TaskPort());
    const std::string big(16u << 20, 'u');
    TVelParcel p = Echo(1, big);
    ASSERT_TRUE(client.Send(BuildPlainTaskFrame(p.Image(), 30)));
    // The socket buffers take a few MiB; the rest waits in the server.
    auto held = [&] { return node.ports.Server().Stats().heldBytes; };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (held() < (8u << 20) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(held(), 8u << 20);

    auto body = client.ReadAnswer();
    ASSERT_TRUE(body);
    EXPECT_EQ(LoadReply(*body).GetStringGoods("Text"), big);
    while (held() >= (1u << 20) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LT(held(), 1u << 20);
}

// Answers larger than the socket buffers, to a peer that reads late: the server cannot write them
// at once and must still deliver every answer whole and in request order.
TEST_F(TaskPort, AnswersStayInOrderForAPeerThatReadsLate)
{
    Client client(node.TaskPort());
    const std::string big(6u << 20, 'b');
    const std::vector<std::pair<int, std::string>> burst = {{1, big}, {2, "small"}, {3, big + "3"}};
    std::string bytes;
    for (const auto& [nonce, text] : burst) {
        TVelParcel p = Echo(nonce, text);
        bytes += BuildPlainTaskFrame(p.Image(), 30);
    }
    std::atomic<bool> sent{false};
    std::thread sender([&] { sent = client.Send(bytes); });
    for (const auto& [nonce, text] : burst) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto body = client.ReadAnswer();
        ASSERT_TRUE(body) << nonce;
        TVelParcel reply = LoadReply(*body);
        EXPECT_EQ(reply.GetIntegerGoods("Nonce"), nonce);
        EXPECT_EQ(reply.GetStringGoods("Text"), text) << nonce;
    }
    sender.join();
    EXPECT_TRUE(sent);

    // One at a time: a large answer waits for the reader, the small one behind it goes straight.
    for (const auto& [nonce, text] : {std::pair{4, big}, std::pair{5, std::string("after")}}) {
        TVelParcel p = Echo(nonce, text);
        ASSERT_TRUE(client.Send(BuildPlainTaskFrame(p.Image(), 30)));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto body = client.ReadAnswer();
        ASSERT_TRUE(body) << nonce;
        TVelParcel reply = LoadReply(*body);
        EXPECT_EQ(reply.GetIntegerGoods("Nonce"), nonce);
        EXPECT_EQ(reply.GetStringGoods("Text"), text) << nonce;
    }
    EXPECT_EQ(node.ports.Server().Stats().answered, 5u);
}

TEST_F(TaskPort, EnciphersTheAnswerExactlyWhenTheRequestWas)
{
    Client client(node.TaskPort());
    const TBlowFish fish = KeyedFish();
    for (bool enciphered : {true, false, true}) {
        SCOPED_TRACE(enciphered);
        TVelParcel request = Echo(enciphered ? 7 : 8);
        const std::string frame = enciphered ? BuildEncipheredTaskFrame(request.Image(), 200, fish)
                                             : BuildPlainTaskFrame(request.Image(), 200);
        // A time-out of 200 s travels as 127, with bit 7 for an enciphered body.
        EXPECT_EQ(static_cast<std::uint8_t>(frame[4]), enciphered ? 0xFF : 0x7F);
        ASSERT_TRUE(client.Send(frame));
        auto body = client.ReadAnswer();
        ASSERT_TRUE(body);
        EXPECT_EQ(LoadReply(*body).GoodsCount() > 0, !enciphered)
            << "plain answer exactly for a plain request";
        if (enciphered) {
            EXPECT_EQ(body->size() % 8, 0u);
        }
        TVelParcel reply = LoadReply(*body, enciphered);
        EXPECT_TRUE(Envelope(reply).ProcessResult);
        EXPECT_EQ(reply.GetIntegerGoods("Nonce"), enciphered ? 7 : 8);
        EXPECT_EQ(reply.GetBooleanGoods("Enciphered"), enciphered);
        EXPECT_EQ(reply.GetIntegerGoods("Timeout"), 127);
    }
}

TEST_F(TaskPort, TakesHttpPostsAndSocketFramesOnOneConnection)
{
    Client client(node.TaskPort());
    const TBlowFish fish = KeyedFish();

    TVelParcel plain = Echo(21);
    const std::string plainImage = ImageOf(plain);
    ASSERT_TRUE(client.Send("POST / HTTP/1.1\r\nConnection: Keep-Alive\r\nHost: 127.0.0.1:" +
                            std::to_string(node.TaskPort()) +
                            "\r\nContent-Length: " + std::to_string(plainImage.size()) +
                            "\r\nContent-Type: application/tamber_nr\r\nConnection: Keep-Alive\r\n"
                            "X_Timeout: 45\r\n\r\n" +
                            plainImage));
    int status = 0;
    auto body = client.ReadHttpAnswer(status);
    ASSERT_TRUE(body);
    EXPECT_EQ(status, 200);
    TVelParcel reply = LoadReply(*body);
    EXPECT_EQ(reply.GetIntegerGoods("Nonce"), 21);
    EXPECT_EQ(reply.GetIntegerGoods("Transport"), static_cast<int>(TaskTransport::Http));
    EXPECT_EQ(reply.GetIntegerGoods("Timeout"), 45);

    TVelParcel secret = Echo(22);
    std::string cipher;
    fish.EncMemoryToAnsiString(secret.Image().data(), secret.Image().size(), cipher, 0);
    ASSERT_TRUE(client.Send(
        BuildHttpTaskHeader("127.0.0.1", node.TaskPort(), cipher.size(), true, true, 9) + cipher));
    body = client.ReadHttpAnswer(status);
    ASSERT_TRUE(body);
    EXPECT_EQ(status, 200);
    reply = LoadReply(*body, true);
    EXPECT_EQ(reply.GetIntegerGoods("Nonce"), 22);
    EXPECT_TRUE(reply.GetBooleanGoods("Enciphered"));

    TVelParcel framed = Echo(23);
    reply = client.Commit(framed);
    EXPECT_EQ(reply.GetIntegerGoods("Nonce"), 23);
    EXPECT_EQ(reply.GetIntegerGoods("Transport"), static_cast<int>(TaskTransport::Socket));
}

TEST_F(TaskPort, RefusesBadRequestsAndKeepsTheConnection)
{
    struct Case {
        const char* what;
        std::string body;
        bool enciphered;
        std::string_view code;
    };
    TVelParcel noFlag(kTestKey);
    noFlag.PutIntegerGoods("TaskId", kEchoTask);
    TVelParcel badFlag(kTestKey);
    badFlag.PutAnsiStringGoods("SystemFlag", "not*the*text*form!");
    badFlag.PutIntegerGoods("TaskId", kEchoTask);
    TVelParcel unknown = Request(4711);
    TVelParcel empty(kTestKey);
    const Case cases[] = {
        {"body that is no parcel", "garbage, not an image", false, task_errors::kMalformedRequest},
        {"parcel without goods", ImageOf(empty), false, task_errors::kMalformedRequest},
        {"image cut short", ImageOf(unknown).substr(0, 30), false, task_errors::kMalformedRequest},
        {"cipher text of a wrong length", std::string(13, 'x'), true,
         task_errors::kMalformedRequest},
        {"no system flag", ImageOf(noFlag), false, task_errors::kInvalidHeader},
        {"system flag that does not decipher", ImageOf(badFlag), false,
         task_errors::kInvalidHeader},
        {"unknown task", ImageOf(unknown), false, task_errors::kUnknownTask},
    };
    Client client(node.TaskPort());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string frame = Le32(static_cast<std::uint32_t>(c.body.size() + 1)) +
                                  static_cast<char>(c.enciphered ? 0x85 : 0x05) + c.body;
        ASSERT_TRUE(client.Send(frame));
        auto answer = client.ReadAnswer();
        ASSERT_TRUE(answer);
        TVelParcel reply = LoadReply(*answer, c.enciphered);
        TReplyEnvelope envelope = Envelope(reply);
        EXPECT_FALSE(envelope.ProcessResult);
        EXPECT_EQ(envelope.ErrorCode, c.code);
        EXPECT_FALSE(envelope.ErrorText.empty());
    }
    TVelParcel echo = Echo(5);
    EXPECT_EQ(client.Commit(echo).GetIntegerGoods("Nonce"), 5) << "the connection still serves";
}

TEST_F(TaskPort, NeverServesACheckedTaskUncheckedNorLogsItsCredentials)
{
    TVelParcel request(kTestKey);
    PutRequestHeaderGoods(request, kTestKey, "admin", "s3cret-密码", 0, false);
    request.PutIntegerGoods("TaskId", 54);
    Client client(node.TaskPort());
    TVelParcel reply = client.Commit(request);
    TReplyEnvelope envelope = Envelope(reply);
    EXPECT_FALSE(envelope.ProcessResult);
    EXPECT_EQ(envelope.ErrorCode, task_errors::kNoCredentialCheck);
    EXPECT_FALSE(checkedRan);
    const std::string log = node.captured.Text();
    EXPECT_NE(log.find("task 54"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << "a password reached the log";
}

TEST_F(TaskPort, RefusalsWithoutLoginFromOneAddressAreLoggedAFewASecond)
{
    constexpr int kRequests = 200;
    TVelParcel unknown = Request(4711);
    const std::string frame = BuildPlainTaskFrame(unknown.Image(), 10);
    Client client(node.TaskPort());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRequests; ++i) {
        ASSERT_TRUE(client.Send(frame));
        ASSERT_TRUE(client.ReadAnswer());
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    const std::string log = node.captured.Text();
    int lines = 0;
    for (std::size_t at = 0; (at = log.find("refused task 4711", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_GE(lines, 1) << "the first refusal is logged";
    // A few lines for every second the flood took, never one per request.
    EXPECT_LE(lines, 5 * (seconds + 2)) << log;
}

struct SmallFrames : TaskPort {
    static TaskPortOptions Options()
    {
        TaskPortOptions options = LoopbackOptions();
        options.maxFrameBytes = 4096;
        return options;
    }
    SmallFrames() : TaskPort(Options()) {}
};

TEST_F(SmallFrames, ClosesTheConnectionOnBadFramingWithoutHanging)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::string answerStart;  // what the server sends before it closes
    };
    const std::string head = "POST / HTTP/1.1\r\nContent-Type: application/tamber\r\n";
    const Case cases[] = {
        {"length 0", Le32(0) + "xxxx", ""},
        {"negative length", Le32(0xFFFFFFFF) + "xxxx", ""},
        {"length above the cap", Le32(4097) + '\x05', ""},
        {"upper-case garbage", "ABCDEFGHIJKLMNOP", ""},
        {"post without Content-Length", head + "\r\n", "HTTP/1.1 400 "},
        {"post above the cap", head + "Content-Length: 5000\r\n\r\n", "HTTP/1.1 400 "},
        {"two lengths", head + "Content-Length: 4\r\ncontent-length: 0\r\n\r\nxxxx",
         "HTTP/1.1 400 "},
        {"two equal lengths", head + "Content-Length: 0\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 400 "},
        {"other method", "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 "},
        {"other content type",
         "POST / HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 415 "},
        {"endless head", "POST / HTTP/1.1\r\n" + std::string(20000, 'h'), "HTTP/1.1 400 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Client client(node.TaskPort());
        ASSERT_TRUE(client.Send(c.bytes));
        auto rest = client.ReadUntilClosed();
        ASSERT_TRUE(rest) << "the server kept the connection open";
        EXPECT_EQ(rest->substr(0, c.answerStart.size()), c.answerStart);
    }
    EXPECT_EQ(node.ports.Server().Stats().rejected, std::size(cases));
    // The frame just at the cap is read (and refused as no parcel, not as too long).
    Client client(node.TaskPort());
    ASSERT_TRUE(client.Send(Le32(4096) + '\x05' + std::string(4095, 'x')));
    auto body = client.ReadAnswer();
    ASSERT_TRUE(body);
    TVelParcel reply = LoadReply(*body);
    EXPECT_EQ(Envelope(reply).ErrorCode, task_errors::kMalformedRequest);
}

struct ShortIdle : TaskPort {
    static TaskPortOptions Options()
    {
        TaskPortOptions options = LoopbackOptions();
        options.idleTimeout = std::chrono::milliseconds(200);
        return options;
    }
    ShortIdle() : TaskPort(Options()) {}
};

TEST_F(ShortIdle, ClosesIdleAndStalledConnections)
{
    Client idle(node.TaskPort());
    Client stalled(node.TaskPort());
    ASSERT_TRUE(stalled.Send(Le32(100) + "\x05partial"));
    Client served(node.TaskPort());
    TVelParcel echo = Echo(9);
    EXPECT_EQ(served.Commit(echo).GetIntegerGoods("Nonce"), 9);
    for (Client* c : {&idle, &stalled, &served})
        EXPECT_TRUE(c->ReadUntilClosed());
    EXPECT_EQ(node.ports.Server().Stats().timedOut, 3u);
}

struct ThreeConnections : TaskPort {
    static TaskPortOptions Options()
    {
        TaskPortOptions options = LoopbackOptions();
        options.maxConnections = 3;
        return options;
    }
    ThreeConnections() : TaskPort(Options()) {}
};

// A stranger's connection that has carried no answered request makes room; one whose request was
// answered stays.
TEST_F(ThreeConnections, ANewConnectionBeyondTheLimitClosesAStrangersIdleOne)
{
    Client a(node.TaskPort());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Client b(node.TaskPort()), c(node.TaskPort());
    TVelParcel echo = Echo(1);
    ASSERT_EQ(c.Commit(echo).GetIntegerGoods("Nonce"), 1);  // all three are in
    Client d(node.TaskPort());
    EXPECT_EQ(d.Commit(echo).GetIntegerGoods("Nonce"), 1);
    auto rest = a.ReadUntilClosed();  // the idle time-out is two minutes: the limit closed it
    ASSERT_TRUE(rest);
    EXPECT_TRUE(rest->empty());
    EXPECT_EQ(node.ports.Server().Stats().evicted, 1u);
    EXPECT_EQ(c.Commit(echo).GetIntegerGoods("Nonce"), 1);
}

/// Accepts the session kSession; a request with a password waits, set aside, for a check that
/// never comes (as a guess behind a flood of others waits for its turn of the hashes).
class SessionOrWaitingPassword : public TaskAuthenticator {
public:
    static constexpr std::int64_t kSession = 4711;
    std::optional<TaskPrincipal> Authenticate(const TVelParcel&, TaskRequestContext& context,
                                              TaskRefusal& refusal) override
    {
        if (context.header.HasPublicSessionId && context.header.PublicSessionId == kSession)
            return TaskPrincipal{"op", kSession};
        if (context.header.HasAdminId && context.resume) {
            ++waiting;
            throw TaskParked{};
        }
        refusal = {"90020", "refused"};
        return std::nullopt;
    }
    std::atomic<int> waiting{0};
};

/// A node whose checked task 54 answers a session, with the connection limits of `options`.
struct CheckedNode {
    /// `more` registers further tasks before the node starts.
    explicit CheckedNode(TaskPortOptions options,
                         const std::function<void(TaskDispatcher&)>& more = {})
        : node(NodeConfig(), std::move(options))
    {
        node.ports.Dispatcher().Register(kTaskRequestFlag, 54, TaskAccess::Checked,
                                         [](TVelParcel&, TaskRequestContext&,
                                            TVelParcel&) -> TaskOutcome { return std::nullopt; });
        if (more)
            more(node.ports.Dispatcher());
        node.ports.Dispatcher().SetAuthenticator(check);
        node.Start();
    }
    static TVelParcel Checked(bool withSession, std::int32_t taskId = 54)
    {
        TVelParcel request(kTestKey);
        PutRequestHeaderGoods(request, kTestKey, "op", "guess", SessionOrWaitingPassword::kSession,
                              withSession);
        request.PutIntegerGoods("TaskId", taskId);
        return request;
    }
    static bool Works(Client& client)
    {
        TVelParcel request = Checked(true);
        TVelParcel reply = client.Commit(request);
        return Envelope(reply).ProcessResult;
    }
    /// A guess that waits, set aside, from a new connection.
    std::unique_ptr<Client> Guess(std::uint32_t source)
    {
        const int before = check->waiting;
        auto client = std::make_unique<Client>(node.TaskPort(), source);
        TVelParcel request = Checked(false);
        client->Send(BuildPlainTaskFrame(request.Image(), 30));
        EXPECT_TRUE(test::WaitFor([&] { return check->waiting > before; }));
        return client;
    }
    std::shared_ptr<SessionOrWaitingPassword> check = std::make_shared<SessionOrWaitingPassword>();
    TestNode node;
};

// Guesses that wait for their password check fill the port (or their address's share of it)
// while logged-in clients hold idle connections and a client asks an open task: new connections
// from the same address close idle strangers' connections first (one that was only answered a
// task that needs no login among them), then the guesses that waited longest, never a logged-in
// client's connection; when only those are left, a new connection is refused by the address's
// limit, while by the port's the account holding it all past its share gives up its connection
// idle longest.
TEST(FullTaskPort, RoomIsMadeFromStrangersBeforeWorkingClients)
{
    constexpr std::uint32_t kShared = (127u << 24) | 2;
    for (const bool bySource : {false, true}) {
        SCOPED_TRACE(bySource ? "address cap" : "port cap");
        TaskPortOptions options = LoopbackOptions();
        (bySource ? options.maxConnectionsPerSource : options.maxConnections) = 8;
        CheckedNode checked(options);
        const auto evicted = [&] { return checked.node.ports.Server().Stats().evicted; };
        std::vector<std::unique_ptr<Client>> working;
        for (int i = 0; i < 3; ++i) {
            working.push_back(std::make_unique<Client>(checked.node.TaskPort(), kShared));
            ASSERT_TRUE(CheckedNode::Works(*working.back()));
        }
        Client open(checked.node.TaskPort(), kShared);
        TVelParcel echo = Request(kEchoTask);
        echo.PutIntegerGoods("Nonce", 3);
        ASSERT_EQ(open.Commit(echo).GetIntegerGoods("Nonce"), 3);
        Client stranger(checked.node.TaskPort(), kShared);  // connected, sends nothing
        std::vector<std::unique_ptr<Client>> guesses;
        for (int i = 0; i < 3; ++i)
            guesses.push_back(checked.Guess(kShared));  // the port is full now
        for (int i = 0; i < 6; ++i)
            guesses.push_back(checked.Guess(kShared));
        EXPECT_EQ(evicted(), 6u);
        for (auto& client : working)
            EXPECT_TRUE(CheckedNode::Works(*client));
        EXPECT_TRUE(open.ReadUntilClosed());
        EXPECT_TRUE(stranger.ReadUntilClosed());
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(guesses[i]->ReadUntilClosed()) << i;
        EXPECT_FALSE(guesses[4]->ReadUntilClosed(std::chrono::milliseconds(100)));
        EXPECT_FALSE(guesses.back()->ReadUntilClosed(std::chrono::milliseconds(100)));

        // New working clients take the places of the five guesses left.
        for (int i = 0; i < 5; ++i) {
            working.push_back(std::make_unique<Client>(checked.node.TaskPort(), kShared));
            ASSERT_TRUE(CheckedNode::Works(*working.back()));
        }
        for (auto& guess : guesses)
            EXPECT_TRUE(guess->ReadUntilClosed());
        EXPECT_EQ(evicted(), 11u);
        for (auto& client : working)
            EXPECT_TRUE(CheckedNode::Works(*client));
        const auto refused = checked.node.ports.Server().Stats().refused;
        Client late(checked.node.TaskPort(), kShared);
        if (bySource) {
            EXPECT_TRUE(late.ReadUntilClosed());
            EXPECT_EQ(checked.node.ports.Server().Stats().refused, refused + 1);
            for (auto& client : working)
                EXPECT_TRUE(CheckedNode::Works(*client));
        } else {
            EXPECT_TRUE(CheckedNode::Works(late));
            EXPECT_TRUE(working.front()->ReadUntilClosed());
            EXPECT_EQ(evicted(), 12u);
            for (std::size_t i = 1; i < working.size(); ++i)
                EXPECT_TRUE(CheckedNode::Works(*working[i])) << i;
        }
    }
}

// A flood of guesses from addresses that hold several, and from fresh addresses one each, never
// closes the check waiting from an address that holds that one connection: room goes from the
// addresses holding the most, the guess that waited longest first, a newcomer from an address
// that holds as many closes only its own, and once every address holds one a newcomer is refused,
// also one from the waiting login's own address.
TEST(FullTaskPort, AFloodNeverClosesALoginWaitingFromAnAddressThatHoldsOne)
{
    TaskPortOptions options = LoopbackOptions();
    options.maxConnections = 8;
    CheckedNode checked(options);
    const auto address = [](std::uint32_t last) { return (127u << 24) | (9u << 8) | last; };
    std::vector<std::unique_ptr<Client>> flood;
    for (std::uint32_t a : {3u, 4u})
        for (int i = 0; i < 3; ++i)
            flood.push_back(checked.Guess(address(a)));
    auto login = checked.Guess(address(2));
    flood.push_back(checked.Guess(address(3)));  // the port is full now
    for (int i = 0; i < 6; ++i)
        flood.push_back(checked.Guess(address(i % 2 == 0 ? 3 : 4)));
    EXPECT_EQ(checked.node.ports.Server().Stats().evicted, 6u);
    for (std::uint32_t fresh = 10; fresh < 15; ++fresh)
        flood.push_back(checked.Guess(address(fresh)));
    EXPECT_EQ(checked.node.ports.Server().Stats().evicted, 11u);
    for (std::uint32_t fresh = 15; fresh < 20; ++fresh) {
        Client refused(checked.node.TaskPort(), address(fresh));
        EXPECT_TRUE(refused.ReadUntilClosed()) << fresh;
    }
    EXPECT_EQ(checked.node.ports.Server().Stats().refused, 5u);
    Client again(checked.node.TaskPort(), address(2));  // the login's own program connects again
    EXPECT_TRUE(again.ReadUntilClosed());
    EXPECT_EQ(checked.node.ports.Server().Stats().refused, 6u);
    EXPECT_FALSE(login->ReadUntilClosed(std::chrono::milliseconds(100)))
        << "the waiting login was closed for a guess";
    EXPECT_TRUE(flood.front()->ReadUntilClosed()) << "the guess that waited longest stays";
}

// An account holds at most its limit of connections: a further one that joins it closes the
// account's connection idle longest, and the newest ones keep working.
TEST(FullTaskPort, AnAccountHoldsItsLimitOfConnections)
{
    TaskPortOptions options = LoopbackOptions();
    options.maxConnectionsPerAccount = 4;
    CheckedNode checked(options);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 6; ++i) {
        clients.push_back(std::make_unique<Client>(checked.node.TaskPort()));
        ASSERT_TRUE(CheckedNode::Works(*clients.back())) << i;
    }
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(clients[i]->ReadUntilClosed()) << i;
    for (int i = 2; i < 6; ++i)
        EXPECT_TRUE(CheckedNode::Works(*clients[i])) << i;
    EXPECT_EQ(checked.node.ports.Server().Stats().open, 4u);
}

/// Holds the tasks that pass it until it opens.
struct Gate {
    void Pass()
    {
        std::unique_lock lock(mutex);
        ++entered;
        wake.notify_all();
        wake.wait(lock, [this] { return open; });
    }
    void Open()
    {
        std::lock_guard lock(mutex);
        open = true;
        wake.notify_all();
    }
    int Entered()
    {
        std::lock_guard lock(mutex);
        return entered;
    }
    std::mutex mutex;
    std::condition_variable wake;
    int entered = 0;
    bool open = false;
};

// A connection counts for its account as soon as its request's login is accepted, while its task
// runs: each new connection whose task is running closes the account's connection idle longest,
// so the account holds its limit at every moment; once every connection it holds is in use, the
// newest closes after its answer.
TEST(FullTaskPort, AConnectionCountsForItsAccountWhileItsTaskRuns)
{
    constexpr std::int32_t kHeldTask = 56;
    TaskPortOptions options = LoopbackOptions();
    options.maxConnectionsPerAccount = 2;
    Gate gate;
    CheckedNode checked(options, [&](TaskDispatcher& dispatcher) {
        dispatcher.Register(kTaskRequestFlag, kHeldTask, TaskAccess::Checked,
                            [&](TVelParcel&, TaskRequestContext&, TVelParcel&) -> TaskOutcome {
                                gate.Pass();
                                return std::nullopt;
                            });
    });
    struct OpenOnExit {
        Gate& gate;
        ~OpenOnExit() { gate.Open(); }
    } openOnExit{gate};  // before the node stops
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 2; ++i) {
        idle.push_back(std::make_unique<Client>(checked.node.TaskPort()));
        ASSERT_TRUE(CheckedNode::Works(*idle.back())) << i;
    }
    std::vector<std::unique_ptr<Client>> running;
    for (int i = 0; i < 3; ++i) {
        running.push_back(std::make_unique<Client>(checked.node.TaskPort()));
        TVelParcel held = CheckedNode::Checked(true, kHeldTask);
        ASSERT_TRUE(running.back()->Send(BuildPlainTaskFrame(held.Image(), 30))) << i;
        ASSERT_TRUE(test::WaitFor([&] { return gate.Entered() == i + 1; })) << i;
        if (i < 2)
            EXPECT_TRUE(idle[i]->ReadUntilClosed()) << "idle connection " << i << " stays open";
    }
    EXPECT_EQ(checked.node.ports.Server().Stats().open, 3u);
    gate.Open();
    for (int i = 0; i < 3; ++i) {
        auto body = running[i]->ReadAnswer();
        ASSERT_TRUE(body) << i;
        TVelParcel reply = LoadReply(*body);
        EXPECT_TRUE(Envelope(reply).ProcessResult) << i;
    }
    EXPECT_TRUE(running[2]->ReadUntilClosed()) << "the connection past the limit stays open";
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(CheckedNode::Works(*running[i])) << i;
    EXPECT_EQ(checked.node.ports.Server().Stats().open, 2u);
}

// An account's connections each begin their next request as soon as their answer is out: one
// that joins past the limit still closes once its answer is out, whatever its client has begun to
// send, so the account keeps no more connections than its limit.
TEST(FullTaskPort, AnAccountKeepsItsLimitWhileEachConnectionBeginsItsNextRequest)
{
    TaskPortOptions options = LoopbackOptions();
    options.maxConnectionsPerAccount = 4;
    options.requestDeadline = std::chrono::minutes(10);  // no begun request runs out here
    CheckedNode checked(options);
    const std::string begun = Le32(400) + '\x05';  // the head of the next request
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<Client>(checked.node.TaskPort()));
        if (CheckedNode::Works(*clients.back()))
            clients.back()->Send(begun);
    }
    EXPECT_TRUE(test::WaitFor([&] { return checked.node.ports.Server().Stats().open <= 4; }))
        << checked.node.ports.Server().Stats().open << " connections open";
    for (int i = 0; i < 4; ++i) {
        clients[i]->Send(std::string(399, 'x'));     // the rest of the begun request
        EXPECT_TRUE(clients[i]->ReadAnswer()) << i;  // the first four are served still
    }
}

struct Guarded : TaskPort {
    static TaskPortOptions Options()
    {
        TaskPortOptions options = LoopbackOptions();
        // Long enough that the requests a test sends one after the other are all still arriving
        // on a loaded machine; short beside the slow request's pace.
        options.requestDeadline = std::chrono::seconds(2);
        options.maxConnectionsPerSource = 4;
        options.maxFrameBytes = 8u << 20;
        options.inFlightBytes = 3u << 20;
        return options;
    }
    Guarded() : TaskPort(Options()) {}
};

// The same budget with a deadline that large requests keep on a busy machine: what is refused
// here is refused for the budget, never for being slow to arrive.
struct PatientlyGuarded : TaskPort {
    static TaskPortOptions Options()
    {
        TaskPortOptions options = Guarded::Options();
        options.requestDeadline = std::chrono::seconds(60);
        return options;
    }
    PatientlyGuarded() : TaskPort(Options()) {}
};

TEST_F(Guarded, ASlowRequestIsCutAtItsDeadlineWhateverItsPace)
{
    Client slow(node.TaskPort());
    // At a byte every 50 ms the whole frame would take 20 s.
    const std::string frame = Le32(400) + '\x05' + std::string(399, 'x');
    bool closed = false;
    std::size_t sent = 0;
    for (; sent < frame.size() && !closed; ++sent) {
        closed = !slow.Send(frame.substr(sent, 1));  // a byte every 50 ms: never idle
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        char byte;
        closed = closed || ::recv(slow.Fd(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
    }
    // Cut before the frame was whole: a loaded machine only sends fewer bytes by the deadline.
    EXPECT_TRUE(closed) << "the slow request was let through";
    EXPECT_LT(sent, frame.size()) << "the connection closed only once the whole frame was in";
    Client fast(node.TaskPort());
    TVelParcel echo = Echo(5);
    EXPECT_EQ(fast.Commit(echo).GetIntegerGoods("Nonce"), 5);
}

TEST_F(Guarded, OneSourceCannotHoldEveryConnection)
{
    std::vector<std::unique_ptr<Client>> flood;
    for (int i = 0; i < 12; ++i)
        flood.push_back(std::make_unique<Client>(node.TaskPort()));
    Client served(node.TaskPort());
    TVelParcel echo = Echo(6);
    EXPECT_EQ(served.Commit(echo).GetIntegerGoods("Nonce"), 6);
    EXPECT_LE(node.ports.Server().Stats().open, 4u);
    EXPECT_GE(node.ports.Server().Stats().evicted, 9u);
}

TEST_F(PatientlyGuarded, UnfinishedRequestsBelowOneMebibyteCountToo)
{
    // Strangers that never log in, each holding a request just below 1 MiB unfinished.
    const std::size_t body = (1u << 20) - 4096;
    const std::string part =
        Le32(static_cast<std::uint32_t>(body + 1)) + '\x05' + std::string(body - 1024, 'x');
    std::vector<std::unique_ptr<Client>> flood;
    for (int i = 0; i < 4; ++i) {
        flood.push_back(std::make_unique<Client>(node.TaskPort()));
        flood.back()->Send(part);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The budget closes one long before the deadline would close them all.
    EXPECT_TRUE(test::WaitFor([&] { return node.ports.Server().Stats().rejected >= 1; }));
    int closed = 0;
    for (auto& c : flood) {
        char byte;
        const ssize_t r = ::recv(c->Fd(), &byte, 1, MSG_DONTWAIT);
        closed += r == 0 || (r < 0 && errno != EAGAIN);  // closed, or reset over unread bytes
    }
    EXPECT_GE(closed, 1) << "four requests of almost 1 MiB were buffered past a 3 MiB budget";
    EXPECT_LE(node.ports.Server().Stats().heldBytes, 3u << 20);

    // Closed connections give everything back.
    flood.clear();
    test::WaitFor([&] { return node.ports.Server().Stats().open == 0; });
    EXPECT_EQ(node.ports.Server().Stats().heldBytes, 0u);
    Client small(node.TaskPort());
    TVelParcel echo = Echo(8);
    EXPECT_EQ(small.Commit(echo).GetIntegerGoods("Nonce"), 8);
}

// A request that has come whole counts with the copies answering it makes (the parcel, and the
// deciphered body when it came enciphered): one of 1.1 MiB needs 2.2 MiB in plain form, which
// the 3 MiB budget holds, and 3.3 MiB enciphered, which it does not.
TEST_F(PatientlyGuarded, AWholeRequestCountsWithTheCopiesAnsweringMakes)
{
    const TBlowFish fish = KeyedFish();
    const std::string text((11u << 20) / 10, 'c');
    for (const bool enciphered : {false, true}) {
        SCOPED_TRACE(enciphered);
        Client client(node.TaskPort());
        TVelParcel request = Echo(9, text);
        ASSERT_TRUE(client.Send(enciphered ? BuildEncipheredTaskFrame(request.Image(), 30, fish)
                                           : BuildPlainTaskFrame(request.Image(), 30)));
        const auto body = client.ReadAnswer();
        EXPECT_EQ(body.has_value(), !enciphered);
        if (body) {
            EXPECT_EQ(LoadReply(*body).GetStringGoods("Text"), text);
        }
        // Everything goes back (an open connection's empty buffer keeps a few bytes).
        test::WaitFor([&] { return node.ports.Server().Stats().heldBytes <= 1024; });
        EXPECT_LE(node.ports.Server().Stats().heldBytes, 1024u);
    }
    EXPECT_EQ(node.ports.Server().Stats().rejected, 1u);
}

TEST_F(Guarded, UnfinishedLargeRequestsShareOneBudget)
{
    // Three quarters of 2 MiB requests: past half of its frame a buffer holds room for the whole
    // of it, so both would hold 4 MiB, past the 3 MiB budget, and either alone fits. Which of the
    // two is closed depends on how the buffers grew; exactly one is, before any deadline.
    const std::string part = Le32(2u << 20) + '\x05' + std::string(3u << 19, 'x');
    Client first(node.TaskPort()), second(node.TaskPort());
    ASSERT_TRUE(first.Send(part));
    second.Send(part);
    test::WaitFor([&] { return node.ports.Server().Stats().rejected != 0; });
    EXPECT_EQ(node.ports.Server().Stats().rejected, 1u)
        << "two large requests were buffered past the budget";
    EXPECT_LE(node.ports.Server().Stats().heldBytes, 3u << 20);

    // The other is cut at its deadline, and what it held serves the next request.
    test::WaitFor([&] { return node.ports.Server().Stats().heldBytes == 0; });
    EXPECT_EQ(node.ports.Server().Stats().heldBytes, 0u);
    Client small(node.TaskPort());
    TVelParcel echo = Echo(7);
    EXPECT_EQ(small.Commit(echo).GetIntegerGoods("Nonce"), 7);
}

// A worker that sent its answer itself takes the connection's next request as the processors
// allow: by a look on one processor, by the spin on many, through the event set otherwise. A
// request that came while the worker answered, and an end of stream, are seen either way.
struct OnProcessors : ::testing::TestWithParam<unsigned> {
    static constexpr std::int32_t kHeldTask = 9003;

    static TaskPortOptions Options(unsigned processors)
    {
        TaskPortOptions options = LoopbackOptions();
        options.processors = TProcessorShare{processors, std::nullopt};
        return options;
    }
    OnProcessors() : node(NodeConfig(), Options(GetParam()))
    {
        // Answers once the test lets it go.
        node.ports.Dispatcher().Register(
            kTaskRequestFlag, kHeldTask, TaskAccess::Open,
            [this](TVelParcel&, TaskRequestContext&, TVelParcel& reply) -> TaskOutcome {
                std::unique_lock lock(mutex);
                held = true;
                changed.notify_all();
                changed.wait(lock, [this] { return released; });
                held = released = false;
                reply.PutIntegerGoods("Nonce", 1);
                return std::nullopt;
            });
        node.Start();
    }
    ~OnProcessors() override { Release(); }

    bool AwaitHeld()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [this] { return held; });
    }
    void Release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    static std::string Frame(std::int32_t task, int nonce)
    {
        TVelParcel p = Request(task);
        p.PutIntegerGoods("Nonce", nonce);
        return BuildPlainTaskFrame(p.Image(), 10);
    }

    TestNode node;
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
};

TEST_P(OnProcessors, TakesWhatCameWhileItAnswered)
{
    Client client(node.TaskPort());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(client.Send(Frame(kHeldTask, 1)));
        ASSERT_TRUE(AwaitHeld());
        // The next request, whole in the first round, its first half in the others.
        const std::string next = Frame(kEchoTask, 2 + round);
        const std::size_t first = round == 0 ? next.size() : next.size() / 2;
        ASSERT_TRUE(client.Send(next.substr(0, first)));
        Release();
        auto body = client.ReadAnswer();
        ASSERT_TRUE(body);
        EXPECT_EQ(LoadReply(*body).GetIntegerGoods("Nonce"), 1);
        ASSERT_TRUE(client.Send(next.substr(first)));
        body = client.ReadAnswer();
        ASSERT_TRUE(body);
        EXPECT_EQ(LoadReply(*body).GetIntegerGoods("Nonce"), 2 + round);
    }
    // A client that ends its side while its request is answered gets the answer, then the end.
    ASSERT_TRUE(client.Send(Frame(kHeldTask, 1)));
    ASSERT_TRUE(AwaitHeld());
    ASSERT_EQ(::shutdown(client.Fd(), SHUT_WR), 0);
    Release();
    auto body = client.ReadAnswer();
    ASSERT_TRUE(body);
    EXPECT_EQ(LoadReply(*body).GetIntegerGoods("Nonce"), 1);
    auto rest = client.ReadUntilClosed();
    ASSERT_TRUE(rest) << "the server kept the connection open";
    EXPECT_EQ(*rest, "");
    EXPECT_EQ(node.ports.Server().Stats().answered, 7u);
}

INSTANTIATE_TEST_SUITE_P(TaskPort, OnProcessors, ::testing::Values(1u, 2u, 8u));

}  // namespace
}  // namespace marlox
