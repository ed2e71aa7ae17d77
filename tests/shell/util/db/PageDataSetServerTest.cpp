// One page of a list through the paging procedure of the real application server.
#include "shell/util/PageDataSet.h"

#include "link/dataset/ClientDataSet.h"
#include "tests/services/accessor/e2e/ServerRun.h"

#include <gtest/gtest.h>

namespace marlox {
namespace {

class PageDataSet : public test::ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        if (HasFatalFailure())
            return;
        sql_->Query("CREATE TABLE person (id INT PRIMARY KEY, name VARCHAR(40), kind CHAR(2))");
        for (int i = 1; i <= 25; ++i)
            sql_->Query("INSERT INTO person VALUES (" + std::to_string(i) + ", '张" +
                        std::to_string(i) + "', '" + (i % 2 ? "01" : "02") + "')");
    }
};

TEST_F(PageDataSet, ReadsOnePageAndTheTotal)
{
    TClientDataSet cds;
    int total = -1;
    ASSERT_TRUE(ReadPageDataSet(dba, "SELECT id, name FROM person ORDER BY id", "person", cds,
                                total, 10, 3))
        << dba.LastError();
    EXPECT_EQ(total, 25);
    ASSERT_EQ(cds.RecordCount(), 5);
    ASSERT_EQ(cds.FieldCount(), 2);
    cds.First();
    EXPECT_EQ(cds.FieldByName("id").AsInteger(), 21);
    EXPECT_EQ(cds.FieldByName("name").AsString(), "张21");
    EXPECT_EQ(dba.StoredProcDatasetCount(), 0);  // nothing kept once the page is read

    // A column list is read from the table expression, whose conditions the total counts.
    ASSERT_TRUE(ReadPageDataSet(dba, "id, kind", "person WHERE kind = '02'", cds, total, 200, 1))
        << dba.LastError();
    EXPECT_EQ(total, 12);
    EXPECT_EQ(cds.RecordCount(), 12);

    // A page past the end: no rows, the total still counted.
    ASSERT_TRUE(ReadPageDataSet(dba, "id", "person", cds, total, 50, 2)) << dba.LastError();
    EXPECT_EQ(total, 25);
    EXPECT_EQ(cds.RecordCount(), 0);
}

TEST_F(PageDataSet, AFailedReadGivesZeroAndLeavesTheDataSet)
{
    TClientDataSet cds;
    int total = -1;
    ASSERT_TRUE(ReadPageDataSet(dba, "id", "person", cds, total, 10, 1)) << dba.LastError();
    ASSERT_EQ(cds.RecordCount(), 10);

    for (const auto& [select, from, index] :
         {std::tuple{"id", "no_such_table", 1}, std::tuple{"id", "person", 0}}) {
        total = -1;
        EXPECT_FALSE(ReadPageDataSet(dba, select, from, cds, total, 10, index)) << from;
        EXPECT_EQ(total, 0);
        EXPECT_EQ(cds.RecordCount(), 10);
        std::string code, text;
        dba.GetLastError(code, text);
        EXPECT_FALSE(code.empty()) << from;
    }
}

}  // namespace
}  // namespace marlox
