// The workbook file: the records' bytes as the BIFF8 format lays them out, the compound file
// around them, the cell kind of each field type, and the limits of the format. What other
// readers make of the files (xlrd, our own import) is in XlsReadBackTest.cpp.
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

/// The workbook globals up to the sheet list, the same in every export: BOF (BIFF8, globals),
/// CODEPAGE 1200, WINDOW1, five FONT "Arial" 10 pt, 15 style XF and the cell XF, STYLE "Normal".
const std::string kGlobals =
    "09 08 10 00 00 06 05 00 BB 0D CC 07 00 00 00 00 06 00 00 00"
    " 42 00 02 00 B0 04"
    " 3D 00 12 00 00 00 00 00 00 30 00 20 38 00 00 00 00 00 01 00 58 02" +
    [] {
        std::string fonts;
        for (int i = 0; i < 5; ++i)
            fonts += " 31 00 15 00 C8 00 00 00 FF 7F 90 01 00 00 00 00 00 00 05 00 41 72 69 61 6C";
        for (int i = 0; i < 15; ++i)
            fonts += " E0 00 14 00 00 00 00 00 F5 FF 20 00 00 F4 00 00 00 00 00 00 00 00 C0 20";
        return fonts;
    }() +
    " E0 00 14 00 00 00 00 00 01 00 20 00 00 00 00 00 00 00 00 00 00 00 C0 20"
    " 93 02 04 00 00 80 00 FF";
constexpr const char* kSheetBof = "09 08 10 00 00 06 10 00 BB 0D CC 07 00 00 00 00 06 00 00 00";
constexpr const char* kWindow2 =
    "3E 02 12 00 B6 06 00 00 00 00 40 00 00 00 00 00 00 00 00 00 00 00";
constexpr const char* kEof = "0A 00 00 00";

std::string Stream(bool withHeader, TDataSetCore& cds)
{
    return hex(detail::XlsWorkbookStream(withHeader, cds));
}

TEST_F(SheetFile, WorkbookStreamRecordsWithHeader)
{
    TClientDataSet cds = people();
    RecordingUiServices ui;
    auto shared = std::shared_ptr<RecordingUiServices>(&ui, [](auto*) {});
    ScopedUi scope(shared);

    const std::string expected =
        kGlobals +
        // BOUNDSHEET: the sheet's BOF at 638 (0x27E), visible worksheet "Sheet1"
        " 85 00 0E 00 7E 02 00 00 00 00 06 00 53 68 65 65 74 31"
        // SST: 5 text cells, 5 distinct texts, each a 16-bit length, flags 01 and UTF-16
        " FC 00 2F 00 05 00 00 00 05 00 00 00"
        " 02 00 01 69 00 64 00"
        " 04 00 01 6E 00 61 00 6D 00 65 00"
        " 03 00 01 66 00 65 00 65 00"
        " 02 00 01 41 00 62 00"
        " 01 00 01 20 5F " +
        kEof + " " + kSheetBof +
        // DIMENSIONS: rows 0 to 3 (exclusive), columns 0 to 3
        " 00 02 0E 00 00 00 00 00 03 00 00 00 00 00 03 00 00 00"
        // row 0: the field names as shared texts 0, 1, 2 in cell format 15
        " FD 00 0A 00 00 00 00 00 0F 00 00 00 00 00"
        " FD 00 0A 00 00 00 01 00 0F 00 01 00 00 00"
        " FD 00 0A 00 00 00 02 00 0F 00 02 00 00 00"
        // row 1: 1 (RK), "Ab" (text 3), 1.5 (NUMBER)
        " 7E 02 0A 00 01 00 00 00 0F 00 06 00 00 00"
        " FD 00 0A 00 01 00 01 00 0F 00 03 00 00 00"
        " 03 02 0E 00 01 00 02 00 0F 00 00 00 00 00 00 00 F8 3F"
        // row 2: -3, "张" (text 4), a null real is a blank cell
        " 7E 02 0A 00 02 00 00 00 0F 00 F6 FF FF FF"
        " FD 00 0A 00 02 00 01 00 0F 00 04 00 00 00 " +
        kWindow2 + " " + kEof;
    EXPECT_EQ(Stream(true, cds), expected);
    EXPECT_TRUE(cds.Eof());
    EXPECT_FALSE(cds.ControlsDisabled());
    EXPECT_EQ(ui.ProcessCount(), 2u);  // once after each record
}

TEST_F(SheetFile, IntegersBeyondThirtyBitsBecomeRealCellsAndOtherTypesText)
{
    TClientDataSet cds;
    cds.FieldDefs().Add("big", TFieldType::ftInteger);
    cds.FieldDefs().Add("wide", TFieldType::ftLargeint);
    cds.FieldDefs().Add("ok", TFieldType::ftBoolean);
    cds.CreateDataSet();
    cds.AppendRow({std::int64_t{1} << 29, std::int64_t{7}, true});
    const std::string stream = Stream(false, cds);
    const std::string cells = stream.substr(stream.find(kSheetBof) + 60 + 3 * 18);
    EXPECT_EQ(cells,
              // 536870912.0 = 0x41C0000000000000
              "03 02 0E 00 00 00 00 00 0F 00 00 00 00 00 00 00 C0 41"
              // a 64-bit field and a flag are written as their texts "7" and "True"
              " FD 00 0A 00 00 00 01 00 0F 00 00 00 00 00"
              " FD 00 0A 00 00 00 02 00 0F 00 01 00 00 00 " +
                  std::string(kWindow2) + " " + kEof);
}

TEST_F(SheetFile, LongTextsGoOnInContinueRecordsWithTheirFlagsAgain)
{
    TClientDataSet cds;
    cds.FieldDefs().Add("memo", TFieldType::ftMemo);
    cds.CreateDataSet();
    cds.AppendRow({std::string(8000, 'x')});
    const std::string stream = detail::XlsWorkbookStream(false, cds);
    const std::size_t sst = stream.find(std::string_view("\xFC\x00", 2));
    ASSERT_NE(sst, std::string::npos);
    // SST of 8223 bytes: counts, length 8000, flags, then 4106 characters that fill it
    EXPECT_EQ(hex(stream.substr(sst, 15)), "FC 00 1F 20 01 00 00 00 01 00 00 00 40 1F 01");
    // CONTINUE: flags 01 again, then the other 3894 characters
    EXPECT_EQ(hex(stream.substr(sst + 4 + 8223, 7)), "3C 00 6D 1E 01 78 00");
    EXPECT_EQ(hex(stream.substr(sst + 4 + 8223 + 4 + 7789, 4)), kEof);
}

TEST_F(SheetFile, CompoundFileHoldsTheStreamAsWorkbook)
{
    TClientDataSet cds = people();
    DataSetToXls(file_, true, cds);
    const std::string bytes = Bytes();
    const auto at = [&](std::size_t offset, std::size_t length) {
        return bytes.substr(offset * 3, length * 3 - 1);
    };
    // The stream is padded to 4096 bytes (8 sectors 0-7), the directory is sector 8, the FAT 9.
    EXPECT_EQ(bytes.size(), 5632u * 3 - 1);
    EXPECT_EQ(at(0, 80), "D0 CF 11 E0 A1 B1 1A E1 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                         " 3E 00 03 00 FE FF 09 00 06 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00"
                         " 08 00 00 00 00 00 00 00 00 10 00 00 FE FF FF FF 00 00 00 00 FE FF FF FF"
                         " 00 00 00 00 09 00 00 00");
    EXPECT_EQ(at(80, 4), "FF FF FF FF");
    EXPECT_EQ(at(512, 20), "09 08 10 00 00 06 05 00 BB 0D CC 07 00 00 00 00 06 00 00 00");
    // The root entry, its child entry 1 "Workbook": a stream from sector 0 of 4096 bytes.
    EXPECT_EQ(at(4608, 22), "52 00 6F 00 6F 00 74 00 20 00 45 00 6E 00 74 00 72 00 79 00 00 00");
    EXPECT_EQ(at(4608 + 64, 16), "16 00 05 01 FF FF FF FF FF FF FF FF 01 00 00 00");
    EXPECT_EQ(at(4608 + 128, 16), "57 00 6F 00 72 00 6B 00 62 00 6F 00 6F 00 6B 00");
    EXPECT_EQ(at(4608 + 128 + 64, 16), "12 00 02 01 FF FF FF FF FF FF FF FF FF FF FF FF");
    EXPECT_EQ(at(4608 + 128 + 116, 12), "00 00 00 00 00 10 00 00 00 00 00 00");
    // FAT: sectors 0-7 chained, the directory's chain ends, the FAT sector, then free ones.
    EXPECT_EQ(at(5120, 44), "01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00"
                            " 06 00 00 00 07 00 00 00 FE FF FF FF FE FF FF FF FD FF FF FF"
                            " FF FF FF FF");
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

    // 65,536 rows fit: the last is row 65535
    const std::string stream = Stream(false, cds);
    const std::string tail =
        std::string("7E 02 0A 00 FF FF 00 00 0F 00 FE FF 03 00 ") + kWindow2 + " " + kEof;
    EXPECT_EQ(stream.substr(stream.size() - tail.size()), tail);
}

TEST_F(SheetFile, ATextLongerThanACellHoldsLeavesNoFile)
{
    TClientDataSet cds;
    cds.FieldDefs().Add("memo", TFieldType::ftMemo);
    cds.CreateDataSet();
    cds.AppendRow({std::string(32768, 'x')});
    EXPECT_THROW(DataSetToXls(file_, false, cds), EXlsError);
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_FALSE(cds.ControlsDisabled());
}

}  // namespace
}  // namespace marlox
