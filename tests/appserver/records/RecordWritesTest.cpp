// Record and dataset writes (tasks 62, 63, 64, 68, 145, 157) through the dispatch table.
#include <gtest/gtest.h>

#include "appserver/records/RecordWrites.h"
#include "tests/appserver/records/RecordsFixture.h"

namespace marlox::test {
namespace {

using Table = std::vector<std::vector<std::string>>;

// ---- AppendRecord ---------------------------------------------------------------------------

TEST_F(RecordsTest, AppendRecordBindsEveryValueOfTheRecordParcel)
{
    // The photo holds every byte value from 0 to 255 once, so the round trip covers zero bytes and
    // high bytes alike.
    std::string photo;
    for (int i = 0; i < 256; ++i)
        photo.push_back(static_cast<char>(i));
    // The name mixes quotes, a backslash, a semicolon, a comment marker and a backtick. It must
    // come back unchanged, which only holds if the value is bound rather than spliced into the
    // statement.
    const std::string name = "张三's \"x\" \\ ; -- `q`";
    TVelParcel record;
    record.PutIntegerGoods("EMPLOYEEID", 7);  // names match columns without regard to case
    record.PutStringGoods("EmpNo", "00007");
    record.PutStringGoods("Name", name);
    record.PutBinaryGoods("Photo", photo);
    record.PutCurrencyGoods("Fee", 125000);          // 12.5
    record.PutDateTimeGoods("CreateTime", 45000.5);  // 2023-03-15 12:00
    TVelParcel request = Request(63);
    request.PutStringGoods("TableName", "employee");
    PutRecordParcel(request, record);

    Answer a = Run(request);
    ASSERT_TRUE(a.ok()) << a.envelope.ErrorCode << " " << a.envelope.ErrorText;
    EXPECT_EQ(a.reply->GetInt64Goods("AutoIncFieldValue"), 0);  // no AUTO_INCREMENT column
    EXPECT_FALSE(a.reply->GoodsExists("AfterAppendValue"));
    std::string hex;
    // Renders the photo as upper-case hex to match MySQL's HEX(). The three-byte buffer fits two
    // digits plus the terminator.
    for (unsigned char c : photo) {
        char b[3];
        std::snprintf(b, sizeof b, "%02X", c);
        hex += b;
    }
    // DepId was not in the record parcel, yet it reads back as "01". That value comes from the
    // table itself, not from the request.
    EXPECT_EQ(
        Rows("SELECT employeeid, EmpNo, Name, HEX(Photo), Fee, CreateTime, DepId FROM Employee"),
        (Table{{"7", "00007", name, hex, "12.50", "2023-03-15 12:00:00", "01"}}));
}

TEST_F(RecordsTest, AppendRecordReportsTheAutoIncrementValueAndReadsBackAColumn)
{
    // Two appends into an empty SignLog. The expected auto-increment values are desk - 2, that is
    // 1 and then 2. Only the second append asks for the note column to be read back, and it
    // expects "none". The first, which did not ask, gets an empty string.
    for (int desk : {3, 4}) {
        TVelParcel record;
        record.PutIntegerGoods("Desk", desk);
        TVelParcel request = Request(63);
        request.PutStringGoods("TableName", "SignLog");
        PutRecordParcel(request, record);
        if (desk == 4)
            request.PutStringGoods("ReadAfterAppend", "note");
        Answer a = Run(request);
        ASSERT_TRUE(a.ok()) << a.envelope.ErrorText;
        EXPECT_EQ(a.reply->GetInt64Goods("AutoIncFieldValue"), desk - 2);
        EXPECT_EQ(a.reply->GetStringGoods("AfterAppendValue"), desk == 4 ? "none" : "");
    }
}

// Names that are no column or table of the catalogue never reach SQL text.
TEST_F(RecordsTest, AppendRecordRefusesNamesTheCatalogueDoesNotKnow)
{
    // Every unknown or malformed table or column name gives the same error 0206357. This includes
    // names carrying a semicolon or backtick, and the server's own tables.
    struct Case {
        const char* table;
        const char* column;
        const char* code;
    } cases[] = {
        {"NoSuchTable", "Desk", "0206357"},
        {"SignLog; DROP TABLE Role", "Desk", "0206357"},
        {"SignLog`", "Desk", "0206357"},
        {"server_account", "user_id", "0206357"},  // the server's own tables are out of reach
        {"marlox_id_reservation", "table_name", "0206357"},
        {"SignLog", "Desk` = 1, `Note", "0206357"},
        {"SignLog", "NoSuchColumn", "0206357"},
    };
    for (const Case& c : cases) {
        TVelParcel record;
        record.PutStringGoods(c.column, "1");
        TVelParcel request = Request(63);
        request.PutStringGoods("TableName", c.table);
        PutRecordParcel(request, record);
        Answer a = Run(request);
        EXPECT_FALSE(a.ok()) << c.table << "/" << c.column;
        EXPECT_EQ(a.envelope.ErrorCode, c.code)
            << c.table << "/" << c.column << ": " << a.envelope.ErrorText;
    }
    // Neither table changed: SignLog got no row, and Role still exists and is empty.
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM SignLog"), (Table{{"0"}}));
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM Role"), (Table{{"0"}}));

    // A record parcel holding no values is refused with its own code, 0206351.
    TVelParcel empty;
    TVelParcel request = Request(63);
    request.PutStringGoods("TableName", "SignLog");
    PutRecordParcel(request, empty);
    Answer a = Run(request);
    EXPECT_EQ(a.envelope.ErrorCode, "0206351");
}

TEST_F(RecordsTest, RecordTasksRefuseWrongCredentials)
{
    TVelParcel record;
    record.PutIntegerGoods("Desk", 1);
    // Same request as a valid append but with a wrong password. It must fail, and the count check
    // shows nothing was written.
    TVelParcel request = Request(63, "op", "wrong");
    request.PutStringGoods("TableName", "SignLog");
    PutRecordParcel(request, record);
    EXPECT_FALSE(Run(request).ok());
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM SignLog"), (Table{{"0"}}));
}

// The one-record dataset of the entity classes, written by hand in the packet format:
// fields id (ftInteger, required), name (ftString 10), fee (ftBCD 10,2).
std::vector<std::uint8_t> FeePacket(bool secondRecord)
{
    // Both variants share this header. Only the byte built from secondRecord differs, and the
    // second record's bytes are appended after the first record's.
    std::vector<std::uint8_t> p = {
        0x4D,
        0x58,
        0x43,
        0x44,
        0x01,
        0x00,
        0x00,
        0x00,
        0x03,
        0x00,
        0x00,
        0x00,
        static_cast<std::uint8_t>(secondRecord ? 2 : 1),
        0x00,
        0x00,
        0x00,
        0x02,
        0x69,
        0x64,
        0x03,
        0x01,
        0x00,
        0x00,
        0x00,
        0x00,
        0x00,
        0x00,
        0x00,
        0x00,
        0x04,
        0x6E,
        0x61,
        0x6D,
        0x65,
        0x01,
        0x00,
        0x0A,
        0x00,
        0x00,
        0x00,
        0x00,
        0x00,
        0x00,
        0x00,
        0x03,
        0x66,
        0x65,
        0x65,
        0x08,
        0x00,
        0x02,
        0x00,
        0x00,
        0x00,
        0x0A,
        0x00,
        0x00,
        0x00,
    };
    const std::vector<std::uint8_t> first = {
        0x00, 0x06, 0xFE, 0xFF, 0xFF, 0xFF,  // (-2, null, null)
    };
    const std::vector<std::uint8_t> second = {
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0xE5, 0xBC, 0xA0,
        0xE4, 0xB8, 0x89, 0x05, 0x00, 0x00, 0x00, 0x31, 0x32, 0x2E, 0x35, 0x30,  // (1, "张三", 12.50)
    };
    p.insert(p.end(), first.begin(), first.end());
    if (secondRecord)
        p.insert(p.end(), second.begin(), second.end());
    return p;
}

TEST_F(RecordsTest, AppendRecordTakesOneRecordOfADatasetPacketNullFieldsTakingDefaults)
{
    Exec("CREATE TABLE Fees (id INT NOT NULL PRIMARY KEY, name VARCHAR(10) NOT NULL DEFAULT '-', "
         "fee DECIMAL(10,2) NULL)");
    // The false case runs first and inserts one row. The two-record packet is then refused with
    // 0206351. The final check sees only the first row, so the refused run wrote nothing.
    for (bool two : {false, true}) {
        TVelParcel request = Request(63);
        request.PutStringGoods("TableName", "Fees");
        PutCompressed(request, "RecordData", FeePacket(two));
        request.PutBooleanGoods("OldMethodFlag", true);
        Answer a = Run(request);
        if (two) {
            EXPECT_EQ(a.envelope.ErrorCode, "0206351") << a.envelope.ErrorText;
        } else {
            EXPECT_TRUE(a.ok()) << a.envelope.ErrorText;
        }
    }
    // The null name takes the column default '-', and the null fee stays NULL because that column
    // has no default.
    EXPECT_EQ(Rows("SELECT id, name, IFNULL(fee, 'null') FROM Fees"), (Table{{"-2", "-", "null"}}));
}

// ---- UpdateRecord ---------------------------------------------------------------------------

TEST_F(RecordsTest, UpdateRecordWritesTheGivenColumnsOfTheMatchingRows)
{
    Exec("INSERT INTO Employee (employeeid, EmpNo, Name, DepId) VALUES (1, 'A', 'a', '01'), (2, "
         "'B', 'b', '01'), "
         "(3, 'C', 'c', '02')");
    TVelParcel record;
    record.PutStringGoods("Name", "新");
    TVelParcel request = Request(64);
    request.PutStringGoods("TableName", "Employee");
    // The filter matches employees 1 and 2, both in department 01. Employee 3 in department 02
    // keeps "c". The trailing space in the condition is harmless.
    request.PutStringGoods("FilterCondition", "DepId='01' ");
    PutRecordParcel(request, record);
    ASSERT_TRUE(Run(request).ok());
    EXPECT_EQ(Rows("SELECT Name FROM Employee ORDER BY employeeid"),
              (Table{{"新"}, {"新"}, {"c"}}));
}

TEST_F(RecordsTest, UpdateRecordFromADatasetWritesOrSkipsNullFields)
{
    // The name is always rewritten to "new". The null Fee field leaves the stored 3.25 when
    // IgnoreNull is true, and writes NULL when it is false.
    for (bool ignoreNull : {true, false}) {
        Exec("DELETE FROM Employee");
        Exec("INSERT INTO Employee (employeeid, EmpNo, Name, Fee) VALUES (5, 'E', 'old', 3.25)");
        TClientDataSet cds;
        cds.FieldDefs().Add("Name", TFieldType::ftString, 40);
        cds.FieldDefs().AddDecimal("Fee", TFieldType::ftBCD, 10, 2);
        cds.CreateDataSet();
        // An empty TFieldValue is the null value for Fee.
        cds.AppendRow({TFieldValue{std::string("new")}, TFieldValue{}});
        TVelParcel request = Request(64);
        request.PutStringGoods("TableName", "Employee");
        request.PutStringGoods("FilterCondition", "EmpNo='E'");
        PutCompressed(request, "RecordData", cds.SaveToBytes());
        request.PutBooleanGoods("OldMethodFlag", true);
        request.PutBooleanGoods("IgnoreNull", ignoreNull);
        Answer a = Run(request);
        ASSERT_TRUE(a.ok()) << a.envelope.ErrorText;
        EXPECT_EQ(Rows("SELECT Name, IFNULL(Fee, 'null') FROM Employee"),
                  (Table{{"new", ignoreNull ? "3.25" : "null"}}))
            << "IgnoreNull " << ignoreNull;
    }
}

// ---- WriteDataset and UpdateDataset -----------------------------------------------------------

TClientDataSet Roles(std::initializer_list<std::pair<const char*, const char*>> rows)
{
    // Builds a two-column string dataset whose records follow the order of the list given.
    TClientDataSet cds;
    cds.FieldDefs().Add("RoleId", TFieldType::ftString, 2);
    cds.FieldDefs().Add("RoleName", TFieldType::ftString, 40);
    cds.CreateDataSet();
    for (auto [id, name] : rows)
        cds.AppendRow({TFieldValue{std::string(id)}, TFieldValue{std::string(name)}});
    return cds;
}

TEST_F(RecordsTest, WriteDatasetReplacesTheRowsOfItsConditionInOneTransaction)
{
    Exec("INSERT INTO Role VALUES ('01', 'keep'), ('07', 'old')");
    TVelParcel request = Request(62);
    request.PutStringGoods("TableName", "Role");
    PutCompressed(request, "Dataset", Roles({{"07", "seven"}, {"08", "eight"}}).SaveToBytes());
    // Only rows meeting the condition are replaced. '07' is overwritten, '08' is added, and '01'
    // lies outside the condition, so it is kept.
    request.PutStringGoods("Condition", "RoleId >= '05'");
    ASSERT_TRUE(Run(request).ok());
    EXPECT_EQ(Rows("SELECT * FROM Role ORDER BY RoleId"),
              (Table{{"01", "keep"}, {"07", "seven"}, {"08", "eight"}}));

    // A duplicate key in the second record undoes the first one too.
    TVelParcel again = Request(62);
    again.PutStringGoods("TableName", "Role");
    // This request has no Condition. '09' inserts, then '01' collides with the existing key and
    // fails with 0206254. The count stays 3, so the '09' insert was undone too.
    PutCompressed(again, "Dataset", Roles({{"09", "nine"}, {"01", "dup"}}).SaveToBytes());
    Answer a = Run(again);
    EXPECT_EQ(a.envelope.ErrorCode, "0206254") << a.envelope.ErrorText;
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM Role"), (Table{{"3"}}));
}

TEST_F(RecordsTest, UpdateDatasetUpdatesEachRecordByItsKey)
{
    Exec("INSERT INTO Role VALUES ('01', 'a'), ('02', 'b'), ('03', 'c')");
    TVelParcel request = Request(145);
    request.PutStringGoods("TableName", "Role");
    PutCompressed(request, "Dataset", Roles({{"01", "A"}, {"03", "C"}}).SaveToBytes());
    // The key field is named in lower case and still matches RoleId. The condition excludes '03',
    // so its "C" is not written, while '01' becomes "A".
    request.PutStringGoods("KeyFieldList", "roleid");
    request.PutStringGoods("Condition", "RoleId <> '03'");
    ASSERT_TRUE(Run(request).ok());
    EXPECT_EQ(Rows("SELECT * FROM Role ORDER BY RoleId"),
              (Table{{"01", "A"}, {"02", "b"}, {"03", "c"}}));

    TVelParcel noKey = Request(145);
    noKey.PutStringGoods("TableName", "Role");
    PutCompressed(noKey, "Dataset", Roles({{"01", "x"}}).SaveToBytes());
    // The key list is split on semicolons. An unknown key field fails the whole task with 0214557.
    noKey.PutStringGoods("KeyFieldList", "RoleId;Nope");
    EXPECT_EQ(Run(noKey).envelope.ErrorCode, "0214557");
}

// ---- Inside a merged batch ---------------------------------------------------------------------

// Record writes queued by a transaction of the client arrive as sub-tasks of task 128 and run on
// the batch's one transaction: the second write failing undoes the first.
TEST_F(RecordsTest, RecordWritesOfAMergedBatchCommitOrRollBackTogether)
{
    // Packs one append sub-task per listed column, named Task1, Task2 and so on. Each sub-task
    // writes 40 plus the number of sub-tasks packed before it. TaskCount tells the batch how many
    // to unpack.
    auto batch = [&](std::initializer_list<const char*> columns) {
        TVelParcel container(kKey);
        int n = 0;
        for (const char* column : columns) {
            TVelParcel record;
            record.PutIntegerGoods(column, 40 + n);
            TVelParcel sub = Request(63);
            sub.PutStringGoods("TableName", "SignLog");
            PutRecordParcel(sub, record);
            EXPECT_TRUE(container.PutParcelGoods("Task" + std::to_string(++n), sub));
        }
        std::vector<std::uint8_t> image;
        EXPECT_TRUE(container.SaveToMemory(image));
        TVelParcel request = Request(128);
        request.PutIntegerGoods("TaskCount", n);
        PutCompressed(request, "BatchTasks", image);
        return Run(request);
    };
    // The third sub-task fails on its unknown column. SignLog stays empty, so the two Desk appends
    // before it were rolled back.
    Answer failed = batch({"Desk", "Desk", "NoSuchColumn"});
    EXPECT_EQ(failed.envelope.ErrorCode, "0206357") << failed.envelope.ErrorText;
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM SignLog"), (Table{{"0"}}));

    Answer done = batch({"Desk", "Desk"});
    ASSERT_TRUE(done.ok()) << done.envelope.ErrorText;
    // The two appends are committed together, in task order, with values 40 and 41.
    EXPECT_EQ(Rows("SELECT Desk FROM SignLog ORDER BY Id"), (Table{{"40"}, {"41"}}));
}

// ---- Change logs ----------------------------------------------------------------------------

class DeltaTest : public RecordsTest {
protected:
    DeltaTest()
    {
        // The database and the dataset both start from the same three roles, so the delta's old
        // values match the stored rows.
        Exec("INSERT INTO Role VALUES ('01', 'a'), ('02', 'b'), ('03', 'c')");
        cds_ = Roles({{"01", "a"}, {"02", "b"}, {"03", "c"}});
        // Insert 04, rename 02, delete 03.
        cds_.Append();
        cds_.FieldByName("RoleId").SetAsString("04");
        cds_.FieldByName("RoleName").SetAsString("d");
        cds_.Post();
        // Record numbers count from 1 here: record 2 is role 02 and record 3 is role 03, as the
        // expected tables confirm.
        cds_.SetRecNo(2);
        cds_.Edit();
        cds_.FieldByName("RoleName").SetAsString("B");
        cds_.Post();
        cds_.SetRecNo(3);
        cds_.Delete();
    }
    // Serialises only the change log, not the full dataset, for the delta tasks.
    std::vector<std::uint8_t> DeltaBytes() const { return cds_.Delta().SaveToBytes(); }
    TVelParcel DeltaRequest(bool strict) const
    {
        TVelParcel request = Request(68);
        request.PutStringGoods("TableName", "Role");
        request.PutStringGoods("KeyFieldList", "RoleId");
        PutCompressed(request, "DeltaData", DeltaBytes());
        // Whether a row must still hold the delta's old values, or is matched by the key fields
        // alone.
        request.PutBooleanGoods("MatchStrictly", strict);
        return request;
    }
    TClientDataSet cds_;
};

TEST_F(DeltaTest, ADeltaInsertsModifiesAndDeletes)
{
    TVelParcel request = DeltaRequest(false);
    Answer a = Run(request);
    ASSERT_TRUE(a.ok()) << a.envelope.ErrorText;
    EXPECT_EQ(Rows("SELECT * FROM Role ORDER BY RoleId"),
              (Table{{"01", "a"}, {"02", "B"}, {"04", "d"}}));
}

TEST_F(DeltaTest, StrictMatchingRefusesARowChangedMeanwhileAndAppliesNothing)
{
    // Role 02 is changed behind the delta's back. Strict matching then fails with 0206857 and
    // applies nothing: 03 is not deleted and 04 is not inserted.
    Exec("UPDATE Role SET RoleName = 'changed' WHERE RoleId = '02'");
    TVelParcel loose = DeltaRequest(false);
    TVelParcel strict = DeltaRequest(true);

    Answer a = Run(strict);
    EXPECT_EQ(a.envelope.ErrorCode, "0206857") << a.envelope.ErrorText;
    EXPECT_EQ(Rows("SELECT * FROM Role ORDER BY RoleId"),
              (Table{{"01", "a"}, {"02", "changed"}, {"03", "c"}}));

    // Matching by key alone overwrites the other change.
    ASSERT_TRUE(Run(loose).ok());
    EXPECT_EQ(Rows("SELECT * FROM Role ORDER BY RoleId"),
              (Table{{"01", "a"}, {"02", "B"}, {"04", "d"}}));
}

TEST_F(DeltaTest, AStatementDeltaAppliesToTheStatementsTableByItsPrimaryKey)
{
    TVelParcel request = Request(157);
    request.PutStringGoods("SQLCommand",
                           "select RoleId, RoleName from role where RoleId < '10' order by RoleId");
    // The same delta bytes are reused for the valid request and each refused statement.
    const auto bytes = DeltaBytes();
    request.PutStreamGoods("DeltaData", TMemoryStream(bytes));  // travels uncompressed
    Answer a = Run(request);
    ASSERT_TRUE(a.ok()) << a.envelope.ErrorText;
    EXPECT_EQ(Rows("SELECT * FROM Role ORDER BY RoleId"),
              (Table{{"01", "a"}, {"02", "B"}, {"04", "d"}}));

    // A join, a subquery and a non-select statement each give 0215751, because none has a single
    // table to write back to.
    for (const char* sql : {"select * from Role r join Employee e on 1=1",
                            "select * from (select 1) x", "update Role set x=1"}) {
        TVelParcel bad = Request(157);
        bad.PutStringGoods("SQLCommand", sql);
        bad.PutStreamGoods("DeltaData", TMemoryStream(bytes));
        EXPECT_EQ(Run(bad).envelope.ErrorCode, "0215751") << sql;
    }
}

// A plain select from one table yields that table's name in lower case. Backticks are removed, a
// 'from' inside a string literal is ignored, and a trailing semicolon is allowed. An alias, a
// table list, a qualified name, a non-select and a select without a table all give nullopt.
TEST(SingleTableOf, FindsTheOneTableOfASimpleSelect)
{
    struct {
        const char* sql;
        std::optional<std::string> table;
    } cases[] = {
        {"select * from Role", "role"},
        {"SELECT a,b FROM `Role` WHERE a='from x' ORDER BY a", "role"},
        {"select * from role;", "role"},
        {"select * from role r", std::nullopt},
        {"select * from role, employee", std::nullopt},
        {"select * from db.role", std::nullopt},
        {"delete from role", std::nullopt},
        {"select 1", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SingleTableOf(c.sql), c.table) << c.sql;
}

}  // namespace
}  // namespace marlox::test
