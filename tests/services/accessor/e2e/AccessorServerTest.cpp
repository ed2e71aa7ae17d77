// The accessor against the real application server on the private MariaDB of the "mariadb"
// ctest fixture: merged batches are all or nothing, a full batch of 128 commits, and the paged
// cursor yields every row once, in order.
//
// Each test starts marlox-appserver on free loopback ports with a schema of its own; every refusal
// fails, an unknown task's as well.
#include "tests/services/accessor/AccessorTestSupport.h"
#include "tests/support/TestDatabase.h"

#include "link/dataset/ClientDataSet.h"
#include "tests/support/AppServerRun.h"

#include <memory>

namespace marlox {
namespace {

using test::TestAccessor;
using test::TestConnection;

class AccessorOnServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        const DatabaseSettings& db = schema_.Settings();
        test::AppServerOptions options;
        options.nodeId = test::kUserNode;
        options.adminPassword = "accessor-pass-1";
        run_ = std::make_unique<test::AppServerRun>(
            std::string("accessor-") +
                ::testing::UnitTest::GetInstance()->current_test_info()->name(),
            db, options);
        const std::uint16_t taskPort = run_->TaskPort();

        conn.SetUserId("admin");
        conn.SetUserPassword("accessor-pass-1");
        conn.Pretend(true, taskPort);
        test::Bind(dba, conn);
        dba.SetTaskTimeout(60);

        sql_ = DbConnection::Open(db);
        sql_->Query("CREATE TABLE t (id INT PRIMARY KEY)");
    }
    void TearDown() override { run_.reset(); }

    long long Count()
    {
        return std::stoll(sql_->Query("SELECT COUNT(*) FROM t").rows[0][0].value());
    }

    test::TestSchema schema_;
    std::unique_ptr<test::AppServerRun> run_;
    std::unique_ptr<DbConnection> sql_;
    TestConnection conn;
    TestAccessor dba;
};

std::string Insert(int id)
{
    return "INSERT INTO t (id) VALUES (" + std::to_string(id) + ")";
}

TEST_F(AccessorOnServer, MergedBatchWhoseThirdWriteFailsChangesNothing)
{
    dba.BeginTrans();
    ASSERT_TRUE(dba.WriteSql(Insert(1)));
    ASSERT_TRUE(dba.WriteSql(Insert(2)));
    ASSERT_TRUE(dba.WriteSql(Insert(1)));  // duplicate key
    ASSERT_TRUE(dba.WriteSql(Insert(3)));
    try {
        dba.CommitTrans();
        FAIL() << "the batch with a duplicate key was accepted";
    } catch (const EDBAccessorError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Remote processing failed: ", 0), 0u) << e.what();
        // The database's refusal of the third write, not a refusal of the batch as such.
        EXPECT_NE(std::string(e.what()).find("Duplicate entry"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(dba.InMerging());
    EXPECT_EQ(dba.MergeTaskCount(), 4);
    EXPECT_EQ(Count(), 0);
    dba.RollbackTrans();
    EXPECT_EQ(Count(), 0);
}

TEST_F(AccessorOnServer, FullBatchOf128CommitsAndA129thRaises)
{
    dba.BeginTrans();
    for (int id = 1; id <= 128; ++id)
        ASSERT_TRUE(dba.WriteSql(Insert(id)));
    EXPECT_THROW(dba.WriteSql(Insert(129)), EDBAccessorError);
    try {
        dba.CommitTrans();
    } catch (const EDBAccessorError& e) {
        FAIL() << e.what();
    }
    EXPECT_FALSE(dba.InMerging());
    EXPECT_EQ(Count(), 128);
}

TEST_F(AccessorOnServer, CursorOver10000RowsYieldsEveryRowOnceInOrder)
{
    sql_->Query("SET SESSION max_recursive_iterations = 100000");
    sql_->Query(
        "INSERT INTO t (id) WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq "
        "WHERE n < 10000) SELECT n FROM seq");
    ASSERT_EQ(Count(), 10000);

    std::string node;
    int queryId = 0, all = 0;
    std::int64_t session = 0;
    ASSERT_TRUE(dba.OpenPageQuery("SELECT id FROM t ORDER BY id", 700, node, queryId, session, all))
        << dba.LastError();
    ASSERT_EQ(all, 10000);

    int expected = 1;
    int lastPage = 0;
    while (expected <= all) {
        TClientDataSet page;
        int pageNumber = 0;
        ASSERT_TRUE(dba.FetchQueryPage(node, queryId, session, pageNumber, page))
            << dba.LastError();
        ASSERT_GT(page.RecordCount(), 0) << "an empty page before the end";
        EXPECT_EQ(pageNumber, lastPage + 1);
        lastPage = pageNumber;
        for (page.First(); !page.Eof(); page.Next())
            ASSERT_EQ(page.FieldByName("id").AsInteger(), expected++);
    }
    EXPECT_EQ(expected, 10001);
    EXPECT_TRUE(dba.ClosePageQuery(node, queryId, session)) << dba.LastError();
    EXPECT_FALSE(dba.InPageQuery());
}

}  // namespace
}  // namespace marlox
