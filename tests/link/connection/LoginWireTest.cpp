// The login, heartbeat and session-property requests as they go on the wire, and how the
// client reads scripted answers, against a scripted loopback node.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "link/parcel/VelParcel.h"
#include "link/task/TaskEnvelope.h"
#include "tests/link/connection/ConnectionTestSupport.h"
#include "tests/support/TaskPeer.h"

namespace marlox {
namespace {

using namespace std::chrono_literals;
using test::kLoginTestKey;

/// One goods of a request as the node saw it: name, type tag, direction byte and, for the
/// encrypted texts (tag 32), the deciphered value.
struct Seen {
    std::string name;
    int tag = 0;
    int dir = 0;
    std::string text;
    bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Seen& s)
{
    return os << "{" << s.name << "," << s.tag << "," << s.dir << ",\"" << s.text << "\"}";
}

std::string Le32(std::uint32_t v)
{
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
            static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}

std::string Frame(TVelParcel& answer)
{
    const auto image = answer.Image();
    return Le32(static_cast<std::uint32_t>(image.size())) +
           std::string(reinterpret_cast<const char*>(image.data()), image.size());
}

/// A node that records every request and answers with what the test scripted for its task.
class ScriptedNode {
public:
    using Script = std::function<std::string(TVelParcel& request)>;

    // Each accepted connection runs this loop on the peer's thread. It reads frames until
    // `ReadRequestFrame` yields none, records each request's goods and sends back whatever the
    // script for its `TaskId` returns.
    ScriptedNode()
        : peer_([this](int fd) {
              std::string pending;
              // `pending` carries bytes read past the end of one frame into the next turn of the
              // loop.
              while (auto frame = test::ReadRequestFrame(fd, pending)) {
                  TVelParcel request(kLoginTestKey);
                  // The first five bytes of each frame are skipped before the parcel is loaded. A
                  // frame that does not load ends this connection's loop without an answer.
                  if (!request.LoadFromMemory(frame->data() + 5, frame->size() - 5))
                      return;
                  std::vector<Seen> goods;
                  for (int i = 0; i < request.GoodsCount(); ++i) {
                      Seen s{request.GetGoodsName(i),
                             request.GetGoodsType(i),
                             request.GetGoodsDirection(i),
                             {}};
                      // Only tag 32 goods are deciphered. Every other goods keeps an empty `text`,
                      // so expectations write "" for them.
                      if (s.tag == 32)
                          s.text = request.GetEncryptStringGoods(s.name);
                      goods.push_back(std::move(s));
                  }
                  // The script is copied under the lock and run outside it. This lets `On` replace
                  // a task's script from the test thread while a request is being answered.
                  Script script;
                  {
                      std::lock_guard lock(mutex_);
                      // A request is recorded under its `TaskId` whether or not a script exists
                      // for that task.
                      requests_[request.GetIntegerGoods("TaskId")].push_back(goods);
                      script = scripts_[request.GetIntegerGoods("TaskId")];
                  }
                  // A task with no script gets an empty string handed to `SendBytes`.
                  test::SendBytes(fd, script ? script(request) : std::string());
              }
          })
    {}

    // Replaces the script for a task. Later requests for that task use the new one.
    void On(std::int32_t taskId, Script script)
    {
        std::lock_guard lock(mutex_);
        scripts_[taskId] = std::move(script);
    }
    // Returns a copy, so the caller can keep it while the node thread appends. An unseen task
    // yields an empty list.
    std::vector<std::vector<Seen>> Requests(std::int32_t taskId)
    {
        std::lock_guard lock(mutex_);
        return requests_[taskId];
    }
    int Port() const { return peer_.Port(); }

    /// A successful session answer: the ids, ports and server type byte given.
    static std::string SessionAnswer(std::int64_t connectionId, std::uint8_t serverType)
    {
        // `PublicSessionId` is `connectionId` times ten: 7 gives 70 and 8 gives 80, as the tests
        // check. The single `NodeList` record is the one `TargetNodeServerType("n2")` is later
        // asked about.
        TVelParcel a(kLoginTestKey);
        PutReplySuccess(a);
        a.PutInt64Goods("ConnectionId", connectionId);
        a.PutInt64Goods("PublicSessionId", connectionId * 10);
        a.PutIntegerGoods("RootWebPort", 8080);
        a.PutIntegerGoods("RootWsPort", 8081);
        a.PutByteGoods("RootServerType", serverType);
        a.PutIntegerGoods("ThisWebPort", 9080);
        a.PutIntegerGoods("ThisWsPort", 9081);
        a.PutBinaryGoods("NodeList", "n2\tSecond\t3\t10.1.2.3\t5882\t5881\r");
        return Frame(a);
    }
    // An answer carrying only the success reply, for requests whose answer needs no goods.
    static std::string Success()
    {
        TVelParcel a(kLoginTestKey);
        PutReplySuccess(a);
        return Frame(a);
    }

private:
    // Guards both maps, which the peer's thread and the test thread share.
    std::mutex mutex_;
    std::map<std::int32_t, Script> scripts_;
    std::map<std::int32_t, std::vector<std::vector<Seen>>> requests_;
    test::LoopbackPeer peer_;  // last: its threads stop before the maps go
};

class WireTest : public testing::Test {
protected:
    // Each test starts with a client configured to log in to the scripted node. Task 999 answers
    // with connection 7 and task 195 with connection 8, so `ConnectionId() == 8` shows that a
    // heartbeat answer was taken in.
    WireTest()
    {
        c.SetTransferKey(kLoginTestKey);
        c.SetRootNodeId("china");
        c.SetUserNodeId("china");
        c.SetRootNodeAddress("127.0.0.1");
        // The client's task port is the scripted node's port, so every request reaches the node.
        c.SetUserNodeTaskPort(node.Port());
        c.SetUserId("op");
        c.SetUserPassword("secret");
        // The client reads time from the manual clock, so a heartbeat goes out only when the test
        // advances it.
        c.SetClock(clock.Function());
        // The interval is set small so that `Heartbeat`'s one-step-at-a-time advancing reaches it
        // within `WaitFor`.
        c.SetUserHeartbeatInterval(30);
        node.On(999, [](TVelParcel&) { return ScriptedNode::SessionAnswer(7, 2); });
        node.On(195, [](TVelParcel&) { return ScriptedNode::SessionAnswer(8, 2); });
    }

    /// Drives the client's clock until a heartbeat went out.
    bool Heartbeat()
    {
        // The count is taken first so that only a heartbeat sent after this call ends the wait.
        const std::size_t before = node.Requests(195).size();
        return test::WaitFor([&] {
            clock.Advance(1s);
            // The pause gives the client's timer thread time to notice the advanced clock before
            // the node is asked again.
            std::this_thread::sleep_for(3ms);
            return node.Requests(195).size() > before;
        });
    }

    ScriptedNode node;
    test::ManualClock clock;
    TUserConnection c;
};

TEST_F(WireTest, LoginRequestGoods)
{
    ASSERT_TRUE(c.Connect()) << c.LastError();
    const auto requests = node.Requests(999);
    ASSERT_EQ(requests.size(), 1u);
    // The goods are compared in order, since `Seen` vectors compare element by element.
    const std::vector<Seen> expected = {
        {"SystemFlag", 32, 1, "Task_Request"},
        {"RequestUserId", 32, 1, "op@china"},
        {"TaskId", 6, 1, ""},
        {"UserId", 32, 1, "op"},
        {"UserPassword", 32, 1, "secret"},
        {"FetchNodeList", 11, 1, ""},
    };
    EXPECT_EQ(requests[0], expected);
}

TEST_F(WireTest, HeartbeatAndSessionPropertyRequestGoods)
{
    ASSERT_TRUE(c.Connect());
    ASSERT_TRUE(Heartbeat());
    // The node has the heartbeat; wait until the timer thread has also taken its answer in.
    ASSERT_TRUE(test::WaitFor([&] { return c.ConnectionId() == 8; }));
    // Unlike the login, the heartbeat names the user as "op@Abs_Root_Node" and carries `_Admin_Id`
    // and `_Admin_Password` instead of `UserId` and `UserPassword`.
    const std::vector<Seen> heartbeat = {
        {"SystemFlag", 32, 1, "Task_Request"},
        {"RequestUserId", 32, 1, "op@Abs_Root_Node"},
        {"_Admin_Id", 32, 1, "op"},
        {"_Admin_Password", 32, 1, "secret"},
        {"TaskId", 6, 1, ""},
        {"ConnectionId", 7, 1, ""},
    };
    EXPECT_EQ(node.Requests(195).at(0), heartbeat);

    node.On(150, [](TVelParcel& r) {
        EXPECT_EQ(r.GetInt64Goods("ConnectionId"), 8) << "the heartbeat's answer gave connection 8";
        EXPECT_EQ(r.GetStringGoods("RoleId"), "管理员");
        return ScriptedNode::Success();
    });
    ASSERT_TRUE(c.BindRoleId("管理员")) << c.LastError();
    const std::vector<Seen> bind = {
        {"SystemFlag", 32, 1, "Task_Request"},
        {"RequestUserId", 32, 1, "op@Abs_Root_Node"},
        {"_Admin_Id", 32, 1, "op"},
        {"_Admin_Password", 32, 1, "secret"},
        {"TaskId", 6, 1, ""},
        {"ConnectionId", 7, 1, ""},
        {"RoleId", 34, 1, ""},
    };
    EXPECT_EQ(node.Requests(150).at(0), bind);
}

// A password changed during the session: requests and the heartbeat carry the new one.
TEST_F(WireTest, RenewedPasswordGoesWithTheHeartbeat)
{
    ASSERT_TRUE(c.Connect());
    // Renewed after the login, so only the heartbeat can show the new password on the wire.
    c.RenewUserPassword("fresh");
    EXPECT_EQ(c.UserPassword(), "fresh");
    ASSERT_TRUE(Heartbeat());
    const std::vector<Seen> sent = node.Requests(195).at(0);
    const auto password = std::find_if(sent.begin(), sent.end(),
                                       [](const Seen& g) { return g.name == "_Admin_Password"; });
    ASSERT_NE(password, sent.end());
    EXPECT_EQ(password->text, "fresh");
}

TEST_F(WireTest, ServerTypeBytesOfTheLoginAndHeartbeatAnswers)
{
    // The login takes the byte minus one as the type's ordinal; the heartbeat reads 2 as Linux.
    const struct {
        std::uint8_t byte;
        TServerType login, heartbeat;
    } cases[] = {{1, TServerType::stWindows, TServerType::stWindows},
                 {2, TServerType::stLinux, TServerType::stLinux},
                 {0, TServerType::stWindows, TServerType::stWindows},
                 {3, TServerType::stWindows, TServerType::stWindows}};
    // The same client is reconnected for every case. The scripts are replaced first, so each login
    // and heartbeat answer carries this case's byte.
    for (const auto& k : cases) {
        node.On(999, [&](TVelParcel&) { return ScriptedNode::SessionAnswer(7, k.byte); });
        node.On(195, [&](TVelParcel&) { return ScriptedNode::SessionAnswer(8, k.byte); });
        ASSERT_TRUE(c.Connect());
        EXPECT_EQ(c.RootNodeServerType(), k.login) << int(k.byte);
        // Both node ids were set to "china", so the user node's type follows the root node's.
        EXPECT_EQ(c.UserNodeServerType(), k.login) << "the user node is the root node";
        EXPECT_EQ(c.ConnectionId(), 7);
        EXPECT_EQ(c.PublicSessionId(), 70);
        EXPECT_EQ(c.RootWebPort(), 8080);
        EXPECT_EQ(c.ThisWsPort(), 9081);
        EXPECT_EQ(c.TargetNodeServerType("n2"), 1) << "from the merged node list";

        ASSERT_TRUE(Heartbeat());
        ASSERT_TRUE(test::WaitFor([&] { return c.ConnectionId() == 8; }));
        EXPECT_EQ(c.RootNodeServerType(), k.heartbeat) << int(k.byte);
        EXPECT_EQ(c.PublicSessionId(), 80);
        // Disconnecting lets the next case's `Connect` log in again from scratch.
        c.Disconnect();
    }
}

TEST_F(WireTest, LoginAnswersThatCannotBeUsed)
{
    const struct {
        const char* what;
        std::function<std::string()> answer;
        const char* error;
    } cases[] = {
        {"no goods",
         [] {
             TVelParcel a(kLoginTestKey);
             return Frame(a);
         },
         "0299905-Invalid response data."},
        {"not a parcel", [] { return Le32(3) + "abc"; }, "0299905-Invalid response data."},
        {"bad length", [] { return Le32(0); }, "0299903-RemoteExecute fails."},
        {"refused",
         [] {
             TVelParcel a(kLoginTestKey);
             // A refusal's code and text are joined by '-' in `LastError`.
             PutReplyFailure(a, "E42", "账号已停用");
             return Frame(a);
         },
         "E42-账号已停用"},
    };
    for (const auto& k : cases) {
        node.On(999, [&](TVelParcel&) { return k.answer(); });
        EXPECT_FALSE(c.Connect()) << k.what;
        // Every failed login leaves the client unconnected, with connection id 0.
        EXPECT_FALSE(c.Connected()) << k.what;
        EXPECT_EQ(c.ConnectionId(), 0) << k.what;
        EXPECT_EQ(c.LastError(), k.error) << k.what;
    }
}

TEST_F(WireTest, SessionPropertyAnswers)
{
    ASSERT_TRUE(c.Connect());
    node.On(115, [](TVelParcel&) {
        TVelParcel a(kLoginTestKey);
        PutReplyFailure(a, "E7", "no");
        return Frame(a);
    });
    // Task 115 is the one `BindIntProp` goes to, and task 122 the one `ClearIntProp` goes to, as
    // their scripts show.
    EXPECT_FALSE(c.BindIntProp(5));
    EXPECT_EQ(c.LastError(), "E7-no");

    node.On(122, [](TVelParcel&) {
        TVelParcel a(kLoginTestKey);
        return Frame(a);
    });
    EXPECT_FALSE(c.ClearIntProp());
    EXPECT_EQ(c.LastError(), "-") << "an answer without goods sets no error";
}

}  // namespace
}  // namespace marlox
