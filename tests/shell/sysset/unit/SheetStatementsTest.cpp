// What a sheet row becomes: the person insert in both column layouts with every value quoted,
// the seat, code and sign-in statements, and the texts of numbers and day numbers.
#include <gtest/gtest.h>

#include <limits>

#include "shell/sysset/DataTools.h"
#include "shell/sysset/SheetReader.h"

namespace marlox {
namespace {

TSheet RowOf(std::initializer_list<const char*> texts, int row = 4)
{
    TSheet sheet;
    int column = 1;
    for (const char* text : texts)
        sheet.Set(row, column++, {text, std::nullopt});
    return sheet;
}

TEST(PersonInsertSql, NumberedLayoutQuotesEveryCleanedValue)
{
    const TSheet sheet =
        RowOf({" T001 ", "01", "O'Brien\r\n张", "138", "wx", "公司", "经理", "m@x", "A-1",
               "110101199001011234", "北京", "备注", "李四", "00", "男", "c1", "c2", "c3", "c4"});
    EXPECT_EQ(PersonInsertSql(sheet, 4, true, "57", ""),
              "insert into Employee(employeeid,EmpNo,DepId,name,mobile,WeiXinId,company,Job,"
              "MailBox,GroupNo,IDNo,address,Remark,Invitepeople,DepartId,sex,c1,c2,c3,c4)  "
              "values(57,'T001','01','O''Brien张','138','wx','公司','经理','m@x','A-1',"
              "'110101199001011234','北京','备注','李四','00','男','c1','c2','c3','c4') ");
}

TEST(PersonInsertSql, UnnumberedLayoutTakesTheMadeNumberAndKeepsTheCategorysSpaces)
{
    const TSheet sheet = RowOf({" 01 ", "张三", "138"});
    EXPECT_EQ(PersonInsertSql(sheet, 4, false, "9", "12000099345"),
              "insert into Employee(employeeid,EmpNo,DepId,name,mobile,WeiXinId,company,Job,"
              "MailBox,GroupNo,IDNo,address,Remark,Invitepeople,DepartId,sex,c1,c2,c3,c4)  "
              "values(9,'12000099345',' 01 ','张三','138','','','','','','','','','','','','',"
              "'','','') ");
}

// The import sends its rows as inserts of many rows each; a value that looks like the end of a
// row stays inside its row.
TEST(PersonInsertSql, RowInsertsJoinIntoInsertsOfManyRows)
{
    const std::string head =
        "insert into Employee(employeeid,EmpNo,DepId,name,mobile,WeiXinId,company,Job,MailBox,"
        "GroupNo,IDNo,address,Remark,Invitepeople,DepartId,sex,c1,c2,c3,c4)  values";
    const auto row = [](const char* name) {
        return "(1,'1','01','" + std::string(name) +
               "','','','','','','','','','','','','','','',"
               "'','')";
    };
    std::vector<std::string> rows;
    for (const char* name : {"a", "b') ,(", "c"})
        rows.push_back(PersonInsertSql(RowOf({"01", name}), 4, false, "1", "1"));
    rows.push_back("update employee set GroupNo='1' where empno='1' ");
    rows.push_back(PersonInsertSql(RowOf({"01", "d"}), 4, false, "1", "1"));

    EXPECT_EQ(JoinPersonInserts(rows, 2),
              (std::vector<std::string>{head + row("a") + "," + row("b'') ,("), head + row("c"),
                                        rows[3], head + row("d")}));
    EXPECT_EQ(JoinPersonInserts(rows, 500).size(), 3u);
}

TEST(SheetStatements, SeatCodeAndSignIn)
{
    TSheet seat = RowOf({" T001 "});
    seat.Set(4, 9, {"3排'5号\n", std::nullopt});
    EXPECT_EQ(SeatUpdateSql(seat, 4), "update employee set GroupNo='3排''5号' where empno='T001' ");
    EXPECT_EQ(CodeInsertSql(RowOf({"AB'1"}), 4), "insert into code(code)  values('AB''1')");

    TSheet sign = RowOf({"T001", "3", "1"}, 2);
    sign.Set(2, 4, {"46369.5", 46369.5});  // a day number without a date format
    EXPECT_EQ(SignInsertSql(sign, 2), "insert into participants(EmpNo,meetingId,issign,signtime) "
                                      "values('T001','3','1','2026-12-13 12:00:00')");
    EXPECT_EQ(SignInsertSql(RowOf({"T002", "3"}, 2), 2),
              "insert into participants(EmpNo,meetingId,issign,signtime) "
              "values('T002','3',DEFAULT,DEFAULT)");
}

TEST(SheetTexts, NumbersAndDays)
{
    EXPECT_EQ(NumberText(13800138000.0), "13800138000");
    EXPECT_EQ(NumberText(3.25), "3.25");
    EXPECT_EQ(NumberText(-7.0), "-7");
    EXPECT_EQ(NumberText(0.1), "0.1");
    EXPECT_EQ(SerialDateText(1.0), "1899-12-31 00:00:00");
    EXPECT_EQ(SerialDateText(46369.354224537034), "2026-12-13 08:30:05");
    EXPECT_EQ(SerialDateText(46369.999999), "2026-12-14 00:00:00");  // rounded to the second
    EXPECT_EQ(SerialDateText(46369.75, true), "2026-12-13");
    // A date-formatted cell of a hostile workbook holds a number no date is.
    EXPECT_EQ(SerialDateText(1e300), "1e+300");
    EXPECT_EQ(DateText(std::numeric_limits<double>::infinity(), TDateShow::Time), "inf");
    EXPECT_EQ(PhotoKey("123.a.jpg"), "123");
    EXPECT_EQ(PhotoKey("456.jpg"), "456");
}

TEST(SheetReader, RefusesFilesThatAreNoWorkbook)
{
    TSheet sheet;
    std::string error;
    EXPECT_FALSE(ReadFirstSheet("/nonexistent/file.xlsx", sheet, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(ReadFirstSheet("/etc/hostname", sheet, error));
}

}  // namespace
}  // namespace marlox
