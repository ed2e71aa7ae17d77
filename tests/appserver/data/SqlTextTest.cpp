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

TEST(CommitsImplicitly, KnowsTheStatementsThatEndATransaction)
{
    struct Case {
        const char* sql;
        bool commits;
    } cases[] = {
        {"Alter Table Employee Add C_x Varchar(50)", true},
        {"  /* note */ truncate table employee", true},
        {"CREATE TABLE x (a int)", true},
        {"create temporary table x (a int)", false},
        {"CREATE OR REPLACE TEMPORARY TABLE x (a int)", false},
        {"drop temporary table x", false},
        {"drop table x", true},
        {"COMMIT", true},
        {"rollback", true},
        {"rollback to savepoint s1", false},
        {"set autocommit = 1", true},
        {"SET @@session.AutoCommit=0", true},
        {"set @a = 'autocommit'", false},
        {"lock tables t write", true},
        {"/*!50000 create table x (a int) */", true},
        {"insert into t values ('drop table x')", false},
        {"update t set a = 1", false},
        {"select * from t", false},
        {"-- alter\ndelete from t", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommitsImplicitly(c.sql), c.commits) << c.sql;
}

TEST(DataErrorCode, HasTheClientsForm)
{
    EXPECT_EQ(DataErrorCode(54, DataStep::SqlFailed), "0205454");
    EXPECT_EQ(DataErrorCode(128, DataStep::NotAllowed), "0212856");
    EXPECT_EQ(DataErrorCode(7, DataStep::BadRequest), "0200751");
}

}  // namespace
}  // namespace marlox
