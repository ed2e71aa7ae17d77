// The cluster-balancing query against a loopback web gateway.
#include <gtest/gtest.h>

#include <mutex>

#include "link/connection/UserConnection.h"
#include "tests/support/TaskPeer.h"

namespace marlox {
namespace {

using test::LoopbackPeer;

// A gateway that answers every post with `json` and records the requests.
class Gateway {
public:
    // Each accepted connection reads HTTP requests until ReadHttpRequest yields none, records each
    // one under the mutex, and answers every one with a 200 response whose Content-Length is the
    // byte size of json_.
    explicit Gateway(std::string json)
        : json_(std::move(json)), peer_([this](int fd) {
              std::string pending;
              while (auto request = test::ReadHttpRequest(fd, pending)) {
                  {
                      std::lock_guard lock(mutex_);
                      requests_.push_back(*request);
                  }
                  test::SendBytes(
                      fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(json_.size()) + "\r\n\r\n" + json_);
              }
          })
    {}
    int Port() const { return peer_.Port(); }
    std::string Request()
    {
        std::lock_guard lock(mutex_);
        // Gives only the first recorded request, or an empty string before any request arrives.
        return requests_.empty() ? "" : requests_[0];
    }

private:
    std::string json_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    // Declared last, so it is built after, and destroyed before, the members its handler uses.
    LoopbackPeer peer_;
};

TEST(ClbQuery, PicksAWeightedNodeAndClearsTheErrorPair)
{
    // "Idle" has weight zero; N2 is the only node with weight, so it must be picked.
    Gateway gateway(
        R"([{"NodeId":"Idle","Weight":0},)"
        R"({"NodeId":"N2","NodeAddress":"10.0.0.2","MsgPort":5882,"TaskPort":5881,"WebPort":1880,)"
        R"("WsPort":1881,"Weight":3,"OSType":2,"Connections":4,"WebSessions":5,"WsSessions":6}])");
    TUserConnection conn;
    // A stale error pair, so the check below shows that a successful query resets it to "-".
    conn.SetLastError("old", "old");
    TNodeRecord best;
    ASSERT_TRUE(conn.CLBQuery("127.0.0.1", gateway.Port(), best, "/x"));
    EXPECT_EQ(best.NodeId, "N2");  // the only node with tickets
    EXPECT_EQ(best.NodeAddress, "10.0.0.2");
    EXPECT_EQ(best.TaskPort, 5881);
    EXPECT_EQ(best.Weight, 3);
    EXPECT_EQ(best.OSType, 2);
    EXPECT_EQ(best.WsSessions, 6);
    EXPECT_EQ(conn.LastError(), "-");

    const std::string request = gateway.Request();
    // rfind with position 0 is a prefix test: the request line must be a POST to the gateway path
    // with "/x" appended.
    EXPECT_EQ(request.rfind("POST /common/clbgateway/x HTTP/1.1\r\n", 0), 0u) << request;
    // The JSON body follows the blank line that ends the headers.
    EXPECT_NE(request.find("\r\n\r\n{\"TaskId\":9}"), std::string::npos) << request;
}

TEST(ClbQuery, NoNodeOrNoGateway)
{
    TUserConnection conn;
    TNodeRecord best;
    std::string code, text;
    // An empty list and a list whose only node has weight zero both end in code 10001.
    for (const char* json : {"[]", R"([{"NodeId":"A","Weight":0}])"}) {
        Gateway gateway(json);
        EXPECT_FALSE(conn.CLBQuery("127.0.0.1", gateway.Port(), best, ""));
        conn.GetLastError(code, text);
        EXPECT_EQ(code, "10001");
        EXPECT_EQ(text, "No balance node found.");
    }

    // The peer is built and destroyed only to obtain a loopback port that no longer has a
    // listener.
    int deadPort = 0;
    {
        LoopbackPeer gone([](int) {});
        deadPort = gone.Port();
    }
    EXPECT_FALSE(conn.CLBQuery("127.0.0.1", deadPort, best, ""));
    conn.GetLastError(code, text);
    // A failed connection gives code 10000 instead of the no-node code, with some error text.
    EXPECT_EQ(code, "10000");
    EXPECT_FALSE(text.empty());
}

}  // namespace
}  // namespace marlox
