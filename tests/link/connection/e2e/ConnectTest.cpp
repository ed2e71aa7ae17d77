// Connect, refusals, session properties and disconnect against a running node.
#include <gtest/gtest.h>

#include "tests/link/connection/e2e/LoginServer.h"

namespace marlox {
namespace {

using test::EventCounter;
using test::LoginServer;

// gtest builds a new fixture for every test, so each test gets a fresh node with no sessions.
class ConnectTest : public testing::Test {
protected:
    LoginServer server;
};

// A first login fills the client's node addresses, ports, server types and address book from the
// server's answer, and creates one session on the server under the user that Configure set by
// default.
TEST_F(ConnectTest, LoginFillsTheStateTheServerGives)
{
    TUserConnection c;
    EventCounter events;
    events.Attach(c);
    server.Configure(c);

    ASSERT_TRUE(c.Connect()) << c.LastError();
    EXPECT_TRUE(c.Connected());
    EXPECT_EQ(events.success, 1);
    EXPECT_EQ(c.UserNodeIP(), "127.0.0.1");
    EXPECT_EQ(c.ThisNodeDomain(), "127.0.0.1");
    EXPECT_EQ(c.RootWebPort(), 1880);
    EXPECT_EQ(c.RootWsPort(), 1881);
    EXPECT_EQ(c.ThisWebPort(), 1880);
    EXPECT_EQ(c.ThisWsPort(), 1881);
    EXPECT_EQ(c.RootNodeServerType(), TServerType::stLinux);
    EXPECT_EQ(c.UserNodeServerType(), TServerType::stLinux);
    EXPECT_EQ(c.TargetNodeServerType("china"), 2);

    // The connection id the client holds is the key of the server's session table, so this lookup
    // ties the client to its session.
    auto session = server.sessions->Find(c.ConnectionId());
    ASSERT_TRUE(session) << "the connection id names a live session";
    EXPECT_EQ(session->publicSessionId, c.PublicSessionId());
    EXPECT_EQ(session->userId, "op");

    const auto book = c.NodeAddressBook();
    ASSERT_EQ(book.size(), 1u);
    EXPECT_EQ(book[0].NodeId, "china");
    EXPECT_EQ(book[0].IpAddress, "127.0.0.1");
    EXPECT_EQ(book[0].ServerType, 2);

    // Connecting again changes nothing and fires nothing.
    const std::int64_t id = c.ConnectionId();
    EXPECT_TRUE(c.Connect());
    EXPECT_EQ(c.ConnectionId(), id);
    EXPECT_EQ(events.success, 1);
    // A second Connect on a live connection opens no second session on the server.
    EXPECT_EQ(server.sessions->Count(), 1u);
}

// A wrong password for a known user and an unknown user get the same code and text, so a refusal
// does not reveal which of the two was wrong.
TEST_F(ConnectTest, RefusedLoginsCarryTheServersCodeAndText)
{
    const struct {
        const char* user;
        const char* password;
    } cases[] = {{"op", "wrong"}, {"nobody", "secret"}};
    for (const auto& k : cases) {
        TUserConnection c;
        EventCounter events;
        events.Attach(c);
        server.Configure(c, k.user, k.password);
        EXPECT_FALSE(c.Connect()) << k.user;
        EXPECT_FALSE(c.Connected());
        // A refused login leaves the connection id at 0 and no session behind it.
        EXPECT_EQ(c.ConnectionId(), 0);
        EXPECT_EQ(events.fail, 1);
        EXPECT_EQ(events.success, 0);
        std::string code, text;
        c.GetLastError(code, text);
        EXPECT_EQ(code, session_errors::kLoginRefused) << k.user;
        EXPECT_EQ(text, session_errors::kLoginRefusedText) << k.user;
        c.GetLastError(code, text);
        EXPECT_EQ(code, "") << "GetLastError clears the pair";
        EXPECT_EQ(text, "");
    }
    EXPECT_EQ(server.sessions->Count(), 0u);
    // "secret" is op's real password and is also sent for the unknown user, so neither attempt may
    // write it to the log.
    EXPECT_EQ(server.logs.Text().find("secret"), std::string::npos) << "no password in the log";
}

// These cases fail in the client before any login reaches the server: bad settings give 01001, and
// a user node the root can't resolve gives 01002.
TEST_F(ConnectTest, IncompleteSettingsAndAnUnknownUserNodeFailBeforeTheLogin)
{
    struct Case {
        const char* what;
        std::function<void(TUserConnection&)> change;
        const char* error;
    };
    // A root node id of one blank counts as missing, and so does the address 0.0.0.0.
    const Case cases[] = {
        {"no root node id", [](TUserConnection& c) { c.SetRootNodeId(" "); },
         "01001-Invalid properties of userconnection component."},
        {"no user id", [](TUserConnection& c) { c.SetUserId(""); },
         "01001-Invalid properties of userconnection component."},
        {"no address", [](TUserConnection& c) { c.SetRootNodeAddress("0.0.0.0"); },
         "01001-Invalid properties of userconnection component."},
        {"user node the root does not know",
         [](TUserConnection& c) {
             // Once the root and user node ids differ, the client must ask the root for the user
             // node's address, and the root knows no node "nowhere".
             c.SetRootNodeId("root");
             c.SetUserNodeId("nowhere");
         },
         "01002-Addressing user node failed."},
    };
    for (const Case& k : cases) {
        TUserConnection c;
        EventCounter events;
        events.Attach(c);
        server.Configure(c);
        k.change(c);
        EXPECT_FALSE(c.Connect()) << k.what;
        EXPECT_EQ(events.fail, 1) << k.what;
        EXPECT_EQ(c.LastError(), k.error) << k.what;
        // A cleared pair reads as a lone dash, the empty code and the empty text joined.
        EXPECT_EQ(c.LastError(), "-") << "LastError clears the pair";
    }
}

TEST_F(ConnectTest, AUserNodeWithoutAddressIsAskedOfTheRootNode)
{
    TUserConnection c;
    server.Configure(c);
    c.SetRootNodeId("root");  // the user node "china" is not the root: its address is asked for
    // A message port of 1 is set before Connect so the test can see the root's answer replace it.
    c.SetUserNodeMsgPort(1);

    ASSERT_TRUE(c.Connect()) << c.LastError();
    EXPECT_EQ(c.UserNodeAddress(), "127.0.0.1");
    EXPECT_EQ(c.UserNodeMsgPort(), 5882) << "the answered message port is taken";
    EXPECT_EQ(c.UserNodeTaskPort(), server.TaskPort()) << "the configured task port stays";
    EXPECT_EQ(c.UserNodeServerType(), TServerType::stLinux);
}

// Each Bind and Clear is a task committed to the server; the lambda reads the properties from the
// session table again each time, so every check sees the server's current state.
TEST_F(ConnectTest, SessionPropertiesReachTheServer)
{
    TUserConnection c;
    server.Configure(c);
    ASSERT_TRUE(c.Connect());
    // value() throws if the session is gone, which fails the test instead of reading an empty
    // result.
    auto props = [&] { return server.sessions->Find(c.ConnectionId()).value().properties; };

    ASSERT_TRUE(c.BindIntProp(42)) << c.LastError();
    // A non-ASCII text checks that the string property reaches the server unchanged.
    ASSERT_TRUE(c.BindStrProp("一号签到台")) << c.LastError();
    ASSERT_TRUE(c.BindRoleId("00")) << c.LastError();
    EXPECT_EQ(props().intProp, 42);
    EXPECT_EQ(props().strProp, "一号签到台");
    EXPECT_EQ(props().roleId, "00");

    ASSERT_TRUE(c.ClearIntProp());
    ASSERT_TRUE(c.ClearStrProp());
    ASSERT_TRUE(c.ClearRoleId());
    // Each cleared property tests false on the server.
    EXPECT_FALSE(props().intProp);
    EXPECT_FALSE(props().strProp);
    EXPECT_FALSE(props().roleId);
}

// Without Connect every property task fails in the client itself, each with its own task code and
// the same "System not ready" text.
TEST_F(ConnectTest, SessionPropertyTasksNeedAConnection)
{
    TUserConnection c;
    server.Configure(c);
    const struct {
        std::function<bool()> call;
        const char* code;
    } cases[] = {
        {[&] { return c.BindIntProp(1); }, "0211501"},
        {[&] { return c.BindStrProp("x"); }, "0211601"},
        {[&] { return c.BindRoleId("01"); }, "0215001"},
        {[&] { return c.ClearIntProp(); }, "0212201"},
        {[&] { return c.ClearStrProp(); }, "0212301"},
        {[&] { return c.ClearRoleId(); }, "0215301"},
    };
    for (const auto& k : cases) {
        EXPECT_FALSE(k.call());
        // The expected text is the case's code, a dash and the fixed message.
        EXPECT_EQ(c.LastError(), std::string(k.code) + "-System not ready to execute.");
    }
}

TEST_F(ConnectTest, SessionPropertyTasksOfALapsedSessionGetTheServersRefusal)
{
    TUserConnection c;
    server.Configure(c);
    ASSERT_TRUE(c.Connect());
    // Only the server's clock moves, one second past kExpiry, so the session lapses with the
    // client still marked connected; the next task then carries a connection id the server no
    // longer knows.
    server.clock.Advance(LoginServer::kExpiry + std::chrono::seconds(1));
    EXPECT_FALSE(c.BindRoleId("00"));
    std::string code, text;
    c.GetLastError(code, text);
    EXPECT_EQ(code, session_errors::kUnknownConnection);
    EXPECT_EQ(text, session_errors::kUnknownConnectionText);
}

TEST_F(ConnectTest, DisconnectEndsTheClientSideAndTheSessionLapses)
{
    TUserConnection c;
    EventCounter events;
    events.Attach(c);
    server.Configure(c);
    ASSERT_TRUE(c.Connect());
    const std::int64_t connectionId = c.ConnectionId();
    const std::int64_t sessionId = c.PublicSessionId();

    EXPECT_TRUE(c.Disconnect());
    EXPECT_FALSE(c.Connected());
    EXPECT_EQ(events.disconnect, 1);
    EXPECT_TRUE(c.NodeAddressBook().empty());
    EXPECT_EQ(c.PublicSessionId(), sessionId) << "the session id keeps its last value";
    EXPECT_TRUE(c.Disconnect()) << "again: nothing to do";
    EXPECT_EQ(events.disconnect, 1);
    // After Disconnect, property tasks fail in the client.
    EXPECT_FALSE(c.BindIntProp(1));

    // No heartbeat keeps it: the session is gone once the expiry passed.
    server.clock.Advance(LoginServer::kExpiry);
    // Moving the clock by exactly kExpiry is enough for the session to be gone by both its
    // connection id and its public session id.
    EXPECT_FALSE(server.sessions->Find(connectionId));
    EXPECT_FALSE(server.sessions->UseSessionId(sessionId));
}

// A restart empties the session table, so the old connection id is refused; only a new login gives
// a connection the new process knows.
TEST_F(ConnectTest, ReconnectAfterTheServerRestarted)
{
    TUserConnection c;
    server.Configure(c);
    ASSERT_TRUE(c.Connect());
    const std::int64_t before = c.ConnectionId();

    server.Restart();
    EXPECT_FALSE(server.sessions->Find(before));
    EXPECT_FALSE(c.BindIntProp(7)) << "the old connection id means nothing to the new process";

    // Disconnect comes first because Connect on a connection still marked connected changes
    // nothing, as the first test shows.
    EXPECT_TRUE(c.Disconnect());
    ASSERT_TRUE(c.Connect()) << c.LastError();
    EXPECT_NE(c.ConnectionId(), before);
    EXPECT_TRUE(server.sessions->Find(c.ConnectionId()));
    EXPECT_TRUE(c.BindIntProp(7)) << c.LastError();
}

// With the node stopped, the login task can't be committed, and Connect fails with the commit code
// instead of a login refusal.
TEST_F(ConnectTest, ANodeThatIsDownFailsTheLoginWithTheCommitCode)
{
    TUserConnection c;
    server.Configure(c);
    server.Stop();
    EXPECT_FALSE(c.Connect());
    EXPECT_EQ(c.LastError(), "0299903-RemoteExecute fails.");
}

}  // namespace
}  // namespace marlox
