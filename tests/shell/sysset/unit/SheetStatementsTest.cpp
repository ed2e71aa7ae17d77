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

// The rows an import refuses are named with their reasons, after the cells it cannot take.
TEST(ImportReport, NamesEachRefusedRow)
{
    TImportReport report;
    report.Imported = 3;
    report.RefusedCells.push_back({9, 10});
    ++report.Refused;
    report.RefuseExisting(4, "编号", "F2001");
    report.RefuseRepeat(12, 7, "编号");
    EXPECT_EQ(report.Refused, 3);
    EXPECT_EQ(report.Text(),
              "导入3行，跳过0行，拒绝3行。\n以下单元格是超过15位的数字，表格已无法保存其准确值，"
              "所在行未导入（请把该列设为文本后重新填写）：第9行第10列。\n以下行未导入：第4行："
              "编号 F2001 已存在；第12行与第7行编号重复。");

    TImportReport many;
    for (int row = 4; row < 30; ++row)
        many.RefuseExisting(row, "编码", "C" + std::to_string(row));
    const std::string text = many.Text();
    EXPECT_NE(text.find("第23行：编码 C23 已存在等共26行。"), std::string::npos) << text;
    EXPECT_EQ(text.find("C24"), std::string::npos);
}

TEST(ImportChecks, KeysTheDatabaseTakesForOne)
{
    const std::vector<std::string> keys = {"F2001",      "f2001",   "F2002",
                                           "ｆ２００１", "F2002 x", "F2002"};
    EXPECT_EQ(EarlierEqualKeys(keys), (std::vector<int>{-1, 0, -1, 0, -1, 2}));

    // The server's refusal of a taken key, and others that are no such thing.
    EXPECT_TRUE(IsDuplicateKeyError(
        "0205554", "SQL error 1062: Duplicate entry 'F2001' for key 'employee_empno'"));
    EXPECT_FALSE(IsDuplicateKeyError("0205554", "SQL error 1406: Data too long for column"));
    EXPECT_FALSE(IsDuplicateKeyError("0205553", "SQL error 1062: looks alike"));

    const std::vector<std::string> codes = {"C'1", "C2"};
    EXPECT_EQ(ExistingKeysSql(codes, "participants", "EmpNo", "MeetingId='3'"),
              "SELECT 'C''1' AS k FROM DUAL WHERE EXISTS (SELECT 1 FROM participants WHERE "
              "EmpNo='C''1' AND MeetingId='3') UNION ALL SELECT 'C2' AS k FROM DUAL WHERE EXISTS "
              "(SELECT 1 FROM participants WHERE EmpNo='C2' AND MeetingId='3')");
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
