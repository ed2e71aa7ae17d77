// Results are capped by the server's limit, and the tasks that use only part of a result never
// hold the rest.
#include <gtest/gtest.h>

#include "appserver/records/RecordTasks.h"
#include "appserver/task/RequestMemory.h"
#include "tests/appserver/data/e2e/DataTestSupport.h"

namespace marlox {
namespace {

using test::DataServer;

DataCoreSettings SmallCap()
{
    DataCoreSettings settings;
    settings.maxResultBytes = 64 * 1024;
    return settings;
}

class ResultCapTest : public testing::Test {
protected:
    ResultCapTest()
    {
        RegisterRecordTasks(server_.Dispatcher(), server_.Core());
        // 5000 rows of about 100 bytes: eight times the cap.
        server_.Sql("CREATE TABLE big (id INT PRIMARY KEY, filler VARCHAR(120))");
        server_.Sql("INSERT INTO big SELECT seq, REPEAT('x', 100) FROM seq_1_to_5000");
    }
    test::Reply Send(std::int32_t task, const std::string& sql)
    {
        TVelParcel r = DataServer::Request(task);
        r.PutStringGoods(task == 54 || task == 70 ? "SQLCommand" : "SqlCommand", sql);
        r.PutBooleanGoods("HasResult", true);
        r.PutIntegerGoods("StartRow", 4990);
        r.PutIntegerGoods("Rows", 5);
        r.PutIntegerGoods("PageSize", 100);
        return server_.Send(r);
    }

    DataServer server_{SmallCap()};
};

TEST_F(ResultCapTest, WholeResultsAboveTheCapAreRefusedClearly)
{
    for (std::int32_t task : {61, 70}) {
        test::Reply reply = Send(task, "select id, filler from big order by id");
        EXPECT_FALSE(reply.ok()) << task;
        EXPECT_EQ(reply.envelope.ErrorCode, DataErrorCode(task, DataStep::TooLarge));
        EXPECT_NE(reply.envelope.ErrorText.find("limit of 65536 bytes"), std::string::npos)
            << reply.envelope.ErrorText;
    }
    EXPECT_TRUE(Send(61, "select id, filler from big where id <= 100").ok());
}

TEST_F(ResultCapTest, PartsOfAHugeResultAreAnsweredWithoutHoldingIt)
{
    const std::string sql = "select filler, id from big order by id";
    for (std::int32_t task : {54, 108}) {
        test::Reply reply = Send(task, sql);
        ASSERT_TRUE(reply.ok()) << task << ": " << reply.envelope.ErrorText;
        EXPECT_EQ(reply.parcel.GetStringGoods("ReturnValue"), std::string(100, 'x'));
    }
    test::Reply part = Send(74, sql);
    ASSERT_TRUE(part.ok()) << part.envelope.ErrorText;
    EXPECT_EQ(part.parcel.GetIntegerGoods("AllRecords"), 5000);
    TClientDataSet window = test::DatasetOf(part.parcel, "PartofData");
    ASSERT_EQ(window.RecordCount(), 5);
    window.First();
    EXPECT_EQ(window.FieldByName("id").AsInteger(), 4990);
}

// A result built row by row counts its buffers in the request's memory as they grow, the first
// ones included, so that what it gives back never passes what it took: over many requests the
// budget comes back to nothing, never wrapping below it.
TEST(ResultMemory, ResultsBuiltRowByRowGiveBackWhatTheyTook)
{
    DataServer server;
    RegisterRecordTasks(server.Dispatcher(), server.Core());
    // About 500 KB of rows: the packet's buffer grows past its first block a few times.
    server.Sql("CREATE TABLE big (id INT PRIMARY KEY, filler VARCHAR(120))");
    server.Sql("INSERT INTO big SELECT seq, REPEAT('x', 100) FROM seq_1_to_5000");
    MemoryBudget budget(64u << 20);
    for (std::int32_t task : {61, 74}) {
        SCOPED_TRACE(task);
        for (int i = 0; i < 3; ++i) {
            auto memory = std::make_shared<RequestMemory>(&budget, 64u << 20);
            TVelParcel r = DataServer::Request(task);
            r.PutStringGoods("SqlCommand", "select id, filler from big order by id");
            r.PutIntegerGoods("StartRow", 1);
            r.PutIntegerGoods("Rows", 5000);
            const test::Reply reply = server.Send(r, 0, memory);
            ASSERT_TRUE(reply.ok()) << reply.envelope.ErrorText;
            EXPECT_LE(memory->Held(), budget.Limit()) << "gave back more than it took";
            EXPECT_EQ(budget.Used(), memory->Held());
            budget.Give(memory->Release());
            EXPECT_EQ(budget.Used(), 0u);
        }
    }
}

// A session that reads rows of 6 MiB grows its receive buffer to a row: the growth counts with
// the request while it holds the session, and once the task is done the session goes back at
// once, closed for its buffer, instead of staying held until the answer has been sent, and holds
// nothing more of the request's count. Task 54 answers with one value, so only the buffer can
// make the count reach a row.
TEST(ResultMemory, ALargeRowCountsTheSessionsReceiveBufferWhileTheSessionIsHeld)
{
    constexpr std::size_t kRow = 6u << 20;
    DataServer server({}, nullptr, 1);
    server.Sql("CREATE TABLE tall (id INT PRIMARY KEY, b LONGBLOB)");
    server.Sql("INSERT INTO tall SELECT seq, REPEAT('x', " + std::to_string(kRow) +
               ") FROM seq_1_to_2");
    MemoryBudget budget(64u << 20);
    budget.TakePeak();
    TVelParcel request = DataServer::Request(54);
    request.PutStringGoods("SQLCommand", "select id, b from tall order by id");
    request.PutBooleanGoods("HasResult", true);
    TaskRequestContext context;
    context.memory = std::make_shared<RequestMemory>(&budget, 64u << 20);
    std::string error;
    ASSERT_TRUE(ReadRequestHeader(request, context.header, error)) << error;
    TVelParcel reply(test::kKey);
    std::string failure;
    server.Dispatcher().Dispatch(request, context, reply, &failure);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(reply.GetStringGoods("ReturnValue"), "1");
    EXPECT_GE(budget.TakePeak(), kRow / 2) << "the session's receive buffer was not counted";
    EXPECT_TRUE(context.heldUntilAnswered.empty())
        << "the session is held until the answer is sent";
    EXPECT_LT(context.memory->Held(), std::size_t{1} << 20)
        << "the closed session's buffer stays counted";
    EXPECT_EQ(budget.Used(), context.memory->Held());
    context.heldUntilAnswered.clear();
    EXPECT_LE(server.Pool().Acquire()->ReceiveBufferBytes(), kKeptReceiveBufferBytes);
}

// Task 54's first value counts its copies (its text, the reply's goods and the answer frame's
// image) before they are built: a lone large value that cannot fit beside them in the whole
// budget is refused as such, and one that is served has them counted at its peak.
TEST(ResultMemory, ALargeFirstValueCountsItsCopiesBeforeTheyAreBuilt)
{
    constexpr std::size_t kValue = 12'000'000;
    const std::string sql = "SELECT REPEAT('a', " + std::to_string(kValue) + ")";
    struct Case {
        std::size_t budget;
        bool served;
    };
    DataServer server({}, nullptr, 1);
    for (const Case& c : {Case{20u << 20, false}, Case{96u << 20, true}}) {
        SCOPED_TRACE(c.budget);
        MemoryBudget budget(c.budget);
        budget.TakePeak();
        TVelParcel request = DataServer::Request(54);
        request.PutStringGoods("SQLCommand", sql);
        request.PutBooleanGoods("HasResult", true);
        TaskRequestContext context;
        context.memory = std::make_shared<RequestMemory>(&budget, c.budget);
        std::string error;
        ASSERT_TRUE(ReadRequestHeader(request, context.header, error)) << error;
        TVelParcel reply(test::kKey);
        const TaskOutcome outcome = server.Dispatcher().Dispatch(request, context, reply);
        if (c.served) {
            ASSERT_FALSE(outcome) << outcome->text;
            EXPECT_EQ(reply.GetStringGoods("ReturnValue").size(), kValue);
            EXPECT_GE(budget.TakePeak(), 3 * kValue) << "the value's copies were not counted";
        } else {
            ASSERT_TRUE(outcome) << "served uncounted";
            EXPECT_EQ(outcome->code, DataErrorCode(54, DataStep::TooLarge));
            EXPECT_NE(outcome->text.find("needs more than the whole of the server's memory"),
                      std::string::npos)
                << outcome->text;
        }
        context.heldUntilAnswered.clear();
        budget.Give(context.memory->Release());
    }
}

}  // namespace
}  // namespace marlox
