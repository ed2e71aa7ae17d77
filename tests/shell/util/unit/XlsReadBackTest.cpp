// Exported workbooks as other readers see them: xlrd (python3-xlrd) and the program's own import.
#include "shell/sysset/SheetReader.h"
#include "shell/util/XlsExport.h"

#include "link/dataset/ClientDataSet.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace marlox {
namespace {

namespace fs = std::filesystem;

/// What xlrd reads from the file's first sheet: its rows as JSON, or "error: ..." on stderr's
/// behalf when it cannot.
std::string XlrdRows(const fs::path& file, bool lastOnly = false)
{
    // With "1" as the second argument the script prints the row count, the column count and the
    // last row; otherwise it prints every row. ensure_ascii=False keeps Chinese text as UTF-8, so
    // it can be compared with the literals here.
    const std::string script =
        "import json,sys,xlrd\n"
        "s=xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)\n"
        "rows=[s.row_values(r) for r in range(s.nrows)]\n"
        "print(json.dumps([s.nrows,s.ncols,rows[-1]] if sys.argv[2]=='1' else rows,"
        "ensure_ascii=False))\n";
    const fs::path scriptFile = file.string() + ".py";
    {
        // The inner scope closes the script file before Python runs, so the script is complete on
        // disk.
        std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(scriptFile.c_str(), "w"), std::fclose);
        std::fputs(script.c_str(), out.get());
    }
    // Both paths are quoted. 2>&1 turns a Python traceback into the returned text, so a failed
    // comparison shows the error.
    const std::string command = "/usr/bin/python3 '" + scriptFile.string() + "' '" + file.string() +
                                "' " + (lastOnly ? "1" : "0") + " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    std::array<char, 4096> chunk{};
    // A failed popen leaves the pipe null and the output empty.
    while (pipe && std::fgets(chunk.data(), chunk.size(), pipe.get()))
        output += chunk.data();
    fs::remove(scriptFile);
    // Drops the line break that print adds.
    if (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

// Each test's file name holds its name and the process id, so parallel runs use different files;
// TearDown deletes the file.
class ReadBack : public ::testing::Test {
protected:
    void SetUp() override
    {
        file_ = fs::temp_directory_path() /
                ("marlox-readback-" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                 "-" + std::to_string(::getpid()) + ".xls");
    }
    void TearDown() override { fs::remove(file_); }

    fs::path file_;
};

// The rows cover quotes and an apostrophe, an 18-character id ending in X kept as text, a null
// integer, a memo with a line break, and a character outside the Basic Multilingual Plane, which
// takes two UTF-16 units.
TEST_F(ReadBack, PersonExportReadsTheSameInXlrdAndInOurImport)
{
    TClientDataSet cds;
    cds.FieldDefs().Add("编号", TFieldType::ftString, 20);
    cds.FieldDefs().Add("姓名", TFieldType::ftString, 20);
    cds.FieldDefs().Add("身份证号", TFieldType::ftString, 20);
    cds.FieldDefs().Add("签到序号", TFieldType::ftInteger);
    cds.FieldDefs().Add("备注", TFieldType::ftMemo);
    cds.CreateDataSet();
    cds.AppendRow({std::string("T0001"), std::string("O'Brien \"张\""),
                   std::string("11010519491231002X"), std::int64_t{1},
                   std::string("第一行\n第二行")});
    // Two texts that together pass one record: the second starts a CONTINUE record.
    cds.AppendRow({std::string("T0002"), std::string("𠮷野家"), std::string("110101196410160053"),
                   TFieldValue{}, std::string(4000, 'y')});
    cds.AppendRow({std::string("T0003"), std::string(), std::string(), std::int64_t{3},
                   std::string(4000, 'z')});
    DataSetToXls(file_, true, cds);

    // xlrd gives integers back as floats (1.0) and a null integer as an empty string. The plain ==
    // keeps a failure from printing the 4000-character texts.
    EXPECT_TRUE(XlrdRows(file_) ==
                "[[\"编号\", \"姓名\", \"身份证号\", \"签到序号\", \"备注\"], "
                "[\"T0001\", \"O'Brien \\\"张\\\"\", \"11010519491231002X\", 1.0, "
                "\"第一行\\n第二行\"], "
                "[\"T0002\", \"𠮷野家\", \"110101196410160053\", \"\", \"" +
                    std::string(4000, 'y') + "\"], [\"T0003\", \"\", \"\", 3.0, \"" +
                    std::string(4000, 'z') + "\"]]");

    // Text takes rows and columns counted from 1: row 1 is the header, and column 4 is the fourth
    // field.
    TSheet sheet;
    std::string error;
    ASSERT_TRUE(ReadFirstSheet(file_, sheet, error)) << error;
    ASSERT_EQ(sheet.RowCount(), 4);
    EXPECT_EQ(sheet.Text(1, 4), "签到序号");
    EXPECT_EQ(sheet.Text(2, 2), "O'Brien \"张\"");
    EXPECT_EQ(sheet.Text(2, 3), "11010519491231002X");
    // Unlike xlrd, the program's own import gives an integer cell as "1".
    EXPECT_EQ(sheet.Text(2, 4), "1");
    EXPECT_EQ(sheet.Text(2, 5), "第一行\n第二行");
    EXPECT_EQ(sheet.Text(3, 2), "𠮷野家");
    EXPECT_EQ(sheet.Text(3, 3), "110101196410160053");
    EXPECT_EQ(sheet.Text(3, 4), "");
    EXPECT_TRUE(sheet.Text(3, 5) == std::string(4000, 'y'));
    EXPECT_TRUE(sheet.Text(4, 5) == std::string(4000, 'z'));
}

TEST_F(ReadBack, ATextSplitAcrossRecordsReadsWholeInXlrd)
{
    TClientDataSet cds;
    cds.FieldDefs().Add("memo", TFieldType::ftMemo);
    cds.CreateDataSet();
    // 8000 characters fill more than one SST record, so the last ones, "张" among them, are read
    // from a CONTINUE record.
    cds.AppendRow({std::string(8000, 'x') + "张"});
    DataSetToXls(file_, false, cds);
    EXPECT_TRUE(XlrdRows(file_) == "[[\"" + std::string(8000, 'x') + "张\"]]");
}

// The header lists at most 109 FAT sectors, and each of them maps 128 sectors of 512 bytes, so a
// file over 7,143,424 bytes needs the DIFAT. 60000 rows of 8 number cells pass that.
TEST_F(ReadBack, AWorkbookPastOneHundredAndNineFatSectorsNeedsTheDifat)
{
    TClientDataSet cds;
    for (int c = 0; c < 8; ++c)
        cds.FieldDefs().Add(std::string("f").append(std::to_string(c)), TFieldType::ftFloat);
    cds.CreateDataSet();
    for (int r = 0; r < 60000; ++r)
        cds.AppendRow({r + 0.5, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, r * 2.0});
    DataSetToXls(file_, false, cds);
    ASSERT_GT(fs::file_size(file_), 109u * 128 * 512);  // more than the header's FAT sectors map
    // The last row is r = 59999: 59999.5 in the first column and 119998.0 in the last.
    EXPECT_EQ(XlrdRows(file_, true),
              "[60000, 8, [59999.5, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 119998.0]]");
}

}  // namespace
}  // namespace marlox
