// What a sheet row becomes: the person insert in both column layouts with every value quoted,
// the seat, code and sign-in statements, and the texts of numbers and day numbers.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <sstream>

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
    report.RefuseRepeat(12, 7, "编号");
    report.RefuseExisting(4, "编号", "F2001");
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
              "SELECT 'C''1' AS k, MIN(EmpNo) AS h FROM participants WHERE EmpNo='C''1' AND "
              "MeetingId='3' HAVING COUNT(*)>0 UNION ALL SELECT 'C2' AS k, MIN(EmpNo) AS h FROM "
              "participants WHERE EmpNo='C2' AND MeetingId='3' HAVING COUNT(*)>0");
}

// Each text column an import writes is checked against the width its table gives it, in
// characters as the database counts them.
TEST(ImportChecks, ColumnWidthsAreThoseOfTheTables)
{
    std::ifstream in(MARLOX_SOURCE_DIR "/db/meetings.sql");
    std::stringstream text;
    text << in.rdbuf();
    const std::string schema = text.str();
    const auto widthIn = [&](const std::string& table, std::string_view caption) {
        const std::size_t start = schema.find("CREATE TABLE IF NOT EXISTS " + table + " (");
        const std::string body = schema.substr(start, schema.find(") ENGINE", start) - start);
        static const std::map<std::string_view, std::string> kNames = {{"编号", "EmpNo"},
                                                                       {"类别", "DepId"},
                                                                       {"姓名", "Name"},
                                                                       {"手机号码", "Mobile"},
                                                                       {"微信号", "WeiXinId"},
                                                                       {"单位", "Company"},
                                                                       {"职务", "Job"},
                                                                       {"邮箱", "MailBox"},
                                                                       {"座位号", "GroupNo"},
                                                                       {"身份证号", "IdNo"},
                                                                       {"地址", "Address"},
                                                                       {"备注", "Remark"},
                                                                       {"邀请人", "InvitePeople"},
                                                                       {"所属部门", "DepartId"},
                                                                       {"性别", "Sex"},
                                                                       {"备用1", "c1"},
                                                                       {"备用2", "c2"},
                                                                       {"备用3", "c3"},
                                                                       {"备用4", "c4"},
                                                                       {"报名编码", "code"}};
        std::smatch match;
        const std::regex column("\\n  " + kNames.at(caption) + " +VARCHAR\\((\\d+)\\)");
        return std::regex_search(body, match, column) ? std::stoi(match[1]) : -1;
    };
    for (const bool numbered : {true, false}) {
        EXPECT_EQ(PersonSheetColumns(numbered).size(), numbered ? 19u : 18u);
        for (const TSheetColumn& column : PersonSheetColumns(numbered))
            EXPECT_EQ(column.Width, widthIn("employee", column.Caption)) << column.Caption;
    }
    EXPECT_EQ(CodeSheetColumns()[0].Width, widthIn("code", "报名编码"));
    EXPECT_EQ(SignSheetColumns()[0].Width, widthIn("participants", "编号"));
    EXPECT_EQ(PersonSheetColumns(false)[0].Caption, "类别");
    EXPECT_EQ(PersonSheetColumns(false)[1].Column, 2);
}

TEST(ImportChecks, CellsTheirColumnsCannotTakeAreNamed)
{
    const std::string fifty = [] {
        std::string text;
        for (int i = 0; i < 50; ++i)
            text += "名";
        return text;
    }();
    // Fifty characters of three bytes each fit a column of fifty; one more does not.
    EXPECT_TRUE(
        CellFaults(RowOf({"F1", "01", fifty.c_str()}), 4, PersonSheetColumns(true)).empty());
    const std::string sixty = fifty + "一二三四五六七八九十";
    EXPECT_EQ(CharCount(sixty), 60u);
    EXPECT_EQ(CellFaults(RowOf({"F1", "B7004-long", sixty.c_str()}), 4, PersonSheetColumns(true)),
              (std::vector<std::string>{"第2列（类别）有10个字符，超过该列上限8个字符",
                                        "第3列（姓名）有60个字符，超过该列上限50个字符"}));
    // Blanks past the end are dropped by the database; the unnumbered category keeps the rest.
    EXPECT_TRUE(CellFaults(RowOf({"01      ", "名"}), 4, PersonSheetColumns(false)).empty());
    EXPECT_EQ(CellFaults(RowOf({"   0102030"}), 4, PersonSheetColumns(false)).size(), 1u);
    TSheet nul;
    nul.Set(4, 1, {std::string("C\0D", 3), std::nullopt});
    EXPECT_EQ(CellFaults(nul, 4, CodeSheetColumns()),
              (std::vector<std::string>{"第1列（报名编码）含有无法保存的空字符"}));
}

// Control characters of every range (C0, DEL, C1) are named with their code; a tab is text, and
// so are characters whose UTF-8 bytes include 0x80 to 0x9F after their first.
TEST(ImportChecks, ControlCharactersOfEveryRangeAreNamed)
{
    struct TCase {
        const char* Cell;
        const char* Code;  // empty: taken
    };
    for (const TCase& c : std::vector<TCase>{
             {"C\x01"
              "D",
              "0001"},
             {"C\x1F", "001F"},
             {"C\x7F", "007F"},
             {"C\xC2\x80", "0080"},
             {"张\xC2\x85三", "0085"},      // next line
             {"公司\xC2\x9B[31m", "009B"},  // a terminal's control sequence introducer
             {"C\xC2\x9F", "009F"},
             {"C\x85", "0085"},  // a lone byte, as Latin-1 takes it
             {"C\tD", ""},
             {"C\xC2\xA0"
              "D",
              ""},                 // no-break space: past C1
             {"退\xC4\x80€", ""},  // E9 80 80, C4 80 (U+0100), E2 82 AC
         }) {
        const std::vector<std::string> faults = CellFaults(RowOf({c.Cell}), 4, CodeSheetColumns());
        if (*c.Code)
            EXPECT_EQ(faults, (std::vector<std::string>{"第1列（报名编码）含有控制字符（U+" +
                                                        std::string(c.Code) + "）"}))
                << c.Cell;
        else
            EXPECT_TRUE(faults.empty()) << c.Cell;
    }
}

TEST(ImportChecks, SignInRowsTakeNumbersAndTimes)
{
    for (const char* time :
         {"2026-12-13", "2026-12-13 09:05", "2026/1/3 9:05:07", "2026.12.13",
          "2026-12-13T09:05:00.25", "20261213", "20261213090500", "2024-02-29 23:59:59"})
        EXPECT_TRUE(IsTimeText(time)) << time;
    for (const char* time :
         {"昨天上午", "2026-13-01", "2025-02-29", "2026-12-13 24:00", "2026-12-13 9", "2026-12",
          "12:00", "2026-12/13", "202612131", "2026-12-13 09:05 下午", "0000-00-00"})
        EXPECT_FALSE(IsTimeText(time)) << time;
    for (const char* number : {"1", "0", "-3", "+7", "2147483647"})
        EXPECT_TRUE(IsIntText(number)) << number;
    for (const char* number : {"", "是", "1.5", "2147483648", "1 2", "0x1"})
        EXPECT_FALSE(IsIntText(number)) << number;

    TSheet sign = RowOf({"T001", "3", "是", "昨天上午"}, 2);
    EXPECT_EQ(SignRowFaults(sign, 2),
              (std::vector<std::string>{"第3列（是否签到）“是”不是数字",
                                        "第4列（签到时间）“昨天上午”不是有效的时间"}));
    EXPECT_EQ(SignRowFaults(RowOf({"T001", "三"}, 2), 2),
              (std::vector<std::string>{"第2列（会议）“三”不是数字"}));
    // Empty flag and time take their defaults; a day number is a time.
    TSheet day = RowOf({"T001", "3"}, 2);
    day.Set(2, 4, {"46369.5", 46369.5});
    EXPECT_TRUE(SignRowFaults(day, 2).empty());
    EXPECT_TRUE(SignRowFaults(RowOf({"T001", "3", "1", "2026-12-13 09:05:00"}, 2), 2).empty());
    // A number cell carries a day from 1 on; below it a time of day alone, refused as the same
    // text is. Day numbers before the 1900 date system's false leap day lie a day later than a
    // count from 1899-12-30.
    struct TCase {
        double Serial;
        std::string Fault;  // empty: taken
        std::string Written;
    };
    for (const TCase& c : std::vector<TCase>{
             {0.375, "第4列（签到时间）“09:00:00”只有时刻没有日期，不是完整的时间", ""},
             {0.0, "第4列（签到时间）“00:00:00”只有时刻没有日期，不是完整的时间", ""},
             {-2.5, "第4列（签到时间）“12:00:00”只有时刻没有日期，不是完整的时间", ""},
             {5.0, "", "1900-01-05 00:00:00"},
             {60.0, "第4列（签到时间）“1900-02-29 00:00:00”不是有效的时间", ""},
             {61.25, "", "1900-03-01 06:00:00"},
             {46369.375, "", "2026-12-13 09:00:00"}}) {
        TSheet cell = RowOf({"T001", "3"}, 2);
        cell.Set(2, 4, {SerialDateText(c.Serial), c.Serial});
        EXPECT_EQ(SignRowFaults(cell, 2),
                  c.Fault.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Fault})
            << c.Serial;
        if (c.Fault.empty()) {
            EXPECT_EQ(SignTimeText(cell, 2), c.Written) << c.Serial;
        }
    }
    // A workbook of the 1904 date system counts its days from 1904-01-01.
    TSheet mac = RowOf({"T001", "3"}, 2);
    mac.SetDayShift(k1904Offset);
    mac.Set(2, 4, {"2026-12-13 09:00:00", 46369.375 - k1904Offset});
    EXPECT_TRUE(SignRowFaults(mac, 2).empty());
    EXPECT_EQ(SignTimeText(mac, 2), "2026-12-13 09:00:00");
    EXPECT_EQ(
        SignRowFaults(RowOf({"T001", "3", "1", "9:05"}, 2), 2),
        (std::vector<std::string>{"第4列（签到时间）“9:05”只有时刻没有日期，不是完整的时间"}));
}

// The database's refusal of a row is told in plain words; any other failure keeps its code and
// text; neither is ever empty nor carries the database's own text.
TEST(ImportChecks, DatabaseRefusalsInPlainWords)
{
    const auto reason = [](const char* text) {
        return RowRefusalReason("0205554", text).value_or("<none>");
    };
    EXPECT_EQ(reason("SQL error 1406: Data too long for column 'Name' at row 3"),
              "姓名超过该列上限50个字符");
    EXPECT_EQ(reason("SQL error 1292: Incorrect datetime value: '昨天上午' for column "
                     "`marlox`.`participants`.`SignTime` at row 1"),
              "签到时间“昨天上午”不是有效的时间");
    EXPECT_EQ(reason("SQL error 1366: Incorrect integer value: '是' for column "
                     "`marlox`.`participants`.`IsSign` at row 1"),
              "是否签到“是”不是该列能保存的值（如不是数字）");
    EXPECT_EQ(reason("SQL error 1062: Duplicate entry 'F1' for key 'employee_empno'"),
              "与已有记录重复");
    EXPECT_EQ(reason("SQL error 1452: Cannot add or update a child row: a foreign key constraint "
                     "fails"),
              "所引用的记录（如类别或会议）不存在");
    EXPECT_EQ(reason("SQL error 1048: Column 'EmpNo' cannot be null"), "编号不能为空");
    EXPECT_EQ(reason("SQL error 1264: Out of range value for column 'Other' at row 1"),
              "“Other”列的数字超出该列的范围");
    EXPECT_EQ(reason("SQL error 1146: Table 'marlox.x' doesn't exist"), "<none>");
    EXPECT_FALSE(RowRefusalReason("0299903", "SQL error 1406: not from the database"));

    EXPECT_EQ(FailureText("0205554", "SQL error 1146: Table 'marlox.x' doesn't exist"),
              "数据库拒绝了该操作（数据库错误1146）");
    EXPECT_EQ(FailureText("0205554", "SQL error 1406: Data too long for column 'Name' at row 1"),
              "姓名超过该列上限50个字符（数据库错误1406）");
    EXPECT_EQ(FailureText("0299903", "Commit task fails."), "0299903 Commit task fails.");
    EXPECT_EQ(FailureText("", ""), "没有收到错误信息（请检查应用服务器是否正常）");
}

// A row the database refuses is told by its own reason; only a lost link stops the writes.
TEST(ImportChecks, RowRefusalsAndLostLinksAreTold)
{
    EXPECT_EQ(RowRefusalText("0205554", "SQL error 1644: 名单已锁定"),
              "数据库拒绝了该行：名单已锁定（数据库错误1644）");
    EXPECT_EQ(RowRefusalText("0205554", "SQL error 1644: "), "数据库拒绝了该行（数据库错误1644）");
    EXPECT_EQ(RowRefusalText("0205554", "SQL error 1644: two\nlines"),
              "数据库拒绝了该行（数据库错误1644）");
    // Another error's own text may carry the statement: only its number.
    EXPECT_EQ(RowRefusalText("0205554", "SQL error 1213: Deadlock ... insert into employee"),
              "数据库拒绝了该行（数据库错误1213）");
    EXPECT_EQ(RowRefusalText("0205554", "SQL error 4025: CONSTRAINT `t` failed"),
              "不符合该表的取值规则");
    for (const auto& [code, text] : std::vector<std::pair<std::string, std::string>>{
             {"0205554", "SQL error 2013: Lost connection to server during query"},
             {"0205554", "SQL error 2006: Server has gone away"},
             {"0205554", "SQL error 1053: Server shutdown in progress"},
             {"0205554", "SQL error 1317: Query execution was interrupted"},
             {"0299903", "Commit task fails."},
             {"", ""}})
        EXPECT_TRUE(IsConnectionLoss(code, text)) << text;
    for (const char* text : {"SQL error 1644: refused", "SQL error 4025: CONSTRAINT failed",
                             "SQL error 1062: Duplicate entry", "SQL error 3819: Check failed"})
        EXPECT_FALSE(IsConnectionLoss("0205554", text)) << text;
    // A lost link is told in the program's words, never by the accessor's English text.
    EXPECT_EQ(LostConnectionText("0205508", "Communication error on commit task."),
              "与应用服务器的连接中断");
    EXPECT_EQ(LostConnectionText("0205554", "SQL error 2013: Lost connection to server"),
              "应用服务器与数据库的连接中断（数据库错误2013）");
    EXPECT_EQ(LostConnectionText("0205554", "SQL error 1317: Query execution was interrupted"),
              "服务器停止，正在执行的语句被中止（数据库错误1317）");
    // The server answered that its database is down: the database is named, not the server.
    for (const char* code : {"0205553", "0206153", "0212853"}) {
        EXPECT_TRUE(IsConnectionLoss(code, "The database is not available.")) << code;
        EXPECT_EQ(LostConnectionText(code, "The database is not available."),
                  "应用服务器的数据库不可用")
            << code;
    }
    EXPECT_EQ(LostConnectionText("0205503", "Cannot connect to the server."),
              "与应用服务器的连接中断");
}

TEST(ImportChecks, NumberedSheetsAreToldByTheirHeading)
{
    TSheet numbered;
    numbered.Set(1, 1, {"人员导入", std::nullopt});
    numbered.Set(2, 1, {" 编号 ", std::nullopt});
    numbered.Set(4, 1, {"类别", std::nullopt});  // a data row is no heading
    EXPECT_EQ(SheetLayoutOf(numbered, 4).Layout, TSheetLayout::Numbered);
    EXPECT_EQ(SheetLayoutOf(numbered, 4).Text, "编号");
    TSheet other;
    other.Set(1, 1, {"人员导入", std::nullopt});
    other.Set(2, 1, {"类别", std::nullopt});
    other.Set(4, 1, {"编号", std::nullopt});
    EXPECT_EQ(SheetLayoutOf(other, 4).Layout, TSheetLayout::Unnumbered);
    TSheet untitled;
    untitled.Set(1, 1, {"人员导入", std::nullopt});
    untitled.Set(4, 1, {"编号", std::nullopt});
    EXPECT_EQ(SheetLayoutOf(untitled, 4).Layout, TSheetLayout::Unknown);
}

// A heading is known by what it names, however it is spaced or written.
TEST(ImportChecks, HeadingsAreKnownByWhatTheyName)
{
    for (const char* heading :
         {"编号", "编 号", "编  号", "编号\u3000", "\u3000编\u3000号", "人员编号", "EmpNo", "empno",
          "EMP NO", "ＥｍｐＮｏ", "嘉宾编号", "编号*", "工号"}) {
        EXPECT_TRUE(IsNumberHeading(heading)) << heading;
        EXPECT_FALSE(IsCategoryHeading(heading)) << heading;
    }
    for (const char* heading : {"类别", "类 别", "类别编号", "部门编号", "人员类别", "DepId"}) {
        EXPECT_FALSE(IsNumberHeading(heading)) << heading;
        EXPECT_TRUE(IsCategoryHeading(heading)) << heading;
    }
    for (const char* heading : {"人员导入", "说明", "姓名", "序号", "", "编号说明"}) {
        EXPECT_FALSE(IsNumberHeading(heading)) << heading;
        EXPECT_FALSE(IsCategoryHeading(heading)) << heading;
    }
}

TEST(SheetTexts, NumbersAndDays)
{
    EXPECT_EQ(NumberText(13800138000.0), "13800138000");
    EXPECT_EQ(NumberText(3.25), "3.25");
    EXPECT_EQ(NumberText(-7.0), "-7");
    EXPECT_EQ(NumberText(0.1), "0.1");
    // Day 1 is 1900-01-01; day 60 is the 1900-02-29 the 1900 date system counts, day 61
    // 1900-03-01.
    EXPECT_EQ(SerialDateText(1.0), "1900-01-01 00:00:00");
    EXPECT_EQ(SerialDateText(5.0), "1900-01-05 00:00:00");
    EXPECT_EQ(SerialDateText(59.5), "1900-02-28 12:00:00");
    EXPECT_EQ(SerialDateText(60.0), "1900-02-29 00:00:00");
    EXPECT_EQ(SerialDateText(61.0), "1900-03-01 00:00:00");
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
