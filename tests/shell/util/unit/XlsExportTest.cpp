// The sheet file: the records' bytes as the format lays them out, the header row, the cell kind
// of each field type, and the limits of the format.
#include "shell/util/XlsExport.h"

#include "link/core/UiServices.h"
#include "link/dataset/ClientDataSet.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace marlox {
namespace {

namespace fs = std::filesystem;

std::string hex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

class SheetFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        file_ = fs::temp_directory_path() /
                ("marlox-xls-" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                 "-" + std::to_string(::getpid()) + ".xls");
    }
    void TearDown() override { fs::remove(file_); }
    std::string Bytes() const
    {
        std::ifstream in(file_, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return hex(out.str());
    }

    fs::path file_;
};

TClientDataSet people()
{
    TClientDataSet cds;
    cds.FieldDefs().Add("id", TFieldType::ftInteger);
    cds.FieldDefs().Add("name", TFieldType::ftString, 20);
    cds.FieldDefs().Add("fee", TFieldType::ftFloat);
    cds.CreateDataSet();
    cds.AppendRow({std::int64_t{1}, std::string("Ab"), 1.5});
    cds.AppendRow({std::int64_t{-3}, std::string("张"), TFieldValue{}});
    return cds;
}

constexpr const char* kBof = "09 08 08 00 00 00 10 00 00 00 00 00";
constexpr const char* kEof = "0A 00 00 00";

TEST_F(SheetFile, RecordsWithHeader)
{
    TClientDataSet cds = people();
    RecordingUiServices ui;
    auto shared = std::shared_ptr<RecordingUiServices>(&ui, [](auto*) {});
    ScopedUi scope(shared);
    std::ofstream(file_) << "old content";

    DataSetToXls(file_, true, cds);

    const std::string expected = std::string(kBof) +
                                 // row 0: the field names
                                 " 04 02 0A 00 00 00 00 00 00 00 02 00 69 64"
                                 " 04 02 0C 00 00 00 01 00 00 00 04 00 6E 61 6D 65"
                                 " 04 02 0B 00 00 00 02 00 00 00 03 00 66 65 65"
                                 // row 1: 1, "Ab", 1.5
                                 " 7E 02 0A 00 01 00 00 00 00 00 06 00 00 00"
                                 " 04 02 0A 00 01 00 01 00 00 00 02 00 41 62"
                                 " 03 02 0E 00 01 00 02 00 00 00 00 00 00 00 00 00 F8 3F"
                                 // row 2: -3, "张" (UTF-8), null real
                                 " 7E 02 0A 00 02 00 00 00 00 00 F6 FF FF FF"
                                 " 04 02 0B 00 02 00 01 00 00 00 03 00 E5 BC A0"
                                 " 03 02 0E 00 02 00 02 00 00 00 00 00 00 00 00 00 00 00 " +
                                 kEof;
    EXPECT_EQ(Bytes(), expected);
    EXPECT_TRUE(cds.Eof());
    EXPECT_FALSE(cds.ControlsDisabled());
    EXPECT_EQ(ui.ProcessCount(), 2u);  // once after each record
}

TEST_F(SheetFile, WithoutHeaderTheDataStartsInRowZero)
{
    TClientDataSet cds;
    cds.FieldDefs().Add("n", TFieldType::ftSmallint);
    cds.CreateDataSet();
    cds.AppendRow({std::int64_t{5}});
    DataSetToXls(file_, false, cds);
    EXPECT_EQ(Bytes(), std::string(kBof) + " 7E 02 0A 00 00 00 00 00 00 00 16 00 00 00 " + kEof);
}

TEST_F(SheetFile, EmptyDataSetWithHeaderHoldsTheNamesOnly)
{
    TClientDataSet cds;
    cds.FieldDefs().Add("a", TFieldType::ftInteger);
    cds.FieldDefs().Add("b", TFieldType::ftString, 5);
    cds.CreateDataSet();
    DataSetToXls(file_, true, cds);
    EXPECT_EQ(Bytes(), std::string(kBof) +
                           " 04 02 09 00 00 00 00 00 00 00 01 00 61"
                           " 04 02 09 00 00 00 01 00 00 00 01 00 62 " +
                           kEof);
}

TEST_F(SheetFile, IntegersBeyondThirtyBitsBecomeRealCellsAndOtherTypesText)
{
    TClientDataSet cds;
    cds.FieldDefs().Add("big", TFieldType::ftInteger);
    cds.FieldDefs().Add("wide", TFieldType::ftLargeint);
    cds.FieldDefs().Add("ok", TFieldType::ftBoolean);
    cds.CreateDataSet();
    cds.AppendRow({std::int64_t{1} << 29, std::int64_t{7}, true});
    DataSetToXls(file_, false, cds);
    EXPECT_EQ(Bytes(), std::string(kBof) +
                           // 536870912.0 = 0x41C0000000000000
                           " 03 02 0E 00 00 00 00 00 00 00 00 00 00 00 00 00 C0 41"
                           // a 64-bit field is written as its text
                           " 04 02 09 00 00 00 01 00 00 00 01 00 37"
                           " 04 02 0C 00 00 00 02 00 00 00 04 00 54 72 75 65 " +
                           kEof);
}

TEST_F(SheetFile, MoreRowsThanTheSheetHoldsIsAnErrorAndTouchesNoFile)
{
    TClientDataSet cds;
    cds.FieldDefs().Add("n", TFieldType::ftInteger);
    cds.CreateDataSet();
    for (int i = 0; i < 65536; ++i)
        cds.AppendRow({std::int64_t{i}});
    std::ofstream(file_) << "kept";
    EXPECT_THROW(DataSetToXls(file_, true, cds), EXlsError);  // 65,537 rows with the header
    EXPECT_EQ(Bytes(), "6B 65 70 74");

    DataSetToXls(file_, false, cds);  // 65,536 rows fit: the last is row 65535
    const std::string bytes = Bytes();
    EXPECT_EQ(bytes.substr(bytes.size() - 3 * 18 + 1),
              "7E 02 0A 00 FF FF 00 00 00 00 FE FF 03 00 " + std::string(kEof));
}

TEST_F(SheetFile, ATextLongerThanACellHoldsLeavesNoFile)
{
    TClientDataSet cds;
    cds.FieldDefs().Add("memo", TFieldType::ftMemo);
    cds.CreateDataSet();
    cds.AppendRow({std::string(70000, 'x')});
    EXPECT_THROW(DataSetToXls(file_, false, cds), EXlsError);
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_FALSE(cds.ControlsDisabled());
}

}  // namespace
}  // namespace marlox
