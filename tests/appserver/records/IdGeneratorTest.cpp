// Id generation and release (tasks 66, 67): masks, reservations, and many desks at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <gtest/gtest.h>

#include "appserver/records/IdGenerator.h"
#include "tests/appserver/records/RecordsFixture.h"

namespace marlox::test {
namespace {

TEST(IdMask, ParsesFormatsAndMatches)
{
    auto x5 = IdMask::Parse("XXXXX");
    ASSERT_TRUE(x5);
    EXPECT_EQ(x5->Digits(), 5);
    EXPECT_EQ(x5->Largest(), 99999);
    EXPECT_EQ(x5->Format(7), "00007");
    EXPECT_EQ(x5->Match("00042"), 42);
    for (const char* v : {"0042", "000042", "0004a", " 0042", "-0042"})
        EXPECT_FALSE(x5->Match(v)) << v;

    auto lit = IdMask::Parse("P-xx");
    ASSERT_TRUE(lit);
    EXPECT_EQ(lit->Format(3), "P-03");
    EXPECT_EQ(lit->Match("P-12"), 12);
    EXPECT_FALSE(lit->Match("Q-12"));

    auto i = IdMask::Parse("I");
    ASSERT_TRUE(i && i->IsInteger());
    EXPECT_EQ(i->Format(123), "123");
    EXPECT_EQ(i->Match("123"), 123);
    EXPECT_FALSE(i->Match("12x"));

    for (const char* bad : {"", "AB", "I2", "XXXXXXXXXXXXXXXXXXX"})
        EXPECT_FALSE(IdMask::Parse(bad)) << bad;
}

class IdsTest : public RecordsTest {
protected:
    /// GenerateId as the client sends it; the new id, or the refusal code behind a '!'.
    std::string Generate(std::string_view table, std::string_view key, std::string_view mask,
                         std::string_view filter = "", std::string_view constList = "")
    {
        TVelParcel request = Request(66);
        request.PutStringGoods("TableName", table);
        request.PutStringGoods("KeyFieldName", key);
        request.PutStringGoods("FilterCondition", filter);
        request.PutEncryptStringGoods("FieldMask", mask);
        request.PutEncryptStringGoods("ConstList", constList);
        request.PutIntegerGoods("DBServerCodePage", 936);
        Answer a = Run(request);
        if (!a.ok())
            return "!" + a.envelope.ErrorCode;
        return a.reply->GetEncryptStringGoods("NewKeyFieldId");
    }
    /// GenerateIds: "IdCount" ids at once, their lines, or the refusal code behind a '!'.
    std::string GenerateMany(std::string_view table, std::string_view key, std::string_view mask,
                             int count)
    {
        TVelParcel request = Request(66);
        request.PutStringGoods("TableName", table);
        request.PutStringGoods("KeyFieldName", key);
        request.PutStringGoods("FilterCondition", "");
        request.PutEncryptStringGoods("FieldMask", mask);
        request.PutEncryptStringGoods("ConstList", "");
        request.PutIntegerGoods("IdCount", count);
        Answer a = Run(request);
        if (!a.ok())
            return "!" + a.envelope.ErrorCode;
        return a.reply->GetEncryptStringGoods("NewKeyFieldIds");
    }
    /// FreeUnusedId as the client sends it (as `user`); empty when taken back, else the refusal
    /// code.
    std::string Refusal(std::string_view table, std::string_view key, std::string_view id,
                        std::string_view user = "op", std::string_view password = "secret")
    {
        TVelParcel request = Request(67, user, password);
        request.PutStringGoods("TableName", table);
        request.PutStringGoods("KeyFieldName", key);
        request.PutStringGoods("FilterCondition", "");
        request.PutEncryptStringGoods("IdToFree", id);
        Answer a = Run(request);
        return a.ok() ? "" : a.envelope.ErrorCode;
    }
    /// FreeUnusedId with "IdsToFree": the lines of the ids taken back, or the refusal code
    /// behind a '!'.
    std::string FreeMany(std::string_view table, std::string_view key, std::string_view lines,
                         std::string_view user = "op", std::string_view password = "secret")
    {
        TVelParcel request = Request(67, user, password);
        request.PutStringGoods("TableName", table);
        request.PutStringGoods("KeyFieldName", key);
        request.PutStringGoods("FilterCondition", "");
        request.PutEncryptStringGoods("IdsToFree", lines);
        Answer a = Run(request);
        if (!a.ok())
            return "!" + a.envelope.ErrorCode;
        return a.reply->GetEncryptStringGoods("IdsTakenBack");
    }
    bool Free(std::string_view table, std::string_view key, std::string_view id)
    {
        return Refusal(table, key, id).empty();
    }
    /// The database clock's time to the second.
    std::string Now() { return Rows("SELECT NOW()").at(0).at(0); }
    /// Waits until the database clock shows the next second and returns it: the tables' last
    /// changes (kept to the second) then lie in an earlier second than anything done after.
    std::string NextSecond()
    {
        const std::string start = Now();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (std::string now = Now(); now != start)
                return now;
        }
    }
};

TEST_F(IdsTest, IntegerIdsFollowTheLargestValueAndAFreedLastIdComesBack)
{
    EXPECT_EQ(Generate("Employee", "employeeid", "I"), "1");
    Exec("INSERT INTO Employee (employeeid, EmpNo) VALUES (1, 'a'), (2, 'b'), (9, 'c')");
    EXPECT_EQ(Generate("employee", "EmployeeId", "I"), "10");
    NextSecond();
    EXPECT_EQ(Generate("Employee", "employeeid", "I"), "11");  // 10 is handed out, not yet written
    ASSERT_TRUE(Free("Employee", "employeeid", "11"));
    EXPECT_EQ(Generate("Employee", "employeeid", "I"), "11");
    // The filter limits the rows that count.
    EXPECT_EQ(Generate("Employee", "employeeid", "I", "employeeid < 5"),
              "12");                                     // reservations still count
    EXPECT_EQ(Generate("Employee", "EmpNo", "I"), "1");  // text keys: their numeric values
}

TEST_F(IdsTest, DigitMasksNeverHandANumberOutTwiceUnlessItWasGivenBack)
{
    Exec("INSERT INTO Role (RoleId) VALUES ('00'), ('01'), ('02'), ('03'), ('04'), ('06'), ('AB')");
    NextSecond();
    EXPECT_EQ(Generate("Role", "RoleId", "XX"), "07");  // past the numbers the table shows
    EXPECT_EQ(Generate("Role", "RoleId", "xx"), "08");
    ASSERT_TRUE(Free("Role", "RoleId", "07"));
    EXPECT_EQ(Generate("Role", "RoleId", "XX"), "07");  // given back: it comes again
    // A deleted person's number never passes to the next person (with its sign-in records).
    Exec("INSERT INTO Employee (employeeid, EmpNo) VALUES (1, '00001'), (2, '00002')");
    EXPECT_EQ(Generate("Employee", "EmpNo", "XXXXX"), "00003");
    Exec("INSERT INTO Employee (employeeid, EmpNo) VALUES (3, '00003')");
    Exec("DELETE FROM Employee WHERE EmpNo IN ('00002', '00003')");
    EXPECT_EQ(Generate("Employee", "EmpNo", "  XXXXX "), "00004");
    // A number in use is not taken back.
    EXPECT_EQ(Refusal("Employee", "EmpNo", "00001"), "0206757");
    EXPECT_EQ(Generate("Employee", "EmpNo", "XXXXX"), "00005");

    Exec("CREATE TABLE Tiny (Code CHAR(1) NOT NULL PRIMARY KEY)");
    for (int i = 1; i <= 9; ++i)
        EXPECT_EQ(Generate("Tiny", "Code", "X"), std::to_string(i));
    EXPECT_EQ(Generate("Tiny", "Code", "X"), "!0206651");  // every code of the mask is used up
}

TEST_F(IdsTest, TakesBackOnlyIdsHandedOutAndNeverSaved)
{
    // Saved, then deleted: the code stays with the deleted role (operators may still hold it).
    const std::string saved = Generate("Role", "RoleId", "XX");
    EXPECT_EQ(saved, "01");
    Exec("INSERT INTO Role (RoleId) VALUES ('" + saved + "')");
    Exec("DELETE FROM Role WHERE RoleId = '" + saved + "'");
    EXPECT_EQ(Refusal("Role", "RoleId", saved), "0206756");
    EXPECT_EQ(Generate("Role", "RoleId", "XX"), "02");

    // Never handed out, or given back twice: nothing to take back.
    EXPECT_EQ(Refusal("Role", "RoleId", "09"), "0206757");
    NextSecond();
    const std::string unused = Generate("Role", "RoleId", "XX");
    EXPECT_EQ(unused, "03");
    EXPECT_THROW(Exec("INSERT INTO Role (RoleId, NoSuchColumn) VALUES ('03', 1)"), DbError);
    EXPECT_EQ(Refusal("Role", "RoleId", unused), "");  // the failed save changed nothing
    EXPECT_EQ(Refusal("Role", "RoleId", unused), "0206757");
    EXPECT_EQ(Generate("Role", "RoleId", "XX"), "03");
    EXPECT_EQ(Generate("Role", "RoleId", "XX"), "04");

    // The same for integer ids: the saved-then-deleted one stays reserved and is passed over.
    const std::string person = Generate("Employee", "employeeid", "I");
    EXPECT_EQ(person, "1");
    Exec("INSERT INTO Employee (employeeid, EmpNo) VALUES (1, 'p1')");
    Exec("DELETE FROM Employee WHERE employeeid = 1");
    EXPECT_EQ(Refusal("Employee", "employeeid", person), "0206756");
    EXPECT_EQ(Generate("Employee", "employeeid", "I"), "2");
    EXPECT_EQ(Refusal("Employee", "employeeid", "7"), "0206757");
    EXPECT_EQ(Generate("Employee", "employeeid", "I"), "3");
}

// Two operators must never hold one id: only the account an id was handed to may give it back.
TEST_F(IdsTest, AnIdGivenBackByAnotherAccountIsRefusedAndNotHandedOutAgain)
{
    accounts_.Add({"op2", "Operator 2", 1, "", ""}, "secret2");
    NextSecond();
    for (const char* mask : {"XX", "I"}) {
        SCOPED_TRACE(mask);
        const std::string key = std::string(mask) == "I" ? "employeeid" : "RoleId";
        const std::string table = std::string(mask) == "I" ? "Employee" : "Role";
        const std::string held = Generate(table, key, mask);
        ASSERT_FALSE(held.empty());
        ASSERT_NE(held.front(), '!');
        EXPECT_EQ(Refusal(table, key, held, "op2", "secret2"), "0206756");
        EXPECT_NE(Generate(table, key, mask), held);               // still reserved for its holder
        EXPECT_EQ(Refusal(table, key, held, "OP", "secret"), "");  // its holder, in any spelling
    }
}

TEST_F(IdsTest, ARangeOfIdsIsReservedInOneRequest)
{
    Exec("INSERT INTO Employee (employeeid, EmpNo) VALUES (4, 'a')");
    EXPECT_EQ(Generate("Employee", "employeeid", "I"), "5");
    EXPECT_EQ(GenerateMany("Employee", "employeeid", "I", 3), "6\n7\n8\n");
    EXPECT_EQ(Generate("Employee", "employeeid", "I"), "9");  // past the range's reservations
    // A range whose numbers were partly taken meanwhile moves past them as a whole.
    Exec("INSERT INTO Employee (employeeid, EmpNo) VALUES (12, 'b')");
    EXPECT_EQ(GenerateMany("Employee", "employeeid", "I", 2), "13\n14\n");
    EXPECT_EQ(GenerateMany("Role", "RoleId", "XX", 2), "01\n02\n");
    EXPECT_EQ(GenerateMany("Employee", "employeeid", "I", 0), "!0206651");
    EXPECT_EQ(GenerateMany("Employee", "employeeid", "I", kMaxIdCount + 1), "!0206651");
    const std::string many = GenerateMany("Employee", "employeeid", "I", kMaxIdCount);
    EXPECT_EQ(std::count(many.begin(), many.end(), '\n'), kMaxIdCount);
    EXPECT_EQ(many.substr(0, 3), "15\n");
}

// A run that wrote nothing gives its ids back in one request, each as alone: an id never handed
// out or handed to another account stays as it was; once the table changed after the hand-out,
// none is taken back.
TEST_F(IdsTest, ManyIdsGoBackInOneRequest)
{
    accounts_.Add({"op2", "Operator 2", 1, "", ""}, "secret2");
    NextSecond();
    EXPECT_EQ(GenerateMany("Role", "RoleId", "XX", 4), "01\n02\n03\n04\n");
    TVelParcel other = Request(66, "op2", "secret2");
    other.PutStringGoods("TableName", "Role");
    other.PutStringGoods("KeyFieldName", "RoleId");
    other.PutStringGoods("FilterCondition", "");
    other.PutEncryptStringGoods("FieldMask", "XX");
    other.PutEncryptStringGoods("ConstList", "");
    ASSERT_TRUE(Run(other).ok());  // "05", op2's
    EXPECT_EQ(FreeMany("Role", "RoleId", "04\n09\n05\n02\n\n01\n04\n"), "04\n02\n01\n");
    EXPECT_EQ(Generate("Role", "RoleId", "XX"), "01");  // given back: they come again
    EXPECT_EQ(Generate("Role", "RoleId", "XX"), "02");
    EXPECT_EQ(Generate("Role", "RoleId", "XX"), "04");
    EXPECT_EQ(Generate("Role", "RoleId", "XX"), "06");  // 03 and 05 are still held

    // More than one statement's worth of integer ids: all back, so numbering starts again.
    const std::string many = GenerateMany("Employee", "employeeid", "I", 1200);
    ASSERT_EQ(std::count(many.begin(), many.end(), '\n'), 1200);
    EXPECT_EQ(FreeMany("Employee", "employeeid", many), many);
    EXPECT_EQ(Generate("Employee", "employeeid", "I"), "1");

    // A row saved after the hand-out: none may be taken back, all stay reserved.
    NextSecond();
    const std::string range = GenerateMany("Employee", "employeeid", "I", 3);
    EXPECT_EQ(range, "2\n3\n4\n");
    Exec("INSERT INTO Employee (employeeid, EmpNo) VALUES (3, 'p3')");
    EXPECT_EQ(FreeMany("Employee", "employeeid", range), "");
    EXPECT_EQ(Generate("Employee", "employeeid", "I"), "5");

    EXPECT_EQ(FreeMany("Employee", "employeeid", "\n \n"), "!0206751");
    std::string tooMany;
    for (int i = 0; i <= kMaxIdCount; ++i)
        tooMany += std::to_string(100000 + i) + "\n";
    EXPECT_EQ(FreeMany("Employee", "employeeid", tooMany), "!0206751");
}

// MariaDB keeps a table's last change to the second: a change, the hand-out, a save, a delete and
// the give-back within one second leave the change time as it was at the hand-out, and the id,
// used once, must not be handed out again.
TEST_F(IdsTest, AnIdSavedAndDeletedInTheSecondOfItsHandOutIsNotTakenBack)
{
    Exec("INSERT INTO Role (RoleId) VALUES ('01')");
    // A machine loaded several times over may let a second pass within an attempt now and then.
    constexpr int kAttempts = 50;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string second = NextSecond();
        Exec("UPDATE Role SET RoleName = CONCAT(RoleName, 'x') WHERE RoleId = '01'");
        const std::string id = Generate("Role", "RoleId", "XX");
        Exec("INSERT INTO Role (RoleId) VALUES ('" + id + "')");
        Exec("DELETE FROM Role WHERE RoleId = '" + id + "'");
        const std::string refusal = Refusal("Role", "RoleId", id);
        if (Now() != second)
            continue;  // the second passed meanwhile: try again
        EXPECT_EQ(refusal, "0206756") << id;
        EXPECT_NE(Generate("Role", "RoleId", "XX"), id);
        return;
    }
    FAIL() << "none of " << kAttempts << " attempts fitted into one second";
}

// Once a key column is known an id reads no catalogue: information_schema answers through
// temporary tables in the database server's temporary folder, and one of them vanishing under a
// request failed that id (and the import asking for it).
TEST_F(IdsTest, IdsOfAKnownKeyReadNoCatalogue)
{
    KeyCache cache;
    auto conn = pool_.Acquire();
    auto ids = serverPool_.Acquire();
    const auto temporaryTables = [&] {
        return std::stoll(conn->Query("SHOW SESSION STATUS LIKE 'Created_tmp_tables'")
                              .rows.at(0)
                              .at(1)
                              .value_or("0"));
    };
    for (const char* mask : {"I", "XXXXX"}) {
        const IdRequest request{"Employee", mask[0] == 'I' ? "employeeid" : "EmpNo", "", mask, "",
                                "op"};
        const IdScope scope{&cache, "test"};
        GenerateId(*conn, *ids, request, scope);
        const long long before = temporaryTables();
        const long long again = temporaryTables() - before;  // the status read's own
        for (int i = 0; i < 10; ++i)
            GenerateId(*conn, *ids, request, scope);
        EXPECT_EQ(temporaryTables() - before, 2 * again) << mask;
    }
    EXPECT_EQ(cache.Size(), 2u);
}

// A cached key follows its table: a key column that became text is compared as numbers again, a
// renamed column is unknown under its old name, a dropped table is unknown.
TEST_F(IdsTest, ACachedKeyFollowsItsTableWhenItChangesShape)
{
    EXPECT_EQ(Generate("Employee", "employeeid", "I"), "1");
    Exec("DROP TABLE Employee");
    Exec("CREATE TABLE Employee (employeeid VARCHAR(10) NOT NULL PRIMARY KEY)");
    Exec("INSERT INTO Employee (employeeid) VALUES ('9'), ('10')");
    EXPECT_EQ(Generate("Employee", "employeeid", "I"), "11");
    Exec("ALTER TABLE Employee CHANGE employeeid PersonId VARCHAR(10) NOT NULL");
    EXPECT_EQ(Generate("Employee", "employeeid", "I"), "!0206651");
    EXPECT_EQ(Generate("Employee", "PersonId", "I"), "11");
    Exec("DROP TABLE Employee");
    EXPECT_EQ(Generate("Employee", "PersonId", "I"), "!0206651");
}

// The first ids of a fresh server: many desks ask at once, before anything is reserved, for an
// integer id and a digit-mask number; every request gets one, and none twice.
TEST_F(IdsTest, ManyFirstRequestsAtOnceAllGetDistinctIds)
{
    constexpr int kDesks = 12;
    for (const char* mask : {"I", "XXXXX"}) {
        const char* key = mask[0] == 'I' ? "employeeid" : "EmpNo";
        std::vector<std::string> got(kDesks);
        std::vector<std::thread> desks;
        std::atomic<int> waiting{kDesks};
        for (int d = 0; d < kDesks; ++d)
            desks.emplace_back([&, d] {
                for (--waiting; waiting > 0;)
                    std::this_thread::yield();
                got[d] = Generate("Employee", key, mask);
            });
        for (auto& t : desks)
            t.join();
        std::sort(got.begin(), got.end());
        for (const std::string& id : got)
            EXPECT_TRUE(!id.empty() && id[0] != '!') << mask << ": " << id;
        EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end()) << mask;
    }
}

TEST_F(IdsTest, RefusesBadRequests)
{
    struct {
        const char* table;
        const char* key;
        const char* mask;
        const char* constList;
    } cases[] = {
        {"Role", "RoleId", "AB", ""},    // no mask
        {"Role", "RoleId", "XX", "AB"},  // constant lists are not supported
        {"NoTable", "RoleId", "XX", ""},        {"Role", "NoColumn", "XX", ""},
        {"server_account", "user_id", "I", ""}, {"Role; DELETE FROM Role", "RoleId", "XX", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Generate(c.table, c.key, c.mask, "", c.constList), "!0206651") << c.table;
    EXPECT_EQ(Generate("Role", "RoleId", "XX", "no such column = 1"), "!0206654");
}

}  // namespace
}  // namespace marlox::test
