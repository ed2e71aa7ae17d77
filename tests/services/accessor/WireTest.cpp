// The accessor's requests on the wire against a loopback task port: the merged batch, the
// paged cursor, the profile read, and the failures (refusal, empty or garbage replies, a peer
// that closes or stalls).
#include "AccessorTestSupport.h"

#include "link/dataset/ClientDataSet.h"
#include "link/lz/LZ.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace marlox {
namespace {

using test::PeerAnswer;
using test::TaskPortPeer;
using test::TestAccessor;
using test::TestConnection;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

/// Unpacks the LZ-compressed parcel image held by a stream goods.
TVelParcel UnpackParcelGoods(const TVelParcel& parcel, std::string_view name)
{
    // GetGoodsAddress gives a view of the goods' bytes. They are decompressed into a new buffer
    // and then parsed as a parcel under the default transfer key.
    const std::uint8_t* body = nullptr;
    int size = 0;
    EXPECT_TRUE(parcel.GetGoodsAddress(name, body, size)) << name;
    std::vector<std::uint8_t> image;
    EXPECT_TRUE(LZDecompressMemory(body, static_cast<std::size_t>(size), image));
    TVelParcel out{std::string_view(kDefaultTransferKey)};
    EXPECT_TRUE(out.LoadFromMemory(image.data(), image.size()));
    return out;
}

// Every test runs the accessor against a TaskPortPeer, whose handler builds the answer to each
// request. Start must be called before any accessor call.
class Wire : public ::testing::Test {
protected:
    void Start(TaskPortPeer::Handler handler)
    {
        peer = std::make_unique<TaskPortPeer>(std::move(handler));
        // Pretend is given the peer's port, so each request the accessor sends reaches the handler
        // and is counted by RequestCount.
        test::Bind(dba, conn);
        conn.Pretend(true, peer->Port());
    }
    void QueueWrites(int n)
    {
        // Each write gets a distinct SQL text, "insert into t values (1)" through (n). That lets
        // tests check that queued tasks keep their order.
        for (int i = 1; i <= n; ++i)
            ASSERT_TRUE(dba.WriteSql("insert into t values (" + std::to_string(i) + ")"));
    }

    TestConnection conn;
    TestAccessor dba;
    std::unique_ptr<TaskPortPeer> peer;
};

TEST_F(Wire, MergedBatchCarriesEveryQueuedRequestAndTakesTheOutputs)
{
    Start([](TVelParcel&) {
        TVelParcel reply = test::SuccessReply();
        reply.PutStringGoods("RetValueList", "1\r\n2\r\n3\r\n");
        reply.PutIntegerGoods("_Output_Count", 2);
        TVelParcel out1{std::string_view(kDefaultTransferKey)};
        out1.PutIntegerGoods("RecordsAffected", 1);
        // The reply says two outputs but carries only Task1_Output. This shows how a missing one
        // is filled in.
        reply.PutParcelGoods("Task1_Output", out1);  // "Task2_Output" is missing
        return test::ReplyAnswer(reply);
    });
    dba.SetEnableBCD(true);
    dba.BeginTrans();
    QueueWrites(3);
    // Inside a merge session WriteSql only queues. The peer sees nothing until CommitTrans.
    ASSERT_EQ(peer->RequestCount(), 0);  // queued, not sent
    ASSERT_TRUE(dba.CommitTrans());

    ASSERT_EQ(peer->RequestCount(), 1);
    TVelParcel request = peer->Request(0);
    // The outer request is task 128. Each queued write travels inside it as its own task 54.
    EXPECT_EQ(request.GetIntegerGoods("TaskId"), 128);
    EXPECT_EQ(request.GetEncryptStringGoods("DatabaseId"), "main");
    EXPECT_TRUE(request.GetBooleanGoods("EnableBCD"));
    // Only EnableBCD was set, yet EnableFMTBCD is still sent, so only its type is checked.
    EXPECT_EQ(request.GetGoodsType("EnableFMTBCD"), gtBoolean);
    EXPECT_EQ(request.GetIntegerGoods("TaskCount"), 3);
    // This test sets no timeout, so 30 is what the accessor sends without one.
    EXPECT_EQ(request.GetIntegerGoods("CommandTimeout"), 30);
    EXPECT_EQ(request.GetEncryptStringGoods("_Admin_Id"), "operator");
    EXPECT_EQ(request.GetGoodsType("BatchTasks"), gtBinary);
    // BatchTasks is binary: an LZ-compressed parcel image whose goods are Task1..TaskN in queue
    // order.
    TVelParcel container = UnpackParcelGoods(request, "BatchTasks");
    ASSERT_EQ(container.GoodsCount(), 3);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(container.GetGoodsName(i - 1), "Task" + std::to_string(i));
        TVelParcel task{std::string_view(kDefaultTransferKey)};
        ASSERT_TRUE(container.GetParcelGoods("Task" + std::to_string(i), task));
        EXPECT_EQ(task.GetIntegerGoods("TaskId"), 54);
        EXPECT_EQ(task.GetStringGoods("SQLCommand"),
                  "insert into t values (" + std::to_string(i) + ")");
        EXPECT_EQ(task.GetEncryptStringGoods("DatabaseId"), "main");
    }

    EXPECT_FALSE(dba.InMerging());
    EXPECT_EQ(dba.MergeTaskCount(), 0);
    // RetValueList is the reply's "1\r\n2\r\n3\r\n" split by the line rules, so the trailing break
    // adds no empty entry.
    EXPECT_EQ(*dba.RetValueList(), (TStringList{"1", "2", "3"}));
    ASSERT_EQ(dba.OutputParcelCount(), 2);
    EXPECT_EQ(dba.GetOutputParcel(0)->GetIntegerGoods("RecordsAffected"), 1);
    // The count comes from "_Output_Count", not from the goods present. The missing Task2_Output
    // becomes an empty parcel, and index 2 is past the count.
    EXPECT_EQ(dba.GetOutputParcel(1)->GoodsCount(), 0);
    EXPECT_EQ(dba.GetOutputParcel(2), nullptr);

    // An empty session afterwards sends nothing and keeps the outputs.
    dba.BeginTrans();
    // A commit with nothing queued sends no request. The earlier outputs stay, but RetValueList is
    // emptied.
    dba.CommitTrans();
    EXPECT_EQ(peer->RequestCount(), 1);
    EXPECT_EQ(dba.OutputParcelCount(), 2);
    EXPECT_TRUE(dba.RetValueList()->empty());
    dba.ClearOutputParcels();
    EXPECT_EQ(dba.OutputParcelCount(), 0);
}

// 128 writes still fit in one merged request, named Task1 to Task128.
TEST_F(Wire, FullBatchOf128GoesAsOneTask)
{
    Start([](TVelParcel&) {
        TVelParcel reply = test::SuccessReply();
        return test::ReplyAnswer(reply);
    });
    dba.BeginTrans();
    QueueWrites(128);
    dba.CommitTrans();
    ASSERT_EQ(peer->RequestCount(), 1);
    TVelParcel request = peer->Request(0);
    EXPECT_EQ(request.GetIntegerGoods("TaskCount"), 128);
    TVelParcel container = UnpackParcelGoods(request, "BatchTasks");
    ASSERT_EQ(container.GoodsCount(), 128);
    EXPECT_EQ(container.GetGoodsName(0), "Task1");
    EXPECT_EQ(container.GetGoodsName(127), "Task128");
}

struct FailureCase {
    const char* name;
    std::function<PeerAnswer()> answer;
    const char* message;
    const char* lastError;  // nullptr: the pair is not touched
};

// Each FailureCase runs the same commit-failure test through its own peer answer.
class MergeFailure : public Wire, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MergeFailure, RaisesAndKeepsTheSessionUntilRollback)
{
    const FailureCase& c = GetParam();
    Start([&](TVelParcel&) { return c.answer(); });
    dba.BeginTrans();
    QueueWrites(3);
    // The message is checked whole. A refusal shows the server's pair after "Remote processing
    // failed: ", while a dropped connection gives the communication text.
    EXPECT_THAT([&] { dba.CommitTrans(); }, ThrowsMessage<EDBAccessorError>(StrEq(c.message)));
    EXPECT_TRUE(dba.InMerging());
    // After a failed commit the session stays open with its 3 tasks, so the caller can still retry
    // or roll back.
    EXPECT_EQ(dba.MergeTaskCount(), 3);
    EXPECT_EQ(dba.LastError(), c.lastError);

    // Writes keep joining the open session; a later begin joins too.
    QueueWrites(1);
    dba.BeginTrans();
    // The later BeginTrans joins the open session rather than starting a new one, so the count is
    // 3 + 1 = 4.
    EXPECT_EQ(dba.MergeTaskCount(), 4);
    // Only RollbackTrans ends the failed session and drops its queued tasks.
    dba.RollbackTrans();
    EXPECT_FALSE(dba.InMerging());
    EXPECT_EQ(dba.MergeTaskCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, MergeFailure,
    ::testing::Values(
        FailureCase{"Refused", [] { return test::RefusalAnswer("E42", "duplicate key 主键"); },
                    "Remote processing failed: E42-duplicate key 主键", "E42-duplicate key 主键"},
        FailureCase{"EmptyReply", [] { return test::EmptyReplyAnswer(); },
                    "Remote processing failed: -", "-"},
        FailureCase{"Garbage",
                    [] {
                        // These raw bytes are sent as they stand in place of a reply parcel. They
                        // end like the empty reply, with an empty pair.
                        return PeerAnswer{PeerAnswer::Raw, std::string("\x05\0\0\0hello", 9)};
                    },
                    "Remote processing failed: -", "-"},
        FailureCase{"Closed",
                    [] {
                        // The peer closes without answering. The commit then raises the
                        // communication error instead of a remote failure.
                        return PeerAnswer{PeerAnswer::Close, {}};
                    },
                    "Communication error on commit task.", "-"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Wire, StalledPeerEndsInACommunicationErrorAfterTheTimeout)
{
    Start([](TVelParcel&) { return PeerAnswer{PeerAnswer::Stall, {}}; });
    // With a short timeout the stalled peer never answers in time.
    dba.SetTaskTimeout(1);
    // A write outside a merge session returns false instead of throwing.
    EXPECT_FALSE(dba.WriteSql("update t set a = 1"));
    // "0205408" is task 54 at step 8 in the TaskErrorCode form.
    EXPECT_EQ(dba.LastError(), "0205408-Communication error on commit task.");
}

TEST_F(Wire, DirectWriteReportsInvalidReplyAndRefusal)
{
    int calls = 0;
    Start([&](TVelParcel&) {
        // The first call gets an empty reply and each later call a refusal. Two writes in a row
        // thus cover both outcomes.
        if (++calls == 1)
            return test::EmptyReplyAnswer();
        return test::RefusalAnswer("1062", "Duplicate entry");
    });
    EXPECT_FALSE(dba.WriteSql("insert into t values (1)"));
    // A direct write reports an empty reply as step 7 of task 54. A merged commit reported the
    // same reply as "Remote processing failed: -".
    EXPECT_EQ(dba.LastError(), "0205407-The response message is invalid.");
    EXPECT_FALSE(dba.WriteSql("insert into t values (1)"));
    // On a refusal the server's own code and text replace the accessor's code.
    EXPECT_EQ(dba.LastError(), "1062-Duplicate entry");
}

// ---- Paged cursor ------------------------------------------------------------------------------

TEST_F(Wire, CursorOpensFetchesAndClosesOnTheChosenNode)
{
    // The handler answers by task: 70 opens, and 71 fetches without page data. Any other task,
    // such as the close (73), gets a bare success.
    Start([](TVelParcel& request) {
        TVelParcel reply = test::SuccessReply();
        switch (request.GetIntegerGoods("TaskId")) {
        case 70:
            reply.PutIntegerGoods("QueryId", 7);
            // The session id has bits set above 32 and a low half of 0xFFFFFFFE. This tells
            // whether the full 64-bit value goes back in later requests.
            reply.PutInt64Goods("QuerySessionId", (std::int64_t{3} << 32) | 0xFFFFFFFE);
            reply.PutIntegerGoods("AllRecords", 42);
            break;
        case 71:
            reply.PutIntegerGoods("PageNumber", 1);  // no "PageData"
            break;
        default:
            break;
        }
        return test::ReplyAnswer(reply);
    });
    // The replica entry "replica@node" splits at '@'. The open goes to database "replica", and the
    // node part comes back through `node`.
    dba.SetSlaveDBList({"replica@" + std::string(test::kUserNode)});
    dba.ParamParcel().PutIntegerGoods("id", 5);

    std::string node;
    int queryId = 0, all = 0;
    std::int64_t session = 0;
    ASSERT_TRUE(
        dba.OpenPageQuery("select * from t where id > :id", 50, node, queryId, session, all));
    EXPECT_EQ(node, test::kUserNode);
    EXPECT_EQ(queryId, 7);
    EXPECT_EQ(session, (std::int64_t{3} << 32) | 0xFFFFFFFE);
    EXPECT_EQ(all, 42);
    EXPECT_TRUE(dba.InPageQuery());
    EXPECT_EQ(dba.PageQueryId(), 7);
    // The accessor keeps only the low 32 bits as a signed int: 0xFFFFFFFE reads as -2. The fetch
    // and close still send the full 64-bit `session`.
    EXPECT_EQ(dba.PageQuerySessionId(), -2);  // the low 32 bits
    // Opening moves the parameters into the request's compressed "Parameters" goods and leaves the
    // parcel empty.
    EXPECT_EQ(dba.ParamParcel().GoodsCount(), 0);

    TVelParcel open = peer->Request(0);
    EXPECT_EQ(open.GetIntegerGoods("TaskId"), 70);
    EXPECT_EQ(open.GetEncryptStringGoods("DatabaseId"), "replica");
    EXPECT_EQ(open.GetStringGoods("SQLCommand"), "select * from t where id > :id");
    EXPECT_EQ(open.GetIntegerGoods("PageSize"), 50);
    EXPECT_EQ(UnpackParcelGoods(open, "Parameters").GetIntegerGoods("id"), 5);

    int page = 0;
    TClientDataSet cds;
    // The fetch fails for lack of "PageData", yet `page` still receives the reply's page number 1.
    EXPECT_FALSE(dba.FetchQueryPage(node, queryId, session, page, cds));
    EXPECT_EQ(page, 1);
    // "0207107" is task 71 at step 7.
    EXPECT_EQ(dba.LastError(), "0207107-Decompress the return dataset fail.");
    TVelParcel fetch = peer->Request(1);
    EXPECT_EQ(fetch.GetIntegerGoods("TaskId"), 71);
    EXPECT_EQ(fetch.GetIntegerGoods("QueryId"), 7);
    EXPECT_EQ(fetch.GetInt64Goods("QuerySessionId"), session);
    // A fetch into a TClientDataSet sends no UseFDMem goods. A fetch into a TFDMemTable sends it
    // as true, as checked further down.
    EXPECT_FALSE(fetch.GoodsExists("UseFDMem"));

    ASSERT_TRUE(dba.ClosePageQuery(node, queryId, session));
    EXPECT_FALSE(dba.InPageQuery());
    TVelParcel close = peer->Request(2);
    EXPECT_EQ(close.GetIntegerGoods("TaskId"), 73);
    EXPECT_EQ(close.GetInt64Goods("QuerySessionId"), session);

    // Once closed, the page query is gone, so a second close is refused as task 73, step 4.
    EXPECT_FALSE(dba.ClosePageQuery(node, queryId, session));
    EXPECT_EQ(dba.LastError(), "0207304-System not ready to commit task.");
}

/// "PageData" as the server sends it: a dataset packet of `rows` rows, LZ-compressed.
std::vector<std::uint8_t> PagePacket(TDataSetCore&& page, int first, int rows)
{
    // The core is taken by rvalue so a temporary of either dataset type can be built here. Rows
    // run from `first` to first + rows - 1; for example, (11, 3) gives ids 11, 12 and 13.
    page.FieldDefs().Add("id", TFieldType::ftInteger);
    page.FieldDefs().Add("name", TFieldType::ftWideString, 20);
    page.CreateDataSet();
    for (int i = first; i < first + rows; ++i)
        page.AppendRow({TFieldValue(std::int64_t{i}), TFieldValue("名" + std::to_string(i))});
    const auto packet = page.SaveToBytes();
    std::vector<std::uint8_t> packed;
    EXPECT_TRUE(LZCompressMemory(packet.data(), packet.size(), packed));
    return packed;
}

TEST_F(Wire, FetchedPageLandsInEitherDatasetForm)
{
    Start([](TVelParcel& request) {
        TVelParcel reply = test::SuccessReply();
        if (request.GetIntegerGoods("TaskId") == 70) {
            reply.PutIntegerGoods("QueryId", 1);
        } else {
            // The answer differs by form: a mem-table fetch gets ids 11..13 as page 2, and any
            // other fetch gets ids 1..3 as page 1. This shows which form the rows landed in.
            const bool memTable = request.GetBooleanGoods("UseFDMem");
            const auto packed =
                memTable ? PagePacket(TFDMemTable(), 11, 3) : PagePacket(TClientDataSet(), 1, 3);
            reply.PutIntegerGoods("PageNumber", memTable ? 2 : 1);
            reply.PutByteArrayGoods("PageData", packed);
        }
        return test::ReplyAnswer(reply);
    });
    std::string node;
    int queryId = 0, all = 0, page = 0;
    std::int64_t session = 0;
    ASSERT_TRUE(dba.OpenPageQuery("select id, name from t", 3, node, queryId, session, all));

    TClientDataSet cds;
    ASSERT_TRUE(dba.FetchQueryPage(node, queryId, session, page, cds)) << dba.LastError();
    EXPECT_EQ(page, 1);
    ASSERT_EQ(cds.RecordCount(), 3);
    // The last of ids 1..3 is 3, named "名3".
    cds.Last();
    EXPECT_EQ(cds.FieldByName("id").AsInteger(), 3);
    EXPECT_EQ(cds.FieldByName("name").AsString(), "名3");

    TFDMemTable table;
    ASSERT_TRUE(dba.FetchQueryPage(node, queryId, session, page, table)) << dba.LastError();
    EXPECT_EQ(page, 2);
    EXPECT_TRUE(peer->Request(2).GetBooleanGoods("UseFDMem"));
    table.First();
    EXPECT_EQ(table.FieldByName("id").AsInteger(), 11);
}

TEST_F(Wire, FailedOpenClosesAnEarlierQuery)
{
    int calls = 0;
    Start([&](TVelParcel&) {
        if (++calls == 1) {
            TVelParcel reply = test::SuccessReply();
            reply.PutIntegerGoods("QueryId", 1);
            return test::ReplyAnswer(reply);
        }
        // Every request after the first open finds the connection closed.
        return PeerAnswer{PeerAnswer::Close, {}};
    });
    std::string node;
    int queryId = 0, all = 0;
    std::int64_t session = 0;
    ASSERT_TRUE(dba.OpenPageQuery("select 1", 10, node, queryId, session, all));
    ASSERT_TRUE(dba.InPageQuery());
    // The second open fails as task 70, step 6, and no page query stays open afterwards, not even
    // the first one.
    EXPECT_FALSE(dba.OpenPageQuery("select 2", 10, node, queryId, session, all));
    EXPECT_EQ(dba.LastError(), "0207006-Communication error on commit task.");
    EXPECT_FALSE(dba.InPageQuery());

    int page = 0;
    TFDMemTable table;
    // With no page query open, the fetch is refused locally at step 4 of task 71.
    EXPECT_FALSE(dba.FetchQueryPage(node, queryId, session, page, table));
    EXPECT_EQ(dba.LastError(), "0207104-System not ready to commit task.");
    // Only the two opens reached the peer, so the refused fetch sent nothing.
    EXPECT_EQ(peer->RequestCount(), 2);
}

// ---- Read/write-splitting profile --------------------------------------------------------------

TEST_F(Wire, ProfileSetsMasterAndReplicas)
{
    std::string profile;
    Start([&](TVelParcel&) {
        TVelParcel reply = test::SuccessReply();
        // The handler reads `profile` by reference when it answers, so each assignment below
        // changes the next reply.
        reply.PutBinaryGoods("FileContent", profile);
        return test::ReplyAnswer(reply);
    });

    // "master@N9" splits at '@' into the target database and node. The replica entries are kept as
    // given, "s2@N3" included.
    profile = R"({"MasterDBId":"master@N9","SlaveDBList":["s1","s2@N3"]})";
    ASSERT_TRUE(dba.UseRWSProfile("rws.json"));
    EXPECT_EQ(dba.TargetDatabaseId(), "master");
    EXPECT_EQ(dba.TargetNodeId(), "N9");
    EXPECT_EQ(dba.SlaveDBList(), (TStringList{"s1", "s2@N3"}));
    TVelParcel request = peer->Request(0);
    EXPECT_EQ(request.GetIntegerGoods("TaskId"), 166);
    // The user node is a Windows node until the server says otherwise.
    EXPECT_EQ(request.GetStringGoods("FileName"), "config\\rws.json");
    // IsCompressed is sent as a boolean false, so FileContent is taken as it stands.
    EXPECT_EQ(request.GetGoodsType("IsCompressed"), gtBoolean);
    EXPECT_FALSE(request.GetBooleanGoods("IsCompressed"));
}

TEST_F(Wire, ProfileWithoutNodeKeepsTheTargetNodeAndBadProfilesFail)
{
    std::string profile;
    Start([&](TVelParcel&) {
        TVelParcel reply = test::SuccessReply();
        reply.PutBinaryGoods("FileContent", profile);
        return test::ReplyAnswer(reply);
    });

    profile = R"({"MasterDBId":"other","SlaveDBList":[]})";
    ASSERT_TRUE(dba.UseRWSProfile("rws.json"));
    EXPECT_EQ(dba.TargetDatabaseId(), "other");
    // A master id without '@' changes only the database. The node stays the user node.
    EXPECT_EQ(dba.TargetNodeId(), test::kUserNode);
    EXPECT_TRUE(dba.SlaveDBList().empty());

    // These profiles are, in order: not JSON, no MasterDBId, a MasterDBId that is not a string,
    // and a SlaveDBList that is not an array. All are refused as task 166, step 6.
    for (const char* bad :
         {"not json", R"({"SlaveDBList":[]})", R"({"MasterDBId":5,"SlaveDBList":[]})",
          R"({"MasterDBId":"m","SlaveDBList":"x"})"}) {
        profile = bad;
        EXPECT_FALSE(dba.UseRWSProfile("rws.json")) << bad;
        EXPECT_EQ(dba.LastError(), "0216606-Invalid RWS profile format.") << bad;
    }
}

TEST_F(Wire, ProfileNeedsNoDatabaseButAConnection)
{
    Start([](TVelParcel&) { return test::RefusalAnswer("404", "File not found"); });
    // An empty database id still lets the profile request go out. The server's refusal comes back
    // with its own pair.
    dba.SetTargetDatabaseId("");
    EXPECT_FALSE(dba.UseRWSProfile("missing.json"));
    EXPECT_EQ(dba.LastError(), "404-File not found");
    conn.SetConnected(false);
    EXPECT_FALSE(dba.UseRWSProfile("missing.json"));
    // Without a connection the call is refused locally at step 3, and nothing is sent.
    EXPECT_EQ(dba.LastError(), "0216603-System not ready to commit task.");
}

}  // namespace
}  // namespace marlox
