// With the database out of reach, every task answers the same "database not available" code
// instead of an SQL error or an internal failure.
#include <gtest/gtest.h>

#include "appserver/records/RecordTasks.h"
#include "tests/appserver/data/e2e/DataTestSupport.h"

namespace marlox {
namespace {

// Accepts every request as test::kUser, so the requests reach the data tasks without any check
// against an account store.
struct AcceptAll final : TaskAuthenticator {
    std::optional<TaskPrincipal> Authenticate(const TVelParcel&, TaskRequestContext&,
                                              TaskRefusal&) override
    {
        return TaskPrincipal{test::kUser, 0};
    }
};

TEST(DatabaseDown, EveryDataTaskAnswersTheSameCode)
{
    // Clearing the socket makes the pool connect over TCP to port 1, where no server is expected,
    // and the one-second connect timeout keeps each failed attempt short.
    DatabaseSettings gone = test::FixtureDatabase();
    gone.socket.clear();
    gone.port = 1;
    gone.connectTimeoutSeconds = 1;
    ConnectionPool pool(gone, 2), serverPool(gone.ServerSide(), 2);
    DataSources sources;
    sources.Add(test::kDatabase, pool, &serverPool);
    DataCore core(sources, DataCoreSettings{});
    TaskDispatcher dispatcher;
    dispatcher.SetAuthenticator(std::make_shared<AcceptAll>());
    RegisterDataTasks(dispatcher, core);
    RegisterRecordTasks(dispatcher, core);

    // Each request carries every goods any of these tasks reads, under both spellings of the
    // command name, so no task refuses for a missing input before it tries the database.
    for (std::int32_t task : {54, 55, 56, 61, 66, 70, 74, 107, 108, 128, 156, 158}) {
        SCOPED_TRACE(task);
        TVelParcel request = test::DataServer::Request(task);
        request.PutStringGoods("SQLCommand", "select 1");
        request.PutStringGoods("SqlCommand", "select 1");
        request.PutStringGoods("BatchSQLCommand", "select 1");
        request.PutStringGoods("SQLCommandList", "select 1");
        request.PutStringGoods("StoredProcName", "p");
        request.PutStringGoods("TableName", "t");
        request.PutStringGoods("KeyFieldName", "id");
        request.PutEncryptStringGoods("FieldMask", "I");
        request.PutEncryptStringGoods("ConstList", "");
        request.PutIntegerGoods("PageSize", 10);
        TaskRequestContext context;
        std::string error;
        ASSERT_TRUE(ReadRequestHeader(request, context.header, error)) << error;
        TVelParcel reply(test::kKey);
        TaskOutcome refusal = dispatcher.Dispatch(request, context, reply);
        // A refusal must come back. Its code comes from DataErrorCode with the task id, so it
        // differs per task but always names the DatabaseDown step.
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->code, DataErrorCode(task, DataStep::DatabaseDown)) << refusal->text;
        EXPECT_EQ(refusal->text, "The database is not available.");
    }
}

}  // namespace
}  // namespace marlox
