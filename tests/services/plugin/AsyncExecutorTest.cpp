// TAsyncExecutor posting directly to the user's node: the address it builds from the node's
// domain, web port and the Url, the content type of a script page and of a named page, and the
// body; its answer is ignored.
#include <gtest/gtest.h>

#include <string>

#include "link/connection/UserConnection.h"
#include "services/plugin/DllPlugin.h"
#include "tests/support/LoopbackHttpServer.h"

namespace marlox {
namespace {

/// A connection whose node values a test sets.
class NodeConnection : public TUserConnection {
public:
    NodeConnection(std::string_view domain, int webPort)
    {
        SetUserNodeId("china");
        SetThisNodeDomain(domain);
        SetThisPorts(webPort, 0);
    }
};

TEST(AsyncExecutor, BuildsTheAddressOfADirectPost)
{
    struct Case {
        const char* domain;
        int port;
        const char* url;
        const char* ext;
        const char* address;
    } cases[] = {
        {"node.example", 1880, "HTTP://other.example/page.qua", "",
         "HTTP://other.example/page.qua"},
        {"node.example", 1880, "page.qua", "", "http://node.example:1880/page.qua"},
        {"node.example", 1880, "/page.qua", "", "http://node.example:1880/page.qua"},
        {"node.example", 80, "page.qua", "", "http://node.example/page.qua"},
        {"node.example", 8080, "", ".lua", "http://node.example:8080/common/quaengine.lua"},
        {"node.example", 80, "", "", "http://node.example/common/quaengine"},
    };
    for (const Case& c : cases) {
        NodeConnection conn(c.domain, c.port);
        TAsyncExecutor executor(conn, 5, "CHINA", c.url, "x", c.ext);
        EXPECT_FALSE(executor.Relayed());
        EXPECT_EQ(executor.DirectAddress(), c.address) << c.url;
    }
    // Another node goes through the user's node only when the connection relays.
    NodeConnection conn("node.example", 80);
    EXPECT_FALSE(TAsyncExecutor(conn, 5, "east", "p", "x", "").Relayed());
    conn.SetRemotingProxy(true);
    EXPECT_TRUE(TAsyncExecutor(conn, 5, "east", "p", "x", "").Relayed());
    EXPECT_FALSE(TAsyncExecutor(conn, 5, "China", "p", "x", "").Relayed());
}

TEST(AsyncExecutor, PostsTheBodyWithTheContentTypeOfThePage)
{
    struct Case {
        const char* url;
        const char* requestLine;
        const char* contentType;
    } cases[] = {
        {"run/page.qua", "POST /run/page.qua HTTP/1.1", "Content-Type: text/qua\r\n"},
        {"", "POST /common/quaengine HTTP/1.1", "Content-Type: text/lua\r\n"},
    };
    for (const Case& c : cases) {
        test::LoopbackHttpServer node(test::HttpAnswer("ignored", "", "500 Internal Server Error"));
        const std::string base = node.Url("");
        const int port = std::stoi(base.substr(base.rfind(':') + 1));
        NodeConnection conn("127.0.0.1", port);
        TAsyncExecutor executor(conn, 5, "china", c.url, "print('签到')", "");
        executor.Execute();
        const std::string request = node.Request();
        EXPECT_EQ(request.rfind(c.requestLine, 0), 0u) << request;
        EXPECT_NE(request.find(c.contentType), std::string::npos) << request;
        EXPECT_NE(request.find("\r\n\r\nprint('签到')"), std::string::npos) << request;
    }
}

TEST(AsyncExecutor, AsyncQuaCallNeedsAReadyNode)
{
    TDllPlugin plugin;
    EXPECT_FALSE(plugin.AsyncQuaCall("page.qua", "x"));
    EXPECT_EQ(plugin.LastError(), "0217399-System not ready to commit task.");
}

}  // namespace
}  // namespace marlox
