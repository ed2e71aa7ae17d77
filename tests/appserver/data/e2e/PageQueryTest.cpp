// Tasks 70, 71 and 73: the paged query, and the dataset packets it hands out.
#include <gtest/gtest.h>

#include <thread>

#include "appserver/data/CursorStore.h"
#include "tests/appserver/data/e2e/DataTestSupport.h"

namespace marlox {
namespace {

using test::DataServer;

class PageQueryTest : public testing::Test {
protected:
    test::Reply Open(const std::string& sql, int pageSize, const std::string& user = test::kUser,
                     const std::string& password = test::kPassword, bool bcd = false)
    {
        TVelParcel r = DataServer::Request(70, user, password);
        r.PutStringGoods("SQLCommand", sql);
        r.PutBooleanGoods("EnableBCD", bcd);
        r.PutBooleanGoods("EnableFMTBCD", false);
        r.PutIntegerGoods("PageSize", pageSize);
        r.PutIntegerGoods("CommandTimeout", 30);
        return server_.Send(r);
    }
    test::Reply Next(const test::Reply& opened, const std::string& user = test::kUser,
                     const std::string& password = test::kPassword)
    {
        TVelParcel r = DataServer::Request(71, user, password, "");
        r.PutIntegerGoods("QueryId", opened.parcel.GetIntegerGoods("QueryId"));
        r.PutInt64Goods("QuerySessionId", opened.parcel.GetInt64Goods("QuerySessionId"));
        r.PutBooleanGoods("EnableBCD", false);
        r.PutBooleanGoods("EnableFMTBCD", false);
        r.PutIntegerGoods("CommandTimeout", 30);
        return server_.Send(r);
    }
    test::Reply Close(const test::Reply& opened)
    {
        TVelParcel r = DataServer::Request(73, test::kUser, test::kPassword, "");
        r.PutIntegerGoods("QueryId", opened.parcel.GetIntegerGoods("QueryId"));
        r.PutInt64Goods("QuerySessionId", opened.parcel.GetInt64Goods("QuerySessionId"));
        return server_.Send(r);
    }

    DataServer server_;
};

TEST_F(PageQueryTest, TenThousandRowsArriveOnceEachInOrder)
{
    server_.Sql(
        "CREATE TABLE person (id INT PRIMARY KEY, name VARCHAR(40), born DATE, fee DOUBLE)");
    server_.Sql("INSERT INTO person SELECT seq, CONCAT('人', seq, '''\\'), DATE '2000-01-01' + "
                "INTERVAL seq DAY, "
                "seq / 4 FROM seq_1_to_10000");
    test::Reply opened = Open("select id, name, born, fee from person order by id", 700);
    ASSERT_TRUE(opened.ok()) << opened.envelope.ErrorText;
    ASSERT_EQ(opened.parcel.GetIntegerGoods("AllRecords"), 10000);

    int expected = 1;
    for (int page = 1; page <= 15; ++page) {  // 14 full pages and one of 200 rows
        test::Reply reply = Next(opened);
        ASSERT_TRUE(reply.ok()) << page << ": " << reply.envelope.ErrorText;
        EXPECT_EQ(reply.parcel.GetIntegerGoods("PageNumber"), page);
        TClientDataSet cds = test::DatasetOf(reply.parcel, "PageData");
        ASSERT_EQ(cds.RecordCount(), page < 15 ? 700 : 200);
        for (cds.First(); !cds.Eof(); cds.Next(), ++expected) {
            ASSERT_EQ(cds.FieldByName("id").AsInteger(), expected);
            ASSERT_EQ(cds.FieldByName("name").AsString(), "人" + std::to_string(expected) + "'\\");
        }
    }
    EXPECT_EQ(expected, 10001);
    test::Reply past = Next(opened);
    EXPECT_FALSE(past.ok());
    EXPECT_EQ(past.envelope.ErrorCode, "0207157");

    EXPECT_TRUE(Close(opened).ok());
    EXPECT_EQ(server_.Core().Cursors().Count(), 0u);
    EXPECT_EQ(Next(opened).envelope.ErrorCode, "0207157");
    EXPECT_EQ(Close(opened).envelope.ErrorCode, "0207357");
}

TEST_F(PageQueryTest, AnEmptyResultStillHasItsFields)
{
    test::Reply opened = Open("select 1 as one from dual where 1 = 0", 50);
    ASSERT_TRUE(opened.ok()) << opened.envelope.ErrorText;
    EXPECT_EQ(opened.parcel.GetIntegerGoods("AllRecords"), 0);
    test::Reply page = Next(opened);
    ASSERT_TRUE(page.ok()) << page.envelope.ErrorText;
    TClientDataSet cds = test::DatasetOf(page.parcel, "PageData");
    EXPECT_TRUE(cds.Active());
    EXPECT_EQ(cds.RecordCount(), 0);
    EXPECT_EQ(cds.FieldCount(), 1);
}

TEST_F(PageQueryTest, AnAbandonedQueryIsFreedAfterItsIdleTime)
{
    test::Reply opened = Open("select 1 as x union all select 2", 1);
    ASSERT_TRUE(opened.ok());
    ASSERT_TRUE(Next(opened).ok());
    server_.Clock().Advance(std::chrono::minutes(9));
    ASSERT_TRUE(Next(opened).ok());  // each use starts the idle time anew
    server_.Clock().Advance(std::chrono::minutes(10));
    EXPECT_EQ(server_.Core().Cursors().SweepExpired(), 1u);
    EXPECT_EQ(server_.Core().Cursors().Count(), 0u);
    EXPECT_EQ(Close(opened).envelope.ErrorCode, "0207357");
}

TEST_F(PageQueryTest, AQueryBelongsToItsAccountAndSession)
{
    test::Reply opened = Open("select 1 as x", 10);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(Next(opened, "other", "other-secret").envelope.ErrorCode, "0207157");

    TVelParcel guess = DataServer::Request(71, test::kUser, test::kPassword, "");
    guess.PutIntegerGoods("QueryId", opened.parcel.GetIntegerGoods("QueryId"));
    guess.PutInt64Goods("QuerySessionId", opened.parcel.GetInt64Goods("QuerySessionId") + 1);
    EXPECT_EQ(server_.Send(guess).envelope.ErrorCode, "0207157");

    EXPECT_TRUE(Next(opened).ok());  // the owner still reads it
}

TEST_F(PageQueryTest, OpeningBeyondTheLimitFreesTheQueryIdleLongest)
{
    CursorStore store(std::chrono::minutes(1), 2, [] {
        static auto t = std::chrono::steady_clock::now();
        return t += std::chrono::seconds(1);
    });
    TFieldDefs fields;
    fields.Add("x", TFieldType::ftInteger);
    auto onePage = [&] { return PagePacker(fields, 10).Finish(); };
    auto a = store.Open("u", onePage(), 0);
    auto b = store.Open("u", onePage(), 0);
    store.Fetch(a.queryId, a.sessionId, "U", TPacketKind::ClientDataSet);  // a is used later than b
    auto c = store.Open("u", onePage(), 0);
    EXPECT_EQ(store.Count(), 2u);
    EXPECT_THROW(store.Fetch(b.queryId, b.sessionId, "u", TPacketKind::ClientDataSet), DataError);
    EXPECT_NO_THROW(store.Close(c.queryId, c.sessionId, "u"));
    EXPECT_THROW(PagePacker(fields, 0), DataError);

    // Another account's query, idle longest of all, stays while "u" opens more: u frees its own.
    CursorStore shared(std::chrono::minutes(1), 3, [] {
        static auto t = std::chrono::steady_clock::now();
        return t += std::chrono::seconds(1);
    });
    auto other = shared.Open("v", onePage(), 0);
    std::vector<CursorStore::Opened> flood;
    for (int i = 0; i < 5; ++i)
        flood.push_back(shared.Open(i % 2 ? "U" : "u", onePage(), 0));
    EXPECT_EQ(shared.Count(), 3u);
    EXPECT_NO_THROW(shared.Fetch(other.queryId, other.sessionId, "v", TPacketKind::ClientDataSet));
    EXPECT_NO_THROW(shared.Fetch(flood.back().queryId, flood.back().sessionId, "u",
                                 TPacketKind::ClientDataSet));
    EXPECT_THROW(
        shared.Fetch(flood[0].queryId, flood[0].sessionId, "u", TPacketKind::ClientDataSet),
        DataError);
}

// The pages the store keeps hold at most its bytes: past them the query idle longest of the
// account holding the most bytes goes, a new query never pushes out those of accounts holding
// less than its own, and one larger than the whole store is refused as such.
TEST_F(PageQueryTest, KeptPagesStayWithinTheStoresBytes)
{
    CursorStore store(
        std::chrono::minutes(1), 256,
        [] {
            static auto t = std::chrono::steady_clock::now();
            return t += std::chrono::seconds(1);
        },
        100);
    const auto pages = [](std::size_t bytes) {
        std::vector<std::vector<std::uint8_t>> one;
        one.emplace_back(bytes);
        return one;
    };
    const auto kept = [&](const CursorStore::Opened& q, const std::string& owner) {
        try {
            store.Fetch(q.queryId, q.sessionId, owner, TPacketKind::ClientDataSet);
            return true;
        } catch (const DataError&) {
            return false;
        }
    };
    const auto refusal = [&](const std::string& owner, std::size_t bytes) {
        try {
            store.Open(owner, pages(bytes), 1);
            return std::string();
        } catch (const DataError& e) {
            return std::string(e.what());
        }
    };
    const auto a1 = store.Open("a", pages(40), 1);
    const auto a2 = store.Open("a", pages(40), 1);
    const auto b1 = store.Open("b", pages(40), 1);  // "a" holds the most: its oldest goes
    EXPECT_EQ(store.Count(), 2u);
    // "c" would hold more than "a" or "b" alone: it takes neither's room.
    EXPECT_NE(refusal("c", 60).find("try again"), std::string::npos);
    EXPECT_NE(refusal("c", 101).find("keeps for paged queries"), std::string::npos);
    EXPECT_EQ(refusal("c", 101).find("try again"), std::string::npos);
    EXPECT_FALSE(kept(a1, "a"));
    EXPECT_TRUE(kept(b1, "b"));  // a page handed out leaves the store's bytes
    const auto c1 = store.Open("c", pages(60), 1);
    EXPECT_TRUE(kept(a2, "a"));
    EXPECT_TRUE(kept(c1, "c"));
}

// The kept pages count in the requests' budget: the request that built them hands its count
// over, a fetch hands a page's count on to its own request, and a close, an idle time-out or an
// eviction gives it back. A budget full of requests' bytes frees the kept pages of the account
// holding the most, and refuses the open with "try again" where even that makes no room.
TEST_F(PageQueryTest, KeptPagesCountInTheRequestsBudget)
{
    auto budget = std::make_shared<MemoryBudget>(100);
    auto now = std::chrono::steady_clock::now();
    CursorStore store(
        std::chrono::minutes(1), 256, [&] { return now += std::chrono::seconds(1); }, 60, budget);
    const auto pages = [](std::size_t bytes) {
        std::vector<std::vector<std::uint8_t>> one;
        one.emplace_back(bytes);
        return one;
    };
    const auto refusal = [&](const std::string& owner, std::size_t bytes) {
        try {
            store.Open(owner, pages(bytes), 1);
            return std::string();
        } catch (const DataError& e) {
            return std::string(e.what());
        }
    };

    auto built = std::make_unique<RequestMemory>(budget.get(), 0);
    ASSERT_EQ(built->Hold(50), RequestMemory::Refusal::None);
    const auto a = store.Open("a", pages(40), 1, built.get());
    EXPECT_EQ(budget->Used(), 50u);  // counted once, not again
    built.reset();
    EXPECT_EQ(budget->Used(), 40u);  // the pages stay counted once their request has ended
    {
        RequestMemory fetcher(budget.get(), 0);
        store.Fetch(a.queryId, a.sessionId, "a", TPacketKind::ClientDataSet, &fetcher);
        EXPECT_EQ(fetcher.Held(), 40u);
        EXPECT_EQ(budget->Used(), 40u);
    }
    EXPECT_EQ(budget->Used(), 0u);

    RequestMemory requests(budget.get(), 0);
    ASSERT_EQ(requests.Hold(70), RequestMemory::Refusal::None);
    const std::string full = refusal("b", 40);
    EXPECT_NE(full.find("memory for requests is in use by other requests; try again"),
              std::string::npos)
        << full;
    EXPECT_EQ(budget->Used(), 70u);
    const auto b = store.Open("b", pages(20), 1);
    const auto c = store.Open("c", pages(20), 1);  // "b" holds as much and goes
    EXPECT_EQ(budget->Used(), 90u);
    EXPECT_THROW(store.Fetch(b.queryId, b.sessionId, "b", TPacketKind::ClientDataSet), DataError);
    store.Close(c.queryId, c.sessionId, "c");
    EXPECT_EQ(budget->Used(), 70u);

    const std::string never = refusal("d", 61);
    EXPECT_NE(never.find("keeps for paged queries"), std::string::npos) << never;
    EXPECT_EQ(never.find("try again"), std::string::npos) << never;
    store.Open("d", pages(20), 1);
    now += std::chrono::minutes(2);
    EXPECT_EQ(store.SweepExpired(), 2u);  // "d", and "a" with its one page handed out
    EXPECT_EQ(budget->Used(), 70u);
}

// One account keeps at most its share beside its newest query (its own idle longest goes), and a
// request that lacks room frees kept pages before it waits or is refused: those of the account
// holding the most first, that account's idle longest first, only as many as it lacks.
TEST_F(PageQueryTest, KeptPagesGiveWayToRequestsAndOneAccountKeepsItsShare)
{
    auto budget = std::make_shared<MemoryBudget>(100);
    auto now = std::chrono::steady_clock::now();
    CursorStore store(
        std::chrono::minutes(1), 256, [&] { return now += std::chrono::seconds(1); }, 60, budget,
        30);
    const auto pages = [](std::size_t bytes) {
        std::vector<std::vector<std::uint8_t>> one;
        one.emplace_back(bytes);
        return one;
    };
    const auto kept = [&](const CursorStore::Opened& q, const std::string& owner) {
        try {
            store.Close(q.queryId, q.sessionId, owner);
            return true;
        } catch (const DataError&) {
            return false;
        }
    };
    const auto a1 = store.Open("a", pages(20), 1);
    const auto a2 = store.Open("a", pages(20), 1);  // "a" would keep 40: its older one goes
    EXPECT_EQ(store.Count(), 1u);
    EXPECT_EQ(budget->Used(), 20u);
    const auto b1 = store.Open("b", pages(15), 1);
    const auto b2 = store.Open("b", pages(10), 1);
    EXPECT_EQ(budget->Used(), 45u);

    RequestMemory request(budget.get(), 0);
    ASSERT_EQ(request.Hold(70), RequestMemory::Refusal::None);
    EXPECT_EQ(budget->Used(), 100u);
    EXPECT_EQ(store.Count(), 2u);
    EXPECT_FALSE(kept(a1, "a"));
    EXPECT_FALSE(kept(b1, "b"));  // "b" held the most, and b1 was idle longest
    EXPECT_TRUE(kept(b2, "b"));
    EXPECT_TRUE(kept(a2, "a"));
}

// With its sweep on, the core frees a query idle past its time-out while no paged query is used,
// and its pages leave the budget.
TEST(PageQuerySweep, AnIdleQueryIsFreedWhileNothingElseHappens)
{
    auto budget = std::make_shared<MemoryBudget>(1u << 20);
    DataCoreSettings settings;
    settings.cursorIdleTimeout = std::chrono::milliseconds(50);
    settings.cursorSweep = std::chrono::milliseconds(10);
    settings.cursorBudget = budget;
    DataCore core(DataSources{}, std::move(settings));
    std::vector<std::vector<std::uint8_t>> pages;
    pages.emplace_back(1000);
    core.Cursors().Open("u", std::move(pages), 1);
    EXPECT_EQ(budget->Used(), 1000u);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (budget->Used() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(budget->Used(), 0u);
    EXPECT_EQ(core.Cursors().Count(), 0u);
}

// The packet of a page, byte for byte: INT, VARCHAR(10) and DECIMAL(10,2) with EnableBCD give
// ftInteger, ftString size 10 and ftBCD 10,2; the second row is (-2, null, null).
TEST_F(PageQueryTest, PagePacketBytes)
{
    server_.Sql(test::kGoldenTable);
    server_.Sql(test::kGoldenRows);
    test::Reply opened = Open("select id, name, fee from golden order by id desc", 10, test::kUser,
                              test::kPassword, true);
    ASSERT_TRUE(opened.ok()) << opened.envelope.ErrorText;
    test::Reply page = Next(opened);
    ASSERT_TRUE(page.ok());
    TMemoryStream packet;
    ASSERT_TRUE(DecompressGoods(page.parcel, "PageData", packet));
    const std::vector<std::uint8_t>& expected = test::kGoldenPacket;
    EXPECT_EQ(std::vector<std::uint8_t>(packet.Bytes().begin(), packet.Bytes().end()), expected);
}

// Every column type reaches the client as its field type and value, the same through the text
// protocol (no parameters) and through a prepared statement (with one).
TEST_F(PageQueryTest, ColumnTypesBecomeFieldTypes)
{
    server_.Sql(
        "CREATE TABLE kinds (t TINYINT, tu TINYINT UNSIGNED, s SMALLINT, i INT, iu INT UNSIGNED, "
        "b BIGINT, f FLOAT, d DOUBLE, m DECIMAL(12,3), dt DATE, tm TIME, ts DATETIME(3), "
        "c CHAR(4), v VARCHAR(8), vb VARBINARY(6), tx TEXT, bl BLOB, bit1 BIT(1), y YEAR)");
    server_.Sql(
        "INSERT INTO kinds VALUES (-5, 250, -300, -70000, 4000000000, -9000000000123, 1.5, 0.1, "
        "-12.345, '2024-02-29', '13:14:15', '2001-02-03 04:05:06.789', 'ab', '张三李四', "
        "X'00FF27', "
        "'long text', X'0102', b'1', 2024)");
    const std::string columns =
        "t, tu, s, i, iu, b, f, d, m, dt, tm, ts, c, v, vb, tx, bl, bit1, y, "
        "null as n, i as i";  // a repeated name gets a suffix
    struct Expect {
        const char* name;
        TFieldType type;
        const char* text;
    } expected[] = {
        {"t", TFieldType::ftShortint, "-5"},
        {"tu", TFieldType::ftByte, "250"},
        {"s", TFieldType::ftSmallint, "-300"},
        {"i", TFieldType::ftInteger, "-70000"},
        {"iu", TFieldType::ftLongWord, "4000000000"},
        {"b", TFieldType::ftLargeint, "-9000000000123"},
        {"f", TFieldType::ftSingle, "1.5"},
        {"d", TFieldType::ftFloat, "0.1"},
        {"m", TFieldType::ftFloat, "-12.345"},
        {"dt", TFieldType::ftDate, "2024-02-29"},
        {"tm", TFieldType::ftTime, "13:14:15"},
        {"ts", TFieldType::ftDateTime, "2001-02-03 04:05:06"},
        {"c", TFieldType::ftString, "ab"},
        {"v", TFieldType::ftString, "张三李四"},
        {"vb", TFieldType::ftVarBytes, R"(\0\xFF')"},
        {"tx", TFieldType::ftMemo, "long text"},
        {"bl", TFieldType::ftBlob, R"(\x01\x02)"},
        {"bit1", TFieldType::ftBoolean, "True"},
        {"y", TFieldType::ftSmallint, "2024"},
        {"n", TFieldType::ftString, ""},
        {"i_1", TFieldType::ftInteger, "-70000"},
    };
    for (bool prepared : {false, true}) {
        TVelParcel r = DataServer::Request(70);
        r.PutIntegerGoods("PageSize", 5);
        if (prepared) {
            TVelParcel params(test::kKey);
            params.PutIntegerGoods("one", 1);
            test::PutParameters(r, params);
            r.PutStringGoods("SQLCommand", "select " + columns + " from kinds where 1 = :one");
        } else {
            r.PutStringGoods("SQLCommand", "select " + columns + " from kinds");
        }
        test::Reply opened = server_.Send(r);
        ASSERT_TRUE(opened.ok()) << opened.envelope.ErrorText;
        test::Reply page = Next(opened);
        ASSERT_TRUE(page.ok()) << page.envelope.ErrorText;
        TClientDataSet cds = test::DatasetOf(page.parcel, "PageData");
        ASSERT_EQ(cds.FieldCount(), static_cast<int>(std::size(expected)));
        for (const auto& e : expected) {
            SCOPED_TRACE(std::string(e.name) + (prepared ? " prepared" : " text"));
            TField f = cds.FieldByName(e.name);
            EXPECT_EQ(FieldTypeName(f.DataType()), FieldTypeName(e.type));
            std::string text = f.AsString();
            if (f.DataType() == TFieldType::ftVarBytes || f.DataType() == TFieldType::ftBlob) {
                std::string escaped;
                for (unsigned char ch : text) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf,
                                  ch == 0                    ? "\\0"
                                  : (ch < 0x20 || ch > 0x7E) ? "\\x%02X"
                                                             : "%c",
                                  ch);
                    escaped += buf;
                }
                text = escaped;
            }
            if (f.DataType() == TFieldType::ftDateTime || f.DataType() == TFieldType::ftDate ||
                f.DataType() == TFieldType::ftTime)
                text = FieldValueText(f.Def(), f.Value());
            if (f.DataType() == TFieldType::ftBoolean)
                text = f.AsBoolean() ? "True" : "False";
            EXPECT_EQ(text, e.text);
        }
        EXPECT_EQ(cds.FieldByName("v").Size(), 8);
        EXPECT_NEAR(cds.FieldByName("ts").AsDateTime(),
                    *TryEncodeDateTime({2001, 2, 3, 4, 5, 6, 789}), 1e-9);
    }
}

}  // namespace
}  // namespace marlox
