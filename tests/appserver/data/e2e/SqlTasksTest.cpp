// Tasks 54, 55, 56, 107, 156 and 158 against the fixture's MariaDB.
#include <gtest/gtest.h>

#include "appserver/data/DataPackets.h"
#include "tests/appserver/data/e2e/DataTestSupport.h"

namespace marlox {
namespace {

using test::DataServer;

// Text that a splicing server would break: quotes, backslashes, line breaks, Chinese.
const std::string kAwkward = "O'Brien \"q\" back\\slash\r\nnext line 张三 `tick` ;--";

// Each test gets its own DataServer whose person table holds two rows, id 1 ('first', 1.50) and id
// 2 ('second', 2.25), both without born or photo; the counts and fee values the tests expect rest
// on these two rows.
class SqlTasksTest : public testing::Test {
protected:
    SqlTasksTest()
    {
        // The columns cover text, decimal, a nullable DATETIME and a nullable BLOB, so that one
        // insert can bind each kind of parameter the parcel offers.
        server_.Sql(
            "CREATE TABLE person (id INT PRIMARY KEY, name VARCHAR(100), fee DECIMAL(10,2), "
            "born DATETIME NULL, photo BLOB NULL)");
        server_.Sql(
            "INSERT INTO person (id, name, fee) VALUES (1, 'first', 1.50), (2, 'second', 2.25)");
    }

    // Builds a task 54 request with a 30 second CommandTimeout; with params, the same helper sends
    // a statement with named parameters attached through test::PutParameters.
    test::Reply Exec54(const std::string& sql, bool hasResult, TVelParcel* params = nullptr)
    {
        TVelParcel r = DataServer::Request(54);
        r.PutStringGoods("SQLCommand", sql);
        r.PutBooleanGoods("HasResult", hasResult);
        r.PutIntegerGoods("CommandTimeout", 30);
        if (params)
            test::PutParameters(r, *params);
        return server_.Send(r);
    }

    DataServer server_;
};

// With HasResult set, ReturnValue holds the first value of the first row as text. A select with no
// rows gives an empty string. Without HasResult the goods is left out, yet the statement still
// runs: fee 2.25 + 1 = 3.25.
TEST_F(SqlTasksTest, ExecuteSqlReturnsTheFirstValueOnlyWhenAsked)
{
    test::Reply count = Exec54("select count(*) from person", true);
    ASSERT_TRUE(count.ok()) << count.envelope.ErrorText;
    EXPECT_EQ(count.parcel.GetStringGoods("ReturnValue"), "2");

    test::Reply none = Exec54("select name from person where id = 99", true);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none.parcel.GetStringGoods("ReturnValue"), "");

    test::Reply write = Exec54("update person set fee = fee + 1", false);
    ASSERT_TRUE(write.ok());
    // Checks that the goods is absent, which differs from it being present but empty.
    EXPECT_FALSE(write.parcel.GoodsExists("ReturnValue"));
    EXPECT_EQ(server_.Scalar("select fee from person where id = 2"), "3.25");
}

// The parcel names the name parameter "NAME" while the statement says ":name", and the insert
// still succeeds. So parameter names match regardless of case.
TEST_F(SqlTasksTest, NamedParametersAreBoundNeverSpliced)
{
    TVelParcel params(test::kKey);
    params.PutIntegerGoods("id", 3);
    params.PutStringGoods("NAME", kAwkward);
    params.PutCurrencyGoods("fee", 123456);  // 12.3456
    params.PutDateTimeGoods("born", *TryEncodeDateTime({2024, 2, 29, 13, 45, 30, 0}));
    // The length is given explicitly so that the leading NUL byte is kept. The four bytes read
    // back as hex 0001FF27.
    params.PutBinaryGoods("photo", std::string("\0\x01\xFF'", 4));
    TVelParcel r = DataServer::Request(107);
    r.PutStringGoods(
        "SQLCommand",
        "insert into person (id, name, fee, born, photo) values (:id, :name, :fee, :born, :photo)");
    test::PutParameters(r, params);
    test::Reply reply = server_.Send(r);
    ASSERT_TRUE(reply.ok()) << reply.envelope.ErrorText;
    EXPECT_EQ(reply.parcel.GetIntegerGoods("RecordsAffected"), 1);

    EXPECT_EQ(server_.Scalar("select name from person where id = 3"), kAwkward);
    EXPECT_EQ(server_.Scalar("select fee from person where id = 3"), "12.35");
    EXPECT_EQ(server_.Scalar("select born from person where id = 3"), "2024-02-29 13:45:30");
    EXPECT_EQ(server_.Scalar("select hex(photo) from person where id = 3"), "0001FF27");

    // A value that would end the statement if it were spliced stays a value.
    TVelParcel evil(test::kKey);
    // Shaped to close a quoted literal and add a statement. Bound as a value, it matches no name
    // (count 0) and person keeps its rows.
    evil.PutStringGoods("n", "x'); drop table person; -- ");
    test::Reply found = Exec54("select count(*) from person where name = :n", true, &evil);
    ASSERT_TRUE(found.ok()) << found.envelope.ErrorText;
    EXPECT_EQ(found.parcel.GetStringGoods("ReturnValue"), "0");
    // Three rows: the two seeded ones plus id 3 inserted above, so the table was neither dropped
    // nor emptied.
    EXPECT_EQ(server_.Scalar("select count(*) from person"), "3");

    // Read back through the task: the same bytes arrive.
    TVelParcel id(test::kKey);
    id.PutIntegerGoods("id", 3);
    test::Reply back = Exec54("select name from person where id = :id", true, &id);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.parcel.GetStringGoods("ReturnValue"), kAwkward);
}

// Each case pairs a task with the database named in the request. An unknown database and an empty
// one are refused with the same code.
TEST_F(SqlTasksTest, RefusalsCarryTheTasksCodes)
{
    struct Case {
        std::int32_t task;
        const char* sql;
        const char* database;
        const char* code;
    } cases[] = {
        {54, "select * from no_such_table", test::kDatabase, "0205454"},
        {107, "update person set name = :missing", test::kDatabase, "0210751"},
        {54, "select 1", "nodb", "0205452"},
        {54, "select 1", "", "0205452"},
    };
    for (const auto& c : cases) {
        // This overload of Request takes the user, password and database in place of the fixture's
        // defaults.
        TVelParcel r = DataServer::Request(c.task, test::kUser, test::kPassword, c.database);
        r.PutStringGoods("SQLCommand", c.sql);
        r.PutBooleanGoods("HasResult", true);
        test::Reply reply = server_.Send(r);
        EXPECT_FALSE(reply.ok()) << c.sql;
        EXPECT_EQ(reply.envelope.ErrorCode, c.code) << c.sql << ": " << reply.envelope.ErrorText;
    }
}

// A wrong password gives an error code and no ReturnValue, so no row of person reaches the reply.
TEST_F(SqlTasksTest, NoDataWithoutValidCredentials)
{
    TVelParcel r = DataServer::Request(54, test::kUser, "wrong-password");
    r.PutStringGoods("SQLCommand", "select name from person where id = 1");
    r.PutBooleanGoods("HasResult", true);
    test::Reply reply = server_.Send(r);
    EXPECT_FALSE(reply.ok());
    EXPECT_FALSE(reply.parcel.GoodsExists("ReturnValue"));
    EXPECT_EQ(reply.envelope.ErrorCode, "90020");
}

// Sets CommandTimeout to 1 for each way a statement reaches the server: plain text, prepared with
// a parameter, after a leading comment, and inside a procedure. Each must stop early and leave no
// limit behind.
TEST_F(SqlTasksTest, StatementTimeOutStopsTheStatementAndIsResetAfterwards)
{
    // The procedure's first SELECT sleeps 30 s. Only a limit that covers statements run inside the
    // call stops it.
    server_.OwnerSql("CREATE PROCEDURE sleeper() BEGIN SELECT SLEEP(30); SELECT 2; END");
    TVelParcel seconds(test::kKey);
    seconds.PutIntegerGoods("secs", 30);
    struct {
        const char* what;
        const char* sql;
        TVelParcel* params;
    } cases[] = {
        {"text", "select sleep(30)", nullptr},
        {"prepared", "select sleep(:secs)", &seconds},
        {"after a comment", "-- waits\nselect sleep(30)", nullptr},
        {"procedure", "call sleeper()", nullptr},
    };
    for (auto& c : cases) {
        TVelParcel r = DataServer::Request(54);
        r.PutStringGoods("SQLCommand", c.sql);
        r.PutBooleanGoods("HasResult", true);
        r.PutIntegerGoods("CommandTimeout", 1);
        if (c.params)
            test::PutParameters(r, *c.params);
        // Elapsed time is measured around the whole request. It must stay under half of the 30 s
        // sleep, so passing proves the sleep was cut short.
        const auto start = std::chrono::steady_clock::now();
        test::Reply reply = server_.Send(r);
        // Half the sleep: the limit of 1 s stopped it, however loaded the machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << c.what;
        // SLEEP interrupted by max_statement_time answers 1 instead of failing in some versions.
        if (reply.ok())
            EXPECT_EQ(reply.parcel.GetStringGoods("ReturnValue"), "1") << c.what;
        else
            EXPECT_EQ(reply.envelope.ErrorCode, "0205455") << c.what << reply.envelope.ErrorText;
    }

    // Every pooled session is usable and back to the server's default limit, and no limit is
    // left in the session itself.
    for (int i = 0; i < 3; ++i) {
        // Later requests send CommandTimeout 30 through Exec54, so the first value is expected to
        // be 30. The check runs over three separate requests, and none may show the 1 s limit left
        // by the cases above.
        test::Reply limit =
            Exec54("select @@max_statement_time, @@session.max_statement_time", true);
        ASSERT_TRUE(limit.ok()) << limit.envelope.ErrorText;
        EXPECT_EQ(std::stod(limit.parcel.GetStringGoods("ReturnValue")), 30);
    }
    // Read through server_.Scalar rather than task 54. The session value is expected at zero,
    // which MariaDB prints with six decimals.
    EXPECT_EQ(server_.Scalar("select @@session.max_statement_time"), "0.000000");
}

// Task 55 splits BatchSQLCommand at CRLF. The first line has a CRLF inside a quoted literal, and
// the expected name keeps it, so that break does not split the batch.
TEST_F(SqlTasksTest, BatchRunsEveryLineInOneTransaction)
{
    TVelParcel ok = DataServer::Request(55);
    ok.PutStringGoods(
        "BatchSQLCommand",
        "insert into person (id, name) values (10, 'multi\r\nline ''quoted'' \\ 李四')\r\n"
        "update person set fee = 9 where id = 1\r\n");
    // With AutoEscaping off, the text goes to the server as written: the doubled quote arrives as
    // one quote and the backslash stays in the stored name.
    ok.PutBooleanGoods("AutoEscaping", false);
    test::Reply good = server_.Send(ok);
    ASSERT_TRUE(good.ok()) << good.envelope.ErrorText;
    EXPECT_EQ(server_.Scalar("select name from person where id = 10"),
              "multi\r\nline 'quoted' \\ 李四");

    // The third line repeats key 2 and fails. The delete of id 1 and the insert of id 11 must both
    // be undone, so of ids 1 and 11 only id 1 remains: count 1.
    TVelParcel bad = DataServer::Request(55);
    bad.PutStringGoods("BatchSQLCommand",
                       "delete from person where id = 1\r\n"
                       "insert into person (id, name) values (11, 'x')\r\n"
                       "insert into person (id, name) values (2, 'duplicate key')");
    test::Reply failed = server_.Send(bad);
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.envelope.ErrorCode, "0205554");
    EXPECT_EQ(server_.Scalar("select count(*) from person where id in (1, 11)"), "1");
}

TEST_F(SqlTasksTest, ExistenceChecks)
{
    // Task 156 runs each CRLF-separated query of SQLCommandList. ValueExists is true here because
    // the second query finds 'second', even though id 42 finds nothing.
    TVelParcel check = DataServer::Request(156);
    check.PutStringGoods(
        "SQLCommandList",
        "select 1 from person where id = 42\r\nselect 1 from person where name = 'second'");
    test::Reply yes = server_.Send(check);
    ASSERT_TRUE(yes.ok()) << yes.envelope.ErrorText;
    EXPECT_TRUE(yes.parcel.GetBooleanGoods("ValueExists"));

    // The same request is reused with only the query list replaced, leaving the single query that
    // finds no row.
    check.PutStringGoods("SQLCommandList", "select 1 from person where id = 42");
    test::Reply no = server_.Send(check);
    ASSERT_TRUE(no.ok());
    EXPECT_FALSE(no.parcel.GetBooleanGoods("ValueExists"));

    // Task 158 finds "PERSON" for the table person. A name carrying quotes gives false rather than
    // an error or a match.
    for (auto [name, exists] :
         {std::pair{"PERSON", true}, {"person' or '1'='1", false}, {"nothing", false}}) {
        TVelParcel t = DataServer::Request(158);
        t.PutStringGoods("TableName", name);
        test::Reply reply = server_.Send(t);
        ASSERT_TRUE(reply.ok()) << reply.envelope.ErrorText;
        EXPECT_EQ(reply.parcel.GetBooleanGoods("TableExists"), exists) << name;
    }
}

TEST_F(SqlTasksTest, StoredProcedureReturnsOutputValuesAndResultSets)
{
    // COUNT(*) INTO total returns no result set, so the call yields two sets: the page limited to
    // pageSize rows and the echoed name.
    server_.OwnerSql(
        "CREATE PROCEDURE page_of(IN tableName VARCHAR(64), IN pageSize INT, INOUT total INT) "
        "BEGIN SELECT COUNT(*) INTO total FROM person; "
        "SELECT id, name FROM person ORDER BY id LIMIT pageSize; SELECT tableName AS echoed; END");
    TVelParcel params(test::kKey);
    // Procedure parameters are named with a leading @. The awkward text checks that input values
    // are bound and come back unchanged.
    params.PutStringGoods("@tableName", kAwkward);
    params.PutIntegerGoods("@pageSize", 1);
    // total is sent as -1 in both directions, so reading back 2 proves the output value replaced
    // the input one.
    params.PutIntegerGoods("@total", -1, gdInOut);

    TVelParcel r = DataServer::Request(56);
    r.PutStringGoods("StoredProcName", "page_of");
    test::PutParameters(r, params);
    r.PutBooleanGoods("_HasResultDataset", true);
    test::Reply reply = server_.Send(r);
    ASSERT_TRUE(reply.ok()) << reply.envelope.ErrorText;

    TVelParcel out(test::kKey);
    TMemoryStream image;
    // The output parameters come back as a compressed parcel image under "Parameters". It is
    // decompressed, then loaded into a fresh parcel.
    ASSERT_TRUE(DecompressGoods(reply.parcel, "Parameters", image));
    ASSERT_TRUE(out.LoadFromStream(image));
    EXPECT_EQ(out.GetIntegerGoods("@total"), 2);
    EXPECT_EQ(out.GetGoodsDirection("@total"), gdInOut);
    EXPECT_EQ(out.GetStringGoods("@tableName"), kAwkward);

    // Two datasets: page size 1 gives one row, id 1 'first', then the echo of tableName.
    ASSERT_EQ(reply.parcel.GetIntegerGoods("DatasetCount"), 2);
    TClientDataSet page = test::DatasetOf(reply.parcel, "ResultDataset_0");
    ASSERT_EQ(page.RecordCount(), 1);
    EXPECT_EQ(page.FieldByName("name").AsString(), "first");
    TClientDataSet echoed = test::DatasetOf(reply.parcel, "ResultDataset_1");
    EXPECT_EQ(echoed.FieldByName("echoed").AsString(), kAwkward);

    // The session variables that carried the values are gone.
    TVelParcel peek = DataServer::Request(54);
    peek.PutStringGoods("SQLCommand", "select coalesce(@__marlox_p1, 'cleared')");
    peek.PutBooleanGoods("HasResult", true);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(server_.Send(peek).parcel.GetStringGoods("ReturnValue"), "cleared");

    // A name the server does not know and a name carrying a backtick and a second statement are
    // refused with different codes, and neither reaches a call.
    for (auto [name, code] :
         {std::pair{"no_such_proc", "0205657"}, {"x`; drop table person", "0205651"}}) {
        TVelParcel bad = DataServer::Request(56);
        bad.PutStringGoods("StoredProcName", name);
        test::Reply refused = server_.Send(bad);
        EXPECT_FALSE(refused.ok());
        EXPECT_EQ(refused.envelope.ErrorCode, code) << name;
    }
}

// The server keeps a procedure's parameter list between calls; every call checks it against the
// procedure as it stands, so a procedure defined anew (its parameters in another order, one
// more, renamed, or gone) is called as it is now declared.
TEST_F(SqlTasksTest, AKeptParameterListFollowsTheProcedureAsItIsNow)
{
    // One redefinition and call: the inputs, the output's name, and the value it must come back
    // with.
    struct Step {
        const char* definition;  // empty: the procedure is dropped
        std::vector<std::pair<const char*, int>> inputs;
        const char* output;
        int expected;  // the output's value; -1: refused as unknown
    };
    // In order: the same definition twice, the parameters swapped, the input made INOUT, one input
    // added, both renamed, and finally the procedure dropped.
    const Step steps[] = {
        {"(IN a INT, OUT b INT) BEGIN SET b = a * 10; END", {{"@a", 3}}, "@b", 30},
        {"(IN a INT, OUT b INT) BEGIN SET b = a * 10; END", {{"@a", 4}}, "@b", 40},
        {"(OUT b INT, IN a INT) BEGIN SET b = a * 100; END", {{"@a", 4}}, "@b", 400},
        {"(OUT b INT, INOUT a INT) BEGIN SET b = a * 1000; END", {{"@a", 5}}, "@b", 5000},
        {"(IN a INT, IN c INT, OUT b INT) BEGIN SET b = a + c; END",
         {{"@a", 1}, {"@c", 2}},
         "@b",
         3},
        {"(IN x INT, OUT y INT) BEGIN SET y = x - 1; END", {{"@x", 5}}, "@y", 4},
        {"", {{"@x", 5}}, "@y", -1},
    };
    std::string current;
    for (const Step& step : steps) {
        // The procedure is dropped and recreated only when the definition changes. The first two
        // steps therefore share one definition and call it twice with different inputs.
        if (current != step.definition) {
            server_.OwnerSql("DROP PROCEDURE IF EXISTS kept");
            if (*step.definition)
                server_.OwnerSql(std::string("CREATE PROCEDURE kept ") + step.definition);
            current = step.definition;
        }
        TVelParcel params(test::kKey);
        for (const auto& [name, value] : step.inputs)
            params.PutIntegerGoods(name, value);
        // The output is sent as gdInOut with 0. Reading back the step's value (for example 4 * 100
        // = 400 once the order is swapped) proves the current parameter order was used.
        params.PutIntegerGoods(step.output, 0, gdInOut);
        TVelParcel r = DataServer::Request(56);
        r.PutStringGoods("StoredProcName", "kept");
        test::PutParameters(r, params);
        test::Reply reply = server_.Send(r);
        // After the drop, the refusal carries the same code as the unknown procedure in the
        // previous test.
        if (step.expected < 0) {
            EXPECT_EQ(reply.envelope.ErrorCode, "0205657") << step.definition;
            continue;
        }
        ASSERT_TRUE(reply.ok()) << step.definition << ": " << reply.envelope.ErrorText;
        TVelParcel out(test::kKey);
        TMemoryStream image;
        ASSERT_TRUE(DecompressGoods(reply.parcel, "Parameters", image));
        ASSERT_TRUE(out.LoadFromStream(image));
        EXPECT_EQ(out.GetIntegerGoods(step.output), step.expected) << step.definition;
    }
}

// A data task of another folder built on the shared pieces: a query's first result set goes
// straight into a packet of the asked form; later result sets of a procedure stay out.
TEST_F(SqlTasksTest, QueryPacketHoldsTheFirstResultSetInTheAskedForm)
{
    constexpr std::int32_t kProbeTask = 9061;
    // A test-only task number is registered at run time. Its handler writes the first result set
    // of SqlCommand into the "Dataset" goods and reports the returned row count as Rows.
    server_.Core().Register(server_.Dispatcher(), kProbeTask, {}, [](DataCall& call) {
        const std::uint32_t rows =
            PutQueryPacket(call, RequireString(call.request, "SqlCommand"), "Dataset");
        call.reply.PutIntegerGoods("Rows", static_cast<std::int32_t>(rows));
    });
    server_.OwnerSql(
        "CREATE PROCEDURE two_sets() BEGIN SELECT id, name FROM person ORDER BY id; SELECT "
        "'other' AS x; END");
    // Runs once without and once with UseFDMem. The first four bytes of the packet tell which form
    // was written, and TFDMemTable loads either.
    for (bool fdmem : {false, true}) {
        TVelParcel r = DataServer::Request(kProbeTask);
        r.PutStringGoods("SqlCommand", "call two_sets()");
        if (fdmem)
            r.PutBooleanGoods("UseFDMem", true);
        test::Reply reply = server_.Send(r);
        ASSERT_TRUE(reply.ok()) << reply.envelope.ErrorText;
        // Two rows, the first result set only: the procedure's second SELECT adds neither rows nor
        // another dataset.
        EXPECT_EQ(reply.parcel.GetIntegerGoods("Rows"), 2);
        TMemoryStream packet;
        ASSERT_TRUE(DecompressGoods(reply.parcel, "Dataset", packet));
        EXPECT_EQ(std::string(packet.View().substr(0, 4)), fdmem ? "MXFM" : "MXCD");
        TFDMemTable table;
        table.LoadFromStream(packet);
        ASSERT_EQ(table.RecordCount(), 2);
        EXPECT_EQ(table.FieldByName("name").AsString(), "first");
    }
    // An update gives no result set, so the task fails. The sum of 0.00 shows the statement had
    // already run before the refusal.
    TVelParcel write = DataServer::Request(kProbeTask);
    write.PutStringGoods("SqlCommand", "update person set fee = 0");
    EXPECT_EQ(server_.Send(write).envelope.ErrorCode,
              "02906151");  // a four-digit task keeps its digits
    EXPECT_EQ(server_.Scalar("select sum(fee) from person"),
              "0.00");  // it ran, but yields no dataset
}

// The packet of a query, byte for byte: INT, VARCHAR(10) and DECIMAL(10,2) with EnableBCD give
// ftInteger, ftString size 10 and ftBCD 10,2; the second row is (-2, null, null). The rows come
// alike through the text protocol and through a prepared statement.
TEST_F(SqlTasksTest, QueryPacketBytes)
{
    // Compares the whole packet with test::kGoldenPacket, so any change in field types, sizes,
    // null flags or row order breaks this test.
    constexpr std::int32_t kProbeTask = 9062;
    server_.Core().Register(server_.Dispatcher(), kProbeTask, {}, [](DataCall& call) {
        PutQueryPacket(call, RequireString(call.request, "SqlCommand"), "Dataset");
    });
    server_.Sql(test::kGoldenTable);
    server_.Sql(test::kGoldenRows);
    const std::vector<std::uint8_t>& expected = test::kGoldenPacket;
    // The prepared run adds "1 = :one", which is always true, so both runs return the same rows
    // and differ only in the protocol used.
    for (bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "prepared" : "text");
        TVelParcel r = DataServer::Request(kProbeTask);
        r.PutBooleanGoods("EnableBCD", true);
        if (prepared) {
            TVelParcel params(test::kKey);
            params.PutIntegerGoods("one", 1);
            test::PutParameters(r, params);
            r.PutStringGoods("SqlCommand",
                             "select id, name, fee from golden where 1 = :one order by id desc");
        } else {
            r.PutStringGoods("SqlCommand", "select id, name, fee from golden order by id desc");
        }
        test::Reply reply = server_.Send(r);
        ASSERT_TRUE(reply.ok()) << reply.envelope.ErrorText;
        TMemoryStream packet;
        ASSERT_TRUE(DecompressGoods(reply.parcel, "Dataset", packet));
        EXPECT_EQ(std::vector<std::uint8_t>(packet.Bytes().begin(), packet.Bytes().end()),
                  expected);
    }
}

// Every column type goes into a query's packet as the same field and value as a row held as
// values gives, through the text protocol and through a prepared statement.
TEST_F(SqlTasksTest, QueryPacketTakesEveryColumnTypeAsRowsOfValuesDo)
{
    constexpr std::int32_t kProbeTask = 9063;
    server_.Core().Register(server_.Dispatcher(), kProbeTask, {}, [](DataCall& call) {
        PutQueryPacket(call, RequireString(call.request, "SqlCommand"), "Dataset");
    });
    // One column of each kind MariaDB offers here, signed and unsigned, with and without
    // fractions, text and binary, BIT of width 1 and 9, and YEAR.
    server_.Sql(
        "CREATE TABLE kinds (t TINYINT, tu TINYINT UNSIGNED, s SMALLINT, i INT, iu INT UNSIGNED, "
        "b BIGINT, f FLOAT, d DOUBLE, m DECIMAL(12,3), dt DATE, tm TIME, ts DATETIME(3), "
        "c CHAR(4), v VARCHAR(8), vb VARBINARY(6), tx TEXT, bl BLOB, bit1 BIT(1), bit9 BIT(9), "
        "y YEAR)");
    // The first row holds extreme and multibyte values. The second holds NULL wherever the column
    // allows, with empty strings and b'0' elsewhere.
    server_.Sql("INSERT INTO kinds VALUES (-5, 250, -300, -70000, 4000000000, -9000000000123, "
                "1.5, 0.1, -12.345, '2024-02-29', '-838:59:59', '2001-02-03 04:05:06.789', 'ab', "
                "'张三李四', X'00FF27', 'long text', X'0102', b'1', b'100000001', 2024), (NULL, "
                "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, '', '', '', '', "
                "'', b'0', b'0', NULL)");
    // Adds a literal null column and a second column also named i, so a typeless column and a
    // repeated name are compared too.
    const std::string select =
        "select t, tu, s, i, iu, b, f, d, m, dt, tm, ts, c, v, vb, tx, bl, bit1, bit9, y, null "
        "as n, i as i from kinds";
    // One switch sets both EnableBCD and EnableFMTBCD, and the matching ColumnOptions, so the
    // reference and the task read decimals the same way.
    for (bool fmtBcd : {false, true}) {
        const ColumnOptions columns{fmtBcd, fmtBcd};
        std::vector<std::uint8_t> asValues;
        {
            // The reference packet is built from RunSql on a session leased directly from the
            // pool. The block ends the lease before the task requests run.
            auto lease = server_.Pool().Acquire();
            // "order by t is null" puts the row of values before the row of NULLs in both the
            // reference and the task's result.
            asValues = PacketOf(
                RunSql(*lease, select + " order by t is null", nullptr, columns).results.at(0),
                TPacketKind::ClientDataSet);
        }
        for (bool prepared : {false, true}) {
            SCOPED_TRACE(std::string(fmtBcd ? "FMTBcd " : "float ") +
                         (prepared ? "prepared" : "text"));
            TVelParcel r = DataServer::Request(kProbeTask);
            r.PutBooleanGoods("EnableBCD", fmtBcd);
            r.PutBooleanGoods("EnableFMTBCD", fmtBcd);
            if (prepared) {
                TVelParcel params(test::kKey);
                params.PutIntegerGoods("one", 1);
                test::PutParameters(r, params);
                r.PutStringGoods("SqlCommand", select + " where 1 = :one order by t is null");
            } else {
                r.PutStringGoods("SqlCommand", select + " order by t is null");
            }
            test::Reply reply = server_.Send(r);
            ASSERT_TRUE(reply.ok()) << reply.envelope.ErrorText;
            TMemoryStream packet;
            ASSERT_TRUE(DecompressGoods(reply.parcel, "Dataset", packet));
            EXPECT_EQ(std::vector<std::uint8_t>(packet.Bytes().begin(), packet.Bytes().end()),
                      asValues);
        }
    }
}

}  // namespace
}  // namespace marlox

namespace marlox {
namespace {

// With defaultStatementSeconds 1 and neither CommandTimeout nor a frame time-out, the server's
// default alone must stop a 30 s sleep.
TEST(StatementLimit, AStatementWithoutATimeOutGetsTheServersDefault)
{
    DataCoreSettings settings;
    settings.defaultStatementSeconds = 1;
    test::DataServer server(settings);
    TVelParcel r = test::DataServer::Request(54);
    r.PutStringGoods("SQLCommand", "select sleep(30)");
    r.PutBooleanGoods("HasResult", true);
    const auto start = std::chrono::steady_clock::now();
    test::Reply reply = server.Send(r);  // neither CommandTimeout nor a frame time-out
    // SLEEP stopped by max_statement_time answers 1 instead of failing in some versions.
    if (reply.ok())
        EXPECT_EQ(reply.parcel.GetStringGoods("ReturnValue"), "1");
    else
        EXPECT_EQ(reply.envelope.ErrorCode, "0205455");
    // The elapsed time is checked after the reply, so either outcome above must arrive well before
    // the sleep would end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

}  // namespace
}  // namespace marlox
