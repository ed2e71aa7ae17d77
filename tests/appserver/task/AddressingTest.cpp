// The addressing task, the node address book text and the settings behind them; requests that
// go through this node (proxy frames) to itself or to a peer node.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "appserver/config/TaskPortSettings.h"
#include "appserver/task/NodeDirectory.h"
#include "link/core/LittleEndian.h"
#include "link/task/TaskNumbers.h"
#include "tests/appserver/task/TaskPortSupport.h"
#include "tests/support/Patience.h"

namespace marlox {
namespace {

using namespace test;

// Builds a peer entry whose fixed values (type 3, message port 6882, web port 8080, ws port 8081,
// server type 1, name as the id plus " 分部") are the ones the expected book texts and addressing
// replies below are written against.
NodeEntry Peer(std::string id, std::string address, std::uint16_t taskPort, bool online = true)
{
    NodeEntry peer;
    peer.id = id;
    peer.name = id + " 分部";
    peer.type = 3;
    peer.address = std::move(address);
    peer.messagePort = 6882;
    peer.taskPort = taskPort;
    peer.webPort = 8080;
    peer.wsPort = 8081;
    peer.serverType = 1;
    peer.online = online;
    return peer;
}

// The node id goes in as encrypted string goods under "NodeId"; a request built without it is the
// "no node id" case that must be refused with kInvalidHeader.
TVelParcel AddressingRequest(std::string_view nodeId)
{
    TVelParcel p = Request(tasks::kAddressing, kAddressingRequestFlag);
    p.PutEncryptStringGoods("NodeId", nodeId);
    return p;
}

TEST(NodeDirectory, WritesTheNodeAddressBookText)
{
    ServerConfig config = NodeConfig("china");
    config.ports.nodeName = "总部";
    config.taskPort = 5881;
    config.messagePort = 5882;
    config.webPort = 1880;
    // This node's PortList row reads 1880\t1881, although the test sets no ws port.
    NodeDirectory nodes(MakeSelfNode(config, config.ports),
                        {Peer("east", "10.0.0.7", 7881), Peer("west", "10.0.0.9", 7882, false)});
    const TNodeBookText book = nodes.BookTexts();
    EXPECT_EQ(book.NodeList, "china\t总部\t1\t127.0.0.1\t5882\t5881\r"
                             "east\teast 分部\t3\t10.0.0.7\t6882\t7881\r"
                             "west\twest 分部\t3\t10.0.0.9\t6882\t7882\r");
    EXPECT_EQ(book.PortList, "1880\t1881\r8080\t8081\r8080\t8081\r");
    EXPECT_EQ(book.StatusList, "127.0.0.1\t1\t0\t2\r10.0.0.7\t1\t0\t1\r10.0.0.9\t0\t0\t1\r");

    TVelParcel reply(kTestKey);
    // The reply must carry the same texts as binary goods, not as strings.
    ASSERT_TRUE(nodes.PutNodeAddressBook(reply));
    EXPECT_EQ(reply.GetGoodsType("NodeList"), gtBinary);
    EXPECT_EQ(reply.GetBinaryGoods("StatusList"), book.StatusList);
    // Lookups ignore case: "EAST" finds the first peer by address inside Peers(), "China" counts
    // as this node, and an id that matches nothing gives nullptr.
    EXPECT_EQ(nodes.Find("EAST"), &nodes.Peers()[0]);
    EXPECT_TRUE(nodes.IsSelf("China"));
    EXPECT_EQ(nodes.Find("north"), nullptr);
}

// Each test gets its own started node "china" with one online peer, east, and one offline peer,
// west.
struct Addressing : ::testing::Test {
    static ServerConfig Config()
    {
        ServerConfig config = NodeConfig("china");
        config.messagePort = 5882;
        config.webPort = 1880;
        config.ports.wsPort = 1881;
        config.ports.peers = {Peer("east", "10.0.0.7", 7881),
                              Peer("west", "10.0.0.9", 7882, false)};
        return config;
    }
    Addressing() : node(Config()) { node.Start(); }
    TestNode node;
};

// Every case is asked on both the addressing port and the general task port, so both ports must
// answer addressing requests in the same way.
TEST_F(Addressing, AnswersWhereANodeIs)
{
    struct Case {
        const char* nodeId;
        const char* address;
        int messagePort, taskPort, webPort, wsPort, serverType;
    };
    const Case cases[] = {
        {"CHINA", "127.0.0.1", 5882, 0 /* the bound task port */, 1880, 1881, 2},
        {"east", "10.0.0.7", 6882, 7881, 8080, 8081, 1},
    };
    // Each port gets a fresh client, and both cases are sent over that one connection.
    for (std::uint16_t port : {node.AddressingPort(), node.TaskPort()}) {
        Client client(port);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.nodeId) + " on port " + std::to_string(port));
            TVelParcel request = AddressingRequest(c.nodeId);
            TVelParcel reply = client.Commit(request, 45);
            ASSERT_TRUE(Envelope(reply).ProcessResult);
            EXPECT_EQ(reply.GetEncryptStringGoods("IPAddress"), c.address);
            EXPECT_EQ(reply.GetIntegerGoods("MessagePort"), c.messagePort);
            EXPECT_EQ(reply.GetIntegerGoods("TaskPort"),
                      c.taskPort ? c.taskPort : node.config_.taskPort);
            EXPECT_EQ(reply.GetIntegerGoods("WebPort"), c.webPort);
            EXPECT_EQ(reply.GetIntegerGoods("WsPort"), c.wsPort);
            // ServerType must come back as byte goods, so checking the value alone would not catch
            // an integer field.
            EXPECT_EQ(reply.GetGoodsType("ServerType"), gtByte);
            EXPECT_EQ(reply.GetByteGoods("ServerType"), c.serverType);
        }
    }
}

// All four refusals share one connection to the addressing port. The offline case shows that a
// known peer is refused while marked offline. The last case shows that this port takes only
// addressing requests.
TEST_F(Addressing, RefusesUnknownOfflineAndMisplacedRequests)
{
    Client client(node.AddressingPort());
    TVelParcel unknown = AddressingRequest("north");
    TVelParcel offline = AddressingRequest("west");
    TVelParcel nameless = Request(tasks::kAddressing, kAddressingRequestFlag);
    TVelParcel task = Request(kEchoTask);
    struct Case {
        const char* what;
        TVelParcel* request;
        std::string_view code;
    };
    const Case cases[] = {
        {"unknown node", &unknown, task_errors::kUnknownNode},
        {"offline node", &offline, task_errors::kNodeOffline},
        {"no node id", &nameless, task_errors::kInvalidHeader},
        {"task request on the addressing port", &task, task_errors::kNotOnThisPort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TVelParcel reply = client.Commit(*c.request);
        TReplyEnvelope envelope = Envelope(reply);
        EXPECT_FALSE(envelope.ProcessResult);
        EXPECT_EQ(envelope.ErrorCode, c.code);
    }
}

// China serves a proxy frame itself when the target is its own id, in any case. It forwards the
// frame to a known peer and answers unknown or unreachable targets with distinct error codes.
TEST(ProxyFrames, ServeTheUserNodeOrGoOnToThePeer)
{
    TestNode east(NodeConfig("east"));
    east.Start();
    ServerConfig config = NodeConfig("china");
    config.ports.peers = {Peer("east", "127.0.0.1", east.TaskPort()), Peer("gone", "127.0.0.1", 1)};
    TestNode china(config);
    // The handler for task 9100 echoes the target id the node saw, so the reply shows whether
    // china served the frame locally and with which spelling of the id.
    china.ports.Dispatcher().Register(
        kTaskRequestFlag, 9100, TaskAccess::Open,
        [](TVelParcel&, TaskRequestContext& context, TVelParcel& reply) -> TaskOutcome {
            reply.PutStringGoods("Target", context.targetNodeId);
            return std::nullopt;
        });
    china.Start();

    Client client(china.TaskPort());
    TVelParcel here = Request(9100);
    ASSERT_TRUE(client.Send(BuildProxyTaskFrame(here.Image(), 30, "CHINA")));
    auto body = client.ReadAnswer();
    ASSERT_TRUE(body);
    TVelParcel reply = LoadReply(*body);
    // The target comes back as sent, "CHINA", not normalized to the configured "china".
    EXPECT_EQ(reply.GetStringGoods("Target"), "CHINA");

    TVelParcel there = Request(kEchoTask);
    there.PutIntegerGoods("Nonce", 77);
    ASSERT_TRUE(client.Send(BuildProxyTaskFrame(there.Image(), 30, "east")));
    body = client.ReadAnswer();
    ASSERT_TRUE(body);
    reply = LoadReply(*body);
    EXPECT_TRUE(Envelope(reply).ProcessResult);
    EXPECT_EQ(reply.GetIntegerGoods("Nonce"), 77);
    // East sees an ordinary socket frame rather than a proxy frame, and its answered count of 1
    // shows the echo came from east and not from china.
    EXPECT_EQ(reply.GetIntegerGoods("Transport"), static_cast<int>(TaskTransport::Socket))
        << "east got a plain frame";
    EXPECT_EQ(east.ports.Server().Stats().answered, 1u);

    // "north" is in no peer list, while "gone" is listed but points at port 1 on loopback, where
    // the connection is expected to fail. A 5 s frame timeout keeps the failure case short.
    for (auto [target, code] : {std::pair{"north", task_errors::kUnknownTargetNode},
                                std::pair{"gone", task_errors::kTargetUnreachable}}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(client.Send(BuildProxyTaskFrame(there.Image(), 5, target)));
        body = client.ReadAnswer();
        ASSERT_TRUE(body);
        reply = LoadReply(*body);
        EXPECT_EQ(Envelope(reply).ErrorCode, code);
    }
}

// A peer node that answers every request frame with an answer frame announcing `announced`
// bytes: it sends `first` of them at once, then the rest once released, or closes instead when
// told to cut the answer there.
class AnsweringPeer {
public:
    // Binding with a zeroed sin_port lets the system pick a free loopback port, which getsockname
    // reads back. The serving thread starts only after listener_ and port_ are set, because Serve
    // uses them.
    AnsweringPeer(std::size_t announced, std::size_t first, bool cut)
        : announced_(announced), first_(first), cut_(cut)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), size) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            throw std::runtime_error("the test peer cannot listen");
        port_ = ntohs(a.sin_port);
        thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
    }
    // The stop is requested and the thread joined before the listener is closed, so Serve never
    // polls or accepts on a closed descriptor.
    ~AnsweringPeer()
    {
        thread_.request_stop();
        thread_.join();
        ::close(listener_);
    }

    std::uint16_t Port() const { return port_; }
    /// The body the peer announces.
    std::string Body() const
    {
        // Byte i is 'a' + i % 26, so the body cycles through the alphabet; for example, byte 27 is
        // 'b'. The tests compare the forwarded answer against this exact text.
        std::string body(announced_, '\0');
        for (std::size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<char>('a' + i % 26);
        return body;
    }
    // Release sets an atomic flag that the serving thread polls in Answer.
    void Release() { released_ = true; }

private:
    // Polling with a 20 ms timeout lets the loop notice a stop request between connections.
    // Connections are answered one at a time and closed after each.
    void Serve(const std::stop_token& stop)
    {
        while (!stop.stop_requested()) {
            pollfd ready{listener_, POLLIN, 0};
            if (::poll(&ready, 1, 20) != 1)
                continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            Answer(fd, stop);
            ::close(fd);
        }
    }
    // The request is read until it holds its 4-byte little-endian length plus that many bytes; a
    // prefix of 10 means 14 bytes in all. The size < 4 test runs first, so the prefix is only read
    // once it has fully arrived.
    void Answer(int fd, const std::stop_token& stop)
    {
        const Deadline deadline = Deadline::After(std::chrono::seconds(60));
        std::string request;
        while (request.size() < 4 ||
               request.size() <
                   4 + ReadLE<std::uint32_t>(reinterpret_cast<const std::uint8_t*>(request.data())))
            if (!ReceiveAvailable(fd, request, deadline, stop))
                return;
        // The announced size is written as a 32-bit length; the largest case, 16 MiB, fits easily.
        const std::string frame = Le32(static_cast<std::uint32_t>(announced_)) + Body();
        // Only the header and the first first_ body bytes go out. With cut_ set, the method
        // returns here and Serve closes the connection mid-answer.
        if (!SendAll(fd, std::string_view(frame).substr(0, 4 + first_), deadline, stop) || cut_)
            return;
        // The wait also ends on a stop request, so the destructor can join even when Release is
        // never called.
        while (!released_ && !stop.stop_requested())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!SendAll(fd, std::string_view(frame).substr(4 + first_), deadline, stop))
            return;
        std::string more;  // the connection stays open for the next request, as a node's does
        ReceiveAvailable(fd, more, deadline, stop);
    }

    // Every use here keeps first_ at most announced_.
    std::size_t announced_, first_;
    bool cut_;
    // This flag is atomic because the test thread writes it while the serving thread reads it.
    std::atomic<bool> released_{false};
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::jthread thread_;
};

// What a node that forwards answers holds of them: counted as their bytes arrive, within the
// in-flight budget, and given back once they are sent on, or dropped.
struct Forwarding {
    // The budget is 4 MiB. The 2 and 3 MiB answers below fit within it, and the 16 MiB one does
    // not.
    static constexpr std::size_t kBudget = 4u << 20;

    static TaskPortOptions Options()
    {
        TaskPortOptions options = LoopbackOptions();
        options.inFlightBytes = kBudget;
        return options;
    }
    // The only peer, east, points at the answering peer's port. Each test declares the peer first,
    // so this node is destroyed before the peer it forwards to.
    explicit Forwarding(const AnsweringPeer& peer)
        : node(
              [&] {
                  ServerConfig config = NodeConfig("china");
                  config.ports.peers = {Peer("east", "127.0.0.1", peer.Port())};
                  return config;
              }(),
              Options())
    {
        node.Start();
    }
    // heldBytes is the server's count of answer bytes it currently holds in flight.
    std::size_t Held() { return node.ports.Server().Stats().heldBytes; }
    /// Waits until the node holds no more than an open connection's empty buffer.
    bool GivenBack()
    {
        // The threshold of 1024 bytes leaves room for the client's connection, which stays open.
        // The result is false if the count never falls that low.
        return test::WaitFor([&] { return Held() <= 1024; });
    }

    TestNode node;
};

TEST(ForwardedAnswers, CountAsTheyArriveAndGoBackOnceSentOn)
{
    // The peer announces 2 MiB, sends 1 MiB and then waits, so the node must already count at
    // least that first mebibyte against its budget.
    AnsweringPeer peer(2u << 20, 1u << 20, false);
    Forwarding china(peer);
    Client client(china.node.TaskPort());
    TVelParcel request = Request(kEchoTask);
    ASSERT_TRUE(client.Send(BuildProxyTaskFrame(request.Image(), 30, "east")));

    // Half the answer has come: its room counts while the rest is awaited.
    EXPECT_TRUE(test::WaitFor([&] { return china.Held() >= (1u << 20); }))
        << "the answer's first mebibyte is not counted: " << china.Held();
    EXPECT_LE(china.Held(), Forwarding::kBudget);

    peer.Release();
    const auto body = client.ReadAnswer();
    ASSERT_TRUE(body);
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing both 2 MiB strings.
    EXPECT_TRUE(*body == peer.Body()) << "the answer came back changed";
    EXPECT_TRUE(china.GivenBack()) << china.Held();
}

// A stalled peer whose 16 MiB announcement exceeds the 4 MiB budget is refused straight away with
// its own text. A 3 MiB answer that stalls past a 1 s timeout, or is cut off, is reported as
// unreachable. Every case must give its memory back.
TEST(ForwardedAnswers, PastTheBudgetStalledOrCutAreRefusedAndGiveTheirMemoryBack)
{
    struct Case {
        const char* what;
        std::size_t announced, first;
        bool cut;
        int timeout;
        const char* text;
    };
    for (const Case& c : {
             // The peer stalls past the budget: the refusal comes at once, not at the time-out,
             // and says that the answer can never fit rather than to try again.
             Case{"past the budget", 16u << 20, 6u << 20, false, 30,
                  "The answer of target node \"east\" is larger than the whole of the server's "
                  "memory for requests."},
             Case{"stalled", 3u << 20, 1u << 20, false, 1,
                  "Target node \"east\" cannot be reached."},
             Case{"cut", 3u << 20, 1u << 20, true, 30, "Target node \"east\" cannot be reached."},
         }) {
        SCOPED_TRACE(c.what);
        AnsweringPeer peer(c.announced, c.first, c.cut);
        Forwarding china(peer);
        Client client(china.node.TaskPort());
        TVelParcel request = Request(kEchoTask);
        ASSERT_TRUE(client.Send(BuildProxyTaskFrame(request.Image(), c.timeout, "east")));
        const auto body = client.ReadAnswer();
        ASSERT_TRUE(body) << "no refusal within " << Client::kLimit.count() << " ms";
        TVelParcel reply = LoadReply(*body);
        const TReplyEnvelope envelope = Envelope(reply);
        EXPECT_EQ(envelope.ErrorCode, task_errors::kTargetUnreachable);
        EXPECT_EQ(envelope.ErrorText, c.text);
        EXPECT_TRUE(china.GivenBack()) << china.Held();
        // Release frees a peer still waiting in Answer; the peer's destructor would end that wait
        // through its stop request in any case.
        peer.Release();
    }
}

// Keys contain spaces, and a "[node West]" section counts as a peer just as "[Node east]" does. A
// peer with only an address keeps its id's spelling as both id and name, gets task port 5881 and
// is online. Peers keep the order of their sections in the file.
TEST(TaskPortSettings, ReadsThisNodeAndItsPeers)
{
    const IniFile ini = IniFile::FromText(
        "[Server]\nNode Name=总部\nNode Type=4\nWeb Socket Port=2881\nIdle Timeout=300\nTask "
        "Workers=3\n"
        "Max Connections=50\nMax Frame Bytes=65536\nMax Connections Per Account=7\n"
        "[Node east]\nAddress=10.0.0.7\nTask Port=7881\nServer Type=1\nOnline=false\n"
        "[node West]\nAddress=10.0.0.9\n");
    TaskPortSettings s;
    std::string error;
    ASSERT_TRUE(ReadTaskPortSettings(ini, "0.0.0.0", "china", s, error)) << error;
    EXPECT_EQ(s.nodeName, "总部");
    EXPECT_EQ(s.nodeType, 4);
    EXPECT_EQ(s.nodeAddress, "127.0.0.1") << "a wildcard listen address is no address to reach";
    EXPECT_EQ(s.wsPort, 2881);
    EXPECT_EQ(s.idleTimeout, std::chrono::seconds(300));
    EXPECT_EQ(s.workers, 3u);
    EXPECT_EQ(s.maxConnections, 50u);
    EXPECT_EQ(s.maxFrameBytes, 65536u);
    EXPECT_EQ(s.maxConnectionsPerAccount, 7u);
    ASSERT_EQ(s.peers.size(), 2u);
    EXPECT_EQ(s.peers[0].id, "east");
    EXPECT_EQ(s.peers[0].taskPort, 7881);
    EXPECT_EQ(s.peers[0].serverType, 1);
    EXPECT_FALSE(s.peers[0].online);
    EXPECT_EQ(s.peers[1].id, "West");
    EXPECT_EQ(s.peers[1].name, "West");
    EXPECT_EQ(s.peers[1].taskPort, 5881);
    EXPECT_TRUE(s.peers[1].online);

    TaskPortSettings defaults;
    ASSERT_TRUE(ReadTaskPortSettings(IniFile::FromText(""), "10.1.2.3", "china", defaults, error))
        << error;
    EXPECT_EQ(defaults.nodeAddress, "10.1.2.3");
    EXPECT_EQ(defaults.idleTimeout, kDefaultIdleTimeout);
    EXPECT_GT(defaults.idleTimeout, std::chrono::seconds(65))
        << "longer than the clients' keep-alive";
}

// rfind(key, 0) == 0 checks that the error starts with the section and key. The tab case matters
// because a tab would break the tab-separated book rows. "[Node China]" clashes with this node's
// id "china", and "[Node  EAST]" repeats east despite the extra space and the change of case.
TEST(TaskPortSettings, RefusesBadValuesNamingTheKey)
{
    const struct {
        const char* text;
        const char* key;
    } cases[] = {
        {"[Server]\nIdle Timeout=30\n", "[Server] Idle Timeout"},
        {"[Server]\nTask Workers=0\n", "[Server] Task Workers"},
        {"[Server]\nMax Frame Bytes=999999999999\n", "[Server] Max Frame Bytes"},
        {"[Server]\nMax Connections Per Account=0\n", "[Server] Max Connections Per Account"},
        {"[Server]\nNode Address=gateway.example\n", "[Server] Node Address"},
        {"[Server]\nNode Name=a\tb\n", "[Server] Node Name"},
        {"[Node east]\nAddress=\n", "[Node east] Address"},
        {"[Node east]\nAddress=10.0.0.7\nServer Type=3\n", "[Node east] Server Type"},
        {"[Node east]\nAddress=10.0.0.7\nOnline=maybe\n", "[Node east] Online"},
        {"[Node China]\nAddress=10.0.0.7\n", "[Node China]"},
        {"[Node east]\nAddress=10.0.0.7\n[Node  EAST]\nAddress=10.0.0.8\n", "[Node  EAST]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TaskPortSettings s;
        std::string error;
        EXPECT_FALSE(
            ReadTaskPortSettings(IniFile::FromText(c.text), "127.0.0.1", "china", s, error));
        EXPECT_EQ(error.rfind(c.key, 0), 0u) << error;
    }
}

}  // namespace
}  // namespace marlox
