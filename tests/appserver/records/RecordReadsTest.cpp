// Dataset reads (tasks 61, 74, 108, 65) and the paging procedure through the stored-procedure
// task, through the dispatch table.
#include <gtest/gtest.h>

#include "tests/appserver/records/RecordsFixture.h"

namespace marlox::test {
namespace {

// Fixture that seeds seven employees before each test, so every expected id below depends on these
// rows. Department 01 holds ids 1, 3, 4, 6 and 7, and department 02 holds ids 2 and 5. Row 3's
// name contains an escaped quote and row 4 has a NULL name.
class ReadsTest : public RecordsTest {
protected:
    ReadsTest()
    {
        Exec("INSERT INTO Employee (employeeid, EmpNo, Name, DepId) VALUES "
             "(1, 'E1', '张一', '01'), (2, 'E2', '李二', '02'), (3, 'E3', 'O''Brien', '01'), (4, "
             "'E4', NULL, '01'), "
             "(5, 'E5', 'e5', '02'), (6, 'E6', 'e6', '01'), (7, 'E7', 'e7', '01')");
    }

    // Collects the first column of each record as an int64. If a record is empty, at(0) throws. If
    // the first column holds another type, std::get throws. Either way the test fails instead of
    // comparing wrong ids.
    static std::vector<std::int64_t> Ids(const detail::TPacketContents& p)
    {
        std::vector<std::int64_t> ids;
        for (const auto& r : p.records)
            ids.push_back(std::get<std::int64_t>(r.values.at(0)));
        return ids;
    }
};

TEST_F(ReadsTest, ReadDatasetBindsNamedParametersAndAnswersInTheAskedForm)
{
    // Runs the whole test twice. Setting UseFDMem must yield an FDMemTable packet; leaving it out
    // must yield a ClientDataSet packet.
    for (bool fdmem : {false, true}) {
        TVelParcel request = Request(61);
        request.PutStringGoods(
            "SqlCommand",
            "select employeeid, Name from Employee where DepId = :dep order by employeeid");
        TVelParcel params;
        params.PutStringGoods("dep", "01' OR '1'='1");  // a value, never SQL
        std::vector<std::uint8_t> image;
        ASSERT_TRUE(params.SaveToMemory(image));
        PutCompressed(request, "Parameters", image);
        if (fdmem)
            request.PutBooleanGoods("UseFDMem", true);
        // The bound text is compared as a plain value, and no DepId equals it. So the answer is an
        // empty dataset, not every row of the table.
        Answer none = Run(request);
        ASSERT_TRUE(none.ok()) << none.envelope.ErrorText;
        EXPECT_TRUE(Unpack(*none.reply, "Dataset").records.empty());

        TVelParcel again = Request(61);
        again.PutStringGoods(
            "SqlCommand",
            "select employeeid, Name from Employee where DepId = :dep order by employeeid");
        TVelParcel p2;
        p2.PutStringGoods("dep", "01");
        ASSERT_TRUE(p2.SaveToMemory(image));
        PutCompressed(again, "Parameters", image);
        if (fdmem)
            again.PutBooleanGoods("UseFDMem", true);
        Answer a = Run(again);
        ASSERT_TRUE(a.ok()) << a.envelope.ErrorText;
        const auto packet = Unpack(*a.reply, "Dataset");
        EXPECT_EQ(packet.kind, fdmem ? TPacketKind::FDMemTable : TPacketKind::ClientDataSet);
        // Ordering by employeeid gives 1, 3, 4, 6, 7. Index 0 is employee 1, whose name is checked
        // next. Index 2 is employee 4, whose Name is NULL.
        EXPECT_EQ(Ids(packet), (std::vector<std::int64_t>{1, 3, 4, 6, 7}));
        EXPECT_EQ(std::get<std::string>(packet.records[0].values[1]), "张一");
        EXPECT_TRUE(IsNullValue(packet.records[2].values[1]));
    }
}

TEST_F(ReadsTest, ReadPartofDatasetAnswersTheWindowAndTheWholeCount)
{
    // Each case is a window of the seven ordered ids. For example, {6, 10} asks for ten rows from
    // row 6 but only rows 6 and 7 exist. {9, 3} starts past the end and gets nothing. {0, 2} is
    // treated like {1, 2}.
    struct {
        int startRow, rows;
        std::vector<std::int64_t> ids;
    } cases[] = {
        {1, 3, {1, 2, 3}}, {4, 3, {4, 5, 6}}, {6, 10, {6, 7}},
        {9, 3, {}},        {0, 2, {1, 2}},  // rows count from 1; less reads from the first
    };
    for (const auto& c : cases) {
        TVelParcel request = Request(74);
        request.PutStringGoods("SqlCommand", "select employeeid from Employee order by employeeid");
        request.PutBooleanGoods("IsAdoFormat", false);
        request.PutIntegerGoods("StartRow", c.startRow);
        request.PutIntegerGoods("Rows", c.rows);
        Answer a = Run(request);
        ASSERT_TRUE(a.ok()) << a.envelope.ErrorText;
        // AllRecords is the row count of the whole statement, so it stays 7 whatever window is
        // asked for.
        EXPECT_EQ(a.reply->GetIntegerGoods("AllRecords"), 7);
        EXPECT_EQ(Ids(Unpack(*a.reply, "PartofData")), c.ids) << c.startRow << "+" << c.rows;
    }
}

TEST_F(ReadsTest, ReadSimpleResultAnswersTheFirstValueAsText)
{
    // Only the first column of the first row is answered, as text. The count query gives "5". A
    // NULL value and a query with no row both give an empty string.
    struct {
        const char* sql;
        const char* value;
    } cases[] = {
        {"select count(*) from Employee where DepId='01'", "5"},
        {"select Name from Employee where employeeid=2", "李二"},
        {"select Name from Employee where employeeid=4", ""},
        {"select Name from Employee where employeeid=99", ""},
    };
    for (const auto& c : cases) {
        TVelParcel request = Request(108);
        request.PutStringGoods("SqlCommand", c.sql);
        request.PutIntegerGoods("DBServerCodePage", 936);
        Answer a = Run(request);
        ASSERT_TRUE(a.ok()) << a.envelope.ErrorText;
        EXPECT_EQ(a.reply->GetStringGoods("ReturnValue"), c.value) << c.sql;
    }
    // A statement naming an unknown column and table must fail with this error code rather than
    // answer an empty value.
    TVelParcel bad = Request(108);
    bad.PutStringGoods("SqlCommand", "select nothing from nowhere");
    EXPECT_EQ(Run(bad).envelope.ErrorCode, "0210854");
}

TEST_F(ReadsTest, ReadTableHeadAnswersTheColumnsWithoutRows)
{
    TVelParcel request = Request(65);
    // The name is sent upper-case, yet the columns come back in the table's own spelling. So the
    // table lookup ignores case.
    request.PutStringGoods("TableName", "EMPLOYEE");
    Answer a = Run(request);
    ASSERT_TRUE(a.ok()) << a.envelope.ErrorText;
    const auto head = Unpack(*a.reply, "TableHead");
    // The head carries the field definitions only; its record list must be empty.
    EXPECT_TRUE(head.records.empty());
    std::vector<std::string> names;
    for (const auto& f : head.fields)
        names.push_back(f.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"employeeid", "EmpNo", "Name", "Photo", "Fee",
                                               "CreateTime", "DepId"}));

    TVelParcel unknown = Request(65);
    // A table name followed by extra SQL text is not a known table, so the task refuses it with
    // error 0206557.
    unknown.PutStringGoods("TableName", "Employee where 1=1");
    EXPECT_EQ(Run(unknown).envelope.ErrorCode, "0206557");
}

// The list windows' paging: the procedure read through the stored-procedure task as the client
// sends it.
TEST_F(ReadsTest, ThePagingProcedureAnswersOnePageAndTheTotal)
{
    // Builds the parameters as the list window sends them, then runs the stored-procedure task.
    // Only on success does it decompress the reply's Parameters and load them into out, which is
    // how the output @totalRecordCount comes back.
    auto page = [&](int index, int size, TVelParcel& out) {
        TVelParcel params;
        params.PutStringGoods("@tableName",
                              "Employee inner join (select 1 as one) x on 1=1 where DepId='01'");
        params.PutStringGoods(
            "@strsql",
            "select employeeid, Name from Employee where DepId='01' order by employeeid desc");
        params.PutIntegerGoods("@pageIndex", index);
        params.PutIntegerGoods("@pageSize", size);
        params.PutIntegerGoods("@totalRecordCount", 0, 3);
        std::vector<std::uint8_t> image;
        EXPECT_TRUE(params.SaveToMemory(image));
        TVelParcel request = Request(56);
        request.PutStringGoods("StoredProcName", "proc_GetPageDataSet");
        PutCompressed(request, "Parameters", image);
        request.PutBooleanGoods("_HasResultDataset", true);
        request.PutBooleanGoods("UseFDMem", false);
        Answer a = Run(request);
        // A refused answer carries no Parameters to read, so out is left untouched.
        if (a.ok()) {
            const std::uint8_t* body = nullptr;
            int n = 0;
            EXPECT_TRUE(a.reply->GetGoodsAddress("Parameters", body, n));
            std::vector<std::uint8_t> back;
            EXPECT_TRUE(LZDecompressMemory(body, static_cast<std::size_t>(n), back));
            EXPECT_TRUE(out.LoadFromMemory(back.data(), back.size()));
        }
        return a;
    };

    TVelParcel outParams;
    // The statement orders the ids descending: 7, 6, 4, 3, 1. Page 2 with size 2 skips 7 and 6 and
    // answers 4 and 3.
    Answer a = page(2, 2, outParams);
    ASSERT_TRUE(a.ok()) << a.envelope.ErrorCode << " " << a.envelope.ErrorText;
    EXPECT_EQ(outParams.GetIntegerGoods("@totalRecordCount"), 5);
    EXPECT_EQ(a.reply->GetIntegerGoods("DatasetCount"), 1);
    EXPECT_EQ(Ids(Unpack(*a.reply, "ResultDataset_0")), (std::vector<std::int64_t>{4, 3}));

    // Page 3 with size 2 would cover positions 5 and 6, but only position 5 exists, giving id 1
    // alone.
    Answer last = page(3, 2, outParams);
    ASSERT_TRUE(last.ok());
    EXPECT_EQ(Ids(Unpack(*last.reply, "ResultDataset_0")), (std::vector<std::int64_t>{1}));

    // A page index of 0, a page size of 0 and a negative size are each refused. The error text
    // must name the procedure.
    for (auto [index, size] : {std::pair{0, 2}, std::pair{1, 0}, std::pair{1, -5}}) {
        TVelParcel ignored;
        Answer refused = page(index, size, ignored);
        EXPECT_FALSE(refused.ok()) << index << "/" << size;
        EXPECT_NE(refused.envelope.ErrorText.find("proc_GetPageDataSet"), std::string::npos)
            << refused.envelope.ErrorText;
    }
}

}  // namespace
}  // namespace marlox::test
