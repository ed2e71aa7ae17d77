// Several result sets read in one request and several datasets written in one transaction,
// against the real server.
#include "tests/services/accessor/e2e/ServerRun.h"

#include "link/dataset/ClientDataSet.h"

#include <gmock/gmock.h>

namespace marlox {
namespace {

using test::ServerTest;

// Fixture that starts the server through ServerTest and then gives each test a fresh city table
// holding three rows.
class MultipleDatasets : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        // A fatal failure in the base setup leaves the fixture unusable, so the table is not
        // created.
        if (HasFatalFailure())
            return;
        // The table is built through the direct database connection sql_, not through the server,
        // so the rows exist before any accessor request runs.
        sql_->Query("CREATE TABLE city (id INT PRIMARY KEY, name VARCHAR(20))");
        sql_->Query("INSERT INTO city VALUES (1, '北京'), (2, '上海'), (3, '广州')");
    }
    /// A dataset of (id, name) rows.
    static TClientDataSet Cities(std::initializer_list<std::pair<int, const char*>> rows)
    {
        // Field definitions must be added before CreateDataSet; AppendRow then takes values in
        // that same order, with id widened to int64.
        TClientDataSet cds;
        cds.FieldDefs().Add("id", TFieldType::ftInteger);
        cds.FieldDefs().Add("name", TFieldType::ftString, 20);
        cds.CreateDataSet();
        for (const auto& [id, name] : rows)
            cds.AppendRow({std::int64_t{id}, std::string(name)});
        return cds;
    }
    std::string Error() { return dba.LastError(); }
};

TEST_F(MultipleDatasets, ReadsEveryResultInOneRequest)
{
    // Both statements go out in one request and come back as two result datasets, indexed in
    // statement order.
    ASSERT_TRUE(dba.ReadMultipleDatasets(
        {"SELECT name FROM city WHERE id = 2", "SELECT id, name FROM city ORDER BY id"}, false))
        << Error();
    ASSERT_EQ(dba.ResultDatasetCount(), 2);
    TClientDataSet second;
    // Index 1 is the second statement; since it orders by id, the current record is id 1, so name
    // reads "北京" while RecordCount is 3.
    ASSERT_TRUE(dba.GetResultDataset(1, second));
    EXPECT_EQ(second.RecordCount(), 3);
    EXPECT_EQ(second.FieldByName("name").AsString(), "北京");
    TClientDataSet first;
    ASSERT_TRUE(dba.GetResultDataset(0, first));
    EXPECT_EQ(first.FieldByName("name").AsString(), "上海");
    // Index 2 is past the two results, so the call fails.
    EXPECT_FALSE(dba.GetResultDataset(2, first));

    // An empty statement list is refused with the not-ready code, and the two results from the
    // earlier read stay available.
    EXPECT_FALSE(dba.ReadMultipleDatasets(TStringList{}, false));
    EXPECT_EQ(Error(), "0212405-System not ready to commit task.");
    EXPECT_EQ(dba.ResultDatasetCount(), 2);  // kept

    // An unknown column is reported as an SQL error, with the server's text after the prefix.
    EXPECT_FALSE(dba.ReadMultipleDatasets({"SELECT nothing FROM city"}, false));
    EXPECT_THAT(Error(), testing::StartsWith("0212454-SQL error"));
}

TEST_F(MultipleDatasets, WritesEveryDatasetOrNone)
{
    // Running in order, the DELETE keeps only id 1 and the first dataset adds 10 and 11; the
    // upper-case "CITY" dataset adds 12, which gives 4 rows.
    ASSERT_TRUE(dba.AddWriteDataset("city", "DELETE FROM city WHERE id > 1",
                                    Cities({{10, "深圳"}, {11, "杭州"}})));
    ASSERT_TRUE(dba.AddWriteDataset("CITY", "", Cities({{12, "成都"}})));
    ASSERT_TRUE(dba.WriteMultipleDatasets(false)) << Error();
    EXPECT_EQ(dba.WriteDatasetCount(), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM city"), 4);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM city WHERE name = '杭州'"), 1);
    EXPECT_FALSE(dba.WriteMultipleDatasets(false));
    EXPECT_EQ(Error(), "0212405-System not ready to commit task.");

    // A failing second dataset undoes the first; the queue stays for another attempt.
    ASSERT_TRUE(dba.AddWriteDataset("city", "DELETE FROM city", Cities({{20, "武汉"}})));
    // Id 21 appears twice, so the second row breaks the primary key (error 1062). The preceding
    // DELETE is rolled back, keeping the count at 4.
    ASSERT_TRUE(dba.AddWriteDataset("city", "", Cities({{21, "西安"}, {21, "西安"}})));
    EXPECT_FALSE(dba.WriteMultipleDatasets(false));
    EXPECT_THAT(Error(), testing::StartsWith("0212554-SQL error 1062"));
    EXPECT_EQ(dba.WriteDatasetCount(), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM city"), 4);

    // Inside a merge session the request waits for the commit and the datasets stay.
    dba.ClearWriteDatasets();
    // A table the server does not know is refused with its own code before anything is written.
    ASSERT_TRUE(dba.AddWriteDataset("nowhere", "", Cities({{21, "西安"}})));
    EXPECT_FALSE(dba.WriteMultipleDatasets(false));
    EXPECT_EQ(Error(), "0212557-Unknown table: nowhere");
    dba.ClearWriteDatasets();
    ASSERT_TRUE(dba.AddWriteDataset("city", "", Cities({{30, "南京"}})));
    // Inside BeginTrans the write is accepted but only queued; the dataset stays until
    // CommitTrans, after which row 30 is visible.
    dba.BeginTrans();
    EXPECT_TRUE(dba.WriteMultipleDatasets(false));
    EXPECT_EQ(dba.WriteDatasetCount(), 1);
    dba.CommitTrans();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM city WHERE id = 30"), 1);
}

}  // namespace
}  // namespace marlox
