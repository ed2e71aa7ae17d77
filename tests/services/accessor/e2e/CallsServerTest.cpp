// The accessor's SQL, read and write calls against the real application server on its private
// MariaDB: each call's main path and its refusals, exact text round trips, a procedure's output
// parameter, a 100,000-row paged read and its cancel, and 16 clients drawing ids and appending
// at once. A task the server refuses as unknown fails the test.
#include "tests/services/accessor/e2e/ServerRun.h"

#include "link/dataset/ClientDataSet.h"

#include <gmock/gmock.h>

#include <chrono>
#include <set>
#include <thread>

namespace marlox {
namespace {

using test::ServerTest;
using test::TestAccessor;
using test::TestConnection;

/// Text that must come back byte for byte: quotes, backslashes, line breaks, Chinese.
const std::string kAwkward = "it's \"q\" \\n \\ back\\\r\nline2\n张三·李四 ''";

/// The value doubled for a single-quoted SQL literal (the server runs NO_BACKSLASH_ESCAPES).
std::string Quoted(std::string_view value)
{
    // Only single quotes are doubled, so "it's" becomes 'it''s' and the trailing '' becomes four
    // quotes. Backslashes pass through unchanged.
    std::string out = "'";
    for (char c : value) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

class CallsOnServer : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        if (HasFatalFailure())
            return;
        // The unique EmpNo key gives the duplicate-key refusals used in the batch and write tests.
        sql_->Query("CREATE TABLE person (id INT AUTO_INCREMENT PRIMARY KEY, EmpNo VARCHAR(10), "
                    "name VARCHAR(200), note TEXT, UNIQUE KEY (EmpNo))");
    }
    /// The accessor's error pair as "code-text" (emptied).
    std::string Error() { return dba.LastError(); }
};

TEST_F(CallsOnServer, StatementsRunAndTextRoundTripsExactly)
{
    int affected = -1;
    ASSERT_TRUE(dba.ExecuteCommand(
        "INSERT INTO person (EmpNo, name) VALUES ('00001', " + Quoted(kAwkward) + ")", affected))
        << Error();
    EXPECT_EQ(affected, 1);

    // The same text as a named parameter.
    dba.ParamParcel().PutStringGoods("name", kAwkward);
    dba.ParamParcel().PutStringGoods("no", "00002");
    std::string ret;
    ASSERT_TRUE(dba.ExecuteSql("INSERT INTO person (EmpNo, name) VALUES (:no, :name)", false, ret))
        << Error();
    // The named parameters are consumed by the call, which leaves the parcel empty.
    EXPECT_EQ(dba.ParamParcel().GoodsCount(), 0);

    ASSERT_TRUE(
        dba.ExecuteSql("SELECT COUNT(*) FROM person WHERE name = " + Quoted(kAwkward), true, ret))
        << Error();
    // The literal insert and the parameter insert stored the same text, so both rows match and the
    // count is "2".
    EXPECT_EQ(ret, "2");

    TClientDataSet cds;
    ASSERT_TRUE(dba.ReadDataset("SELECT id, EmpNo, name FROM person ORDER BY EmpNo", cds))
        << Error();
    ASSERT_EQ(cds.RecordCount(), 2);
    for (cds.First(); !cds.Eof(); cds.Next())
        EXPECT_EQ(cds.FieldByName("name").AsString(), kAwkward);

    ASSERT_TRUE(dba.ReadSimpleResult("SELECT name FROM person WHERE EmpNo = '00002'", ret))
        << Error();
    EXPECT_EQ(ret, kAwkward);

    // A result without rows: the fields, no records.
    TFDMemTable none;
    // A result with no rows still brings its two fields into the mem table.
    ASSERT_TRUE(dba.ReadDataset("SELECT id, name FROM person WHERE 1 = 0", none)) << Error();
    EXPECT_EQ(none.FieldCount(), 2);
    EXPECT_TRUE(none.IsEmpty());
}

TEST_F(CallsOnServer, BatchesAreAllOrNothingAndChecksAnswer)
{
    bool exists = true;
    // The return value only says the check ran. Whether the table exists comes back through
    // `exists`.
    ASSERT_TRUE(dba.TableExists("person", exists)) << Error();
    EXPECT_TRUE(exists);
    ASSERT_TRUE(dba.TableExists("nosuchtable", exists)) << Error();
    EXPECT_FALSE(exists);

    ASSERT_TRUE(dba.ExecuteBatchSql(
        TStringList{"INSERT INTO person (EmpNo, name) VALUES ('1', 'a')",
                    "INSERT INTO person (EmpNo, name) VALUES ('2', " + Quoted(kAwkward) + ")"},
        false))
        << Error();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM person"), 2);
    EXPECT_EQ(sql_->Query("SELECT name FROM person WHERE EmpNo = '2'").rows.at(0).at(0).value(),
              kAwkward);

    // The duplicate key on the second line undoes the first.
    EXPECT_FALSE(
        dba.ExecuteBatchSql(TStringList{"INSERT INTO person (EmpNo, name) VALUES ('3', 'c')",
                                        "INSERT INTO person (EmpNo, name) VALUES ('1', 'dup')"},
                            false));
    std::string code, text;
    dba.GetLastError(code, text);
    EXPECT_FALSE(code.empty());
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM person"), 2);

    // The answer is true here because the second query finds a row, even though the first finds
    // none.
    ASSERT_TRUE(dba.CheckValueExists(TStringList{"SELECT 1 FROM person WHERE EmpNo = 'x'",
                                                 "SELECT 1 FROM person WHERE EmpNo = '2'"},
                                     exists))
        << Error();
    EXPECT_TRUE(exists);
    ASSERT_TRUE(dba.CheckValueExists(TStringList{"SELECT 1 FROM person WHERE EmpNo = 'x'"}, exists))
        << Error();
    EXPECT_FALSE(exists);
}

TEST_F(CallsOnServer, RefusalsCarryTheServersCodeAndText)
{
    int fails = 0;
    // The callback runs once for each failed call, so the count rises to 1 here and to 2 after the
    // unknown database.
    dba.SetOnCommandFail([&](TDBAccessor&) { ++fails; });
    std::string ret;
    EXPECT_FALSE(dba.ExecuteSql("SELEKT nonsense", false, ret));
    std::string code, text;
    dba.GetLastError(code, text);
    EXPECT_EQ(code.size(), 7u) << code;
    // The prefix "02054" is task 54 in the TaskErrorCode form, followed by a two-digit step.
    EXPECT_EQ(code.substr(0, 5), "02054") << code << " " << text;
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(fails, 1);

    // A database id the server does not know.
    dba.SetTargetDatabaseId("nosuchdb");
    EXPECT_FALSE(dba.ExecuteSql("SELECT 1", true, ret));
    dba.GetLastError(code, text);
    EXPECT_FALSE(code.empty());
    EXPECT_EQ(fails, 2);

    // Wrong credentials get a refusal, never a result.
    dba.SetTargetDatabaseId("main");
    conn.SetUserPassword("wrong");
    // With a wrong password the call fails and `ret` comes back empty.
    EXPECT_FALSE(dba.ExecuteSql("SELECT 1", true, ret));
    EXPECT_EQ(ret, "");
    dba.GetLastError(code, text);
    EXPECT_FALSE(code.empty());
}

TEST_F(CallsOnServer, ProcedureOutputParameterAndResultSetsComeBack)
{
    ownerSql_->Query("CREATE PROCEDURE p_add(IN a INT, INOUT b INT, OUT c VARCHAR(40)) "
                     "BEGIN SET b = a + b; SET c = CONCAT('和', a); END");
    TVelParcel params;
    params.PutIntegerGoods("@a", 40, 1);
    params.PutIntegerGoods("@b", 2, 3);
    params.PutStringGoods("@c", "", 3);
    // After the call the parcel holds the procedure's results: @b = 40 + 2 = 42 and @c = '和'
    // followed by 40.
    ASSERT_TRUE(dba.ExecuteStoredProc("p_add", &params)) << Error();
    EXPECT_EQ(params.GetIntegerGoods("@b"), 42);
    EXPECT_EQ(params.GetStringGoods("@c"), "和40");

    // The paging procedure: the total through its out parameter, the page as result 0.
    for (int i = 1; i <= 25; ++i)
        sql_->Query("INSERT INTO person (EmpNo, name) VALUES ('" + std::to_string(i) + "', 'n" +
                    std::to_string(i) + "')");
    TVelParcel page;
    page.PutStringGoods("@tableName", "person");
    page.PutStringGoods("@strsql", "SELECT id, name FROM person ORDER BY id");
    // With 25 rows and pages of 10, page 3 holds rows 21 to 25. That is 5 rows, the first named
    // "n21".
    page.PutIntegerGoods("@pageIndex", 3);
    page.PutIntegerGoods("@pageSize", 10);
    page.PutIntegerGoods("@totalRecordCount", 0, 3);
    int count = 0;
    ASSERT_TRUE(dba.ReadStoredProcDataset("proc_GetPageDataSet", &page, count, false)) << Error();
    EXPECT_EQ(page.GetIntegerGoods("@totalRecordCount"), 25);
    ASSERT_GE(count, 1);
    TClientDataSet rows;
    ASSERT_TRUE(dba.GetStoredProcDataset(0, rows));
    ASSERT_EQ(rows.RecordCount(), 5);
    rows.First();
    EXPECT_EQ(rows.FieldByName("name").AsString(), "n21");

    // A refused call keeps the server's pair.
    TVelParcel bad;
    bad.PutIntegerGoods("@nosuch", 1);
    EXPECT_FALSE(dba.ExecuteStoredProc("p_add", &bad));
    std::string code, text;
    dba.GetLastError(code, text);
    EXPECT_FALSE(code.empty());
}

TEST_F(CallsOnServer, RecordWritesAndIdsReachTheTable)
{
    std::string id;
    // On an empty table the first id fills the five-place mask as "00001".
    ASSERT_TRUE(dba.GenerateId("person", "EmpNo", "", "XXXXX", "", id)) << Error();
    EXPECT_EQ(id, "00001");

    TVelParcel rec;
    rec.PutStringGoods("EmpNo", id);
    rec.PutStringGoods("name", kAwkward);
    ASSERT_TRUE(dba.AppendRecord("person", rec)) << Error();
    // AutoIncFieldValue gives the id that the append made the server generate.
    const std::int64_t newId = dba.AutoIncFieldValue();
    EXPECT_GT(newId, 0);

    TVelParcel change;
    change.PutStringGoods("note", "备注");
    // The table is named "Person" here and "person" elsewhere, and the update still lands on the
    // same table.
    ASSERT_TRUE(dba.UpdateRecord("Person", "id = " + std::to_string(newId), change)) << Error();
    EXPECT_EQ(sql_->Query("SELECT note FROM person").rows.at(0).at(0).value(), "备注");

    // An unknown column refuses the write.
    TVelParcel wrong;
    wrong.PutStringGoods("nosuchcolumn", "x");
    EXPECT_FALSE(dba.AppendRecord("person", wrong));
    std::string code, text;
    dba.GetLastError(code, text);
    // The prefix "02063" is task 63, the append, followed by its step.
    EXPECT_EQ(code.substr(0, 5), "02063") << code << " " << text;

    // An id given back comes again; a used one does not. The server takes an id back only when
    // its table's last change (kept to the second) lies in an earlier second than the hand-out.
    const auto now = [&] { return sql_->Query("SELECT NOW()").rows.at(0).at(0).value_or(""); };
    // Spinning until NOW() ticks over puts the hand-out below into a later second than the append
    // above.
    for (const std::string changed = now(); now() == changed;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string second;
    ASSERT_TRUE(dba.GenerateId("person", "EmpNo", "", "XXXXX", "", second)) << Error();
    EXPECT_EQ(second, "00002");
    // "00002" was handed out but never stored. Giving it back lets the next call hand it out
    // again.
    ASSERT_TRUE(dba.FreeUnusedId("person", "EmpNo", "", second)) << Error();
    ASSERT_TRUE(dba.GenerateId("person", "EmpNo", "", "XXXXX", "", second)) << Error();
    EXPECT_EQ(second, "00002");

    // The table's fields, a window of rows.
    TClientDataSet head;
    ASSERT_TRUE(dba.ReadTableHead("person", head)) << Error();
    // ReadTableHead brings the table's 4 fields with no rows.
    EXPECT_EQ(head.FieldCount(), 4);
    EXPECT_TRUE(head.IsEmpty());
    for (int i = 10; i < 30; ++i)
        sql_->Query("INSERT INTO person (EmpNo) VALUES ('" + std::to_string(i) + "')");
    int all = 0;
    TClientDataSet part;
    // Twenty EmpNo values '10' to '29' match and sort as text. Starting at the 6th row with 5 rows
    // gives '15' to '19', and `all` counts all 20.
    ASSERT_TRUE(dba.ReadPartofDataset("SELECT EmpNo FROM person WHERE EmpNo >= '10' ORDER BY EmpNo",
                                      part, 6, 5, all))
        << Error();
    EXPECT_EQ(all, 20);
    ASSERT_EQ(part.RecordCount(), 5);
    part.First();
    EXPECT_EQ(part.FieldByName("EmpNo").AsString(), "15");
}

TEST_F(CallsOnServer, DatasetsAndChangeLogsAreWritten)
{
    TClientDataSet cds;
    ASSERT_TRUE(dba.ReadDataset("SELECT id, EmpNo, name FROM person", cds)) << Error();
    cds.Append();
    cds.FieldByName("EmpNo").SetAsString("A1");
    cds.FieldByName("name").SetAsString(kAwkward);
    cds.Post();
    cds.Append();
    cds.FieldByName("EmpNo").SetAsString("A2");
    cds.Post();
    // The two appended rows become two inserts, and the server fills in their ids.
    ASSERT_TRUE(dba.WriteDataset(cds, "person", "")) << Error();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM person"), 2);

    ASSERT_TRUE(dba.ReadDataset("SELECT id, EmpNo, name FROM person ORDER BY EmpNo", cds))
        << Error();
    cds.First();
    cds.Edit();
    cds.FieldByName("name").SetAsString("改");
    cds.Post();
    cds.Last();
    cds.Delete();
    // The change log holds one edit and one delete. Applying it leaves one row named "改" and
    // clears the log.
    ASSERT_TRUE(dba.CommitCdsDelta("person", "id", cds, false)) << Error();
    EXPECT_EQ(cds.ChangeCount(), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM person"), 1);
    EXPECT_EQ(sql_->Query("SELECT name FROM person").rows.at(0).at(0).value(), "改");

    // Strict matching refuses a row that changed behind the dataset's back; the log stays.
    sql_->Query("UPDATE person SET name = 'other' WHERE EmpNo = 'A1'");
    cds.First();
    cds.Edit();
    cds.FieldByName("name").SetAsString("mine");
    cds.Post();
    // The row changed in the database after it was read, so the strict commit refuses. The change
    // log and the database's "other" both stay.
    EXPECT_FALSE(dba.CommitStrictDelta("person", "id", cds, true));
    EXPECT_EQ(cds.ChangeCount(), 1);
    EXPECT_EQ(sql_->Query("SELECT name FROM person").rows.at(0).at(0).value(), "other");

    // Update by key from a whole dataset.
    ASSERT_TRUE(dba.ReadDataset("SELECT EmpNo, name FROM person", cds)) << Error();
    cds.First();
    cds.Edit();
    cds.FieldByName("name").SetAsString("by key");
    cds.Post();
    // Rows are matched by EmpNo, since this dataset has no id field.
    ASSERT_TRUE(dba.UpdateDataset(cds, "person", "EmpNo", "")) << Error();
    EXPECT_EQ(sql_->Query("SELECT name FROM person").rows.at(0).at(0).value(), "by key");
}

TEST_F(CallsOnServer, LargeReadOf100000RowsArrivesWholeAndCanBeCancelled)
{
    sql_->Query("CREATE TABLE big (id INT PRIMARY KEY, name VARCHAR(20))");
    sql_->Query("SET SESSION max_recursive_iterations = 200000");
    sql_->Query("INSERT INTO big WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM "
                "seq WHERE n < 100000) "
                "SELECT n, CONCAT('名', n) FROM seq");

    std::vector<int> progress;
    // 100,000 rows in pages of 5,000 make 20 pages. The callback thus sees all = 20 and runs once
    // per page.
    dba.SetOnDatasetFetchProgress([&](TDBAccessor&, int all, int current) {
        EXPECT_EQ(all, 20);
        progress.push_back(current);
    });
    TClientDataSet all;
    ASSERT_TRUE(dba.ReadLargeDataset("SELECT id, name FROM big ORDER BY id", 5000, all)) << Error();
    ASSERT_EQ(all.RecordCount(), 100000);
    EXPECT_EQ(progress.size(), 20u);
    int expected = 1;
    bool ordered = true;
    // The loop stops at the first id out of order. expected - 1 is then that row's number.
    for (all.First(); !all.Eof() && ordered; all.Next())
        ordered = all.FieldByName("id").AsInteger() == expected++;
    EXPECT_TRUE(ordered) << "row " << expected - 1;
    all.Last();
    EXPECT_EQ(all.FieldByName("name").AsString(), "名100000");
    EXPECT_FALSE(dba.InPageQuery());

    // Cancelled during page 2: two pages kept, the server's query closed.
    dba.SetOnDatasetFetchProgress([](TDBAccessor& a, int, int current) {
        if (current == 2)
            a.ReadLargeCancel();
    });
    TClientDataSet some;
    EXPECT_FALSE(dba.ReadLargeDataset("SELECT id, name FROM big ORDER BY id", 5000, some));
    EXPECT_EQ(some.RecordCount(), 10000);
    EXPECT_FALSE(dba.InPageQuery());
}

TEST_F(CallsOnServer, SixteenClientsDrawingIdsAndAppendingLoseNothing)
{
    std::string probe;
    ASSERT_TRUE(dba.GenerateId("person", "EmpNo", "", "XXXXX", "", probe)) << Error();
    ASSERT_TRUE(dba.FreeUnusedId("person", "EmpNo", "", probe)) << Error();

    constexpr int kClients = 16;
    constexpr int kMaxPerClient = 40;
    // Each client stops after 40 ids or at the shared deadline, whichever comes first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<std::vector<std::string>> drawn(kClients);
    std::vector<std::string> failures(kClients);
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        // Each thread has its own connection and accessor. It writes only to its own slots
        // drawn[c] and failures[c], so the vectors need no lock.
        threads.emplace_back([&, c] {
            TestConnection connection;
            TestAccessor accessor;
            Login(connection);
            test::Bind(accessor, connection);
            accessor.SetTaskTimeout(60);
            for (int i = 0; i < kMaxPerClient && std::chrono::steady_clock::now() < deadline; ++i) {
                std::string id;
                // A client's first failure is recorded and ends that client, so later steps cannot
                // hide it.
                if (!accessor.GenerateId("person", "EmpNo", "", "XXXXX", "", id)) {
                    failures[c] = "GenerateId: " + accessor.LastError();
                    return;
                }
                TVelParcel rec;
                rec.PutStringGoods("EmpNo", id);
                rec.PutStringGoods("name", "client " + std::to_string(c));
                if (!accessor.AppendRecord("person", rec)) {
                    failures[c] = "AppendRecord " + id + ": " + accessor.LastError();
                    return;
                }
                drawn[c].push_back(id);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();

    std::set<std::string> unique;
    std::size_t total = 0;
    for (int c = 0; c < kClients; ++c) {
        EXPECT_EQ(failures[c], "") << "client " << c;
        total += drawn[c].size();
        unique.insert(drawn[c].begin(), drawn[c].end());
    }
    EXPECT_GT(total, 0u);
    // If the set is as large as the total, no id was drawn twice. If the row count equals the
    // total, every append landed.
    EXPECT_EQ(unique.size(), total) << "an id was handed out twice";
    EXPECT_EQ(Count("SELECT COUNT(*) FROM person"), static_cast<long long>(total))
        << "a row was lost";
}

}  // namespace
}  // namespace marlox
