// The whole application server, started in-process, takes logins, heartbeats and session
// properties from the client.
#include <gtest/gtest.h>

#include <filesystem>

#include "appserver/runtime/AppServer.h"
#include "tests/link/connection/e2e/LoginServer.h"

namespace marlox {
namespace {

// The server picks its own free ports, and the client logs in against it first with a wrong
// password and then with the right one; a role binding shows up in the server's session table, and
// the password must not show up in the log.
TEST(AppServerLogin, TheServerProgramsSessionsServeTheClient)
{
    test::TestSchema schema;
    // The process id in the folder name keeps the file roots of test runs that share the temp
    // folder apart.
    const auto root =
        std::filesystem::temp_directory_path() / ("marlox-login-" + std::to_string(::getpid()));
    ServerConfig config;
    config.databases = {schema.Settings()};
    config.accountDatabase = schema.Settings().id;
    config.fileRoot = root / "files";
    config.schemaFolder = MARLOX_SOURCE_DIR "/db";
    config.initialAdministratorPassword = "start-pass";
    config.hashLimits = test::kFastHash;
    // Port 0 lets the server choose a free port, so the client reads the task port it actually got
    // from server.Ports() below.
    config.taskPort = 0;
    config.addressingPort = 0;
    config.messagePort = 0;
    config.link.transferKey = test::kLoginTestKey;
    config.ports.nodeAddress = "127.0.0.1";
    test::LogCapture logs;
    AppServer server(config, logs.log);
    server.Start();

    TUserConnection c;
    c.SetTransferKey(test::kLoginTestKey);
    c.SetRootNodeId("china");
    c.SetUserNodeId("china");
    c.SetRootNodeAddress("127.0.0.1");
    c.SetUserNodeTaskPort(server.Ports().Server().TaskPort());
    c.SetUserId("admin");
    c.SetUserPassword("wrong");
    EXPECT_FALSE(c.Connect());
    // The refusal arrives as one string, the code and the text joined by a dash.
    EXPECT_EQ(c.LastError(), "90020-Invalid user id or password.");

    c.SetUserPassword("start-pass");
    ASSERT_TRUE(c.Connect()) << c.LastError();
    ASSERT_TRUE(c.BindRoleId("00")) << c.LastError();
    auto session = server.Sessions().Find(c.ConnectionId());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->properties.roleId, "00");
    EXPECT_EQ(session->publicSessionId, c.PublicSessionId());
    // The config above sets no expiry, so 900 seconds is the value the server program uses without
    // one.
    EXPECT_EQ(server.Sessions().Expiry(), std::chrono::seconds(900));
    EXPECT_TRUE(c.Disconnect());
    // The start password was passed only in the config, so finding it in the captured log would
    // mean the server logged it.
    EXPECT_EQ(logs.Text().find("start-pass"), std::string::npos);
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace marlox
