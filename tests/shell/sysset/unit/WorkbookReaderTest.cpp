// The workbook reader against workbooks that other programs write (openpyxl, xlsxwriter, xlwt
// and a package written by hand, made by data/make-workbooks.py at test time), and against
// hostile ones, which are refused with a message while the process stays small.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/sysset/DataTools.h"
#include "shell/sysset/SheetReader.h"
#include "shell/sysset/XlsxReader.h"

namespace marlox {
namespace {

namespace fs = std::filesystem;

/// The peak resident size of this process, in MiB (0 when it cannot be read).
long PeakResidentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6) / 1024;
    return 0;
}

class WorkbookReader : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = fs::temp_directory_path() / ("marlox-workbooks-" + std::to_string(::getpid()));
        const std::string command = "/usr/bin/python3 " MARLOX_SOURCE_DIR
                                    "/tests/shell/sysset/data/make-workbooks.py '" +
                                    folder_.string() + "'";
        made_ = std::system(command.c_str()) == 0;
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    void SetUp() override { ASSERT_TRUE(made_) << "make-workbooks.py failed"; }

    static TSheet Read(const std::string& name)
    {
        TSheet sheet;
        std::string error;
        EXPECT_TRUE(ReadFirstSheet(folder_ / name, sheet, error)) << name << ": " << error;
        return sheet;
    }

    static fs::path folder_;
    static bool made_;
};

fs::path WorkbookReader::folder_;
bool WorkbookReader::made_ = false;

TEST_F(WorkbookReader, PersonSheetsOfThreeWritersReadCellForCell)
{
    for (const char* name : {"persons-openpyxl.xlsx", "persons-xlsxwriter.xlsx", "persons.xls"}) {
        SCOPED_TRACE(name);
        const TSheet sheet = Read(name);
        ASSERT_EQ(sheet.RowCount(), 7);
        EXPECT_EQ(sheet.Text(1, 1), "人员导入");
        EXPECT_EQ(sheet.Text(4, 1), "T9001");
        EXPECT_EQ(sheet.Text(4, 3), "O'Brien \"张\"");
        EXPECT_EQ(sheet.Text(4, 4), "13800138000");  // a number cell
        EXPECT_EQ(sheet.Text(4, 5), "");             // a blank cell
        EXPECT_EQ(sheet.Text(4, 10), "11010519491231002X");
        EXPECT_EQ(sheet.Text(4, 16), "第一行\n第二行");
        EXPECT_EQ(sheet.Text(6, 3), "𠮷野家");  // outside the basic plane
        EXPECT_EQ(sheet.Text(5, 4), "13800138002");
        EXPECT_FALSE(sheet.Cell(5, 4).Number);
        // The 18-digit number cell: the file holds a damaged value, and the cell says so.
        EXPECT_TRUE(InexactNumberCell(sheet.Cell(5, 10)));
        EXPECT_EQ(sheet.Text(6, 10), "110101196410160053");
        EXPECT_FALSE(InexactNumberCell(sheet.Cell(6, 10)));
        EXPECT_EQ(sheet.Text(7, 1), "T9004");  // a formula's stored result in xlsxwriter's
    }
    EXPECT_EQ(Read("persons-xlsxwriter.xlsx").Text(7, 16), "2026-03-04 08:30:05");
    EXPECT_EQ(Read("persons-xlsxwriter.xlsx").Text(7, 17), "42");
    EXPECT_EQ(Read("persons.xls").Text(7, 16), "2026-03-04");
}

// An .xls of xlwt whose shared strings hold an empty text and texts longer than a record, in 8-
// and in 16-bit characters, which go on in CONTINUE records; numbers, a boolean and a date.
TEST_F(WorkbookReader, XlsSharedStringsReadWholeAcrossContinueRecords)
{
    std::string latin, wide;
    for (int i = 0; i < 2000; ++i) {
        char piece[8];
        std::snprintf(piece, sizeof piece, "%05d,", i);
        latin += piece;
    }
    const char* const kWide[] = {"会", "议", "签", "到", "处"};
    for (int i = 0; i < 6000; ++i)
        wide += kWide[i % 5];

    const TSheet sheet = Read("texts.xls");
    EXPECT_EQ(sheet.Text(1, 1), "A");
    EXPECT_EQ(sheet.Text(1, 2), "");
    EXPECT_EQ(sheet.Text(1, 3), "B");
    EXPECT_EQ(sheet.Text(2, 1), latin);
    EXPECT_EQ(sheet.Text(2, 2), "after");
    EXPECT_EQ(sheet.Text(3, 1), wide);
    EXPECT_EQ(sheet.Text(3, 2), "末");
    EXPECT_EQ(sheet.Text(4, 1), "1.5");
    EXPECT_EQ(sheet.Cell(4, 1).Number, 1.5);
    EXPECT_EQ(sheet.Text(4, 2), "TRUE");
    EXPECT_EQ(sheet.Text(4, 3), "-1234567");
    EXPECT_EQ(sheet.Text(4, 4), "2026-03-04 08:30:05");
}

TEST_F(WorkbookReader, HandWrittenPackageCells)
{
    const TSheet sheet = Read("cells.xlsx");
    // The first sheet of the workbook's list, not of the package or of the relationships.
    const std::vector<std::string> row1 = {sheet.Text(1, 1), sheet.Text(1, 2), sheet.Text(1, 3),
                                           sheet.Text(1, 4), sheet.Text(1, 5)};
    EXPECT_EQ(row1, (std::vector<std::string>{"A", "", "", "B", "富文本 "}));
    struct TCase {
        int row, column;
        std::string text;
    };
    const TCase cases[] = {
        {3, 1, "TRUE"},       {3, 2, "1.5"},
        {3, 5, "2"},          {3, 6, ""},  // a formula never calculated
        {3, 7, "xy"},         {3, 8, "#N/A"},
        {4, 1, "1904-01-01"},  // the 1904 date system and a custom date format
        {4, 2, "18:00:00"},   {4, 3, "2026-03-04 08:30:05"},
        {4, 34, ""},  // right of the columns any import reads
    };
    for (const TCase& c : cases)
        EXPECT_EQ(sheet.Text(c.row, c.column), c.text) << c.row << "," << c.column;
    EXPECT_EQ(sheet.DayShift(), k1904Offset);
    EXPECT_EQ(sheet.RowCount(), 4);
}

// The first worksheet, not the first sheet: openpyxl lists the chart sheet first. A number
// cell with an empty value is an empty cell, not a damaged workbook.
TEST_F(WorkbookReader, ChartSheetsAreLeftOutAndEmptyNumbersAreEmptyCells)
{
    const TSheet behindChart = Read("chart-first.xlsx");
    EXPECT_EQ(behindChart.RowCount(), 5);
    EXPECT_EQ(behindChart.Text(4, 1), "F2301");
    EXPECT_EQ(behindChart.Text(5, 3), "图表后二");

    const TSheet empty = Read("empty-values.xlsx");
    ASSERT_EQ(empty.RowCount(), 6);
    for (const int row : {4, 5}) {
        EXPECT_EQ(empty.Text(row, 4), "") << row;
        EXPECT_FALSE(empty.Cell(row, 4).Number) << row;
        EXPECT_EQ(empty.Text(row, 3), "空号" + std::to_string(row - 3)) << row;
    }
    EXPECT_EQ(empty.Text(6, 4), "13800002403");
}

TEST_F(WorkbookReader, HostileWorkbooksAreRefusedWithinBounds)
{
    struct TCase {
        const char* name;
        const char* told;
    };
    const TCase cases[] = {
        {"hostile-strings.xlsx", "解压后超过64 MiB"},
        {"hostile-lying.xlsx", "解压后超过64 MiB"},  // counted while it unpacks
        {"hostile-rows.xlsx", "超出导入上限"},
        {"far-row.xlsx", "工作表超过65536行"},
        {"hostile-charref.xlsx", "该.xlsx工作簿无法读取（xl/sharedStrings.xml："},
    };
    for (const TCase& c : cases) {
        TSheet sheet;
        std::string error;
        EXPECT_FALSE(ReadFirstSheet(folder_ / c.name, sheet, error)) << c.name;
        EXPECT_NE(error.find(c.told), std::string::npos) << c.name << ": " << error;
        EXPECT_LT(PeakResidentMiB(), 300) << c.name;
    }
}

TEST(InexactNumbers, FifteenDigitsAreExactSixteenAreNot)
{
    EXPECT_FALSE(InexactNumberCell({"999999999999999", 999999999999999.0}));
    EXPECT_TRUE(InexactNumberCell({"1000000000000000", 1e15}));
    EXPECT_TRUE(InexactNumberCell({"-1000000000000000", -1e15}));
    EXPECT_FALSE(InexactNumberCell({"110101196410160053", std::nullopt}));  // a text cell

    TSheet sheet;
    sheet.Set(4, 1, {"T1", std::nullopt});
    sheet.Set(4, 10, {"110101196410160048", 110101196410160048.0});
    sheet.Set(5, 1, {"T2", std::nullopt});
    TImportReport report;
    EXPECT_TRUE(report.RefuseInexact(sheet, 4, PersonNumberColumns(true)));
    EXPECT_FALSE(report.RefuseInexact(sheet, 5, PersonNumberColumns(true)));
    report.Imported = 1;
    report.Warnings.push_back({5, 10});
    EXPECT_EQ(report.Text(),
              "导入1行，跳过0行，拒绝1行。\n以下单元格是超过15位的数字，表格已无法保存其准确值，"
              "所在行未导入（请把该列设为文本后重新填写）：第4行第10列。\n以下身份证号的校验位不符"
              "（已导入，请核对）：第5行第10列。");
}

TEST(IdentityNumbers, CheckCharacter)
{
    EXPECT_TRUE(IdentityCheckOk("11010519491231002X"));
    EXPECT_TRUE(IdentityCheckOk("11010519491231002x"));
    EXPECT_TRUE(IdentityCheckOk("110101196410160053"));
    EXPECT_FALSE(IdentityCheckOk("110101196410160054"));
    EXPECT_FALSE(IdentityCheckOk("11010119641016005A"));
    EXPECT_TRUE(IdentityCheckOk("A1234567"));  // not an 18-character number: not judged
}

// An .xlsx carries a character XML cannot as "_xHHHH_" (a UTF-16 unit); "_x005F_" is an
// underscore that keeps the escape after it as written.
TEST(XlsxText, EscapesAreDecoded)
{
    for (const auto& [escaped, text] :
         std::vector<std::pair<std::string, std::string>>{{"控_x0001_制", "控\x01制"},
                                                          {"_x0000_", std::string("\0", 1)},
                                                          {"a_x000D__x000a_b", "a\r\nb"},
                                                          {"_x005F_x0001_", "_x0001_"},
                                                          {"_x005f_", "_"},
                                                          {"_x4E2D_", "中"},
                                                          {"_xD83D__xDE00_", "\U0001F600"},
                                                          {"_x00G1_", "_x00G1_"},
                                                          {"_x0041", "_x0041"},
                                                          {"x_x0041_y_x0042_", "xAyB"},
                                                          {"plain_text", "plain_text"}})
        EXPECT_EQ(XlsxUnescaped(escaped), text) << escaped;
}

}  // namespace
}  // namespace marlox
