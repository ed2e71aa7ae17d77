// A keep-alive connection to the running server program: the login over the message port and
// the task port, the confirmation and the heartbeat answers pushed back, a session task on the
// pushed session, and the disconnect when the server goes away. The server runs with its
// default, under which a login binds a message connection only by the greeting's id it names: the
// client must send that id to be bound at all.
#include <gtest/gtest.h>

#include <memory>

#include "link/connection/UserConnection.h"
#include "link/core/UiServices.h"
#include "tests/link/connection/ConnectionTestSupport.h"
#include "tests/support/AppServerRun.h"

namespace marlox {
namespace {

TEST(KeepAliveOnServer, LogsInHeartbeatsAndReceivesPushedAnswers)
{
    ScopedUi ui(std::make_shared<ConsoleUiServices>());
    test::TestSchema schema;
    test::AppServerOptions options;
    options.adminPassword = "keepalive-pass-1";
    auto run = std::make_unique<test::AppServerRun>("keepalive", schema.Settings(), options);

    TUserConnection c;
    test::EventCounter events;
    events.Attach(c);
    c.SetConnectMode(TConnectMode::cmKeepAlive);
    c.SetRootNodeId(options.nodeId);
    c.SetUserNodeId(options.nodeId);
    c.SetRootNodeAddress("127.0.0.1");
    c.SetUserNodeMsgPort(run->MessagePort());
    c.SetUserNodeTaskPort(run->TaskPort());
    c.SetUserId(options.adminId);
    c.SetUserPassword(options.adminPassword);
    c.SetUserHeartbeatInterval(10);  // a heartbeat at every 2-second check
    ASSERT_TRUE(c.Connect()) << c.LastError();
    const std::int64_t connectionId = c.ConnectionId();
    const std::int64_t sessionId = c.PublicSessionId();
    EXPECT_GT(connectionId, 0);
    EXPECT_GT(sessionId, 0);
    // Connect returns with the session state that the confirmation push brings (the server greets
    // with the connection id alone): what runs next, such as a transfer that picks the server's
    // path separator, finds it without waiting for messages.
    EXPECT_EQ(c.RootNodeServerType(), TServerType::stLinux);
    EXPECT_EQ(c.UserNodeServerType(), TServerType::stLinux);
    EXPECT_EQ(c.TargetNodeServerType(options.nodeId), 2);
    EXPECT_FALSE(c.NodeAddressBook().empty());

    auto pump = [&](auto done) {
        return test::WaitFor([&] {
            CurrentUi()->ProcessMessages();
            return done();
        });
    };
    // The confirmation pushed once the login bound the message connection carries the book.
    ASSERT_TRUE(pump([&] { return !c.NodeAddressBook().empty(); }));
    EXPECT_EQ(c.ConnectionId(), connectionId);
    EXPECT_EQ(c.RootNodeServerType(), TServerType::stLinux);

    // A heartbeat goes out and its pushed answer brings the session id back.
    c.SetPublicSessionId(0);
    ASSERT_TRUE(pump([&] { return events.heartbeat.load() >= 1 && c.PublicSessionId() != 0; }));
    EXPECT_EQ(c.PublicSessionId(), sessionId);
    EXPECT_TRUE(c.Connected());

    // The session the client names is the server's.
    EXPECT_TRUE(c.BindIntProp(42)) << c.LastError();

    // The server goes: the message connection ends and the connection says so.
    run.reset();
    ASSERT_TRUE(pump([&] { return events.disconnect.load() == 1; }));
    EXPECT_FALSE(c.Connected());
    EXPECT_EQ(c.ConnectionId(), 0);
}

}  // namespace
}  // namespace marlox
