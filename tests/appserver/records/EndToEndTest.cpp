// The record tasks over a real task port, driven by the client's own accessor with the real
// credential check: ids, record writes and reads, the paging procedure, a 100,000-row paged
// read with its cancel, and sixteen desks at once.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include "appserver/data/CursorStore.h"
#include "appserver/task/TaskPorts.h"
#include "link/connection/UserConnection.h"
#include "services/accessor/DBAccessor.h"
#include "tests/appserver/records/RecordsFixture.h"

namespace marlox::test {
namespace {

// The same id names the server's node in NodeConfig and the node every client connection and
// accessor addresses.
constexpr const char* kNode = "china";

/// A connection that counts as logged in on the node at 127.0.0.1:port; every request carries
/// the account's credentials.
class LoopbackConnection : public TUserConnection {
public:
    // Fills the connection as a finished login would leave it: the shared transfer key, user "op",
    // the server's loopback address and task port, and marked connected without any login
    // exchange.
    LoopbackConnection(int port, const std::string& password)
    {
        SetTransferKey(kKey);
        SetUserId("op");
        // The only per-client setting; WrongCredentialsWriteNothing passes a wrong one here.
        SetUserPassword(password);
        SetUserNodeId(kNode);
        SetUserNodeAddress("127.0.0.1");
        SetUserNodeIP("127.0.0.1");
        SetUserNodeTaskPort(port);
        SetConnected(true);
    }
};

ServerConfig NodeConfig()
{
    ServerConfig config;
    config.nodeId = kNode;
    // Must equal the key the loopback connections set, or parcels from the clients cannot be read.
    config.link.transferKey = kKey;
    config.ports.nodeName = kNode;
    config.ports.nodeAddress = "127.0.0.1";
    return config;
}

TaskPortOptions Loopback()
{
    TaskPortOptions options;
    // Port 0 lets the system pick a free port; Port() reads the bound one from the running server.
    options.taskPort = 0;
    options.workers = 8;
    return options;
}

// Builds one node end to end: schema and test tables, the "op" account, the data source and core,
// the session check and the task registrations, and only then starts the port, so no request
// reaches it before its tasks exist. Members are declared in the order they depend on each other:
// sink_ before log_, schema_ before both pools, serverPool_ before accounts_, config_ and log_
// before ports_.
class RecordsEndToEndTest : public testing::Test {
protected:
    RecordsEndToEndTest() : pool_(schema_.Settings(), 20)
    {
        ApplySchema(schema_.Settings(), MARLOX_SOURCE_DIR "/db", false, log_);
        {
            // The block ends conn's lifetime before the server starts.
            auto conn = pool_.Acquire();
            for (const char* sql : kTestTables)
                conn->Query(sql);
        }
        // The password matches Client's default, so a plain Client(Port()) passes the credential
        // check.
        accounts_.Add({"op", "Operator", 1, "", ""}, "secret");
        sources_.Add("test", pool_, &serverPool_);
        // core_ is optional so it can be built only after sources_ holds the "test" source it
        // reads.
        core_.emplace(sources_, DataCoreSettings{}, &log_);
        InstallSessionAuthenticator(ports_.Dispatcher(), accounts_, sessions_, log_);
        RegisterDataTasks(ports_.Dispatcher(), *core_);
        RegisterRecordTasks(ports_.Dispatcher(), *core_);
        // Last, so everything a task needs exists before the port accepts a request.
        ports_.Start();
    }
    ~RecordsEndToEndTest() override
    {
        // Stopped before the sink is closed, so no worker still logs into it.
        ports_.Stop();
        std::fclose(sink_);
    }

    /// A client accessor of its own on its own connection.
    struct Client {
        explicit Client(int port, const std::string& password = "secret")
            : connection(port, password)
        {
            // The accessor keeps the address of connection, so a Client must stay where it was
            // built; each desk thread builds its own.
            accessor.SetUserConnection(&connection);
            accessor.SetTargetNodeId(kNode);
            accessor.SetTargetDatabaseId("test");
            accessor.SetTaskTimeout(60);
        }
        LoopbackConnection connection;
        TDBAccessor accessor;
    };
    int Port() { return ports_.Server().TaskPort(); }
    // Reads the first cell of the first row straight from the pool, past the task port; NULL reads
    // as "", and an empty result throws from at().
    std::string Scalar(const std::string& sql)
    {
        auto conn = pool_.Acquire();
        return conn->Query(sql).rows.at(0).at(0).value_or("");
    }

    // Log lines go to a temporary file instead of the test output; declared first because log_
    // writes to it.
    std::FILE* sink_ = std::tmpfile();
    Logger log_{LogLevel::Error, sink_};
    TestSchema schema_;
    ConnectionPool pool_;
    // The server's own database: accounts and id reservations, read directly in
    // WrongCredentialsWriteNothing.
    ConnectionPool serverPool_{schema_.ServerSettings(), 4};
    AccountStore accounts_{serverPool_, kFastHash};
    SessionTable sessions_{std::chrono::seconds(100)};
    DataSources sources_;
    std::optional<DataCore> core_;
    ServerConfig config_ = NodeConfig();
    // Declared last, so it is built after config_ and log_ and destroyed before anything it uses.
    TaskPorts ports_{config_, Loopback(), log_};
};

TEST_F(RecordsEndToEndTest, ThePersonEditorsRoundTrip)
{
    Client c(Port());
    TDBAccessor& dba = c.accessor;

    // New person: an id and a number from the server, then the record as a parcel.
    std::string id, number;
    ASSERT_TRUE(dba.GenerateId("Employee", "employeeid", "", "I", "", id)) << dba.LastError();
    ASSERT_TRUE(dba.GenerateId("Employee", "EmpNo", "", "XXXXX", "", number)) << dba.LastError();
    // The table is empty: mask "I" starts at 1 and "XXXXX" formats 1 as five digits.
    EXPECT_EQ(id, "1");
    EXPECT_EQ(number, "00001");
    TVelParcel record;
    record.PutIntegerGoods("employeeid", std::stoi(id));
    record.PutStringGoods("EmpNo", number);
    record.PutStringGoods("Name", "王五 O'Neil");
    // The length is given so the embedded zero byte stays in the value.
    record.PutBinaryGoods("Photo", std::string("\xFF\xD8\x00\x01", 4));
    ASSERT_TRUE(dba.AppendRecord("Employee", record)) << dba.LastError();
    EXPECT_EQ(dba.AutoIncFieldValue(), 0);

    // A failed save gives its id back; the next person gets it (a hand-out after the second of
    // the table's last change: only then can the server tell that the id was never saved).
    for (const std::string changed = Scalar("SELECT NOW()"); Scalar("SELECT NOW()") == changed;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The wait above puts this hand-out in a later second than the append of id 1, which is what
    // lets the id be given back below.
    std::string spare;
    ASSERT_TRUE(dba.GenerateId("Employee", "employeeid", "", "I", "", spare));
    EXPECT_EQ(spare, "2");
    TVelParcel bad;
    bad.PutStringGoods("NoSuchColumn", "x");
    EXPECT_FALSE(dba.AppendRecord("Employee", bad));
    std::string code, text;
    dba.GetLastError(code, text);
    // The failed append changed nothing, so FreeUnusedId takes 2 back and the next GenerateId
    // hands 2 out again.
    EXPECT_EQ(code, "0206357");
    ASSERT_TRUE(dba.FreeUnusedId("Employee", "employeeid", "", spare)) << dba.LastError();
    ASSERT_TRUE(dba.GenerateId("Employee", "employeeid", "", "I", "", spare));
    EXPECT_EQ(spare, "2");

    // The desk's sign-in log: AUTO_INCREMENT ids come back.
    TVelParcel sign;
    sign.PutIntegerGoods("Desk", 1);
    ASSERT_TRUE(dba.AppendRecord("SignLog", sign, "Note")) << dba.LastError();
    // SignLog's auto-increment column gives 1 to its first row.
    EXPECT_EQ(dba.AutoIncFieldValue(), 1);
    EXPECT_EQ(dba.AfterAppendValue(), "none");

    // Reads.
    TClientDataSet cds;
    ASSERT_TRUE(dba.ReadDataset("select EmpNo, Name, Photo from Employee", cds)) << dba.LastError();
    ASSERT_EQ(cds.RecordCount(), 1);
    EXPECT_EQ(cds.FieldByName("Name").AsString(), "王五 O'Neil");
    // The photo comes back whole, zero byte included.
    EXPECT_EQ(cds.FieldByName("Photo").AsBytes(), (TBytes{0xFF, 0xD8, 0x00, 0x01}));
    std::string count;
    ASSERT_TRUE(dba.ReadSimpleResult("select count(*) from Employee", count));
    EXPECT_EQ(count, "1");

    // Editing through the change log of the dataset just read.
    TClientDataSet edit;
    ASSERT_TRUE(dba.ReadDataset("select employeeid, EmpNo, Name from Employee", edit));
    edit.First();
    edit.Edit();
    edit.FieldByName("Name").SetAsString("赵六");
    edit.Post();
    // Sends the change log keyed on employeeid; the log is empty afterwards and the new name is
    // checked in the database itself.
    ASSERT_TRUE(dba.CommitStrictDelta("Employee", "employeeid", edit, false)) << dba.LastError();
    EXPECT_EQ(edit.ChangeCount(), 0);
    EXPECT_EQ(Scalar("select Name from Employee"), "赵六");

    // One page of a list, as the list windows read it.
    TVelParcel page;
    page.PutStringGoods("@tableName", "Employee");
    page.PutStringGoods("@strsql", "select EmpNo, Name from Employee order by EmpNo");
    page.PutIntegerGoods("@pageIndex", 1);
    page.PutIntegerGoods("@pageSize", 50);
    page.PutIntegerGoods("@totalRecordCount", 0, 3);
    int results = 0;
    ASSERT_TRUE(dba.ReadStoredProcDataset("proc_GetPageDataSet", &page, results, false))
        << dba.LastError();
    // The procedure fills the count parameter: one row in Employee.
    EXPECT_EQ(page.GetIntegerGoods("@totalRecordCount"), 1);
    TClientDataSet rows;
    ASSERT_TRUE(dba.GetStoredProcDataset(0, rows));
    EXPECT_EQ(rows.RecordCount(), 1);
    EXPECT_EQ(rows.FieldByName("EmpNo").AsString(), "00001");
}

TEST_F(RecordsEndToEndTest, WrongCredentialsWriteNothing)
{
    Client c(Port(), "wrong");
    TVelParcel sign;
    sign.PutIntegerGoods("Desk", 1);
    EXPECT_FALSE(c.accessor.AppendRecord("SignLog", sign));
    std::string id;
    EXPECT_FALSE(c.accessor.GenerateId("Employee", "employeeid", "", "I", "", id));
    EXPECT_EQ(Scalar("select count(*) from SignLog"), "0");
    // The refused requests left no reservation on the server's side either.
    EXPECT_EQ(serverPool_.Acquire()->Query("select count(*) from marlox_id_reservation").rows[0][0],
              DbValue("0"));
}

TEST_F(RecordsEndToEndTest, AHundredThousandRowsArriveWholeThroughReadLargeDatasetAndACancelStopsIt)
{
    auto conn = pool_.Acquire();
    conn->Query("CREATE TABLE Big (id INT NOT NULL PRIMARY KEY, EmpNo VARCHAR(12) NOT NULL)");
    // MariaDB's sequence table gives the rows 1 to 100000.
    conn->Query("INSERT INTO Big SELECT seq, CONCAT('N', seq) FROM seq_1_to_100000");
    Client c(Port());

    TClientDataSet all;
    int lastPage = 0;
    // 100000 rows at 1000 a page make 100 pages, reported one after another from 1.
    c.accessor.SetOnDatasetFetchProgress([&](TDBAccessor&, int allPages, int currentPage) {
        EXPECT_EQ(allPages, 100);
        EXPECT_EQ(currentPage, lastPage + 1);
        lastPage = currentPage;
    });
    ASSERT_TRUE(c.accessor.ReadLargeDataset("select id, EmpNo from Big order by id", 1000, all))
        << c.accessor.LastError();
    ASSERT_EQ(all.RecordCount(), 100000);
    bool inOrder = true;
    std::int64_t expected = 1;
    for (all.First(); !all.Eof(); all.Next(), ++expected)
        inOrder = inOrder && all.Fields(0).AsLargeInt() == expected &&
                  all.Fields(1).AsString() == "N" + std::to_string(expected);
    EXPECT_TRUE(inOrder);
    // No server cursor stays open once the whole read is done.
    EXPECT_EQ(core_->Cursors().Count(), 0u);

    // Cancelled during page 2 of 100: two pages stay, the server's query is closed.
    TClientDataSet part;
    c.accessor.SetOnDatasetFetchProgress([&](TDBAccessor& sender, int, int currentPage) {
        // Cancelling inside the page-2 callback keeps pages 1 and 2: 2000 rows, and the server
        // cursor closed.
        if (currentPage == 2)
            sender.ReadLargeCancel();
    });
    EXPECT_FALSE(c.accessor.ReadLargeDataset("select id, EmpNo from Big order by id", 1000, part));
    EXPECT_EQ(part.RecordCount(), 2000);
    EXPECT_EQ(core_->Cursors().Count(), 0u);
}

// Sixteen desks generate person ids and numbers and append the persons at once for a bounded
// number of rounds: no id is handed out twice and no row is lost.
TEST_F(RecordsEndToEndTest, SixteenDesksNeverShareAnIdAndLoseNoRow)
{
    // 16 desks of 15 persons: 240 rows expected.
    constexpr int kDesks = 16;
    constexpr int kPersonsPerDesk = 15;
    // Each thread writes only its own slot of written and failures, so no lock is needed.
    std::vector<std::vector<std::pair<std::string, std::string>>> written(kDesks);
    std::vector<std::string> failures(kDesks);
    std::vector<std::thread> desks;
    for (int d = 0; d < kDesks; ++d) {
        desks.emplace_back([&, d] {
            Client c(Port());
            for (int n = 0; n < kPersonsPerDesk; ++n) {
                std::string id, number;
                // A failed request records its error and skips the person, so the total falls
                // short and the failure names the desk.
                if (!c.accessor.GenerateId("Employee", "employeeid", "", "I", "", id) ||
                    !c.accessor.GenerateId("Employee", "EmpNo", "", "XXXXX", "", number)) {
                    failures[d] += c.accessor.LastError() + "; ";
                    continue;
                }
                TVelParcel record;
                record.PutIntegerGoods("employeeid", std::stoi(id));
                record.PutStringGoods("EmpNo", number);
                record.PutStringGoods("Name", "desk " + std::to_string(d));
                if (!c.accessor.AppendRecord("Employee", record)) {
                    failures[d] += c.accessor.LastError() + "; ";
                    continue;
                }
                written[d].emplace_back(id, number);
            }
        });
    }
    for (auto& t : desks)
        t.join();

    std::set<std::string> ids, numbers;
    std::size_t total = 0;
    for (int d = 0; d < kDesks; ++d) {
        EXPECT_EQ(failures[d], "") << "desk " << d;
        total += written[d].size();
        for (const auto& [id, number] : written[d]) {
            ids.insert(id);
            numbers.insert(number);
        }
    }
    EXPECT_EQ(total, std::size_t{kDesks * kPersonsPerDesk});
    // The sets drop duplicates: a size below total means an id or number went to two desks.
    EXPECT_EQ(ids.size(), total);
    EXPECT_EQ(numbers.size(), total);
    EXPECT_EQ(Scalar("select count(*) from Employee"), std::to_string(total));
    // 480 only when both columns are distinct on every one of the 240 rows.
    EXPECT_EQ(Scalar("select count(distinct employeeid) + count(distinct EmpNo) from Employee"),
              std::to_string(2 * total));
}

}  // namespace
}  // namespace marlox::test
