// The data tasks over a real task port, driven by the client's own accessor.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "appserver/data/CursorStore.h"
#include "appserver/task/TaskPorts.h"
#include "link/connection/UserConnection.h"
#include "services/accessor/DBAccessor.h"
#include "tests/appserver/data/e2e/DataTestSupport.h"

namespace marlox {
namespace {

// The same node id goes into the server's config and into the client's target, and the two must
// match for the request to be accepted.
constexpr const char* kNode = "china";

/// A client connection that counts as logged in on the node at 127.0.0.1:port; every request
/// carries the account's credentials.
class LoopbackConnection : public TUserConnection {
public:
    // The connection is marked connected without any login exchange, so each request stands only
    // on the credentials its header carries.
    LoopbackConnection(int port, const std::string& password)
    {
        SetTransferKey(test::kKey);
        SetUserId(test::kUser);
        SetUserPassword(password);
        SetUserNodeId(kNode);
        SetUserNodeAddress("127.0.0.1");
        SetUserNodeIP("127.0.0.1");
        SetUserNodeTaskPort(port);
        SetConnected(true);
    }
};

// The node's transfer key equals test::kKey, so the server can read the parcels the client builds,
// and the client can read the replies.
ServerConfig NodeConfig()
{
    ServerConfig config;
    config.nodeId = kNode;
    config.link.transferKey = test::kKey;
    config.ports.nodeName = kNode;
    config.ports.nodeAddress = "127.0.0.1";
    return config;
}

// Port 0 lets the system pick a free port, which is read back through Port(). The four workers are
// what the last test measures against.
TaskPortOptions Loopback()
{
    TaskPortOptions options;
    options.taskPort = 0;
    options.workers = 4;
    return options;
}

class EndToEndTest : public testing::Test {
protected:
    // The ports start before the connection is built, because the connection needs the chosen
    // port.
    EndToEndTest()
    {
        ports_.Start();
        server_.Sql("CREATE TABLE person (id INT PRIMARY KEY, name VARCHAR(60))");
        connection_.emplace(Port(), test::kPassword);
        Bind(accessor_, *connection_);
    }
    // Stopping the ports in the body runs before any member is destroyed, so no worker is still
    // running a task when server_ is torn down.
    ~EndToEndTest() override { ports_.Stop(); }

    static void Bind(TDBAccessor& accessor, TUserConnection& connection)
    {
        accessor.SetUserConnection(&connection);
        accessor.SetTargetNodeId(kNode);
        accessor.SetTargetDatabaseId(test::kDatabase);
        accessor.SetTaskTimeout(30);
    }
    int Port() { return ports_.Server().TaskPort(); }

    std::FILE* sink_ = std::tmpfile();
    Logger log_{LogLevel::Error, sink_};
    ServerConfig config_ = NodeConfig();
    // Member order matters: ports_ is built before server_, which registers its tasks on ports_'
    // dispatcher.
    TaskPorts ports_{config_, Loopback(), log_};
    test::DataServer server_{{}, &ports_.Dispatcher()};
    std::optional<LoopbackConnection> connection_;  // made once the port is known
    TDBAccessor accessor_;
};

TEST_F(EndToEndTest, StatementsBatchesAndPagesThroughTheClient)
{
    // A quote, a backslash, CR LF, double quotes and multibyte UTF-8 check that a bound parameter
    // arrives unaltered and comes back the same.
    const std::string awkward = "a'b\\c\r\n\"张三\"";
    accessor_.ParamParcel().PutIntegerGoods("id", 1);
    accessor_.ParamParcel().PutStringGoods("name", awkward);
    int affected = 0;
    ASSERT_TRUE(accessor_.ExecuteCommand("insert into person values (:id, :name)", affected))
        << accessor_.LastError();
    EXPECT_EQ(affected, 1);

    std::string value;
    ASSERT_TRUE(accessor_.ExecuteSql("select name from person where id = 1", true, value))
        << accessor_.LastError();
    EXPECT_EQ(value, awkward);

    // A merged batch: both writes or neither.
    accessor_.BeginTrans();
    ASSERT_TRUE(accessor_.ExecuteSql("insert into person values (2, 'two')", false, value));
    ASSERT_TRUE(accessor_.ExecuteCommand("insert into person values (1, 'duplicate')"));
    // The second insert repeats id 1, so the merged batch fails at commit. The count staying at 1
    // proves the insert of id 2 was undone with it.
    EXPECT_THROW(accessor_.CommitTrans(), std::exception);
    accessor_.RollbackTrans();
    EXPECT_EQ(server_.Scalar("select count(*) from person"), "1");

    accessor_.BeginTrans();
    // Even ids 2 to 250 make 125 rows in one transaction. Odd ids 3 to 249 add 124 more through
    // the batch, and with id 1 that gives 250.
    for (int id = 2; id <= 250; id += 2)
        ASSERT_TRUE(accessor_.ExecuteCommand("insert into person values (" + std::to_string(id) +
                                             ", 'p')"));
    ASSERT_NO_THROW(accessor_.CommitTrans());
    TStringList batch;
    for (int id = 3; id <= 250; id += 2)
        batch.push_back("insert into person values (" + std::to_string(id) + ", 'q')");
    ASSERT_TRUE(accessor_.ExecuteBatchSql(batch, false)) << accessor_.LastError();
    EXPECT_EQ(server_.Scalar("select count(*) from person"), "250");

    TClientDataSet all;
    // With 100 as the page size, the 250 rows come in three pages of 100, 100 and 50. The loop
    // checks that ids run from 1 to 250 in order, so no page is lost or repeated.
    ASSERT_TRUE(accessor_.ReadLargeDataset("select id, name from person order by id", 100, all))
        << accessor_.LastError();
    ASSERT_EQ(all.RecordCount(), 250);
    int expected = 1;
    for (all.First(); !all.Eof(); all.Next())
        ASSERT_EQ(all.FieldByName("id").AsInteger(), expected++);
    all.First();
    EXPECT_EQ(all.FieldByName("name").AsString(), awkward);
    EXPECT_EQ(server_.Core().Cursors().Count(), 0u);  // the client closed its query
}

TEST_F(EndToEndTest, WrongCredentialsGetNoData)
{
    LoopbackConnection wrong(Port(), "not-the-password");
    TDBAccessor accessor;
    Bind(accessor, wrong);
    std::string value = "untouched";
    EXPECT_FALSE(accessor.ExecuteSql("select 1", true, value));
    std::string code, text;
    accessor.GetLastError(code, text);
    EXPECT_EQ(code, "90020");
}

// One account's long statements beyond its share of sessions wait without a worker: another
// account's requests find a worker and a session at once.
TEST_F(EndToEndTest, AnAccountsWaitingRequestsHoldNoWorkerFromAnotherAccount)
{
    // kUser may hold 2 of the 3 sessions, leaving one for "other". Of its four sleeps, two run
    // while two wait for a session without taking any of the port's 4 workers.
    server_.Pool().SetHolderShare(2);  // of 3 sessions; the port has 4 workers
    std::atomic<bool> done{false};
    std::atomic<int> otherFailures{0};
    std::mutex mutex;
    std::vector<double> latencies;  // ms of the other account's requests while the sleeps run
    std::atomic<bool> measuring{false};
    std::thread other([&] {
        LoopbackConnection connection(Port(), "other-secret");
        connection.SetUserId("other");
        TDBAccessor accessor;
        Bind(accessor, connection);
        while (!done) {
            const auto start = std::chrono::steady_clock::now();
            std::string value;
            if (!accessor.ExecuteSql("select 1", true, value) || value != "1")
                ++otherFailures;
            const std::chrono::duration<double, std::milli> took =
                std::chrono::steady_clock::now() - start;
            if (measuring) {
                std::lock_guard lock(mutex);
                latencies.push_back(took.count());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // This gives the other account's loop time to start before the sleepers arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::thread> sleepers;
    std::atomic<int> slept{0};
    for (int i = 0; i < 4; ++i)
        sleepers.emplace_back([&] {
            LoopbackConnection connection(Port(), test::kPassword);
            TDBAccessor accessor;
            Bind(accessor, connection);
            std::string value;
            if (accessor.ExecuteSql("select sleep(3)", true, value))
                ++slept;
        });
    // The pause lets the sleepers take their sessions first, so the latencies cover only the time
    // when the sessions are contended.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    measuring = true;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    measuring = false;
    done = true;
    other.join();
    for (std::thread& t : sleepers)
        t.join();
    // With two sessions, the four 3-second sleeps run in two rounds, about 6 seconds in all.
    EXPECT_EQ(slept, 4);  // every one in turn, within the session wait
    EXPECT_EQ(otherFailures, 0);
    std::lock_guard lock(mutex);
    ASSERT_FALSE(latencies.empty());
    // Half the sleep that a request queued behind the sleepers would wait for.
    EXPECT_LT(*std::max_element(latencies.begin(), latencies.end()), 1500.0);
}

}  // namespace
}  // namespace marlox
