// Task 128: the merged batch, all or nothing on one session.
#include <gtest/gtest.h>

#include "tests/appserver/data/e2e/DataTestSupport.h"

namespace marlox {
namespace {

using test::DataServer;

// The fixture starts the item table with the single row (1, 'one'), so an Items() result of
// "1=one" means a batch changed nothing.
class MergedBatchTest : public testing::Test {
protected:
    MergedBatchTest()
    {
        server_.Sql("CREATE TABLE item (id INT PRIMARY KEY, name VARCHAR(40))");
        server_.Sql("INSERT INTO item VALUES (1, 'one')");
    }

    /// A queued write as the client builds it: a whole request parcel.
    static TVelParcel Command(const std::string& sql, const std::string& user = test::kUser,
                              const std::string& database = test::kDatabase)
    {
        // Only test::kUser gets the real password; any other user gets "x". The database defaults
        // to test::kDatabase.
        TVelParcel p =
            DataServer::Request(107, user, user == test::kUser ? test::kPassword : "x", database);
        p.PutStringGoods("SQLCommand", sql);
        p.PutIntegerGoods("CommandTimeout", 30);
        return p;
    }
    // Builds a task 54 query with HasResult set, the form a read takes inside a batch.
    static TVelParcel Query54(const std::string& sql)
    {
        TVelParcel p = DataServer::Request(54);
        p.PutStringGoods("SQLCommand", sql);
        p.PutBooleanGoods("HasResult", true);
        return p;
    }

    // Each sub-task goes into a container parcel as Task1..TaskN (counted from 1), is LZ-packed
    // into a stream, and is sent as task 128's BatchTasks with a matching TaskCount.
    test::Reply Commit(std::vector<TVelParcel>& tasks)
    {
        TVelParcel container(test::kKey);
        // These use EXPECT rather than ASSERT because gtest's ASSERT cannot be used in a function
        // that returns a value.
        for (std::size_t i = 0; i < tasks.size(); ++i)
            EXPECT_TRUE(container.PutParcelGoods("Task" + std::to_string(i + 1), tasks[i]));
        TMemoryStream packed;
        EXPECT_TRUE(CompressParcel(container, packed));
        TVelParcel r = DataServer::Request(128);
        r.PutBooleanGoods("EnableBCD", false);
        r.PutBooleanGoods("EnableFMTBCD", false);
        r.PutIntegerGoods("TaskCount", static_cast<int>(tasks.size()));
        r.PutStreamGoods("BatchTasks", packed);
        r.PutIntegerGoods("CommandTimeout", 30);
        return server_.Send(r);
    }

    // The rows are concatenated in id order, so a whole table compares as one string such as
    // "1=uno,2=uno".
    std::string Items()
    {
        return server_.Scalar("select group_concat(concat(id, '=', name) order by id) from item");
    }

    DataServer server_;
};

TEST_F(MergedBatchTest, CommitsEveryWriteAndReturnsTheOutputs)
{
    std::vector<TVelParcel> tasks;
    tasks.push_back(Command("insert into item values (2, 'two')"));
    tasks.push_back(Command("update item set name = 'uno' where id in (1, 2)"));
    tasks.push_back(Query54("select count(*) from item"));
    // Task 55 runs each CRLF-separated line of BatchSQLCommand as its own statement.
    TVelParcel batch = DataServer::Request(55);
    batch.PutStringGoods(
        "BatchSQLCommand",
        "insert into item values (3, 'three')\r\ninsert into item values (4, 'four')");
    tasks.push_back(std::move(batch));

    test::Reply reply = Commit(tasks);
    ASSERT_TRUE(reply.ok()) << reply.envelope.ErrorCode << " " << reply.envelope.ErrorText;
    // The order matters here. The update sees row 2 from the first insert, so it changes two rows,
    // and the later task 55 adds rows 3 and 4.
    EXPECT_EQ(Items(), "1=uno,2=uno,3=three,4=four");
    // One line per sub-task: rows affected, rows affected, the query's value (inside the
    // transaction it sees the earlier writes), nothing for the batch.
    EXPECT_EQ(reply.parcel.GetStringGoods("RetValueList"), "1\r\n2\r\n2\r\n\r\n");
    // There is one output per sub-task, even though some outputs are omitted from the goods.
    ASSERT_EQ(reply.parcel.GetIntegerGoods("_Output_Count"), 4);
    // A write's rows-affected count travels in "RetValueList" only, so its output is left out
    // (the client reads a missing output as an empty parcel) and 128 writes fit into one reply.
    EXPECT_FALSE(reply.parcel.GoodsExists("Task2_Output"));
    // The reply carries at most three goods beyond one per sub-task, so a missing write output
    // keeps it small.
    EXPECT_LE(reply.parcel.GoodsCount(), 3 + 4);
}

// The third insert repeats key 1. The reply carries that sub-task's code and the database's error
// number in its text; the first two writes are rolled back and the fourth never runs.
TEST_F(MergedBatchTest, AFailingThirdWriteLeavesTheDatabaseUnchanged)
{
    std::vector<TVelParcel> tasks;
    tasks.push_back(Command("insert into item values (2, 'two')"));
    tasks.push_back(Command("update item set name = 'changed'"));
    tasks.push_back(Command("insert into item values (1, 'duplicate')"));
    tasks.push_back(Command("insert into item values (5, 'never')"));
    test::Reply reply = Commit(tasks);
    EXPECT_FALSE(reply.ok());
    EXPECT_EQ(reply.envelope.ErrorCode, "0210754");  // the third sub-task's own code
    EXPECT_NE(reply.envelope.ErrorText.find("1062"), std::string::npos) << reply.envelope.ErrorText;
    EXPECT_EQ(Items(), "1=one");
}

// Each case puts a different third sub-task after two writes that would change the table. Every
// case must fail with its code and leave "1=one".
TEST_F(MergedBatchTest, RefusesWhatCannotRunInsideOneTransaction)
{
    struct Case {
        const char* what;
        TVelParcel third;
        const char* code;
    };
    std::vector<Case> cases;
    // ALTER TABLE commits implicitly, so it cannot run inside the batch's single transaction.
    cases.push_back(
        {"implicit commit", Command("Alter Table item Add C_x Varchar(50)"), "0210756"});
    // These end or restart the transaction directly or wrapped in EXECUTE IMMEDIATE, PREPARE or
    // SET STATEMENT, and each is refused with the same code as the ALTER.
    for (const char* commit :
         {"commit", "EXECUTE IMMEDIATE 'COMMIT'", "PREPARE s FROM 'COMMIT'", "start transaction",
          "SET STATEMENT max_statement_time=10 FOR COMMIT", "set autocommit = 1", "begin"})
        cases.push_back({commit, Command(commit), "0210756"});
    // A truncate on a task 55 batch line is refused with task 55's own code rather than the
    // batch's.
    TVelParcel batch = DataServer::Request(55);
    batch.PutStringGoods("BatchSQLCommand", "delete from item\r\ntruncate table item");
    cases.push_back({"truncate in a batch line", std::move(batch), "0205556"});
    // A read task, another account or another database cannot share the batch's one session, so
    // the batch refuses them with its own code.
    TVelParcel read = DataServer::Request(158);
    read.PutStringGoods("TableName", "item");
    cases.push_back({"a read task", std::move(read), "0212856"});
    cases.push_back({"another account", Command("delete from item", "other"), "0212856"});
    cases.push_back(
        {"another database", Command("delete from item", test::kUser, "elsewhere"), "0212856"});

    // c.third is moved into the batch, so each case's parcel is used once.
    for (auto& c : cases) {
        std::vector<TVelParcel> tasks;
        tasks.push_back(Command("insert into item values (2, 'two')"));
        tasks.push_back(Command("delete from item where id = 1"));
        tasks.push_back(std::move(c.third));
        test::Reply reply = Commit(tasks);
        EXPECT_FALSE(reply.ok()) << c.what;
        EXPECT_EQ(reply.envelope.ErrorCode, c.code) << c.what << ": " << reply.envelope.ErrorText;
        EXPECT_EQ(Items(), "1=one") << c.what;
    }
    // The C_x column is absent, so the ALTER never ran; had it run, its implicit commit would have
    // kept it despite the failed batch.
    EXPECT_EQ(server_.Scalar(
                  "select count(*) from information_schema.COLUMNS where TABLE_SCHEMA = database() "
                  "and COLUMN_NAME = 'C_x'"),
              "0");
}

TEST_F(MergedBatchTest, AProcedureThatCommitsFailsTheBatchClearly)
{
    // The COMMIT is inside the procedure body, where the call's text does not show it, so the
    // server can only notice it after the call. Row 2, committed by the procedure, stays, and the
    // third sub-task never runs.
    server_.OwnerSql("CREATE PROCEDURE commits_inside() BEGIN COMMIT; END");
    std::vector<TVelParcel> tasks;
    tasks.push_back(Command("insert into item values (2, 'two')"));
    TVelParcel call = DataServer::Request(56);
    call.PutStringGoods("StoredProcName", "commits_inside");
    tasks.push_back(std::move(call));
    tasks.push_back(Command("insert into item values (3, 'three')"));
    test::Reply reply = Commit(tasks);
    EXPECT_FALSE(reply.ok());
    EXPECT_EQ(reply.envelope.ErrorCode, "0212856");
    EXPECT_NE(reply.envelope.ErrorText.find("Sub-task 2 ended the batch's transaction"),
              std::string::npos)
        << reply.envelope.ErrorText;
    EXPECT_EQ(Items(), "1=one,2=two");  // what the procedure committed stays; nothing after it ran
}

TEST_F(MergedBatchTest, NoSubTaskEndsTheBatchsTransactionBehindACommentOrPrefix)
{
    // Each reads as a SELECT to a reader of leading words that ends line comments at CR.
    const char* hidden[] = {
        "-- x\rSELECT 1\nCOMMIT AND CHAIN",
        "-- x\rSELECT 1\nCOMMIT",
        "-- x\rSELECT 1\nCREATE TABLE made (a INT)",
        "# x\rSELECT 1\nROLLBACK AND CHAIN",
        "--\x01\nCOMMIT AND CHAIN",
        "/*!COMMIT AND CHAIN*/",
        "/*M!100000 COMMIT*/",
        "SET STATEMENT max_statement_time=5 FOR COMMIT AND CHAIN",
        "savepoint s",
    };
    // Each hidden text is sent as a write and as a query, followed by an insert and a failing
    // insert into a missing table. The expected code belongs to the second sub-task's task, so the
    // refusal must come at the hidden text rather than at the fourth sub-task.
    for (const char* sql : hidden) {
        for (const bool asQuery : {false, true}) {
            SCOPED_TRACE(std::string(sql) + (asQuery ? " (task 54)" : " (task 107)"));
            std::vector<TVelParcel> tasks;
            tasks.push_back(Command("insert into item values (2, 'two')"));
            tasks.push_back(asQuery ? Query54(sql) : Command(sql));
            tasks.push_back(Command("insert into item values (3, 'three')"));
            tasks.push_back(Command("insert into missing values (1)"));
            test::Reply reply = Commit(tasks);
            EXPECT_FALSE(reply.ok());
            EXPECT_EQ(reply.envelope.ErrorCode, asQuery ? "0205456" : "0210756")
                << reply.envelope.ErrorText;
            EXPECT_EQ(Items(), "1=one");
        }
    }
    // The table "made" does not exist, so the hidden CREATE TABLE never ran.
    EXPECT_EQ(server_.Scalar("select count(*) from information_schema.TABLES where "
                             "TABLE_SCHEMA = database() and TABLE_NAME = 'made'"),
              "0");
}

TEST_F(MergedBatchTest, AProcedureThatChainsANewTransactionFailsTheBatch)
{
    // COMMIT AND CHAIN commits row 2 and opens a new transaction at once, so the session is still
    // in a transaction after the call.
    server_.OwnerSql("CREATE PROCEDURE chains_inside() BEGIN COMMIT AND CHAIN; END");
    std::vector<TVelParcel> tasks;
    tasks.push_back(Command("insert into item values (2, 'two')"));
    TVelParcel call = DataServer::Request(56);
    call.PutStringGoods("StoredProcName", "chains_inside");
    tasks.push_back(std::move(call));
    tasks.push_back(Command("insert into item values (3, 'three')"));
    test::Reply reply = Commit(tasks);
    EXPECT_FALSE(reply.ok());
    EXPECT_EQ(reply.envelope.ErrorCode, "0212856") << reply.envelope.ErrorText;
    EXPECT_EQ(Items(), "1=one,2=two");  // what the procedure committed stays; the rest is undone
}

// Three malformed batches: a BatchTasks that is not LZ data, a TaskCount of 129 with no tasks, and
// a TaskCount above the tasks packed. All three get the same code.
TEST_F(MergedBatchTest, MalformedBatchesAreRefused)
{
    TVelParcel noContainer = DataServer::Request(128);
    noContainer.PutIntegerGoods("TaskCount", 1);
    noContainer.PutBinaryGoods("BatchTasks", "not lz");
    EXPECT_EQ(server_.Send(noContainer).envelope.ErrorCode, "0212851");

    TVelParcel tooMany = DataServer::Request(128);
    tooMany.PutIntegerGoods("TaskCount", 129);
    EXPECT_EQ(server_.Send(tooMany).envelope.ErrorCode, "0212851");

    std::vector<TVelParcel> gap;
    gap.push_back(Command("delete from item"));
    TVelParcel container(test::kKey);
    container.PutParcelGoods("Task1", gap[0]);
    TMemoryStream packed;
    ASSERT_TRUE(CompressParcel(container, packed));
    TVelParcel shortBatch = DataServer::Request(128);
    shortBatch.PutIntegerGoods("TaskCount", 2);  // announces a second sub-task that is not there
    shortBatch.PutStreamGoods("BatchTasks", packed);
    EXPECT_EQ(server_.Send(shortBatch).envelope.ErrorCode, "0212851");
    // "1=one" shows that the short batch's single delete never ran once the count did not match.
    EXPECT_EQ(Items(), "1=one");
}

}  // namespace
}  // namespace marlox
