#include "appserver/data/SqlText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "appserver/data/DataErrors.h"

namespace marlox {
namespace {

using Lines = std::vector<std::string>;

TEST(SplitBatchLines, CutsOnlyAtLineBreaksOutsideQuotesAndComments)
{
    struct Case {
        const char* batch;
        Lines lines;
    } cases[] = {
        {"delete from a\r\ndelete from b\nupdate c set x=1\rselect 1",
         {"delete from a", "delete from b", "update c set x=1", "select 1"}},
        {"insert into t values('one\r\ntwo')\ndelete from t",
         {"insert into t values('one\r\ntwo')", "delete from t"}},
        {"insert into t values(\"a\nb\", `c\nd`)", {"insert into t values(\"a\nb\", `c\nd`)"}},
        // A doubled quote stays inside; a backslash is a plain character.
        {"insert into t values('it''s\nok', 'c:\\')\nselect 2",
         {"insert into t values('it''s\nok', 'c:\\')", "select 2"}},
        {"select 1; \n\n   \n-- only a comment\nselect 2 -- trailing ' quote\n",
         {"select 1", "select 2 -- trailing ' quote"}},
        {"select /* a\nb */ 3\n# hash comment", {"select /* a\nb */ 3"}},
        {"", {}},
        {";\r\n ; \r\nselect 4;", {"select 4"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitBatchLines(c.batch), c.lines) << c.batch;
}

TEST(ReplaceNamedParameters, ReplacesNamesOutsideQuotesOnly)
{
    PlaceholderSql p = ReplaceNamedParameters(
        "update t set a=:A1, b=':notme', c=@v:=2 /* :nor */ where id=:_id -- :no\n and x=:A1");
    EXPECT_EQ(p.text,
              "update t set a=?, b=':notme', c=@v:=2 /* :nor */ where id=? -- :no\n and x=?");
    EXPECT_EQ(p.names, (std::vector<std::string>{"A1", "_id", "A1"}));
    EXPECT_TRUE(ReplaceNamedParameters("select '10:30', ':x'").names.empty());
}

TEST(AllowedInBatch, LetsOnlyStatementsThroughThatCannotEndTheTransaction)
{
    struct Case {
        const char* sql;
        bool allowed;
    } cases[] = {
        {"insert into t values ('drop table x')", true},
        {"update t set a = 1", true},
        {"  /* note */ delete from t", true},
        {"-- alter\nREPLACE into t values (1)", true},
        {"select * from t", true},
        {"with a as (select 1) select * from a", true},
        {"call proc_GetPageDataSet('t', '', 1, 10, @n)", true},
        {"savepoint s1", true},
        {"rollback to savepoint s1", true},
        {"ROLLBACK WORK TO s1", true},
        {"release savepoint s1", true},
        {"create temporary table x (a int)", true},
        {"CREATE OR REPLACE TEMPORARY TABLE x (a int)", true},
        {"drop temporary table x", true},
        {"Alter Table Employee Add C_x Varchar(50)", false},
        {"truncate table employee", false},
        {"CREATE TABLE x (a int)", false},
        {"drop table x", false},
        {"COMMIT", false},
        {"rollback", false},
        {"begin", false},
        {"START TRANSACTION", false},
        {"set autocommit = 1", false},
        {"set @a = 1", false},
        {"SET STATEMENT max_statement_time=1 FOR COMMIT", false},
        {"EXECUTE IMMEDIATE 'COMMIT'", false},
        {"prepare s from 'commit'", false},
        {"execute s", false},
        {"lock tables t write", false},
        {"xa start 'x'", false},
        {"/*!50000 create table x (a int) */", false},
        {"(select 1)", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AllowedInBatch(c.sql), c.allowed) << c.sql;
}

TEST(DataErrorCode, HasTheClientsForm)
{
    EXPECT_EQ(DataErrorCode(54, DataStep::SqlFailed), "0205454");
    EXPECT_EQ(DataErrorCode(128, DataStep::NotAllowed), "0212856");
    EXPECT_EQ(DataErrorCode(7, DataStep::BadRequest), "0200751");
}

}  // namespace
}  // namespace marlox
