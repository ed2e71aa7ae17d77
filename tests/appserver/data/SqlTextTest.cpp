/*
 * Checks the SQL text helpers of the data layer: splitting a batch into statements, turning named
 * parameters into placeholders, and reading a statement's kind and first keyword the way MariaDB
 * lexes it. It also checks which kinds may run inside or outside a transaction, and whether a
 * query leaves the session unchanged, locks rows or names the process list. Each test is a table
 * of cases run through one function, so a new case is one more row, and a failure prints the input
 * text. The classifier tests share one dialect that fixes the server version and turns backslash
 * escapes off. That dialect decides how versioned executable comments and backslashes read.
 */
#include "appserver/data/SqlText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "appserver/data/DataErrors.h"

namespace marlox {
namespace {

using Lines = std::vector<std::string>;

// CR, LF and CRLF each end a statement. A line of only blanks, semicolons or a comment gives
// nothing. A trailing ';' and its blanks are dropped, while a trailing '--' comment stays with its
// statement.
TEST(SplitBatchLines, CutsOnlyAtLineBreaksOutsideQuotesAndComments)
{
    // One batch and the statements it should split into, in order; an empty batch gives an empty
    // list.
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

// A name follows ':' and uses letters, digits and '_' (A1, _id). ':=' is an assignment, not a
// parameter. Names inside quotes, block comments and line comments stay as text.
TEST(ReplaceNamedParameters, ReplacesNamesOutsideQuotesOnly)
{
    PlaceholderSql p = ReplaceNamedParameters(
        "update t set a=:A1, b=':notme', c=@v:=2 /* :nor */ where id=:_id -- :no\n and x=:A1");
    // Each name becomes one '?' where it stands.
    EXPECT_EQ(p.text,
              "update t set a=?, b=':notme', c=@v:=2 /* :nor */ where id=? -- :no\n and x=?");
    // Names are listed in order of appearance, so a repeated name (A1 twice) appears twice and
    // gets one placeholder each.
    EXPECT_EQ(p.names, (std::vector<std::string>{"A1", "_id", "A1"}));
    // Both ':' here sit inside quotes, as in the time '10:30', so nothing is replaced. The result
    // has no names and an empty text.
    const PlaceholderSql none = ReplaceNamedParameters("select '10:30', ':x'");
    EXPECT_TRUE(none.names.empty());
    EXPECT_TRUE(none.text.empty()) << "a statement without parameters is copied";
}

// The version of the server the cases are written for (MariaDB 10.11.19).
constexpr SqlDialect kDialect{101119, false};

TEST(ClassifyStatement, ReadsCommentsQuotesAndExecutableCommentsAsMariaDbDoes)
{
    // One statement text with the kind and keyword the classifier should report for it.
    struct Case {
        const char* sql;
        SqlKind kind;
        const char* keyword;
    } cases[] = {
        {"select * from t", SqlKind::Select, "SELECT"},
        {"(select 1) union (select 2)", SqlKind::Select, "("},
        {"with a as (select 1) select * from a", SqlKind::Select, "WITH"},
        {"insert into t values ('drop table x')", SqlKind::Insert, "INSERT"},
        {"  /* note */ delete from t", SqlKind::Delete, "DELETE"},
        {"-- alter\nREPLACE into t values (1)", SqlKind::Replace, "REPLACE"},
        {"update t set a = 1;", SqlKind::Update, "UPDATE"},
        {"update t set a = 1 ; ; -- done", SqlKind::Update, "UPDATE"},
        {"call proc_GetPageDataSet('t', '', 1, 10, @n)", SqlKind::Call, "CALL"},
        // "--" is a comment before a blank or any control character and runs to LF only.
        {"--\x01\nKILL 5", SqlKind::Kill, "KILL"},
        {"--\x7f\nKILL 5", SqlKind::Kill, "KILL"},
        {"--\tx\nKILL 5", SqlKind::Kill, "KILL"},
        {"-- x\rSELECT 1\nKILL 5", SqlKind::Kill, "KILL"},
        {"# x\rSELECT 1\nKILL 5", SqlKind::Kill, "KILL"},
        {"--x\nKILL 5", SqlKind::Other, "-"},
        {"select 1 --", SqlKind::Select, "SELECT"},
        {"select 1 --1", SqlKind::Select, "SELECT"},
        // Executable comments are code; versioned ones up to the server's version too.
        {"/*!KILL 5 */", SqlKind::Kill, "KILL"},
        {"/*M!KILL 5 */", SqlKind::Kill, "KILL"},
        {"/*m!KILL 5 */", SqlKind::Empty, ""},
        {"/*!50000 KILL 5 */", SqlKind::Kill, "KILL"},
        {"/*!100000KILL 5*/", SqlKind::Kill, "KILL"},
        {"/*!101119 KILL 5*/", SqlKind::Kill, "KILL"},
        {"/*!101120 KILL 5*/ SELECT 1", SqlKind::Select, "SELECT"},
        {"/*!50700 KILL 5*/ SELECT 1", SqlKind::Select, "SELECT"},
        {"/*M!50700 KILL 5*/", SqlKind::Kill, "KILL"},
        {"/*!99999 /* nested */ KILL 5 */ SELECT 1", SqlKind::Select, "SELECT"},
        {"/*!/*!KILL 5*/", SqlKind::Kill, "KILL"},
        {"/*!KILL 5 /* inner */ */", SqlKind::Kill, "KILL"},
        {"/*!-- x */\nKILL 5*/", SqlKind::Kill, "KILL"},
        {"/*!*/ SELECT 1", SqlKind::Select, "SELECT"},
        {"/*/ KILL 5 */ SELECT 1", SqlKind::Select, "SELECT"},
        {"/* /* */ KILL 5", SqlKind::Kill, "KILL"},
        // Quotes hide what is inside them; a doubled quote stays inside.
        {"select 'it''s /*' -- '\n", SqlKind::Select, "SELECT"},
        {"select `a``b`, \"c\"\"d\" from t", SqlKind::Select, "SELECT"},
        {"select 'c:\\' -- '", SqlKind::Select, "SELECT"},
        {"select X'0a', b'01', N'it''s' -- '", SqlKind::Select, "SELECT"},
        {"select X'0g'", SqlKind::Unreadable, "SELECT"},
        {"select X''';kill 5;'", SqlKind::Select, "SELECT"},
        // SET STATEMENT ... FOR: the inner statement's kind.
        {"SET STATEMENT max_statement_time=5 FOR KILL 999999", SqlKind::Kill, "KILL"},
        {"set statement a=(1), b='FOR' for set statement c=2 for select 1", SqlKind::Select,
         "SELECT"},
        // Compound statements, dynamic SQL, accounts and transaction control.
        {"BEGIN NOT ATOMIC SELECT 1; END", SqlKind::Compound, "BEGIN"},
        {"lbl: LOOP LEAVE lbl; END LOOP", SqlKind::Compound, "LBL"},
        {"IF 1 THEN KILL 5; END IF", SqlKind::Compound, "IF"},
        {"EXECUTE IMMEDIATE CONCAT('SELECT 4','2')", SqlKind::DynamicSql, "EXECUTE"},
        {"prepare s from 'commit'", SqlKind::DynamicSql, "PREPARE"},
        {"DROP PREPARE s", SqlKind::DynamicSql, "DROP"},
        {"SET PASSWORD = PASSWORD('x')", SqlKind::Set, "SET"},
        {"set autocommit = 1", SqlKind::Set, "SET"},
        {"GRANT SELECT ON t TO x", SqlKind::Account, "GRANT"},
        {"create user x", SqlKind::Account, "CREATE"},
        {"ALTER USER x ACCOUNT LOCK", SqlKind::Account, "ALTER"},
        {"drop role r", SqlKind::Account, "DROP"},
        {"COMMIT AND CHAIN", SqlKind::Transaction, "COMMIT"},
        {"begin work", SqlKind::Transaction, "BEGIN"},
        {"ROLLBACK WORK TO s1", SqlKind::Transaction, "ROLLBACK"},
        {"savepoint s1", SqlKind::Transaction, "SAVEPOINT"},
        {"xa start 'x'", SqlKind::Transaction, "XA"},
        {"lock tables t write", SqlKind::Transaction, "LOCK"},
        {"SHOW FULL PROCESSLIST", SqlKind::Show, "SHOW"},
        {"LOAD DATA LOCAL INFILE '/etc/passwd' INTO TABLE t", SqlKind::Other, "LOAD"},
        {"do 1", SqlKind::Other, "DO"},
        // Table definitions.
        {"Alter Table Employee Add C_x Varchar(50)", SqlKind::AlterTable, "ALTER"},
        {"ALTER ONLINE IGNORE TABLE t FORCE", SqlKind::AlterTable, "ALTER"},
        {"truncate table employee", SqlKind::Truncate, "TRUNCATE"},
        {"CREATE OR REPLACE TABLE x (a int)", SqlKind::CreateTable, "CREATE"},
        {"create temporary table x (a int)", SqlKind::CreateTemporaryTable, "CREATE"},
        {"CREATE OR REPLACE TEMPORARY TABLE x (a int)", SqlKind::CreateTemporaryTable, "CREATE"},
        {"drop temporary table x", SqlKind::DropTemporaryTable, "DROP"},
        {"drop table x", SqlKind::DropTable, "DROP"},
        {"rename table a to b", SqlKind::RenameTable, "RENAME"},
        {"create unique index i on t (a)", SqlKind::CreateIndex, "CREATE"},
        {"drop index i on t", SqlKind::DropIndex, "DROP"},
        {"create view v as select 1", SqlKind::Other, "CREATE"},
        // Several statements, text that does not read, nothing at all.
        {"select 1; kill 5", SqlKind::Several, "SELECT"},
        {"select 1; /*!kill 5*/", SqlKind::Several, "SELECT"},
        {"select 1 /*!; kill 5*/", SqlKind::Several, "SELECT"},
        {"select 'unclosed", SqlKind::Unreadable, "SELECT"},
        {"select 1 /* unclosed", SqlKind::Unreadable, "SELECT"},
        {"/*!select 1", SqlKind::Unreadable, "SELECT"},
        {"/*!99999 select 1 /*!KILL 5*/", SqlKind::Unreadable, ""},
        {"SET STATEMENT a=1 FOR", SqlKind::Unreadable, ""},
        {"", SqlKind::Empty, ""},
        {" -- only\n/* comments */ # here", SqlKind::Empty, ""},
        {"/*!99999 KILL 5*/", SqlKind::Empty, ""},
    };
    for (const auto& c : cases) {
        // Every case uses kDialect, so versioned comments compare against 101119 and a backslash
        // is a plain character.
        const SqlStatementInfo s = ClassifyStatement(c.sql, kDialect);
        EXPECT_EQ(s.kind, c.kind) << c.sql;
        EXPECT_EQ(s.keyword, c.keyword) << c.sql;
    }
    // A NUL byte: data inside quotes and comments, the end as the last byte or after a statement's
    // ';', else an error.
    using namespace std::string_view_literals;
    // The string_view literals keep the NUL and everything after it in the text. The failure
    // message prints the size, because printing the text would stop at the first NUL.
    const struct {
        std::string_view sql;
        SqlKind kind;
    } nulCases[] = {
        {"select 1 -- \0\nkill 5"sv, SqlKind::Unreadable},
        {"select 'a\0b' /* \0 */"sv, SqlKind::Select},
        {"show tables\0"sv, SqlKind::Show},
        {"select 1\0\0"sv, SqlKind::Unreadable},
        {"/*!select 1\0*/"sv, SqlKind::Unreadable},
        {"revoke select on t from u;\0create user u"sv, SqlKind::Account},
        {"select 1; /* c */ \0kill 5"sv, SqlKind::Select},
        {"select 1;\0;kill 5"sv, SqlKind::Select},
        {"select 1\0;kill 5"sv, SqlKind::Unreadable},
        // MariaDB drops the ';' and blanks that end the text first.
        {"execute s\0;"sv, SqlKind::DynamicSql},
        {"select 1 -- c\0 ;\n"sv, SqlKind::Select},
        {"select 1\0;\0"sv, SqlKind::Unreadable},
        {"select 1\0\0;"sv, SqlKind::Unreadable},
    };
    for (const auto& c : nulCases)
        EXPECT_EQ(ClassifyStatement(c.sql, kDialect).kind, c.kind) << c.sql.size();
    // setStatement marks that a SET STATEMENT ... FOR wrapper was read, while kind reports the
    // inner SELECT. StatementAllowed refuses such text in the next test.
    EXPECT_TRUE(ClassifyStatement("SET STATEMENT x=1 FOR SELECT 1", kDialect).setStatement);
}

// The same text reads differently by dialect. Without backslash escapes, 'a\' closes after the
// backslash, so '; kill 5' is code and the text is Several. With escapes, \' stays inside the
// string and the rest is quoted, leaving one SELECT. A backslash in backquotes escapes nothing
// even with escapes on, so `a\` closes and the rest is a comment.
TEST(ClassifyStatement, ReadsBackslashesAsTheSessionDoes)
{
    const char* sql = "select 'a\\'; kill 5 -- '";
    EXPECT_EQ(ClassifyStatement(sql, kDialect).kind, SqlKind::Several);
    EXPECT_EQ(ClassifyStatement(sql, SqlDialect{101119, true}).kind, SqlKind::Select);
    EXPECT_EQ(ClassifyStatement("select `a\\` -- `", SqlDialect{101119, true}).kind,
              SqlKind::Select);
}

// Each text is classified once and then asked twice: outside means no open transaction, inside
// means within one. Non-temporary table definitions (ALTER, TRUNCATE, CREATE and DROP TABLE) pass
// only outside, and temporary tables pass both. Refused kinds, several statements and unreadable
// text fail both.
TEST(StatementAllowed, RunsOnlyWhatTheWindowsSendAndNothingThatEndsATransaction)
{
    struct Case {
        const char* sql;
        bool outside;  // allowed outside a transaction
        bool inside;   // allowed inside one
    } cases[] = {
        {"select * from t", true, true},
        {"insert into t select * from u", true, true},
        {"update t set a = 1", true, true},
        {"delete from t", true, true},
        {"replace into t values (1)", true, true},
        {"call p()", true, true},
        {"create temporary table x (a int)", true, true},
        {"drop temporary table x", true, true},
        {"", true, true},
        {"Alter Table Employee Drop Column IF EXISTS C_x", true, false},
        {"TRUNCATE TABLE participants", true, false},
        {"create table x (a int)", true, false},
        {"drop table x", true, false},
        {"SET STATEMENT max_statement_time=0 FOR SELECT 1", false, false},
        {"SET PASSWORD = PASSWORD('x')", false, false},
        {"SET ROLE r", false, false},
        {"COMMIT AND CHAIN", false, false},
        {"savepoint s", false, false},
        {"KILL 5", false, false},
        {"BEGIN NOT ATOMIC SELECT 1; END", false, false},
        {"show tables", false, false},
        {"select 1; select 2", false, false},
        {"select 'x", false, false},
        // Table files belong in the database's own folder.
        {"CREATE TABLE x (a INT) DATA DIRECTORY='/srv/marlox/files'", false, false},
        {"create table x (a int) engine=MyISAM index/**/directory = '/tmp'", false, false},
        {"create table x (a int) /*!DATA DIRECTORY='/tmp' */", false, false},
        {"ALTER TABLE x ADD PARTITION (PARTITION p1 DATA DIRECTORY '/tmp')", false, false},
        {"create table x (a int) comment 'data directory'", true, false},
        {"select `data`, `directory` from t", true, true},
    };
    // DATA or INDEX DIRECTORY is refused even when split by a comment, hidden in an executable
    // comment or put in a partition clause. The same words are not refused inside a quoted table
    // comment or as backquoted column names.
    for (const auto& c : cases) {
        const SqlStatementInfo s = ClassifyStatement(c.sql, kDialect);
        EXPECT_EQ(StatementAllowed(s, false), c.outside) << c.sql;
        EXPECT_EQ(StatementAllowed(s, true), c.inside) << c.sql;
    }
}

TEST(LeavesSessionUnchanged, OnlyQueriesThatAssignNothingAndCallOnlyBuiltInsThatCompute)
{
    const SqlDialect dialect{101119, false};
    struct Case {
        const char* sql;
        bool unchanged;
    } cases[] = {
        {"SELECT 1", true},
        {"select id, name from person where name like '%@%' and note = 'a := b into c';", true},
        {"SELECT COUNT(*), MAX(id), IFNULL(SUM(n), 0) FROM t GROUP BY k HAVING COUNT(*) > 1", true},
        {"SELECT DATE_FORMAT(NOW(), '%Y') AS y, CAST(n AS DECIMAL(10, 2)) FROM t -- GET_LOCK(x)",
         true},
        {"WITH c AS (SELECT 1 AS n) SELECT n FROM c WHERE n IN (SELECT 1) /* @v := 1 */", true},
        {"(SELECT 1) UNION ALL (SELECT 2)", true},
        {"SELECT ROW_NUMBER() OVER (PARTITION BY a ORDER BY b) FROM t", true},
        // Variables: assigned in the query, written by INTO, or only read (conservatively).
        {"SELECT @v := 1", false},
        {"SELECT 1 INTO @v", false},
        {"SELECT 1 INTO OUTFILE '/tmp/x'", false},
        {"SELECT @v", false},
        {"SELECT @@session.sql_mode", false},
        {"SELECT /*!100000 @v := 1 */ 2", false},
        // Functions that keep something in the session, stored functions, sequences.
        {"SELECT GET_LOCK('x', 0)", false},
        {"SELECT get_lock ('x', 0)", false},
        {"SELECT LAST_INSERT_ID(42)", false},
        {"SELECT RAND()", false},
        {"SELECT my_function(1)", false},
        {"SELECT marlox.`count`(1)", false},
        {"SELECT `my function`(1)", false},
        {"SELECT NEXT VALUE FOR s", false},
        {"SELECT NEXTVAL(s)", false},
        // Anything but one query.
        {"SET @v = 1", false},
        {"SET STATEMENT max_statement_time=1 FOR SELECT 1", false},
        {"SELECT 1; SELECT 2", false},
        {"CALL p()", false},
        {"INSERT INTO t VALUES (1)", false},
        {"CREATE TEMPORARY TABLE t AS SELECT 1", false},
        {"HANDLER t OPEN", false},
        {"SHOW WARNINGS", false},
        {"SELECT 'unclosed", false},
        {"", false},
    };
    // A blank between a name and '(' (get_lock ('x', 0)) still makes a call. A schema-qualified or
    // backquoted name counts as a stored function even when it matches a built-in.
    for (const Case& c : cases)
        EXPECT_EQ(LeavesSessionUnchanged(c.sql, dialect), c.unchanged) << c.sql;
}

// FOR UPDATE counts as code across a line break, with NOWAIT, inside a subquery and inside an
// executable comment. LOCK IN SHARE MODE, FOR SYSTEM_TIME, and the words in quotes, backquotes or
// comments do not count.
TEST(LocksRowsForWrite, FindsForUpdateInCodeOnly)
{
    const SqlDialect dialect{101119, false};
    struct Case {
        const char* sql;
        bool locks;
    } cases[] = {
        {"SELECT id FROM t WHERE k = 1 FOR UPDATE", true},
        {"select id from t for\n  update nowait", true},
        {"SELECT id FROM t /*!FOR UPDATE */", true},
        {"SELECT * FROM (SELECT id FROM t FOR UPDATE) AS x", true},
        {"SELECT id FROM t LOCK IN SHARE MODE", false},
        {"SELECT 'for update' FROM t -- FOR UPDATE", false},
        {"SELECT `for`, `update` FROM t /* FOR UPDATE */", false},
        {"SELECT id FROM t FOR SYSTEM_TIME ALL", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LocksRowsForWrite(c.sql, dialect), c.locks) << c.sql;
}

// The name matches in any letter case and with or without backquotes, as a table name or inside a
// subquery. Text with a blank between the words does not match.
TEST(NamesProcessList, FindsItQuotedOrNotInAnyCase)
{
    EXPECT_TRUE(NamesProcessList("select info from information_schema.`processList`"));
    EXPECT_TRUE(NamesProcessList("1=0 or exists (select 1 from information_schema.PROCESSLIST)"));
    EXPECT_FALSE(NamesProcessList("select 'process list'"));
    // Letters beyond ASCII that MariaDB's collations fold onto the name's letters.
    for (const char* spelt : {"information_schema.PROCESSL\xC4\xB0ST" /* U+0130 */,
                              "information_schema.processl\xC4\xB1st" /* U+0131 */,
                              "information_schema.PR\xC3\x96"
                              "CESSLIST" /* U+00D6 */})
        EXPECT_TRUE(NamesProcessList(spelt)) << spelt;
    // Chinese text folds onto no Latin letter: a record of an SMS or a meeting is no process list.
    EXPECT_FALSE(NamesProcessList(
        "insert into SmsRecord (Content) values "
        "('\xE5\xB0\x8A\xE6\x95\xAC\xE7\x9A\x84\xE5\x98\x89\xE5\xAE\xBE\xE6\x82\xA8"
        "\xE5\xA5\xBD\xEF\xBC\x8C\xE4\xBC\x9A\xE8\xAE\xAE\xE5\xB0\x86\xE4\xBA\x8E"
        "\xE6\x98\x8E\xE5\xA4\xA9')"));
}

// The code is "02", then the number padded to three digits, then two digits for the step. For
// example, 54 with SqlFailed gives 02 054 54, and 7 with BadRequest gives 02 007 51.
TEST(DataErrorCode, HasTheClientsForm)
{
    EXPECT_EQ(DataErrorCode(54, DataStep::SqlFailed), "0205454");
    EXPECT_EQ(DataErrorCode(128, DataStep::NotAllowed), "0212856");
    EXPECT_EQ(DataErrorCode(7, DataStep::BadRequest), "0200751");
}

}  // namespace
}  // namespace marlox
