// The accessor's SQL, read and write calls on the wire against a loopback task port: the goods
// each request carries (names, order, type tags), what each call takes from its reply, and
// every failure step with its code (not ready, empty reply, lost peer, refusal, bad payload).
#include "AccessorTestSupport.h"

#include "link/dataset/ClientDataSet.h"
#include "link/connection/TaskCommon.h"
#include "link/task/LzGoods.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace marlox {
namespace {

using test::PeerAnswer;
using test::TaskPortPeer;
using test::TestAccessor;
using test::TestConnection;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Type tags of the parcel's goods, as the format fixes them.
constexpr int kInt = 6;
// These tags are compared with GetGoodsType in the layout test, so changing one changes what every
// expected goods list means.
constexpr int kBool = 11;
constexpr int kAnsi = 32;  // encrypted strings are stored as 8-bit text
constexpr int kStr = 34;
constexpr int kBin = 41;

using GoodsList = std::vector<std::pair<std::string, int>>;

/// Goods of a request in order, the four header goods folded into one "<header>" entry.
GoodsList GoodsOf(const TVelParcel& request)
{
    // Each request starts with TaskId and the header goods in an order that varies by call. The
    // layouts below record that order, so it has to be kept.
    GoodsList out;
    for (int i = 0; i < request.GoodsCount(); ++i) {
        const std::string name = request.GetGoodsName(i);
        // SystemFlag marks where the header sits and becomes one "<header>" entry with type 0. The
        // other three header goods are dropped, so a layout does not depend on how the header is
        // written.
        if (name == "SystemFlag")
            out.emplace_back("<header>", 0);
        else if (name != "RequestUserId" && name != "_Admin_Id" && name != "_Admin_Password")
            out.emplace_back(name, request.GetGoodsType(i));
    }
    return out;
}

/// A small dataset: id Integer, name WideString(40), with the given rows.
TClientDataSet People(std::initializer_list<std::pair<int, std::string>> rows)
{
    TClientDataSet cds;
    cds.FieldDefs().Add("id", TFieldType::ftInteger);
    // The name field is WideString, so the Chinese names used by the tests keep their characters
    // through a packet round trip.
    cds.FieldDefs().Add("name", TFieldType::ftWideString, 40);
    cds.CreateDataSet();
    for (const auto& [id, name] : rows)
        cds.AppendRow({TFieldValue(std::int64_t{id}), TFieldValue(name)});
    return cds;
}

/// Puts a dataset's packet LZ-compressed as a stream goods, as the server sends results.
void PutZippedDataset(TVelParcel& reply, std::string_view goods, const TDataSetCore& ds)
{
    TMemoryStream packed;
    // ASSERT inside a void helper only leaves the helper, so a failed compress shows up as a
    // missing or short goods in the caller's checks.
    ASSERT_TRUE(CompressStream(TMemoryStream(ds.SaveToBytes()), packed));
    ASSERT_TRUE(reply.PutStreamGoods(goods, packed));
}

/// The decompressed body of a stream goods.
std::vector<std::uint8_t> Unzipped(const TVelParcel& parcel, std::string_view goods)
{
    TMemoryStream out;
    // EXPECT rather than ASSERT: a failed decompress returns empty bytes, and the caller's own
    // comparison then fails too.
    EXPECT_TRUE(DecompressGoods(parcel, goods, out)) << goods;
    return {out.Bytes().begin(), out.Bytes().end()};
}

// Builds a success reply. An empty fill function leaves the reply with only what SuccessReply put
// in it.
PeerAnswer Success(const std::function<void(TVelParcel&)>& fill = {})
{
    TVelParcel reply = test::SuccessReply();
    if (fill)
        fill(reply);
    return test::ReplyAnswer(reply);
}

class Calls : public ::testing::Test {
protected:
    void Start(TaskPortPeer::Handler handler)
    {
        // The peer must exist before Pretend, because the task port it passes comes from
        // peer->Port().
        peer = std::make_unique<TaskPortPeer>(std::move(handler));
        test::Bind(dba, conn);
        conn.Pretend(true, peer->Port());
    }
    // Reads index RequestCount()-1, so it may only be used after at least one request has arrived.
    TVelParcel Last() const { return peer->Request(peer->RequestCount() - 1); }

    TestConnection conn;
    TestAccessor dba;
    std::unique_ptr<TaskPortPeer> peer;
};

// ---- Request goods ------------------------------------------------------------------------------

struct LayoutCase {
    const char* name;
    std::function<void(TDBAccessor&)> call;
    GoodsList goods;
};

TEST_F(Calls, EachRequestCarriesItsGoodsInOrderWithTheirTypes)
{
    // Every request gets an empty success reply. Some calls fail on their results, but the request
    // has already been sent, which is all this test checks.
    Start([](TVelParcel&) { return Success(); });
    std::string ret;
    int n = 0;
    bool b = false;
    // TaskId comes before the header in some calls and after it in others, so each layout fixes
    // the position for its own call.
    const std::vector<LayoutCase> cases = {
        {"ExecuteSql",
         [&](TDBAccessor& a) { a.ExecuteSql("update t set a=1", false, ret); },
         {{"TaskId", kInt},
          {"<header>", 0},
          {"DatabaseId", kAnsi},
          {"SQLCommand", kStr},
          {"HasResult", kBool},
          {"CommandTimeout", kInt},
          {"EnableBCD", kBool},
          {"EnableFMTBCD", kBool},
          {"DBServerCodePage", kInt}}},
        {"ExecuteCommand",
         [&](TDBAccessor& a) { a.ExecuteCommand("delete from t", n); },
         {{"<header>", 0},
          {"TaskId", kInt},
          {"DatabaseId", kAnsi},
          {"SQLCommand", kStr},
          {"CommandTimeout", kInt},
          {"EnableBCD", kBool},
          {"EnableFMTBCD", kBool}}},
        {"ExecuteBatchSql",
         [&](TDBAccessor& a) {
             // Two statements still travel as the single string goods BatchSQLCommand.
             a.ExecuteBatchSql(TStringList{"a", "b"}, false);
         },
         {{"<header>", 0},
          {"TaskId", kInt},
          {"DatabaseId", kAnsi},
          {"BatchSQLCommand", kStr},
          {"CommandTimeout", kInt},
          {"AutoEscaping", kBool}}},
        {"CheckValueExists",
         [&](TDBAccessor& a) { a.CheckValueExists(TStringList{"select 1"}, b); },
         {{"TaskId", kInt},
          {"<header>", 0},
          {"DatabaseId", kAnsi},
          {"SQLCommandList", kStr},
          {"CommandTimeout", kInt}}},
        {"TableExists",
         [&](TDBAccessor& a) { a.TableExists("t", b); },
         {{"TaskId", kInt}, {"<header>", 0}, {"DatabaseId", kAnsi}, {"TableName", kStr}}},
        {"ReadSimpleResult",
         [&](TDBAccessor& a) { a.ReadSimpleResult("select 1", ret); },
         {{"<header>", 0},
          {"TaskId", kInt},
          {"DatabaseId", kAnsi},
          {"SqlCommand", kStr},
          {"EnableBCD", kBool},
          {"EnableFMTBCD", kBool},
          {"CommandTimeout", kInt},
          {"DBServerCodePage", kInt}}},
        {"ReadPartofDataset",
         [&](TDBAccessor& a) {
             TClientDataSet c;
             // StartRow 5 and Rows 10 appear as their own integer goods after IsAdoFormat.
             a.ReadPartofDataset("select 1", c, 5, 10, n);
         },
         {{"<header>", 0},
          {"TaskId", kInt},
          {"DatabaseId", kAnsi},
          {"SqlCommand", kStr},
          {"EnableBCD", kBool},
          {"EnableFMTBCD", kBool},
          {"IsAdoFormat", kBool},
          {"CommandTimeout", kInt},
          {"StartRow", kInt},
          {"Rows", kInt}}},
        {"ReadTableHead FDMem",
         [&](TDBAccessor& a) {
             TFDMemTable m;
             // The TFDMemTable form adds UseFDMem. The TClientDataSet form of ReadDataset below
             // has no such goods.
             a.ReadTableHead("t", m);
         },
         {{"<header>", 0},
          {"TaskId", kInt},
          {"DatabaseId", kAnsi},
          {"TableName", kStr},
          {"EnableBCD", kBool},
          {"EnableFMTBCD", kBool},
          {"UseFDMem", kBool},
          {"CommandTimeout", kInt}}},
        {"ReadStoredProcDataset",
         [&](TDBAccessor& a) {
             TVelParcel p;
             // A parcel is given, so Parameters is sent even though it holds no goods.
             // ExecuteStoredProc with nullptr sends none.
             a.ReadStoredProcDataset("p", &p, n, true);
         },
         {{"<header>", 0},
          {"TaskId", kInt},
          {"DatabaseId", kAnsi},
          {"StoredProcName", kStr},
          {"Parameters", kBin},
          {"_HasResultDataset", kBool},
          {"EnableBCD", kBool},
          {"EnableFMTBCD", kBool},
          {"CommandTimeout", kInt},
          {"UseFDMem", kBool}}},
        {"ExecuteStoredProc without parameters",
         [&](TDBAccessor& a) { a.ExecuteStoredProc("p", nullptr); },
         {{"<header>", 0},
          {"TaskId", kInt},
          {"DatabaseId", kAnsi},
          {"StoredProcName", kStr},
          {"CommandTimeout", kInt},
          {"EnableBCD", kBool},
          {"EnableFMTBCD", kBool}}},
        {"WriteDataset",
         [&](TDBAccessor& a) {
             a.WriteDataset(People({{1, "a"}}), "t", "id > 0");
         },
         {{"<header>", 0},
          {"TaskId", kInt},
          {"DatabaseId", kAnsi},
          {"TableName", kStr},
          {"Dataset", kBin},
          {"Condition", kStr},
          {"CommandTimeout", kInt},
          {"EnableBCD", kBool},
          {"EnableFMTBCD", kBool},
          {"IsAdoFormat", kBool}}},
        {"UpdateDataset",
         [&](TDBAccessor& a) {
             // The blank fourth argument adds no goods of its own; the layout ends with the same
             // goods a plain update carries.
             a.UpdateDataset(People({{1, "a"}}), "t", "id", "  ");
         },
         {{"<header>", 0},
          {"TaskId", kInt},
          {"DatabaseId", kAnsi},
          {"TableName", kStr},
          {"Dataset", kBin},
          {"KeyFieldList", kStr},
          {"EnableBCD", kBool},
          {"EnableFMTBCD", kBool},
          {"IsAdoFormat", kBool},
          {"CommandTimeout", kInt}}},
        {"AppendRecord FDMem",
         [&](TDBAccessor& a) {
             TFDMemTable m;
             m.CopyFrom(People({{1, "a"}}));
             // Passing "id" as the third argument adds ReadAfterAppend. The TFDMemTable record
             // also adds UseFDMem at the end.
             a.AppendRecord("t", m, "id");
         },
         {{"<header>", 0},
          {"TaskId", kInt},
          {"DatabaseId", kAnsi},
          {"TableName", kStr},
          {"RecordData", kBin},
          {"OldMethodFlag", kBool},
          {"EnableBCD", kBool},
          {"EnableFMTBCD", kBool},
          {"ReadAfterAppend", kStr},
          {"CommandTimeout", kInt},
          {"UseFDMem", kBool}}},
        {"UpdateRecord dataset",
         [&](TDBAccessor& a) {
             // Passing true as the fourth argument adds IgnoreNull between the BCD flags and
             // CommandTimeout.
             a.UpdateRecord("t", "id=1", People({{1, "a"}}), true);
         },
         {{"<header>", 0},
          {"TaskId", kInt},
          {"DatabaseId", kAnsi},
          {"TableName", kStr},
          {"FilterCondition", kStr},
          {"RecordData", kBin},
          {"OldMethodFlag", kBool},
          {"EnableBCD", kBool},
          {"EnableFMTBCD", kBool},
          {"IgnoreNull", kBool},
          {"CommandTimeout", kInt}}},
        {"GenerateId",
         [&](TDBAccessor& a) { a.GenerateId("role", "id", "", "XX", "", ret); },
         {{"<header>", 0},
          {"TaskId", kInt},
          {"DatabaseId", kAnsi},
          {"TableName", kStr},
          {"KeyFieldName", kStr},
          {"FilterCondition", kStr},
          {"FieldMask", kAnsi},
          {"ConstList", kAnsi},
          {"EnableBCD", kBool},
          {"EnableFMTBCD", kBool},
          {"CommandTimeout", kInt},
          {"DBServerCodePage", kInt}}},
        {"FreeUnusedId",
         [&](TDBAccessor& a) { a.FreeUnusedId("role", "id", "", "07"); },
         {{"<header>", 0},
          {"TaskId", kInt},
          {"DatabaseId", kAnsi},
          {"TableName", kStr},
          {"KeyFieldName", kStr},
          {"FilterCondition", kStr},
          {"IdToFree", kAnsi}}},
        {"FreeUnusedIds",
         [&](TDBAccessor& a) {
             std::vector<std::string> back;
             // The plural call uses IdsToFree, a different goods name from the IdToFree of
             // FreeUnusedId.
             a.FreeUnusedIds("role", "id", {"07", "08"}, back);
         },
         {{"<header>", 0},
          {"TaskId", kInt},
          {"DatabaseId", kAnsi},
          {"TableName", kStr},
          {"KeyFieldName", kStr},
          {"FilterCondition", kStr},
          {"IdsToFree", kAnsi}}},
        {"ReadDataset",
         [&](TDBAccessor& a) {
             TClientDataSet c;
             a.ReadDataset("select 1", c);
         },
         {{"<header>", 0},
          {"TaskId", kInt},
          {"DatabaseId", kAnsi},
          {"SqlCommand", kStr},
          {"EnableBCD", kBool},
          {"EnableFMTBCD", kBool},
          {"CommandTimeout", kInt}}},
        {"ExecuteStoredProc with parameters",
         [&](TDBAccessor& a) {
             TVelParcel p;
             p.PutIntegerGoods("@id", 7);
             // With a parameter parcel, Parameters sits between StoredProcName and CommandTimeout,
             // unlike the parcel-less layout above.
             a.ExecuteStoredProc("p", &p);
         },
         {{"<header>", 0},
          {"TaskId", kInt},
          {"DatabaseId", kAnsi},
          {"StoredProcName", kStr},
          {"Parameters", kBin},
          {"CommandTimeout", kInt},
          {"EnableBCD", kBool},
          {"EnableFMTBCD", kBool}}},
        {"CommitCdsDelta with a statement",
         [&](TDBAccessor& a) {
             TClientDataSet c = People({{1, "a"}});
             c.First();
             c.Delete();
             // Deleting the only row gives the dataset a change log, which goes out as DeltaData
             // next to the statement text.
             a.CommitCdsDelta("delete from t where id = :id", c);
         },
         {{"<header>", 0},
          {"TaskId", kInt},
          {"DatabaseId", kAnsi},
          {"SQLCommand", kStr},
          {"DeltaData", kBin},
          {"EnableBCD", kBool},
          {"EnableFMTBCD", kBool},
          {"CommandTimeout", kInt}}},
        {"FileToBlobField",
         [&](TDBAccessor& a) { a.FileToBlobField("f.jpg", "t", "photo", "id=1"); },
         {{"<header>", 0},
          {"TaskId", kInt},
          {"DatabaseId", kAnsi},
          {"TableName", kStr},
          {"BlobFieldName", kStr},
          {"LocateCondition", kStr},
          {"DataFilename", kStr},
          {"CommandTimeout", kInt}}},
        {"StreamToBlobField",
         [&](TDBAccessor& a) {
             // The stream goes out as StreamData where FileToBlobField sends the file name as
             // DataFilename.
             a.StreamToBlobField(TMemoryStream(std::vector<std::uint8_t>{1, 2}), "t", "photo",
                                 "id=1");
         },
         {{"<header>", 0},
          {"TaskId", kInt},
          {"DatabaseId", kAnsi},
          {"TableName", kStr},
          {"BlobFieldName", kStr},
          {"LocateCondition", kStr},
          {"StreamData", kBin},
          {"CommandTimeout", kInt}}},
        {"GetBlobFieldMd5",
         [&](TDBAccessor& a) { a.GetBlobFieldMd5("t", "photo", "id=1", ret); },
         {{"TaskId", kInt},
          {"<header>", 0},
          {"DatabaseId", kAnsi},
          {"TableName", kStr},
          {"BlobFieldName", kStr},
          {"LocateCondition", kStr},
          {"CommandTimeout", kInt}}},
        {"SaveToFile",
         [&](TDBAccessor& a) { a.SaveToFile("select 1", "out.dat", 0, false); },
         {{"TaskId", kInt},
          {"<header>", 0},
          {"DatabaseId", kAnsi},
          {"SqlCommand", kStr},
          {"DataFilename", kStr},
          {"DataFormat", kInt},
          {"CommandTimeout", kInt},
          {"UseFDMem", kBool}}},
        {"LoadFromFile",
         [&](TDBAccessor& a) { a.LoadFromFile("in.dat", "t", true); },
         {{"<header>", 0},
          {"TaskId", kInt},
          {"DatabaseId", kAnsi},
          {"TableName", kStr},
          {"DataFilename", kStr},
          {"EnableBCD", kBool},
          {"EnableFMTBCD", kBool},
          {"CommandTimeout", kInt},
          {"UseFDMem", kBool}}},
        {"ReadMultipleDatasets",
         [&](TDBAccessor& a) { a.ReadMultipleDatasets(TStringList{"select 1"}, false); },
         {{"TaskId", kInt},
          {"<header>", 0},
          {"DatabaseId", kAnsi},
          {"EnableBCD", kBool},
          {"EnableFMTBCD", kBool},
          {"SqlCommandList", kStr},
          {"CommandTimeout", kInt},
          {"UseFDMem", kBool}}},
        {"WriteMultipleDatasets",
         [&](TDBAccessor& a) {
             // Each dataset added before WriteMultipleDatasets becomes one DatasetParcel_n goods.
             // DatasetCount tells the server how many to read.
             a.AddWriteDataset("t", "", People({{1, "a"}}));
             a.WriteMultipleDatasets(false);
         },
         {{"<header>", 0},
          {"TaskId", kInt},
          {"DatabaseId", kAnsi},
          {"EnableBCD", kBool},
          {"EnableFMTBCD", kBool},
          {"DatasetCount", kInt},
          {"DatasetParcel_0", kBin},
          {"CommandTimeout", kInt},
          {"UseFDMem", kBool}}},
    };
    for (const LayoutCase& c : cases) {
        // The count is taken before each call, so a call that sends nothing or sends twice fails
        // here with its case name.
        const int before = peer->RequestCount();
        c.call(dba);
        ASSERT_EQ(peer->RequestCount(), before + 1) << c.name;
        EXPECT_THAT(GoodsOf(Last()), ElementsAreArray(c.goods)) << c.name;
    }
}

TEST_F(Calls, StatementValuesTravelAsGivenAndTheRightDatabaseIsNamed)
{
    Start([](TVelParcel&) { return Success(); });
    dba.SetTaskTimeout(77);
    dba.SetDBServerCodePage(65001);
    dba.SetEnableFMTBCD(true);
    // "replica@home" names database "replica" on node "home", which is the user node, so replica
    // reads still reach the loopback peer.
    dba.SetSlaveDBList({"replica@home"});
    // The text mixes Chinese, doubled quotes, a backslash and CR LF to show that SQLCommand
    // carries it byte for byte.
    const std::string text = "select '引号''s \\ back\r\nline' from t";
    std::string ret;
    // A read with HasResult true goes to the replica database, not to "main".
    ASSERT_TRUE(dba.ExecuteSql(text, true, ret));  // a read: the replica
    TVelParcel read = Last();
    EXPECT_EQ(read.GetStringGoods("SQLCommand"), text);
    EXPECT_EQ(read.GetEncryptStringGoods("DatabaseId"), "replica");
    EXPECT_TRUE(read.GetBooleanGoods("HasResult"));
    EXPECT_EQ(read.GetIntegerGoods("CommandTimeout"), 77);
    EXPECT_EQ(read.GetIntegerGoods("DBServerCodePage"), 65001);
    EXPECT_TRUE(read.GetBooleanGoods("EnableFMTBCD"));
    EXPECT_EQ(read.GetIntegerGoods("TaskId"), 54);

    // A write goes to the target database even while replicas are set.
    ASSERT_TRUE(dba.ExecuteSql(text, false, ret));  // a write: the target database
    EXPECT_EQ(Last().GetEncryptStringGoods("DatabaseId"), "main");

    // Lists travel as their text: each line ended by CR LF.
    ASSERT_TRUE(dba.ExecuteBatchSql(TStringList{"insert a", "insert b"}, true));
    TVelParcel batch = Last();
    // Every line ends with CR LF, the last one too: "insert a", "insert b" gives "insert
    // a\r\ninsert b\r\n".
    EXPECT_EQ(batch.GetStringGoods("BatchSQLCommand"), "insert a\r\ninsert b\r\n");
    EXPECT_TRUE(batch.GetBooleanGoods("AutoEscaping"));
    // ReadSimpleResult without a statement sends the text set by SetSQL, again ending in CR LF.
    dba.SetSQL({"select 2"});
    ASSERT_TRUE(dba.ReadSimpleResult(ret));
    EXPECT_EQ(Last().GetStringGoods("SqlCommand"), "select 2\r\n");

    // Id requests go to the first replica, encrypted values included.
    ASSERT_TRUE(dba.GenerateId("Employee", "EmpNo", "a='b'", "XXXXX", "", ret));
    TVelParcel gen = Last();
    EXPECT_EQ(gen.GetEncryptStringGoods("DatabaseId"), "replica");
    // FieldMask travels encrypted, while FilterCondition stays a plain string.
    EXPECT_EQ(gen.GetEncryptStringGoods("FieldMask"), "XXXXX");
    EXPECT_EQ(gen.GetStringGoods("FilterCondition"), "a='b'");
}

// ---- Named parameters ----------------------------------------------------------------------------

TEST_F(Calls, NamedParametersGoOnlyWithAColonAndAreAlwaysConsumed)
{
    Start([](TVelParcel&) { return Success(); });
    std::string ret;

    dba.ParamParcel().PutStringGoods("name", "张三");
    dba.ParamParcel().PutIntegerGoods("id", 5);
    // Both names appear with a colon in the statement, so the parcel goes out compressed as the
    // binary goods Parameters and is loaded back here to check its values.
    ASSERT_TRUE(dba.ExecuteSql("select * from t where id = :id and name = :name", true, ret));
    TVelParcel withParams = Last();
    ASSERT_EQ(withParams.GetGoodsType("Parameters"), kBin);
    TVelParcel sent{std::string_view(kDefaultTransferKey)};
    const auto image = Unzipped(withParams, "Parameters");
    ASSERT_TRUE(sent.LoadFromMemory(image.data(), image.size()));
    EXPECT_EQ(sent.GetStringGoods("name"), "张三");
    EXPECT_EQ(sent.GetIntegerGoods("id"), 5);
    // Sending consumes the parcel, leaving it empty for the next call.
    EXPECT_EQ(dba.ParamParcel().GoodsCount(), 0);

    dba.ParamParcel().PutIntegerGoods("id", 5);
    // The statement has no colon, so Parameters is not sent, yet the parcel is still emptied.
    ASSERT_TRUE(dba.ExecuteCommand("delete from t"));
    EXPECT_FALSE(Last().GoodsExists("Parameters"));
    EXPECT_EQ(dba.ParamParcel().GoodsCount(), 0);

    // A batch never sends them and leaves them for the next statement.
    dba.ParamParcel().PutIntegerGoods("id", 5);
    // A batch leaves Parameters out even when a statement contains ":id", and keeps the one goods
    // for the next call.
    ASSERT_TRUE(dba.ExecuteBatchSql(TStringList{"delete from t where id = :id"}, false));
    EXPECT_FALSE(Last().GoodsExists("Parameters"));
    EXPECT_EQ(dba.ParamParcel().GoodsCount(), 1);

    // The dataset reads send them the same way.
    TClientDataSet cds;
    // ReadDataset behaves like ExecuteSql: it sends the goods and empties the parcel.
    dba.ReadDataset("select * from t where id = :id", cds);
    EXPECT_TRUE(Last().GoodsExists("Parameters"));
    EXPECT_EQ(dba.ParamParcel().GoodsCount(), 0);

    // Not ready: nothing sent, the parameters wait.
    dba.ParamParcel().PutIntegerGoods("id", 5);
    conn.SetConnected(false);
    // Not ready means no request is built, so the parcel keeps its goods for a retry.
    EXPECT_FALSE(dba.ExecuteSql("select :id", true, ret));
    EXPECT_EQ(dba.ParamParcel().GoodsCount(), 1);
}

// ---- Error codes ---------------------------------------------------------------------------------

struct CodeCase {
    const char* name;
    std::function<bool(TDBAccessor&)> call;
    // The three codes are for not ready, invalid reply and lost peer. Reads report a different
    // text for an invalid reply, so they override invalidText.
    const char* notReady;
    const char* invalid;
    const char* comm;
    const char* invalidText = "The response message is invalid.";
};

std::vector<CodeCase> CodeCases()
{
    // The lambdas capture nothing, so the output arguments they write to must be statics that
    // outlive CodeCases.
    static std::string ret;
    static int n = 0;
    static bool b = false;
    auto rec = [] {
        TVelParcel p;
        p.PutIntegerGoods("id", 1);
        return p;
    };
    // A code is "02", the task number in three digits, then a two-digit step. ExecuteSql is task
    // 54, so its not-ready code is "0205405". Write calls use steps 05, 07 and 08, reads 04, 05
    // and 06, and CommitCdsDelta 06, 08 and 09.
    return {
        {"ExecuteSql", [](TDBAccessor& a) { return a.ExecuteSql("x", false, ret); }, "0205405",
         "0205407", "0205408"},
        {"ExecuteCommand", [](TDBAccessor& a) { return a.ExecuteCommand("x", n); }, "0210705",
         "0210707", "0210708"},
        {"ExecuteBatchSql",
         [](TDBAccessor& a) { return a.ExecuteBatchSql(TStringList{"x"}, false); }, "0205505",
         "0205507", "0205508"},
        {"CheckValueExists", [](TDBAccessor& a) { return a.CheckValueExists(TStringList{"x"}, b); },
         "0215605", "0215607", "0215608"},
        {"TableExists", [](TDBAccessor& a) { return a.TableExists("t", b); }, "0215805", "0215807",
         "0215808"},
        {"ExecuteStoredProc", [](TDBAccessor& a) { return a.ExecuteStoredProc("p", nullptr); },
         "0205605", "0206207", "0206208"},
        {"ReadDataset",
         [](TDBAccessor& a) {
             TClientDataSet c;
             return a.ReadDataset("x", c);
         },
         "0206104", "0206105", "0206106", "The response data is invalid."},
        {"ReadPartofDataset",
         [](TDBAccessor& a) {
             TFDMemTable m;
             return a.ReadPartofDataset("x", m, 1, 2, n);
         },
         "0207404", "0207405", "0207406", "The response data is invalid."},
        {"ReadSimpleResult", [](TDBAccessor& a) { return a.ReadSimpleResult("x", ret); }, "0210804",
         "0210805", "0210806"},
        {"ReadStoredProcDataset",
         [](TDBAccessor& a) { return a.ReadStoredProcDataset("p", nullptr, n, false); }, "0205605",
         "0206207", "0206208"},
        {"ReadTableHead",
         [](TDBAccessor& a) {
             TClientDataSet c;
             return a.ReadTableHead("t", c);
         },
         "0206504", "0206505", "0206506"},
        {"WriteDataset", [](TDBAccessor& a) { return a.WriteDataset(People({}), "t", ""); },
         "0206205", "0206207", "0206208"},
        {"UpdateDataset", [](TDBAccessor& a) { return a.UpdateDataset(People({}), "t", "id", ""); },
         "0214505", "0214507", "0214508"},
        {"AppendRecord",
         [rec](TDBAccessor& a) {
             auto p = rec();
             return a.AppendRecord("t", p);
         },
         "0206305", "0206307", "0206308"},
        {"UpdateRecord",
         [rec](TDBAccessor& a) {
             auto p = rec();
             return a.UpdateRecord("t", "id=1", p);
         },
         "0206405", "0206407", "0206408"},
        {"GenerateId", [](TDBAccessor& a) { return a.GenerateId("t", "id", "", "I", "", ret); },
         "0206604", "0206605", "0206606"},
        {"FreeUnusedId", [](TDBAccessor& a) { return a.FreeUnusedId("t", "id", "", "3"); },
         "0206704", "0206705", "0206706"},
        {"CommitCdsDelta",
         [](TDBAccessor& a) {
             // A posted insert gives the change log something to send. With no changes,
             // CommitCdsDelta returns true without a request and would never reach the failure
             // steps.
             TClientDataSet c = People({{1, "a"}});
             c.Append();
             c.FieldByName("id").SetAsInteger(2);
             c.Post();
             return a.CommitCdsDelta("t", "id", c, false);
         },
         "0206806", "0206808", "0206809"},
        {"CommitCdsDelta with a statement",
         [](TDBAccessor& a) {
             TClientDataSet c = People({{1, "a"}});
             c.Append();
             c.FieldByName("id").SetAsInteger(2);
             c.Post();
             return a.CommitCdsDelta("select * from t", c);
         },
         "0215706", "0215708", "0215709"},
    };
}

TEST_F(Calls, EveryCallReportsItsOwnCodeForEachFailureStep)
{
    PeerAnswer::Kind mode = PeerAnswer::Reply;
    // Close drops the connection, Raw sends a refusal frame, and Reply sends a reply with no
    // goods, which counts as invalid.
    Start([&mode](TVelParcel&) {
        if (mode == PeerAnswer::Close)
            return PeerAnswer{PeerAnswer::Close, {}};
        if (mode == PeerAnswer::Raw)
            return test::RefusalAnswer("0399901", "服务器拒绝");
        return test::EmptyReplyAnswer();
    });
    dba.SetTaskTimeout(5);
    std::string code, text;
    for (const CodeCase& c : CodeCases()) {
        SCOPED_TRACE(c.name);
        int fired = 0;
        // A fresh fail handler per case counts firings into this iteration's local fired.
        dba.SetOnCommandFail([&](TDBAccessor&) { ++fired; });

        // Not ready: no request reaches the peer and the fail handler does not fire.
        conn.SetConnected(false);
        int before = peer->RequestCount();
        EXPECT_FALSE(c.call(dba));
        dba.GetLastError(code, text);
        EXPECT_EQ(code, c.notReady);
        EXPECT_EQ(text, "System not ready to commit task.");
        EXPECT_EQ(peer->RequestCount(), before);
        EXPECT_EQ(fired, 0);
        conn.SetConnected(true);

        // An empty reply must give the call's invalid code and text.
        mode = PeerAnswer::Reply;
        EXPECT_FALSE(c.call(dba));
        dba.GetLastError(code, text);
        EXPECT_EQ(code, c.invalid);
        EXPECT_EQ(text, c.invalidText);

        mode = PeerAnswer::Close;
        EXPECT_FALSE(c.call(dba));
        dba.GetLastError(code, text);
        EXPECT_EQ(code, c.comm);
        // rfind(prefix, 0) == 0 checks that the text starts with the prefix. Any detail after it
        // varies.
        EXPECT_EQ(text.rfind("Communication error on commit task", 0), 0u) << text;

        mode = PeerAnswer::Raw;
        // On a refusal the server's own code and text come back unchanged, in place of the call's
        // codes.
        EXPECT_FALSE(c.call(dba));
        dba.GetLastError(code, text);
        EXPECT_EQ(code, "0399901");
        EXPECT_EQ(text, "服务器拒绝");
        // The handler captures the loop-local fired by reference, so it is cleared before that
        // variable ends.
        dba.SetOnCommandFail({});
    }
}

TEST_F(Calls, DatasetReadsNameTheCommitFailureAndDecodingFaults)
{
    int answer = 0;
    // Answer 0 drops the connection, 1 sends no Dataset, 2 sends bytes that are not an LZ block,
    // and 3 sends a valid LZ block without a dataset packet.
    Start([&answer](TVelParcel&) -> PeerAnswer {
        switch (answer) {
        case 0:
            return {PeerAnswer::Close, {}};
        case 1:
            return Success();  // no "Dataset"
        case 2:
            return Success(
                [](TVelParcel& r) { r.PutBinaryGoods("Dataset", "not an lz block at all"); });
        default: {
            TMemoryStream zipped;  // an LZ block that holds no dataset packet
            CompressStream(TMemoryStream(std::vector<std::uint8_t>{'j', 'u', 'n', 'k'}), zipped);
            return Success([&zipped](TVelParcel& r) { r.PutStreamGoods("Dataset", zipped); });
        }
        }
    });
    TClientDataSet target = People({{9, "kept"}});
    std::string code, text;

    EXPECT_FALSE(dba.ReadDataset("select 1", target));
    dba.GetLastError(code, text);
    // A lost peer gives the communication code, with some detail after the prefix.
    EXPECT_EQ(code, "0206106");
    EXPECT_THAT(text, ::testing::StartsWith("Communication error on commit task: "));
    EXPECT_GT(text.size(), std::string("Communication error on commit task: ").size());

    answer = 1;
    EXPECT_FALSE(dba.ReadDataset("select 1", target));
    dba.GetLastError(code, text);
    // A missing Dataset goods counts as a load failure, step 08.
    EXPECT_EQ(code + "|" + text, "0206108|Load data from stream fails.");

    answer = 2;
    EXPECT_FALSE(dba.ReadDataset("select 1", target));
    dba.GetLastError(code, text);
    // Bytes that are not LZ may be reported as either a load or a decompress failure, so both
    // codes pass.
    EXPECT_TRUE(code == "0206108" || code == "0206107") << code << " " << text;

    answer = 3;
    EXPECT_FALSE(dba.ReadDataset("select 1", target));
    dba.GetLastError(code, text);
    // A block that decompresses but holds no packet gives the decompress code, step 07, with
    // detail after the prefix.
    EXPECT_EQ(code, "0206107");
    EXPECT_THAT(text, ::testing::StartsWith("Decompress the return dataset fail: "));

    // Every failure left the target as it was.
    ASSERT_EQ(target.RecordCount(), 1);
    EXPECT_EQ(target.FieldByName("name").AsString(), "kept");
}

// ---- Results -------------------------------------------------------------------------------------

TEST_F(Calls, SqlCallsHandBackTheirResultsAndFireTheirEvents)
{
    bool withValue = true;
    Start([&withValue](TVelParcel& request) {
        // The handler keys its result goods on TaskId: 54 is ExecuteSql, 107 ExecuteCommand, 156
        // CheckValueExists and 158 TableExists.
        const int task = request.GetIntegerGoods("TaskId");
        return Success([task, withValue](TVelParcel& r) {
            if (task == 54 && withValue)
                r.PutStringGoods("ReturnValue", "42");
            if (task == 107)
                r.PutIntegerGoods("RecordsAffected", 3);
            if (task == 156)
                r.PutBooleanGoods("ValueExists", true);
            if (task == 158)
                r.PutBooleanGoods("TableExists", true);
        });
    });
    int successes = 0;
    dba.SetOnCommandSuccess([&](TDBAccessor& sender) {
        EXPECT_EQ(&sender, &dba);
        ++successes;
    });
    // Starting from "old" shows that each call overwrites the output.
    std::string ret = "old";
    ASSERT_TRUE(dba.ExecuteSql("select count(*) from t", true, ret));
    EXPECT_EQ(ret, "42");
    withValue = false;
    ASSERT_TRUE(dba.ExecuteSql("update t set a = 1", false, ret));
    // With no ReturnValue in the reply, the output is set to "", not left as "42".
    EXPECT_EQ(ret, "");
    int affected = -1;
    ASSERT_TRUE(dba.ExecuteCommand("delete from t", affected));
    EXPECT_EQ(affected, 3);
    bool exists = false;
    ASSERT_TRUE(dba.CheckValueExists(TStringList{"select 1"}, exists));
    EXPECT_TRUE(exists);
    exists = false;
    ASSERT_TRUE(dba.TableExists("t", exists));
    EXPECT_TRUE(exists);
    // An empty list is still sent, with empty text, and counts as a success.
    ASSERT_TRUE(dba.ExecuteBatchSql(TStringList{}, false));
    EXPECT_EQ(Last().GetStringGoods("BatchSQLCommand"), "");
    // Six successes: two ExecuteSql calls, ExecuteCommand, CheckValueExists, TableExists and
    // ExecuteBatchSql.
    EXPECT_EQ(successes, 6);

    // The stored procedure and the reads fire nothing.
    ASSERT_TRUE(dba.ExecuteStoredProc("p", nullptr));
    ASSERT_TRUE(dba.ReadSimpleResult("select 1", ret));
    EXPECT_EQ(successes, 6);
}

TEST_F(Calls, StoredProcedureOutputComesBackIntoTheCallersParcel)
{
    bool withParameters = true;
    // When withParameters is set, the handler echoes the sent parcel with @totalRecordCount
    // changed to 250, compressed back as Parameters.
    Start([&withParameters](TVelParcel& request) {
        if (!withParameters)
            return Success();
        // Echo the parameters with the in/out one changed, as the server does.
        TVelParcel params{std::string_view(kDefaultTransferKey)};
        if (request.GoodsExists("Parameters")) {
            const auto image = Unzipped(request, "Parameters");
            params.LoadFromMemory(image.data(), image.size());
        }
        params.PutIntegerGoods("@totalRecordCount", 250, 3);
        TMemoryStream zipped;
        CompressParcel(params, zipped);
        return Success([&zipped](TVelParcel& r) { r.PutStreamGoods("Parameters", zipped); });
    });
    TVelParcel params;
    params.PutStringGoods("@tableName", "Employee");
    params.PutIntegerGoods("@totalRecordCount", 0, 3);
    ASSERT_TRUE(dba.ExecuteStoredProc("proc_GetPageDataSet", &params));
    TVelParcel sent = Last();
    const auto image = Unzipped(sent, "Parameters");
    TVelParcel sentParams;
    ASSERT_TRUE(sentParams.LoadFromMemory(image.data(), image.size()));
    // Directions travel with the goods: 3 as set by the caller, 1 where none was given.
    EXPECT_EQ(sentParams.GetGoodsDirection("@totalRecordCount"), 3);
    EXPECT_EQ(sentParams.GetGoodsDirection("@tableName"), 1);
    // The reply's value is written into the caller's own parcel. Goods the server left alone keep
    // their values.
    EXPECT_EQ(params.GetIntegerGoods("@totalRecordCount"), 250);
    EXPECT_EQ(params.GetStringGoods("@tableName"), "Employee");

    // Output parameters but no parcel to take them: a failure.
    EXPECT_FALSE(dba.ExecuteStoredProc("p", nullptr));
    EXPECT_EQ(dba.ErrorPair().Code() + "|" + dba.ErrorPair().Text(),
              "0205611|Decompress the return parameters fail.");

    // No "Parameters" in the reply: success, the parcel untouched, the error pair emptied.
    withParameters = false;
    TVelParcel fresh;
    fresh.PutIntegerGoods("@x", 1, 3);
    ASSERT_TRUE(dba.ExecuteStoredProc("p", &fresh));
    EXPECT_EQ(fresh.GetIntegerGoods("@x"), 1);
    // A success also empties the error pair left by the failure before it.
    EXPECT_TRUE(dba.ErrorPair().Empty());

    std::string code, text;
    // A blank procedure name fails with the not-ready code "0205605".
    EXPECT_FALSE(dba.ExecuteStoredProc("  ", &fresh));
    dba.GetLastError(code, text);
    EXPECT_EQ(code, "0205605");
}

TEST_F(Calls, ProcedureReadKeepsItsResultSetsUntilCleared)
{
    int announced = 2;
    Start([&announced](TVelParcel&) {
        return Success([&announced](TVelParcel& r) {
            // DatasetCount announces the number of sets, and the sets come as ResultDataset_0,
            // ResultDataset_1 and so on.
            r.PutIntegerGoods("DatasetCount", announced);
            PutZippedDataset(r, "ResultDataset_0", People({{1, "一"}, {2, "二"}}));
            if (announced == 2)
                PutZippedDataset(r, "ResultDataset_1", People({}));
        });
    });
    int count = 0;
    ASSERT_TRUE(dba.ReadStoredProcDataset("p", nullptr, count, false));
    // The count comes back through the output argument and is also kept on the accessor for
    // GetStoredProcDataset.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(dba.StoredProcDatasetCount(), 2);
    EXPECT_FALSE(Last().GoodsExists("Parameters"));  // no parcel given, none sent
    TClientDataSet first;
    ASSERT_TRUE(dba.GetStoredProcDataset(0, first));
    ASSERT_EQ(first.RecordCount(), 2);
    EXPECT_EQ(first.FieldByName("name").AsString(), "一");
    TFDMemTable second;
    // A kept set can be loaded into either dataset type. The empty second set still carries both
    // fields.
    ASSERT_TRUE(dba.GetStoredProcDataset(1, second));
    EXPECT_EQ(second.RecordCount(), 0);
    EXPECT_EQ(second.FieldCount(), 2);
    // Indexes outside 0..count-1, including negative ones, return false.
    EXPECT_FALSE(dba.GetStoredProcDataset(2, first));
    EXPECT_FALSE(dba.GetStoredProcDataset(-1, first));

    // Three announced, two sent: nothing kept.
    announced = 3;
    std::string code, text;
    // Three announced but only two present makes the whole read fail. The count drops to 0, so the
    // sets from the earlier read are gone too.
    EXPECT_FALSE(dba.ReadStoredProcDataset("p", nullptr, count, false));
    dba.GetLastError(code, text);
    EXPECT_EQ(code + "|" + text, "0205612|Decompress the return dataset fail.");
    EXPECT_EQ(dba.StoredProcDatasetCount(), 0);

    announced = 2;
    ASSERT_TRUE(dba.ReadStoredProcDataset("p", nullptr, count, false));
    // Clearing drops the kept sets, so index 0 now fails.
    dba.ClearStoredProcDatasets();
    EXPECT_FALSE(dba.GetStoredProcDataset(0, first));
}

TEST_F(Calls, ReadsLoadTheirDatasetsInBothForms)
{
    Start([](TVelParcel& request) {
        // The handler keys on TaskId: 61 is ReadDataset, 74 ReadPartofDataset and 65
        // ReadTableHead.
        const int task = request.GetIntegerGoods("TaskId");
        return Success([task](TVelParcel& r) {
            if (task == 61)
                PutZippedDataset(r, "Dataset", People({{1, "引号' \" \\ \r\n"}}));
            if (task == 74) {
                r.PutIntegerGoods("AllRecords", 1234);
                PutZippedDataset(r, "PartofData", People({{5, "e"}, {6, "f"}}));
            }
            if (task == 65)
                PutZippedDataset(r, "TableHead", People({}));
        });
    });
    TClientDataSet cds;
    ASSERT_TRUE(dba.ReadDataset("select * from t", cds));
    ASSERT_EQ(cds.RecordCount(), 1);
    // Quotes, a backslash and CR LF survive the compressed packet unchanged.
    EXPECT_EQ(cds.FieldByName("name").AsString(), "引号' \" \\ \r\n");

    TFDMemTable mem;
    ASSERT_TRUE(dba.ReadDataset("select * from t", mem));
    EXPECT_TRUE(Last().GetBooleanGoods("UseFDMem"));
    EXPECT_EQ(mem.RecordCount(), 1);

    int all = 0;
    ASSERT_TRUE(dba.ReadPartofDataset("select * from t", cds, 5, 2, all));
    // AllRecords gives the full count, 1234, while the dataset holds only the two rows of the
    // page.
    EXPECT_EQ(all, 1234);
    EXPECT_EQ(cds.RecordCount(), 2);
    EXPECT_EQ(Last().GetIntegerGoods("StartRow"), 5);

    TClientDataSet head;
    ASSERT_TRUE(dba.ReadTableHead("t", head));
    EXPECT_EQ(head.FieldCount(), 2);
    // The head has fields but no rows.
    EXPECT_TRUE(head.IsEmpty());

    std::string code, text;
    // A blank table name fails with the not-ready code, step 04.
    EXPECT_FALSE(dba.ReadTableHead("   ", head));
    dba.GetLastError(code, text);
    EXPECT_EQ(code, "0206504");
}

TEST_F(Calls, ReadsInsideAMergeSessionRaiseOrRunAtOnce)
{
    Start([](TVelParcel&) {
        return Success([](TVelParcel& r) {
            r.PutBooleanGoods("ValueExists", true);
            r.PutStringGoods("ReturnValue", "7");
        });
    });
    dba.BeginTrans();
    ASSERT_TRUE(dba.InMerging());
    TClientDataSet cds;
    int all = 0;
    // Dataset reads inside a merge session throw EDBAccessorError before anything is sent.
    EXPECT_THROW(dba.ReadDataset("select 1", cds), EDBAccessorError);
    EXPECT_THROW(dba.ReadPartofDataset("select 1", cds, 1, 1, all), EDBAccessorError);
    EXPECT_EQ(peer->RequestCount(), 0);

    bool exists = false;
    // The check, the simple read and the id request are sent at once. That makes three requests in
    // total.
    EXPECT_TRUE(dba.CheckValueExists(TStringList{"select 1"}, exists));
    EXPECT_TRUE(exists);
    std::string value;
    EXPECT_TRUE(dba.ReadSimpleResult("select 7", value));
    EXPECT_EQ(value, "7");
    EXPECT_TRUE(dba.GenerateId("t", "id", "", "I", "", value));
    EXPECT_EQ(peer->RequestCount(), 3);

    // Writes queue: nothing more is sent until the commit.
    value = "x";
    // A write in a session is queued and its output set to "" even though a result was asked for.
    EXPECT_TRUE(dba.ExecuteSql("select count(*) from t", true, value));
    EXPECT_EQ(value, "");
    EXPECT_TRUE(dba.ExecuteStoredProc("p", nullptr));
    TVelParcel rec;
    rec.PutIntegerGoods("id", 1);
    EXPECT_TRUE(dba.AppendRecord("t", rec));
    // Three tasks are queued and the request count has not moved.
    EXPECT_EQ(dba.MergeTaskCount(), 3);
    EXPECT_EQ(peer->RequestCount(), 3);

    // A write that is not ready raises inside the session; the checks only fail.
    TVelParcel empty;
    // An empty record parcel, or a closed dataset, is not ready, and inside a session that throws
    // rather than returning false.
    EXPECT_THROW(dba.AppendRecord("t", empty), EDBAccessorError);
    EXPECT_THROW(dba.WriteDataset(TClientDataSet(), "t", ""), EDBAccessorError);
    // Aborting drops the queued tasks so none stays pending after the test.
    dba.AbortMergeTasks();
}

// ---- Record writes -------------------------------------------------------------------------------

TEST_F(Calls, AppendRecordSendsTheParcelImageAndTakesTheServersAnswer)
{
    bool withAutoInc = true;
    Start([&withAutoInc](TVelParcel&) {
        return Success([withAutoInc](TVelParcel& r) {
            if (withAutoInc)
                r.PutInt64Goods("AutoIncFieldValue", 5000000000LL);
        });
    });
    TVelParcel rec;
    rec.SetCodePage(65001);
    rec.PutIntegerGoods("id", 7);
    ASSERT_TRUE(dba.AppendRecord("t", rec));
    EXPECT_EQ(dba.AutoIncFieldValue(), 5000000000LL);
    EXPECT_EQ(dba.AfterAppendValue(), "");

    // The record travels as its image: one goods, code page 65001, body size 4, body 7.
    const auto image = Unzipped(Last(), "RecordData");
    // The record travels as its image, 52 bytes in all.
    ASSERT_EQ(image.size(), 8u + 40u + 4u);
    EXPECT_THAT(std::vector<std::uint8_t>(image.begin(), image.begin() + 8),
                ElementsAre(0x01, 0x00, 0xE9, 0xFD, 0x04, 0x00, 0x00, 0x00));
    EXPECT_THAT(std::vector<std::uint8_t>(image.end() - 4, image.end()),
                ElementsAre(0x07, 0x00, 0x00, 0x00));

    withAutoInc = false;
    ASSERT_TRUE(dba.AppendRecord("t", rec));
    // When the reply carries no AutoIncFieldValue, the value resets to 0 rather than keeping
    // 5000000000.
    EXPECT_EQ(dba.AutoIncFieldValue(), 0);

    // A dataset must hold exactly one record.
    std::string code, text;
    const int before = peer->RequestCount();
    // A two-record dataset for AppendRecord, or an empty one for UpdateRecord, fails with the
    // call's not-ready code and sends nothing.
    EXPECT_FALSE(dba.AppendRecord("t", People({{1, "a"}, {2, "b"}})));
    dba.GetLastError(code, text);
    EXPECT_EQ(code, "0206305");
    EXPECT_FALSE(dba.UpdateRecord("t", "id=1", People({}), false));
    dba.GetLastError(code, text);
    EXPECT_EQ(code, "0206405");
    EXPECT_EQ(peer->RequestCount(), before);

    // The dataset form carries the one-record packet.
    ASSERT_TRUE(dba.AppendRecord("t", People({{3, "c"}})));
    TVelParcel sent = Last();
    // The dataset form sets OldMethodFlag and sends the record as a compressed packet.
    EXPECT_TRUE(sent.GetBooleanGoods("OldMethodFlag"));
    TClientDataSet back;
    back.SetData(Unzipped(sent, "RecordData"));
    EXPECT_EQ(back.FieldByName("id").AsInteger(), 3);
}

TEST_F(Calls, GenerateIdChecksItsArgumentsAndDecryptsTheNewId)
{
    Start([](TVelParcel&) {
        TVelParcel reply = test::SuccessReply();
        reply.PutEncryptStringGoods("NewKeyFieldId", "00042");
        return test::ReplyAnswer(reply);
    });
    std::string id;
    std::string code, text;
    for (const auto& [table, key, mask] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"Employee", "EmpNo", "  "}, {" ", "EmpNo", "X"}, {"Employee", "\t", "X"}}) {
        // A blank mask, table or key field each gives "0206601 Invalid parameters." before
        // anything is sent.
        EXPECT_FALSE(dba.GenerateId(table, key, "", mask, "", id));
        dba.GetLastError(code, text);
        EXPECT_EQ(code + "|" + text, "0206601|Invalid parameters.");
    }
    // A blank id to free is refused the same way, with "0206701".
    EXPECT_FALSE(dba.FreeUnusedId("Employee", "EmpNo", "", " "));
    dba.GetLastError(code, text);
    EXPECT_EQ(code + "|" + text, "0206701|Invalid parameters.");
    EXPECT_EQ(peer->RequestCount(), 0);

    ASSERT_TRUE(dba.GenerateId("Employee", "EmpNo", "", "XXXXX", "", id));
    // NewKeyFieldId comes back decrypted, and the same id then goes out encrypted as IdToFree.
    EXPECT_EQ(id, "00042");
    ASSERT_TRUE(dba.FreeUnusedId("Employee", "EmpNo", "", id));
    EXPECT_EQ(Last().GetEncryptStringGoods("IdToFree"), "00042");
}

TEST_F(Calls, ManyIdsGoBackInOneRequestOneALine)
{
    Start([](TVelParcel&) {
        TVelParcel reply = test::SuccessReply();
        reply.PutEncryptStringGoods("IdsTakenBack", "00042\n00044\n");
        return test::ReplyAnswer(reply);
    });
    // Holding "stale" shows that the call replaces the vector instead of appending to it.
    std::vector<std::string> back{"stale"};
    std::string code, text;
    // Only blank ids, or more than kMaxIdsPerRequest ids, are refused without a request.
    EXPECT_FALSE(dba.FreeUnusedIds("Employee", "EmpNo", {" ", ""}, back));
    dba.GetLastError(code, text);
    EXPECT_EQ(code + "|" + text, "0206701|Invalid parameters.");
    EXPECT_FALSE(
        dba.FreeUnusedIds("Employee", "EmpNo",
                          std::vector<std::string>(TDBAccessor::kMaxIdsPerRequest + 1, "1"), back));
    EXPECT_EQ(peer->RequestCount(), 0);

    ASSERT_TRUE(dba.FreeUnusedIds("Employee", "EmpNo", {"00042", "00043", "00044"}, back));
    EXPECT_EQ(peer->RequestCount(), 1);
    // The ids are joined with LF, the last one included. The reply's IdsTakenBack is split the
    // same way into the output.
    EXPECT_EQ(Last().GetEncryptStringGoods("IdsToFree"), "00042\n00043\n00044\n");
    EXPECT_FALSE(Last().GoodsExists("IdToFree"));
    EXPECT_EQ(back, (std::vector<std::string>{"00042", "00044"}));
}

// ---- Change logs ---------------------------------------------------------------------------------

TEST_F(Calls, DeltaCommitSendsTheChangeLogAndMergesItOnlyOnSuccess)
{
    bool accept = true;
    Start([&accept](TVelParcel&) {
        return accept ? Success() : test::RefusalAnswer("0206899", "no");
    });
    TClientDataSet cds = People({{1, "a"}, {2, "b"}, {3, "c"}});

    // No changes: nothing sent.
    ASSERT_TRUE(dba.CommitCdsDelta("t", "id", cds, true));
    EXPECT_EQ(peer->RequestCount(), 0);

    cds.First();
    cds.Edit();
    cds.FieldByName("name").SetAsString("A");
    cds.Post();
    cds.Last();
    cds.Delete();
    cds.Append();
    cds.FieldByName("id").SetAsInteger(4);
    cds.Post();
    // Three changes: an edit, a delete and an insert.
    ASSERT_EQ(cds.ChangeCount(), 3);

    accept = false;
    // The strict form sets MatchStrictly. On a refusal the change log stays for a retry.
    EXPECT_FALSE(dba.CommitStrictDelta("t", "id", cds, true));
    EXPECT_EQ(cds.ChangeCount(), 3);  // kept for a retry
    TVelParcel refused = Last();
    EXPECT_TRUE(refused.GetBooleanGoods("MatchStrictly"));

    accept = true;
    // Only a successful commit merges the log, bringing ChangeCount to 0.
    ASSERT_TRUE(dba.CommitCdsDelta("t", "id", cds, true));
    EXPECT_EQ(cds.ChangeCount(), 0);
    TVelParcel sent = Last();
    EXPECT_FALSE(sent.GetBooleanGoods("MatchStrictly"));
    EXPECT_EQ(sent.GetStringGoods("KeyFieldList"), "id");

    TClientDataSet delta;
    delta.SetData(Unzipped(sent, "DeltaData"));
    EXPECT_TRUE(delta.IsDelta());
    EXPECT_EQ(delta.RecordCount(), 4);  // original + new of the edit, the delete, the insert

    // The modified rows: only the edited record, in full, as plain data.
    TClientDataSet modified;
    modified.SetData(Unzipped(sent, "ModifiedData"));
    ASSERT_EQ(modified.RecordCount(), 1);
    EXPECT_EQ(modified.FieldByName("id").AsInteger(), 1);
    EXPECT_EQ(modified.FieldByName("name").AsString(), "A");
    EXPECT_EQ(modified.ChangeCount(), 0);

    // Without edited records (or without UpdateNull) there is no "ModifiedData".
    cds.Append();
    cds.FieldByName("id").SetAsInteger(5);
    cds.Post();
    // The only change is an insert, so there is no edited row and ModifiedData is left out.
    ASSERT_TRUE(dba.CommitCdsDelta("t", "id", cds, true));
    EXPECT_FALSE(Last().GoodsExists("ModifiedData"));
}

TEST_F(Calls, DeltaCommitsQueueInASessionWithTheLogPending)
{
    Start([](TVelParcel&) { return Success(); });
    TFDMemTable mem;
    mem.CopyFrom(People({{1, "a"}}));
    mem.Append();
    mem.FieldByName("id").SetAsInteger(2);
    mem.Post();

    dba.BeginTrans();
    // Inside a session both commit forms queue their task. The change log stays pending, so
    // ChangeCount is still 1, and nothing is sent.
    ASSERT_TRUE(dba.CommitCdsDelta("t", "id", mem, false));
    dba.SetSQL({"select * from t"});
    // The form without a statement takes its SQL from SetSQL.
    ASSERT_TRUE(dba.CommitCdsDelta(mem));
    EXPECT_EQ(dba.MergeTaskCount(), 2);
    EXPECT_EQ(mem.ChangeCount(), 1);
    EXPECT_EQ(peer->RequestCount(), 0);
    // Aborting leaves the change log pending, so the direct commit below still has the insert to
    // send.
    dba.AbortMergeTasks();

    // The statement form sends the change log uncompressed.
    ASSERT_TRUE(dba.CommitCdsDelta("select * from t", mem));
    TVelParcel sent = Last();
    // The statement form is task 157. It merges the log on success, bringing ChangeCount to 0.
    EXPECT_EQ(sent.GetIntegerGoods("TaskId"), 157);
    EXPECT_TRUE(sent.GetBooleanGoods("UseFDMem"));
    TClientDataSet delta;
    const std::string body = sent.GetBinaryGoods("DeltaData");
    delta.SetData(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    EXPECT_EQ(delta.RecordCount(), 1);
    EXPECT_EQ(mem.ChangeCount(), 0);
}

TEST(ZipStreams, ClosedDatasetFailsAndAnOpenOneUnzipsToItsPacket)
{
    TMemoryStream zipped;
    // A closed dataset cannot be packed, so the call fails.
    EXPECT_FALSE(CdsToZipStream(TClientDataSet(), zipped));
    TFDMemTable mem;
    mem.CopyFrom(People({{1, "x"}}));
    ASSERT_TRUE(FDMemToZipStream(mem, zipped));
    TMemoryStream packet;
    ASSERT_TRUE(DecompressStream(zipped, packet));
    EXPECT_TRUE(std::ranges::equal(packet.Bytes(), mem.SaveToBytes()));
}

// ---- Paged reads ---------------------------------------------------------------------------------

/// A server side of the paged query over `rows` rows of People.
class PagedPeer {
public:
    explicit PagedPeer(int rows) : rows_(rows) {}
    PeerAnswer operator()(TVelParcel& request)
    {
        // Task 70 opens the query and reports AllRecords, 71 returns the next page, 73 closes the
        // query, and 61 returns an empty dataset with both fields.
        const int task = request.GetIntegerGoods("TaskId");
        if (task == 70) {
            // The page size comes from the open request, and opening starts the row cursor over.
            pageSize_ = request.GetIntegerGoods("PageSize");
            next_ = 0;
            return Success([this](TVelParcel& r) {
                r.PutIntegerGoods("QueryId", 11);
                r.PutInt64Goods("QuerySessionId", 0x100000022LL);
                r.PutIntegerGoods("AllRecords", rows_);
            });
        }
        if (task == 71) {
            TClientDataSet page = People({});
            // Rows are numbered from next_+1, so the ids in a page show which rows were fetched. A
            // page holds at most pageSize_ rows.
            for (int i = 0; i < pageSize_ && next_ < rows_; ++i, ++next_)
                page.AppendRow(
                    {TFieldValue(std::int64_t{next_ + 1}), TFieldValue(std::string("r"))});
            const int number = ++pages_;
            return Success([&page, number](TVelParcel& r) {
                r.PutIntegerGoods("PageNumber", number);
                PutZippedDataset(r, "PageData", page);
            });
        }
        if (task == 73)
            ++closes_;
        if (task == 61)
            return Success([](TVelParcel& r) { PutZippedDataset(r, "Dataset", People({})); });
        return Success();
    }
    int rows_;
    int pageSize_ = 0;
    int next_ = 0;
    int pages_ = 0;
    int closes_ = 0;
};

TEST_F(Calls, LargeReadFetchesEveryPageAndReportsProgress)
{
    auto server = std::make_shared<PagedPeer>(250);
    Start([server](TVelParcel& r) { return (*server)(r); });
    std::vector<std::pair<int, int>> progress;
    dba.SetOnDatasetFetchProgress([&](TDBAccessor&, int all, int current) {
        progress.emplace_back(all, current);
        EXPECT_TRUE(dba.InLargeRead());
        TClientDataSet other;
        // A second large read started from inside the progress handler is refused while the first
        // is running.
        EXPECT_FALSE(dba.ReadLargeDataset("select 2", 10, other));  // refused while one runs
    });
    TClientDataSet ret;
    ASSERT_TRUE(dba.ReadLargeDataset("select * from p", 100, ret)) << dba.LastError();
    // 250 rows in pages of 100 make 3 pages, so each progress call reports 3 as the total and the
    // page just read, 1 to 3.
    EXPECT_THAT(progress, ElementsAre(std::pair{3, 1}, std::pair{3, 2}, std::pair{3, 3}));
    ASSERT_EQ(ret.RecordCount(), 250);
    EXPECT_EQ(ret.ChangeCount(), 0);
    ret.Last();
    EXPECT_EQ(ret.FieldByName("id").AsInteger(), 250);
    // The query is closed once after the last page, and the large-read state is cleared.
    EXPECT_EQ(server->closes_, 1);
    EXPECT_FALSE(dba.InLargeRead());
    EXPECT_FALSE(ret.ControlsDisabled());
}

TEST_F(Calls, LargeReadCancelledDuringPageTwoKeepsTwoPagesAndClosesTheQuery)
{
    auto server = std::make_shared<PagedPeer>(500);
    Start([server](TVelParcel& r) { return (*server)(r); });
    dba.SetOnDatasetFetchProgress([&](TDBAccessor& a, int, int current) {
        // Cancelling from the handler during page 2 stops before page 3.
        if (current == 2)
            a.ReadLargeCancel();
    });
    TFDMemTable ret;
    EXPECT_FALSE(dba.ReadLargeDataset("select * from p", 100, ret));
    // The two pages already read stay in the dataset even though the call returns false, and the
    // query is still closed.
    EXPECT_EQ(ret.RecordCount(), 200);
    EXPECT_EQ(server->pages_, 2);
    EXPECT_EQ(server->closes_, 1);
    EXPECT_FALSE(dba.InLargeRead());

    // The next read starts afresh.
    dba.SetOnDatasetFetchProgress({});
    // Closing the dataset before the next read lets it load all 500 rows.
    ret.Close();
    EXPECT_TRUE(dba.ReadLargeDataset("select * from p", 100, ret));
    EXPECT_EQ(ret.RecordCount(), 500);
}

TEST_F(Calls, LargeReadsOfAnEmptyResultReadItOnceForItsFields)
{
    auto server = std::make_shared<PagedPeer>(0);
    Start([server](TVelParcel& r) { return (*server)(r); });
    TClientDataSet ret;
    // With zero rows no page is fetched, yet the result has both fields, and the query is still
    // closed.
    ASSERT_TRUE(dba.ReadLargeDataset("select * from p", 50, ret));
    EXPECT_EQ(ret.FieldCount(), 2);
    EXPECT_EQ(server->pages_, 0);
    EXPECT_EQ(server->closes_, 1);

    int arrived = 0;
    dba.SetOnPageDataArrive([&](TDBAccessor&, TDataSetCore& page) {
        ++arrived;
        EXPECT_EQ(page.RecordCount(), 0);
    });
    // A download of an empty result still hands the handler one empty page.
    ASSERT_TRUE(dba.DownloadLargeDataset("select * from p", 50, true));
    EXPECT_EQ(arrived, 1);

    // A page size of 0 is refused.
    EXPECT_FALSE(dba.ReadLargeDataset("select * from p", 0, ret));  // a page size below one
}

TEST_F(Calls, DownloadHandsOverEachPageAndStopsWhenTheHandlerThrows)
{
    auto server = std::make_shared<PagedPeer>(120);
    Start([server](TVelParcel& r) { return (*server)(r); });
    std::vector<int> firstIds;
    dba.SetOnPageDataArrive([&](TDBAccessor&, TDataSetCore& page) {
        page.First();
        firstIds.push_back(page.FieldByName("id").AsInteger());
    });
    ASSERT_TRUE(dba.DownloadLargeDataset("select * from p", 50, false));
    // 120 rows in pages of 50 arrive as three pages that start at ids 1, 51 and 101.
    EXPECT_THAT(firstIds, ElementsAre(1, 51, 101));

    dba.SetOnPageDataArrive(
        [](TDBAccessor&, TDataSetCore&) { throw std::runtime_error("handler"); });
    // An exception from the page handler makes the download return false. The query is still
    // closed and the large-read state cleared.
    EXPECT_FALSE(dba.DownloadLargeDataset("select * from p", 50, false));
    EXPECT_EQ(server->closes_, 2);
    EXPECT_FALSE(dba.InLargeRead());
}

}  // namespace
}  // namespace marlox
