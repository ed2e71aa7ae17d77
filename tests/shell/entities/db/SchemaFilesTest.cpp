// The schema files and the demo data on the private MariaDB: the server's schema loader applies
// them with the demo data, every file applies a second time without error or change (the server
// re-applies a changed file), the keys hold, and the demo data is what the windows need.
#include "tests/support/TestDatabase.h"

#include "appserver/db/SchemaLoader.h"
#include "tests/support/CapturedLog.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

namespace marlox {
namespace {

const std::filesystem::path kSchemaFolder = MARLOX_SOURCE_DIR "/db";

std::string ReadFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::filesystem::path> SqlFiles(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".sql")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The check character of an 18-character identity number (GB 11643).
char IdCheckCharacter(std::string_view first17)
{
    static constexpr int kWeights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    int sum = 0;
    for (int i = 0; i < 17; ++i)
        sum += (first17[i] - '0') * kWeights[i];
    return "10X98765432"[sum % 11];
}

class SchemaFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::CapturedLog log;
        ASSERT_NO_THROW(ApplySchema(schema_.Settings(), kSchemaFolder, true, log.log));
        // The files again, as the server's own account applies them (the application account
        // may not create the paging procedure).
        DatabaseSettings owner = schema_.Settings().ServerSide();
        owner.schema = schema_.Settings().schema;
        conn_ = DbConnection::Open(owner, {.multiStatements = true});
        for (const auto& folder : {kSchemaFolder, kSchemaFolder / "demo"})
            for (const auto& file : SqlFiles(folder))
                ASSERT_NO_THROW(conn_->ExecuteScript(ReadFile(file))) << file;
    }
    std::string Value(std::string_view sql)
    {
        const DbResult r = conn_->Query(sql);
        return r.rows.at(0).at(0).value_or("NULL");
    }

    test::TestSchema schema_;
    std::unique_ptr<DbConnection> conn_;
};

TEST_F(SchemaFiles, ApplyTwiceAndGiveTheDemoOnce)
{
    EXPECT_EQ(Value("SELECT COUNT(*) FROM employee"), "300");
    EXPECT_EQ(Value("SELECT COUNT(DISTINCT Name) FROM employee"), "300");
    EXPECT_EQ(Value("SELECT COUNT(*) FROM meeting"), "3");
    EXPECT_EQ(Value("SELECT COUNT(*) FROM participants"), "490");
    EXPECT_EQ(Value("SELECT COUNT(*) FROM lottery WHERE isfinish = 0"), "4");
    EXPECT_EQ(Value("SELECT COUNT(*) FROM role"), "5");
    EXPECT_EQ(Value("SELECT COUNT(*) FROM domain"), "1");
    EXPECT_EQ(Value("SELECT COUNT(*) FROM operator"), "1");
    EXPECT_EQ(Value("SELECT COUNT(*) FROM signlog"), Value("SELECT SUM(IsSign) FROM participants"));
    EXPECT_EQ(Value("SELECT COUNT(*) FROM code WHERE IsUesed = 1 AND empno IS NOT NULL"), "20");
    EXPECT_EQ(Value("SELECT COUNT(*) FROM customfield"), "2");
    // Every person is in a category, so the joined lists show all of them.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM employee e JOIN department d ON d.depid = e.DepId"),
              "300");
}

TEST_F(SchemaFiles, OneMeetingRunsNowWithSignedInParticipants)
{
    // Current meetings as the desk and the pickers read them: the end day lies after today.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM meeting WHERE TO_DAYS(NOW()) - TO_DAYS(EndTime) < 0"),
              "2");
    const std::string running =
        Value("SELECT id FROM meeting WHERE begintime <= NOW() AND endtime > NOW()");
    EXPECT_EQ(
        Value("SELECT COUNT(*) FROM participants WHERE IsSign = 1 AND MeetingId = " + running),
        "90");
    // Sign-in ordinals run 1..n without gaps or repeats.
    EXPECT_EQ(Value("SELECT COUNT(DISTINCT number) = COUNT(*) AND MAX(number) = COUNT(*) FROM "
                    "participants WHERE IsSign = 1 AND MeetingId = " +
                    running),
              "1");
}

// Every meeting's sign-in counter stands at or above its signed-in count and every ordinal its
// rows hold: after the demo data, and after the file is applied again (as the server does when
// its text changes) to counters that went wrong. A counter lowered below the ordinals handed out
// (as undone sign-ins did under an earlier form of the triggers) is raised, a lost one comes
// back, and none is ever lowered.
TEST_F(SchemaFiles, SignInCountersStandAboveTheOrdinalsAndAreRaisedWithTheirFile)
{
    const std::string lowCounters =
        "SELECT COUNT(*) FROM meeting m LEFT JOIN sign_counter c ON c.MeetingId = m.id WHERE "
        "IFNULL(c.n, -1) < (SELECT GREATEST(IFNULL(SUM(p.IsSign = 1), 0), IFNULL(MAX(p.number), "
        "0)) FROM participants p WHERE p.MeetingId = m.id)";
    EXPECT_EQ(Value(lowCounters), "0");
    EXPECT_EQ(Value("SELECT SUM(n) FROM sign_counter"), "218");
    const std::string running =
        Value("SELECT id FROM meeting WHERE begintime <= NOW() AND endtime > NOW()");
    const std::string highest =
        Value("SELECT MAX(number) FROM participants WHERE MeetingId = " + running);
    ASSERT_EQ(highest, "90");
    const std::string over = Value("SELECT id FROM meeting WHERE endtime < NOW()");
    const std::string coming = Value("SELECT id FROM meeting WHERE begintime > NOW()");
    // The running meeting's guest 88 undone under the old triggers, which lowered the counter:
    // 89 signed in, 90 the highest ordinal held.
    conn_->Query("UPDATE participants SET IsSign = 0, SignTime = NULL WHERE number = 88 AND "
                 "MeetingId = " +
                 running);
    conn_->Query("UPDATE sign_counter SET n = 89 WHERE MeetingId = " + running);
    conn_->Query("DELETE FROM sign_counter WHERE MeetingId = " + over);
    conn_->Query("UPDATE sign_counter SET n = n + 7 WHERE MeetingId = " + coming);
    const std::string raised = Value("SELECT n FROM sign_counter WHERE MeetingId = " + coming);
    EXPECT_EQ(Value(lowCounters), "2");
    ASSERT_NO_THROW(conn_->ExecuteScript(ReadFile(kSchemaFolder / "signin.sql")));
    EXPECT_EQ(Value(lowCounters), "0");
    EXPECT_EQ(Value("SELECT n FROM sign_counter WHERE MeetingId = " + running), highest);
    EXPECT_EQ(Value("SELECT n FROM sign_counter WHERE MeetingId = " + coming), raised);
}

TEST_F(SchemaFiles, DemoPersonsHaveValidNumbers)
{
    const DbResult r = conn_->Query("SELECT EmpNo, Mobile, IdNo, Sex FROM employee");
    const std::regex mobile("1[3-9][0-9]{9}");
    for (const auto& row : r.rows) {
        const std::string idNo = row[2].value();
        ASSERT_EQ(idNo.size(), 18u) << idNo;
        EXPECT_EQ(idNo[17], IdCheckCharacter(idNo)) << idNo;
        EXPECT_EQ(row[3].value(), (idNo[16] - '0') % 2 == 1 ? "男" : "女") << idNo;
        EXPECT_TRUE(std::regex_match(row[1].value(), mobile)) << row[1].value();
    }
}

TEST_F(SchemaFiles, KeysRefuseDuplicates)
{
    const std::string empNo = Value("SELECT MIN(EmpNo) FROM employee");
    const std::string meeting = Value("SELECT MIN(id) FROM meeting");
    const std::string duplicates[] = {
        "INSERT INTO employee (EmpNo, Name) VALUES ('" + empNo + "', 'x')",
        "INSERT INTO participants (MeetingId, EmpNo) VALUES (" + meeting + ", '" + empNo + "')",
        "INSERT INTO code (code) SELECT code FROM code LIMIT 1",
        "INSERT INTO meeting (title) SELECT title FROM meeting LIMIT 1",
        "INSERT INTO operator (operatorid) VALUES ('ADMIN')",
        "INSERT INTO role (roleid) VALUES ('00')",
        "INSERT INTO operatorclass (departid) VALUES ('00')",
        "INSERT INTO department (depid) VALUES ('01')",
        "INSERT INTO customfield (field) VALUES ('C_diet')",
    };
    for (const std::string& sql : duplicates)
        EXPECT_THROW(conn_->Query(sql), DbError) << sql;
}

}  // namespace
}  // namespace marlox
