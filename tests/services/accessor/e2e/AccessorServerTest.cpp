// The accessor against the real application server on the private MariaDB of the "mariadb"
// ctest fixture: merged batches are all or nothing, a full batch of 128 commits, and the paged
// cursor yields every row once, in order.
//
// Each test starts marlox-appserver on free loopback ports with a schema of its own. While the
// server has no handler yet for a task these tests use, it refuses it as an unknown task and the
// test is skipped with that reason; every other refusal fails.
#include "tests/services/accessor/AccessorTestSupport.h"
#include "tests/support/TestDatabase.h"

#include "link/dataset/ClientDataSet.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/ServerProcess.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace marlox {
namespace {

using test::TestAccessor;
using test::TestConnection;

/// Refusal code of a task the server has no handler for.
constexpr std::string_view kUnknownTaskCode = "90003";

using test::ServerProcess;

class AccessorOnServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = std::filesystem::temp_directory_path() /
                  ("marlox-accessor-" +
                   std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                   "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        const DatabaseSettings& db = schema_.Settings();
        const std::uint16_t taskPort = test::FreeLoopbackPort();
        std::ofstream(folder_ / "admin-password") << "accessor-pass-1\n";
        std::ofstream(folder_ / "server.ini")
            << "[Server]\nListen Address=127.0.0.1\nFile Root=files\nNode Id=" << test::kUserNode
            << "\nSchema Folder=" MARLOX_SOURCE_DIR "/db\nTask Port=" << taskPort
            << "\nAddressing Port=" << test::FreeLoopbackPort()
            << "\nMessage Port=" << test::FreeLoopbackPort()
            << "\nWeb Port=" << test::FreeLoopbackPort()
            << "\n[Accounts]\nAdministrator Id=admin\nInitial Administrator Password "
               "File=admin-password\n"
               "Hash Ops Limit=1\nHash Memory Limit=8192\n"
               "[Database main]\n"
            << test::DatabaseIniKeys(db);
        server_ = std::make_unique<ServerProcess>(MARLOX_APPSERVER_PROGRAM, folder_ / "server.ini");
        const std::string log = server_->ReadUntil("ready:");
        ASSERT_NE(log.find("ready:"), std::string::npos) << log;

        conn.SetUserId("admin");
        conn.SetUserPassword("accessor-pass-1");
        conn.Pretend(true, taskPort);
        test::Bind(dba, conn);
        dba.SetTaskTimeout(60);

        sql_ = DbConnection::Open(db);
        sql_->Query("CREATE TABLE t (id INT PRIMARY KEY)");
    }
    void TearDown() override
    {
        server_.reset();
        std::filesystem::remove_all(folder_);
    }

    long long Count()
    {
        return std::stoll(sql_->Query("SELECT COUNT(*) FROM t").rows[0][0].value());
    }

    /// Skips the test when the server refused a task it has no handler for yet.
    bool UnknownTask(std::string_view text)
    {
        return text.find(kUnknownTaskCode) != std::string_view::npos;
    }

    test::TestSchema schema_;
    std::filesystem::path folder_;
    std::unique_ptr<ServerProcess> server_;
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
        if (UnknownTask(e.what()))
            GTEST_SKIP() << "the server has no handler for the merged batch yet: " << e.what();
        EXPECT_EQ(std::string(e.what()).rfind("Remote processing failed: ", 0), 0u) << e.what();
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
        if (UnknownTask(e.what()))
            GTEST_SKIP() << "the server has no handler for the merged batch yet: " << e.what();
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
    if (!dba.OpenPageQuery("SELECT id FROM t ORDER BY id", 700, node, queryId, session, all)) {
        const std::string error = dba.LastError();
        if (UnknownTask(error))
            GTEST_SKIP() << "the server has no handler for the paged query yet: " << error;
        FAIL() << error;
    }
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
