// Task commits over real loopback sockets: a small task server built on the shared frame code,
// and peers that misbehave (close, stall, garbage, bad lengths, pieces, surplus bytes).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "link/cipher/BlowFish.h"
#include "link/connection/UserConnection.h"
#include "link/parcel/VelParcel.h"
#include "link/connection/TaskCommon.h"
#include "link/task/TaskEnvelope.h"
#include "link/task/TaskFrame.h"
#include "tests/support/TaskPeer.h"
#include "tests/link/task/TestBytes.h"

namespace marlox {
namespace {

using test::Bytes;
using test::Dump;
using test::Hex;
using test::LoopbackPeer;

constexpr std::string_view kKey = "Mx7kQ2vLr9Tz4Wp8Nd3GhB";

// The connection with the writers the login would use.
class TestConnection : public TUserConnection {
public:
    using TUserConnection::SetConnected;
    using TUserConnection::SetUserNodeIP;

    // Gives the connection the transfer key, user and root fields and user-node address that a
    // login would set, with the user node's task port pointing at the server under test.
    explicit TestConnection(int taskPort)
    {
        SetTransferKey(kKey);
        SetUserId("clerk");
        SetUserPassword("pw");
        SetRootNodeId("Root");
        SetRootNodeAddress("127.0.0.1");
        SetUserNodeId("NodeA");
        SetUserNodeAddress("127.0.0.1");
        SetUserNodeIP("127.0.0.1");
        SetUserNodeTaskPort(taskPort);
    }
};

// A new cipher under the same key the connection uses as its transfer key, so server and checks
// encipher alike.
TBlowFish Fish()
{
    TBlowFish fish;
    fish.InitialiseString(kKey);
    return fish;
}

std::string ImageOf(TVelParcel& p)
{
    std::string image;
    p.SaveToString(image);
    return image;
}

// A task server: answers every frame with "ProcessResult" True, the request's "TaskId" as
// "EchoTaskId" and the proxy target as "Target"; enciphered exactly when the request was.
class TaskServer {
public:
    TaskServer() : peer_([this](int fd) { Serve(fd); }) {}

    int Port() const { return peer_.Port(); }
    int Connections() const { return peer_.Connections(); }
    std::vector<std::string> Frames()
    {
        std::lock_guard lock(mutex_);
        return frames_;
    }

private:
    // Handles one connection until ReadRequestFrame yields no frame. Raw frame bytes are recorded
    // before parsing. A body that fails to decipher, split or load ends the handler without an
    // answer. The reply copies the request's TaskId and target node id, and is enciphered only
    // when the request frame was.
    void Serve(int fd)
    {
        std::string pending;
        while (auto frameBytes = test::ReadRequestFrame(fd, pending)) {
            {
                std::lock_guard lock(mutex_);
                frames_.push_back(*frameBytes);
            }
            TTaskFrame frame;
            std::string error, plain;
            // The result and error of ReadTaskFrame are not checked; a bad frame shows up in the
            // decipher or split steps that follow.
            ReadTaskFrame(Bytes(*frameBytes), frame, error);
            auto body = frame.Body;
            if (frame.Enciphered) {
                if (!DecipherTaskBody(body, Fish(), plain, error))
                    return;
                body = Bytes(plain);
            }
            TTaskBody split;
            TVelParcel request(kKey);
            if (!SplitTaskBody(body, split, error) ||
                !request.LoadFromMemory(split.Image.data(), split.Image.size()))
                return;
            TVelParcel reply(kKey);
            PutReplySuccess(reply);
            reply.PutIntegerGoods("EchoTaskId", request.GetIntegerGoods("TaskId"));
            reply.PutAnsiStringGoods("Target", split.TargetNodeId);
            const auto image = reply.Image();
            test::SendBytes(fd, frame.Enciphered ? BuildEncipheredTaskAnswerFrame(image, Fish())
                                                 : BuildTaskAnswerFrame(image));
        }
    }

    std::mutex mutex_;
    std::vector<std::string> frames_;
    LoopbackPeer peer_;  // last: stops before the records go
};

// One integer goods, so an unchanged parcel has GoodsCount 1 after a commit.
TVelParcel Request(int taskId)
{
    TVelParcel p;
    p.SetCodePage(65001);
    p.PutIntegerGoods("TaskId", taskId);
    return p;
}

// Loads an answer the way the callers do.
TVelParcel LoadAnswer(const std::string& response, int dataIndex, int dataLength)
{
    TVelParcel answer(kKey);
    // Callers get a one-based index; the load below subtracts one to reach the first byte, so
    // index 1 means the answer starts at the front of response.
    EXPECT_EQ(dataIndex, 1);
    EXPECT_EQ(static_cast<std::size_t>(dataLength), response.size());
    EXPECT_TRUE(answer.LoadFromMemory(response.data() + dataIndex - 1,
                                      static_cast<std::size_t>(dataLength)));
    return answer;
}

// Counts pool records for this port that are still connected, which after a commit are the idle
// sockets left for reuse.
int OpenPooledSockets(int port)
{
    int n = 0;
    for (const auto& r : GlobalSocketPool().SocketRecords())
        if (r.Port == port && r.Connected)
            ++n;
    return n;
}

TEST(Commit, PlainFrameToTheUserNodeAndSocketReuse)
{
    TaskServer server;
    TestConnection conn(server.Port());
    TVelParcel p = Request(1);
    std::string response;
    int index = 0, length = 0;
    // "nodea" in lower case still reaches NodeA; the later "NODEC", "NODEA" and "root" lookups
    // show that node ids match without regard to case.
    ASSERT_TRUE(CommitTaskToNode(conn, "nodea", p, false, 30, response, index, length)) << response;
    TVelParcel answer = LoadAnswer(response, index, length);
    EXPECT_TRUE(answer.GetBooleanGoods("ProcessResult"));
    EXPECT_EQ(answer.GetIntegerGoods("EchoTaskId"), 1);

    // On the wire: L = 53, flag 30, then the image exactly.
    ASSERT_EQ(server.Frames().size(), 1u);
    EXPECT_EQ(Dump(server.Frames()[0]), Dump(Hex("35 00 00 00 1E") + test::kTaskIdImage));

    // A second commit reuses the pooled connection; the parcel itself is left as it was.
    EXPECT_EQ(p.GoodsCount(), 1);
    // The second commit asks for a time-out of 200.
    ASSERT_TRUE(CommitTaskToNode(conn, "NodeA", p, false, 200, response, index, length))
        << response;
    // Two commits but one accepted connection, so the pooled socket was reused.
    EXPECT_EQ(server.Connections(), 1);
    // The fifth header byte follows the time-out: 30 gave 0x1E, and 200 gives 0x7F.
    EXPECT_EQ(static_cast<unsigned char>(server.Frames()[1][4]), 0x7F);
}

TEST(Commit, EncipheredRequestAndAnswer)
{
    TaskServer server;
    TestConnection conn(server.Port());
    conn.SetPacketEncrypt(true);
    TVelParcel p = Request(56);
    std::string response;
    int index = 0, length = 0;
    ASSERT_TRUE(CommitTaskToNode(conn, "NodeA", p, false, 200, response, index, length))
        << response;
    EXPECT_EQ(LoadAnswer(response, index, length).GetIntegerGoods("EchoTaskId"), 56);

    const std::string frame = server.Frames().at(0);
    // The same five-byte header layout, with 0xFF in the flag byte of an enciphered frame.
    EXPECT_EQ(Dump(frame.substr(0, 5)), Dump(Hex("39 00 00 00 FF")));
    std::string cipher;
    Fish().EncMemoryToAnsiString(test::kTaskIdImage.data(), 0, cipher, 0);
    TVelParcel sent = Request(56);
    const std::string image = ImageOf(sent);
    Fish().EncMemoryToAnsiString(image.data(), image.size(), cipher, 0);
    // The body after the header must equal the request image enciphered by a fresh cipher under
    // the same key.
    EXPECT_EQ(frame.substr(5), cipher);
}

TEST(Commit, ThroughTheUserNodeTheFrameStaysPlain)
{
    TaskServer server;
    TestConnection conn(server.Port());
    conn.SetPacketEncrypt(true);
    TVelParcel p = Request(7);
    std::string response;
    int index = 0, length = 0;
    // Packet encryption is on, but a commit through the user node still sends a plain frame, as
    // the 0x1E flag below shows.
    ASSERT_TRUE(CommitTaskViaUserNode(conn, "NodeB", p, 30, response, index, length)) << response;
    TVelParcel answer = LoadAnswer(response, index, length);
    EXPECT_EQ(answer.GetAnsiStringGoods("Target"), "NodeB");
    EXPECT_EQ(answer.GetIntegerGoods("EchoTaskId"), 7);

    const std::string image = ImageOf(p);
    // The body is the parcel image followed by a 0x01 byte and the target node id, which the
    // server echoes back as "Target".
    EXPECT_EQ(Dump(server.Frames().at(0)),
              Dump(Hex("3B 00 00 00 1E") + image + Hex("01") + "NodeB"));
}

TEST(Commit, ByNodeIdThroughTheAddressBookAndTheRootNode)
{
    TaskServer nodeB;
    TaskServer nodeC;
    // The root node answers the addressing request for NodeC with the task server's port.
    std::mutex m;
    std::vector<std::string> asked;
    // Stands in for the root node's addressing port: it skips the five header bytes, loads the
    // plain image, records SystemFlag, TaskId and NodeId, and answers with nodeC's task port.
    LoopbackPeer root([&](int fd) {
        std::string pending;
        while (auto frameBytes = test::ReadRequestFrame(fd, pending)) {
            TVelParcel request(kKey);
            request.LoadFromMemory(frameBytes->data() + 5, frameBytes->size() - 5);
            {
                std::lock_guard lock(m);
                asked.push_back(request.GetEncryptStringGoods("SystemFlag") + "/" +
                                std::to_string(request.GetIntegerGoods("TaskId")) + "/" +
                                request.GetEncryptStringGoods("NodeId"));
            }
            TVelParcel reply(kKey);
            PutReplySuccess(reply);
            reply.PutEncryptStringGoods("IPAddress", "127.0.0.1");
            reply.PutIntegerGoods("MessagePort", 1);
            reply.PutIntegerGoods("TaskPort", nodeC.Port());
            reply.PutIntegerGoods("WebPort", 2);
            reply.PutIntegerGoods("WsPort", 3);
            reply.PutByteGoods("ServerType", 2);
            test::SendBytes(fd, BuildTaskAnswerFrame(reply.Image()));
        }
    });

    TestConnection conn(1);
    conn.SetRootNodeAddressingPort(root.Port());
    std::string reason;
    // One record, tab-separated and ended by "\r": the node id first, the address fourth and
    // nodeB's task port last.
    ASSERT_TRUE(conn.MergeNodeAddressBook(
        "NodeB\tB\t1\t127.0.0.1\t5882\t" + std::to_string(nodeB.Port()) + "\r", "", "", reason));

    TVelParcel p = Request(3);
    std::string response;
    int index = 0, length = 0;
    ASSERT_TRUE(CommitTaskToNode(conn, "nodeb", p, false, 30, response, index, length)) << response;
    EXPECT_EQ(nodeB.Frames().size(), 1u);

    // Two commits to NodeC, which is not in the address book; the root node must be asked only on
    // the first.
    for (int round = 0; round < 2; ++round)
        ASSERT_TRUE(CommitTaskToNode(conn, "NodeC", p, false, 30, response, index, length))
            << response;
    EXPECT_EQ(nodeC.Frames().size(), 2u);
    {
        std::lock_guard lock(m);
        EXPECT_EQ(asked, std::vector<std::string>{"Addressing_Request/1/NodeC"});  // asked once
    }
    // The server type comes from the root's "ServerType" answer and matches without regard to
    // case; a node the connection does not know gives 1.
    EXPECT_EQ(conn.TargetNodeServerType("NODEC"), 2);
    EXPECT_EQ(conn.TargetNodeServerType("Unknown"), 1);
    const auto book = conn.NodeAddressBook();
    // The root's answer was added to the address book as a second record.
    ASSERT_EQ(book.size(), 2u);
    EXPECT_EQ(book[1].NodeAddress, "127.0.0.1");
    EXPECT_EQ(book[1].TaskPort, nodeC.Port());
}

TEST(Commit, ConcurrentCommitsEachGetTheirOwnAnswer)
{
    TaskServer server;
    TestConnection conn(server.Port());
    // Shared by all threads, so it is atomic.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                const int taskId = t * 100 + i;
                TVelParcel p = Request(taskId);
                std::string response;
                int index = 0, length = 0;
                TVelParcel answer(kKey);
                if (!CommitTaskToNode(conn, "NodeA", p, false, 30, response, index, length) ||
                    !answer.LoadFromString(response) ||
                    answer.GetIntegerGoods("EchoTaskId") != taskId)
                    ++wrong;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    // Eight threads times twenty commits.
    EXPECT_EQ(server.Frames().size(), 160u);
    EXPECT_LE(server.Connections(), 8);  // pooled sockets are reused, one holder at a time
}

// ---- Misbehaving servers ------------------------------------------------------------------

struct Misbehaviour {
    const char* name;
    std::function<void(int fd)> serve;
    // Seconds, passed to the commit as its time-out.
    int timeout;
    std::string text;  // "" for success
};

std::string Answer(const std::string& body)
{
    // Wraps body bytes in a plain answer frame.
    return BuildTaskAnswerFrame(Bytes(body));
}

std::string ReplyImage()
{
    TVelParcel reply(kKey);
    PutReplySuccess(reply);
    return ImageOf(reply);
}

TEST(Commit, MisbehavingServersGiveTheResultCodeAndText)
{
    // Runs then only after a whole request frame has arrived, so each fault shows up in the answer
    // rather than in sending the request.
    auto afterRequest = [](std::function<void(int)> then) {
        return [then](int fd) {
            std::string pending;
            if (test::ReadRequestFrame(fd, pending))
                then(fd);
        };
    };
    // Each case has a peer fault, a time-out and the exact response text. Stalling uses one second
    // to stay short. A negative length is sent as just four bytes. Garbage HTTP text has its first
    // four bytes read as the length. A cut-short answer stops at 20 bytes. One-byte pieces sent
    // 200 µs apart must still be put together into a successful answer.
    const Misbehaviour cases[] = {
        {"closes", afterRequest([](int) {}), 30,
         "Error code: 6, Error text: Return bytes of recv is invalid."},
        {"stalls", afterRequest([](int fd) { test::WaitForClose(fd); }), 1,
         "Error code: 6, Error text: Timeout on receiving response."},
        {"length 0", afterRequest([](int fd) { test::SendBytes(fd, Hex("00 00 00 00 01")); }), 30,
         "Error code: 6, Error text: Invalid response data length: 0"},
        {"negative length", afterRequest([](int fd) { test::SendBytes(fd, Hex("FD FF FF FF")); }),
         30, "Error code: 6, Error text: Invalid response data length: -3"},
        {"garbage",
         afterRequest([](int fd) { test::SendBytes(fd, "HTTP/1.1 400 Bad Request\r\n\r\n"); }), 30,
         "Error code: 6, Error text: Invalid response data length: 1347703880"},
        {"answer cut short",
         afterRequest([](int fd) { test::SendBytes(fd, Answer(ReplyImage()).substr(0, 20)); }), 30,
         "Error code: 6, Error text: Return bytes of recv is invalid."},
        {"many small pieces", afterRequest([](int fd) {
             for (char c : Answer(ReplyImage())) {
                 test::SendBytes(fd, std::string(1, c));
                 std::this_thread::sleep_for(std::chrono::microseconds(200));
             }
             test::WaitForClose(fd);
         }),
         30, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer peer(c.serve);
        TestConnection conn(peer.Port());
        TVelParcel p = Request(1);
        std::string response;
        int index = 0, length = 0;
        const bool ok =
            CommitTaskToNode(conn, "NodeA", p, false, c.timeout, response, index, length);
        EXPECT_EQ(ok, c.text.empty());
        if (ok) {
            EXPECT_TRUE(LoadAnswer(response, index, length).GetBooleanGoods("ProcessResult"));
            EXPECT_EQ(OpenPooledSockets(peer.Port()), 1);  // idle in the pool
        } else {
            EXPECT_EQ(response, c.text);
            EXPECT_EQ(OpenPooledSockets(peer.Port()), 0);  // closed after a failed exchange
        }
        // Drops this port's pooled sockets so nothing carries over to the next case.
        GlobalSocketPool().FreeAndCloseSockets("127.0.0.1", peer.Port());
    }
}

// A server that answers once and then goes silent (stopped, its connections still open): every
// later task fails after one task time-out, on the pooled connection and on a new one alike, and
// is neither sent again nor retried on another connection.
TEST(Commit, ASilentServerCostsOneTimeOutPerTask)
{
    std::atomic<bool> silent{false};
    std::atomic<int> frames{0};
    LoopbackPeer peer([&](int fd) {
        std::string pending;
        // Once silent, each connection reads and counts the frame, sends nothing and stays open
        // until the client closes, so the commit can only end by its time-out.
        while (test::ReadRequestFrame(fd, pending)) {
            ++frames;
            if (silent.load())
                break;
            test::SendBytes(fd, Answer(ReplyImage()));
        }
        test::WaitForClose(fd);
    });
    TestConnection conn(peer.Port());
    std::string response;
    int index = 0, length = 0;
    TVelParcel first = Request(1);
    // A one-second time-out is enough for this first commit, which leaves one socket idle in the
    // pool.
    ASSERT_TRUE(CommitTaskToNode(conn, "NodeA", first, false, 1, response, index, length))
        << response;
    silent = true;

    using Clock = std::chrono::steady_clock;
    // Two seconds: a loaded machine's delays stay well inside a second wait.
    constexpr int kTimeout = 2;
    // Task 2 uses the pooled socket. Its failure closes that socket, so task 3 must open a new
    // connection: connections go 1 then 2, and frames equal the task number, so no task is sent
    // twice.
    for (const int task : {2, 3}) {
        SCOPED_TRACE(task == 2 ? "pooled connection" : "new connection");
        TVelParcel p = Request(task);
        const auto start = Clock::now();
        EXPECT_FALSE(CommitTaskToNode(conn, "NodeA", p, false, kTimeout, response, index, length));
        const auto took = Clock::now() - start;
        EXPECT_EQ(response, "Error code: 6, Error text: Timeout on receiving response.");
        // The lower bound allows 50 ms of slack; staying under twice the time-out rules out a
        // second wait or a retry.
        EXPECT_GE(took, std::chrono::seconds(kTimeout) - std::chrono::milliseconds(50));
        EXPECT_LT(took, 2 * std::chrono::seconds(kTimeout));
        EXPECT_EQ(frames.load(), task);
        EXPECT_EQ(peer.Connections(), task - 1);
    }
    GlobalSocketPool().FreeAndCloseSockets("127.0.0.1", peer.Port());
}

TEST(Commit, EncipheredAnswerThatDoesNotDecipherIsCodeFive)
{
    // With packet encryption on, the connection tries to decipher the 7-byte body, fails with code
    // 5 and the conversion text, and keeps no socket.
    LoopbackPeer peer([](int fd) {
        std::string pending;
        if (test::ReadRequestFrame(fd, pending))
            test::SendBytes(fd, Answer("1234567"));
    });
    TestConnection conn(peer.Port());
    conn.SetPacketEncrypt(true);
    TVelParcel p = Request(1);
    std::string response;
    int index = 0, length = 0;
    EXPECT_FALSE(CommitTaskToNode(conn, "NodeA", p, false, 30, response, index, length));
    EXPECT_EQ(response, "Error code: 5, Error text: Commit thread exception: EConvertError-Invalid "
                        "encoding data length.");
    EXPECT_EQ(OpenPooledSockets(peer.Port()), 0);
}

TEST(Commit, BytesBeyondTheAnnouncedLengthAreNotPartOfTheAnswer)
{
    LoopbackPeer peer([](int fd) {
        std::string pending;
        while (test::ReadRequestFrame(fd, pending))
            test::SendBytes(fd, Answer(ReplyImage()) + "junk");
    });
    TestConnection conn(peer.Port());
    TVelParcel p = Request(1);
    std::string response;
    int index = 0, length = 0;
    // Both commits give exactly the reply image, so the extra bytes are never part of an answer.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(CommitTaskToNode(conn, "NodeA", p, false, 30, response, index, length))
            << response;
        EXPECT_EQ(response, ReplyImage());
    }
    // The out-of-step socket was never reused.
    EXPECT_EQ(peer.Connections(), 2);
}

TEST(Commit, NoSocketOrNoNode)
{
    int deadPort = 0;
    {
        // A port whose listener is already gone.
        LoopbackPeer gone([](int) {});
        deadPort = gone.Port();
    }
    TestConnection conn(deadPort);
    TVelParcel p = Request(1);
    std::string response = "untouched", error;
    int index = 0, length = 0;
    EXPECT_FALSE(CommitTaskToNode(conn, "NodeA", p, false, 5, response, index, length));
    // On a failed connect, CommitTaskToNode puts the host and port into response.
    EXPECT_EQ(response, "Connect to 127.0.0.1:" + std::to_string(deadPort) + " fails.");

    EXPECT_FALSE(
        CommitTaskToAddress(conn, "127.0.0.1", deadPort, p, 5, response, index, length, error));
    // CommitTaskToAddress instead reports the failure in its own error argument.
    EXPECT_EQ(error, "Connect to server failed.");

    response = "untouched";
    // Through the user node a failed connect leaves response as it was.
    EXPECT_FALSE(CommitTaskViaUserNode(conn, "NodeB", p, 5, response, index, length));
    EXPECT_EQ(response, "untouched");

    // The user node before any connect, with no address: not locatable.
    TUserConnection fresh;
    fresh.SetUserNodeId("NodeA");
    fresh.SetUserNodeAddress("0.0.0.0");
    EXPECT_FALSE(CommitTaskToNode(fresh, "NodeA", p, false, 5, response, index, length));
    EXPECT_EQ(response, "Locate target node fails.");
    EXPECT_FALSE(CommitTaskViaUserNode(fresh, "NodeB", p, 5, response, index, length));
    EXPECT_EQ(response, "Locate target node fails.");
}

TEST(Commit, AddressingFailuresSetOnlyTheErrorText)
{
    struct Case {
        const char* name;
        std::function<void(int)> serve;
        std::string text;
    } cases[] = {
        {"closes",
         [](int fd) {
             std::string pending;
             test::ReadRequestFrame(fd, pending);
         },
         "RemoteExecute2 fails: Error code: 6, Error text: Return bytes of recv is invalid."},
        {"offline",
         [](int fd) {
             std::string pending;
             if (!test::ReadRequestFrame(fd, pending))
                 return;
             TVelParcel reply(kKey);
             PutReplyFailure(reply, "x", "y");
             test::SendBytes(fd, BuildTaskAnswerFrame(reply.Image()));
         },
         "Target node is offline."},
        {"no goods",
         [](int fd) {
             std::string pending;
             if (test::ReadRequestFrame(fd, pending))
                 test::SendBytes(fd, Answer(Hex("00 00 E9 FD 00 00 00 00")));
         },
         "No return data found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer root(c.serve);
        TestConnection conn(1);
        conn.SetRootNodeAddressingPort(root.Port());
        // An error code for the query to keep, showing that a failed query replaces only the text.
        conn.SetLastError("keep", "");
        std::string ip, code, text;
        int msg = 0, task = 0, web = 0, ws = 0;
        std::uint8_t type = 0;
        // The user node's task port is 1 here, so QueryNodeAddress can only reach the root's
        // addressing peer, which fails in each case's way.
        EXPECT_FALSE(conn.QueryNodeAddress("NodeX", ip, msg, task, web, ws, type));
        conn.GetLastError(code, text);
        EXPECT_EQ(code, "keep");
        EXPECT_EQ(text, c.text);
        // LocateNode turns it into a plain False.
        EXPECT_FALSE(conn.LocateNode("NodeX", ip, msg, task, web, ws, type));
        EXPECT_EQ(ip, "0.0.0.0");
    }
}

TEST(Commit, CloseUserNodeSocketsClosesIdlePooledSockets)
{
    TaskServer server;
    TestConnection conn(server.Port());
    TVelParcel p = Request(1);
    std::string response;
    int index = 0, length = 0;
    ASSERT_TRUE(CommitTaskToNode(conn, "NodeA", p, false, 30, response, index, length));
    EXPECT_EQ(OpenPooledSockets(server.Port()), 1);
    // The socket left idle by the commit is closed, and the pool counts none connected for the
    // port.
    CloseUserNodeSockets(conn);
    EXPECT_EQ(OpenPooledSockets(server.Port()), 0);
}

TEST(NodeAddressing, UserAndRootNodesComeFromTheSettings)
{
    // The user node's task port 6001 and message port 6002 come straight from the settings, with
    // no request to the root node.
    TestConnection conn(6001);
    conn.SetUserNodeMsgPort(6002);
    std::string ip;
    int msg = 0, task = 0, web = 0, ws = 0;
    std::uint8_t type = 0;
    ASSERT_TRUE(conn.LocateNode("NODEA", ip, msg, task, web, ws, type));
    EXPECT_EQ(ip, "127.0.0.1");
    EXPECT_EQ(msg, 6002);
    EXPECT_EQ(task, 6001);
    EXPECT_EQ(type, 1);
    // The root node without ports of its own is reached on the user node's ports.
    ASSERT_TRUE(conn.LocateNode("root", ip, msg, task, web, ws, type));
    EXPECT_EQ(ip, "127.0.0.1");
    EXPECT_EQ(task, 6001);

    // With an empty address the node is found only once the connection is marked connected.
    conn.SetUserNodeAddress("");
    EXPECT_FALSE(conn.LocateNode("NodeA", ip, msg, task, web, ws, type));
    conn.SetConnected(true);
    EXPECT_TRUE(conn.LocateNode("NodeA", ip, msg, task, web, ws, type));
}

}  // namespace
}  // namespace marlox
