// The condition builder's SQL text, the checked orders and key lists, and the rights string.
#include <gtest/gtest.h>

#include "shell/entities/Rights.h"
#include "shell/entities/SqlCondition.h"

namespace marlox {
namespace {

// Checks the SQL text that TSqlCondition, TSqlOrderBy and TSqlKeyFields build, and how the rights
// string and built-in roles are read. Conditions come from static factories such as Eq, Like and
// In, combine with &&, || and !, and are compared through Text(). A name, operator or text that
// could change the statement makes the factory or constructor itself throw ESqlTextError, so no
// such object exists to render. RightGranted reads one character of the rights string by position.
// The role and operator helpers answer from fixed codes and names.
TEST(SqlCondition, BuildsQuotedTextFromCheckedNames)
{
    using C = TSqlCondition;
    // An empty condition C() renders "" and drops out of any combination, so `C::Eq("a", 1) ||
    // C()` is just "`a` = 1" and `!C()` stays empty. Each single quote inside a text value is
    // doubled, so the injected quotes stay inside one literal. An empty In list renders "1 = 0", a
    // condition no row meets.
    const struct {
        TSqlCondition condition;
        std::string_view text;
    } cases[] = {
        {C(), ""},
        {C::Eq("DepId", "01"), "`DepId` = '01'"},
        {C::Eq("Id", 42), "`Id` = 42"},
        {C::Eq("Name", "x' OR '1'='1"), "`Name` = 'x'' OR ''1''=''1'"},
        {C::Compare("num", ">=", std::int64_t{2}), "`num` >= 2"},
        {C::Like("DepId", "01", TLikeMatch::Prefix), "`DepId` LIKE '01%' ESCAPE '!'"},
        {C::IsNull("SignTime"), "`SignTime` IS NULL"},
        {C::In("roleid", {"00", "01"}), "`roleid` IN ('00','01')"},
        {C::In("Id", std::initializer_list<std::int64_t>{}), "1 = 0"},
        {C::Eq("a", 1) && C::Eq("b", "2"), "(`a` = 1) AND (`b` = '2')"},
        {C::Eq("a", 1) || C(), "`a` = 1"},
        {!(C::Eq("a", 1) || C::IsNotNull("b")), "NOT ((`a` = 1) OR (`b` IS NOT NULL))"},
        {!C(), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.condition.Text(), c.text);
}

// Each factory throws while it builds the condition, not later in Text(), for a name holding "="
// or spaces, a name already in backticks, an operator with more than one token, or a value holding
// a NUL byte.
TEST(SqlCondition, RefusesNamesOperatorsAndTextsThatCouldChangeTheStatement)
{
    EXPECT_THROW(TSqlCondition::Eq("Id=1 OR 1", 1), ESqlTextError);
    EXPECT_THROW(TSqlCondition::Eq("`Id`", 1), ESqlTextError);
    EXPECT_THROW(TSqlCondition::Compare("Id", "= 1 OR 1 =", std::int64_t{1}), ESqlTextError);
    // The string_view is given length 3 so that it keeps the NUL byte, which a plain C string
    // would end at.
    EXPECT_THROW(TSqlCondition::Eq("Name", std::string_view("a\0b", 3)), ESqlTextError);
}

// TSqlOrderBy trims the blanks around each name, puts each column in backticks and writes the
// direction in capitals. TSqlKeyFields joins its names with ";" and no quotes.
TEST(SqlOrderAndKeys, AcceptOnlyColumnListsWithDirections)
{
    EXPECT_EQ(TSqlOrderBy("OperatorId").Text(), "`OperatorId`");
    EXPECT_EQ(TSqlOrderBy(" DepId , Id desc ").Text(), "`DepId`,`Id` DESC");
    EXPECT_TRUE(TSqlOrderBy("").Empty());
    // Each bad text is streamed into the failure message, so a failing case names itself.
    for (const char* bad : {"Id; DROP TABLE x", "Id desc, ", "(select 1)", "Id sideways", "Id,,x"})
        EXPECT_THROW(TSqlOrderBy{bad}, ESqlTextError) << bad;
    EXPECT_EQ(TSqlKeyFields("MeetingId, EmpNo").Text(), "MeetingId;EmpNo");
    EXPECT_THROW(TSqlKeyFields("id) or (1"), ESqlTextError);
}

// RightGranted reads the rights string by 1-based position, where "0" refuses and any other
// character grants. An empty string, position 0 or a position past the end all grant.
TEST(Rights, GrantByPosition)
{
    const struct {
        std::string_view rights;
        int position;
        bool granted;
    } cases[] = {
        {"", 1, true},  // an empty string grants everything
        {"", 8, true},
        {"0111111111111111", 1, false},  // position 1 guards no command
        {"0111111111111111", 2, true},
        {"0111111111111111", 16, true},
        {"0000000000000000", 2, false},
        {"0000000000000000", 16, false},
        {"0000000000000000", 17, true},  // past the end
        {"0000000000000000", 26, true},
        {"0000000100000000", 8, true},  // only "会议管理"
        {"0000000100000000", 7, false},
        {"01x", 3, true},   // any character but "0" grants
        {"0", 0, true},     // no position
        {"权0", 2, false},  // positions count characters, not bytes
        {"权0", 1, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RightGranted(c.rights, c.position), c.granted)
            << '"' << c.rights << "\" at " << c.position;
}

// Roles "00" and "01" can be neither changed nor deleted, "02" to "04" can only be changed, and
// "05" and "10" can be both. The built-in operator name is matched ignoring case but must match
// whole, so "admin2" is not built in.
TEST(Rights, BuiltInRolesOperatorAndDepartment)
{
    EXPECT_TRUE(IsAdministratorRole("00"));
    EXPECT_FALSE(IsAdministratorRole("01"));
    const struct {
        std::string_view role;
        bool changeable, deletable;
    } roles[] = {{"00", false, false}, {"01", false, false}, {"02", true, false},
                 {"03", true, false},  {"04", true, false},  {"05", true, true},
                 {"10", true, true}};
    for (const auto& r : roles) {
        EXPECT_EQ(RoleIsChangeable(r.role), r.changeable) << r.role;
        EXPECT_EQ(RoleIsDeletable(r.role), r.deletable) << r.role;
    }
    for (std::string_view admin : {"ADMIN", "admin", "AdMiN"})
        EXPECT_TRUE(IsBuiltInOperator(admin)) << admin;
    EXPECT_FALSE(IsBuiltInOperator("admin2"));
    EXPECT_EQ(kOrganisationDepartment, "00");
}

}  // namespace
}  // namespace marlox
