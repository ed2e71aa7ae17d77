/*
 * Tests the parsing of SHOW GRANTS lines into GrantLine records and the checks built on them.
 * ParseGrantLine splits a line into level, privileges, schema, object, grantee, grant option and a
 * cleaned text. GrantPatternCovers matches a schema pattern against a schema name. ForbiddenGrant
 * judges a parsed line against the DatabaseSettings and returns a fault message or nothing. The
 * last test chains parsing and judging for each line.
 */
#include "appserver/db/AccountRights.h"

#include <gtest/gtest.h>

namespace marlox {
namespace {

// The settings every rights case is judged against: grants may use schema, but none may reach
// serverSchema.
DatabaseSettings Database()
{
    DatabaseSettings db;
    db.id = "main";
    db.user = "marlox";
    db.schema = "marlox";
    db.serverSchema = "marlox_server";
    return db;
}

// Lines as MariaDB 10.11 writes them in SHOW GRANTS.
TEST(AccountRights, ReadsEveryFormOfGrantLine)
{
    // The IDENTIFIED BY PASSWORD clause is read but left out of text, so text ends at the grantee.
    auto g = ParseGrantLine("GRANT USAGE ON *.* TO `marlox_1`@`localhost` IDENTIFIED BY PASSWORD "
                            "'*D821809F681A40A6E379B50D0463EFAE20BDD122'");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->level, GrantLine::Level::Global);
    EXPECT_EQ(g->privileges, std::vector<std::string>{"USAGE"});
    EXPECT_EQ(g->grantee, "`marlox_1`@`localhost`");
    EXPECT_EQ(g->text, "GRANT USAGE ON *.* TO `marlox_1`@`localhost`");  // no password hash

    // Backslash escapes stay in schema exactly as written. Privileges are split on commas, so a
    // name of several words such as CREATE TEMPORARY TABLES stays one entry, index 9 of 11.
    g = ParseGrantLine("GRANT SELECT, INSERT, UPDATE, DELETE, CREATE, DROP, REFERENCES, INDEX, "
                       "ALTER, CREATE TEMPORARY TABLES, EXECUTE ON `marlox\\_t\\_%`.* TO "
                       "`marlox_app`");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->level, GrantLine::Level::Schema);
    EXPECT_EQ(g->schema, "marlox\\_t\\_%");
    EXPECT_EQ(g->privileges.size(), 11u);
    EXPECT_EQ(g->privileges[9], "CREATE TEMPORARY TABLES");
    EXPECT_EQ(g->grantee, "`marlox_app`");

    // Column lists in parentheses are skipped, even one holding a doubled backtick, so privileges
    // keep only the names. A table-level grant fills both schema and object.
    g = ParseGrantLine("GRANT SELECT (`id`, `a``b`), UPDATE (`password_hash`) ON "
                       "`marlox_server`.`server_account` TO PUBLIC");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->level, GrantLine::Level::Table);
    EXPECT_EQ(g->privileges, (std::vector<std::string>{"SELECT", "UPDATE"}));
    EXPECT_EQ(g->schema, "marlox_server");
    EXPECT_EQ(g->object, "server_account");
    EXPECT_EQ(g->grantee, "PUBLIC");

    g = ParseGrantLine("GRANT EXECUTE ON PROCEDURE `marlox_server`.`p` TO `r`");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->level, GrantLine::Level::Routine);
    EXPECT_EQ(g->object, "p");

    // A role grant has no ON clause: the role name goes into object, and WITH ADMIN OPTION sets
    // grantOption as WITH GRANT OPTION does.
    g = ParseGrantLine("GRANT `r2` TO `r` WITH ADMIN OPTION");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->level, GrantLine::Level::Role);
    EXPECT_EQ(g->object, "r2");
    EXPECT_TRUE(g->grantOption);

    g = ParseGrantLine("GRANT ALL PRIVILEGES ON `marlox`.* TO `marlox_1`@`%` WITH GRANT OPTION");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->privileges, std::vector<std::string>{"ALL PRIVILEGES"});
    EXPECT_TRUE(g->grantOption);
    EXPECT_EQ(g->text, "GRANT ALL PRIVILEGES ON `marlox`.* TO `marlox_1`@`%` WITH GRANT OPTION");

    g = ParseGrantLine("GRANT PROXY ON ''@'%' TO `marlox_1`@`localhost`");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->level, GrantLine::Level::Proxy);

    // A line that is not a GRANT gives an empty result rather than a partial record.
    EXPECT_FALSE(ParseGrantLine("SET DEFAULT ROLE `marlox_app` FOR `marlox_1`@`localhost`"));
}

TEST(AccountRights, SchemaPatternsCoverNamesAsMariaDbMatchesThem)
{
    // Each case checks LIKE-style matching: case is ignored, % takes any run, an unescaped _ takes
    // exactly one character, and a backslash makes _ literal. So "%_" cannot cover the empty name.
    struct {
        const char* pattern;
        const char* schema;
        bool covers;
    } cases[] = {
        {"marlox", "marlox", true},
        {"marlox", "MARLOX", true},
        {"marlox", "marlox_server", false},
        {"marlox%", "marlox_server", true},
        {"%", "marlox_server", true},
        {"marlox_server", "marloxXserver", true},
        {"marlox\\_server", "marloxXserver", false},
        {"marlox\\_t\\_%", "marlox_server", false},
        {"marlox\\_t\\_%", "marlox_t_x", true},
        {"m%r%", "marlox_server", true},
        {"%_", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GrantPatternCovers(c.pattern, c.schema), c.covers)
            << c.pattern << " ~ " << c.schema;
}

TEST(AccountRights, OnlyTheApplicationsRightsPass)
{
    const DatabaseSettings db = Database();
    struct {
        const char* line;
        // The expected fault is matched as a substring of the returned message, so the message may
        // carry more text around it.
        const char* fault;  // nullptr: allowed
    } cases[] = {
        {"GRANT USAGE ON *.* TO `marlox_1`@`localhost`", nullptr},
        {"GRANT `marlox_app` TO `marlox_1`@`localhost`", nullptr},
        {"GRANT SELECT, INSERT, UPDATE, DELETE, CREATE, DROP, REFERENCES, INDEX, ALTER, CREATE "
         "TEMPORARY TABLES, EXECUTE ON `marlox`.* TO `marlox_app`",
         nullptr},
        {"GRANT SELECT, INSERT ON `marlox`.`person` TO `marlox_app`", nullptr},
        {"GRANT EXECUTE ON PROCEDURE `marlox`.`proc_getpagedataset` TO `marlox_app`", nullptr},
        {"GRANT PROCESS ON *.* TO PUBLIC", "holds global rights (PROCESS)"},
        {"GRANT SELECT ON *.* TO `r`", "holds global rights (SELECT)"},
        {"GRANT INSERT ON `marlox_server`.`server_account` TO `r`",
         "reaches the server schema marlox_server"},
        {"GRANT UPDATE (`user_type`) ON `MARLOX_SERVER`.`server_account` TO PUBLIC",
         "reaches the server schema marlox_server"},
        {"GRANT SELECT ON `marlox%`.* TO `marlox_1`@`localhost`",
         "reaches the server schema marlox_server"},
        {"GRANT EXECUTE ON FUNCTION `marlox_server`.`f` TO `r`",
         "reaches the server schema marlox_server"},
        {"GRANT SELECT ON `mysql`.`global_priv` TO `r`", "reaches the schema mysql"},
        {"GRANT CREATE ROUTINE, TRIGGER ON `marlox`.* TO `marlox_app`",
         "must not have (CREATE ROUTINE, TRIGGER)"},
        {"GRANT ALL PRIVILEGES ON `marlox`.* TO `marlox_app`", "must not have (ALL PRIVILEGES)"},
        {"GRANT TRIGGER ON `marlox`.`person` TO `r`", "must not have (TRIGGER)"},
        {"GRANT ALTER ROUTINE ON PROCEDURE `marlox`.`p` TO `r`", "must not have (ALTER ROUTINE)"},
        {"GRANT SELECT ON `marlox`.* TO `marlox_app` WITH GRANT OPTION", "may pass its rights on"},
        {"GRANT `marlox_app` TO `marlox_1`@`localhost` WITH ADMIN OPTION",
         "may grant the role marlox_app on"},
        {"GRANT PROXY ON ''@'%' TO `marlox_1`@`localhost`", "act as another"},
    };
    for (const auto& c : cases) {
        auto g = ParseGrantLine(c.line);
        ASSERT_TRUE(g) << c.line;
        // The cases show the rules. Global rights other than USAGE are refused. The server schema
        // is refused whatever its case, or when a pattern such as marlox% covers it. The mysql
        // schema is refused. Routine-altering rights, TRIGGER and ALL PRIVILEGES are refused at
        // any level. Grant option, admin option and proxy are refused.
        auto fault = ForbiddenGrant(*g, db);
        if (!c.fault)
            EXPECT_FALSE(fault) << c.line << ": " << fault.value_or("");
        else
            EXPECT_NE(fault.value_or("").find(c.fault), std::string::npos)
                << c.line << ": " << fault.value_or("(allowed)");
    }
}

}  // namespace
}  // namespace marlox
