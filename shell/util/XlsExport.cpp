#include "shell/util/XlsExport.h"

#include "link/core/CodePage.h"
#include "link/core/UiServices.h"
#include "link/dataset/DataSetCore.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

namespace marlox {
namespace {

// Smallest and largest integer an RK cell holds (30-bit signed).
constexpr std::int64_t kRkMin = -(std::int64_t{1} << 29);
constexpr std::int64_t kRkMax = (std::int64_t{1} << 29) - 1;

// Appends little-endian 16- and 32-bit values to the record buffer.
void put16(std::string& out, std::uint16_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v)
{
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

// The opcode, length, row, column and format index that start every cell record.
void cellHead(std::string& out, std::uint16_t opcode, std::size_t length, std::size_t row,
              std::size_t col)
{
    put16(out, opcode);
    put16(out, static_cast<std::uint16_t>(length));
    put16(out, static_cast<std::uint16_t>(row));
    put16(out, static_cast<std::uint16_t>(col));
    put16(out, 0);
}

void label(std::string& out, std::size_t row, std::size_t col, std::string_view utf8)
{
    const unsigned codePage = AnsiCodePage();
    const std::string bytes =
        codePage == kCodePageUtf8 ? std::string(utf8) : ToCodePage(utf8, codePage);
    if (bytes.size() > kXlsMaxTextBytes)
        throw EXlsError("a text of " + std::to_string(bytes.size()) +
                        " bytes does not fit a sheet cell (row " + std::to_string(row) + ")");
    cellHead(out, 0x0204, bytes.size() + 8, row, col);
    put16(out, static_cast<std::uint16_t>(bytes.size()));
    out += bytes;
}

void number(std::string& out, std::size_t row, std::size_t col, double value)
{
    cellHead(out, 0x0203, 14, row, col);
    const auto bits = std::bit_cast<std::uint64_t>(value);
    put32(out, static_cast<std::uint32_t>(bits));
    put32(out, static_cast<std::uint32_t>(bits >> 32));
}

void integer(std::string& out, std::size_t row, std::size_t col, std::int64_t value)
{
    if (value < kRkMin || value > kRkMax) {
        number(out, row, col, static_cast<double>(value));
        return;
    }
    cellHead(out, 0x027E, 10, row, col);
    put32(out, static_cast<std::uint32_t>(value) * 4u + 2u);
}

bool isIntegerCell(TFieldType type)
{
    switch (type) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc:
    case TFieldType::ftShortint:
    case TFieldType::ftByte:
        return true;
    default:
        return false;
    }
}

bool isRealCell(TFieldType type)
{
    return type == TFieldType::ftFloat || type == TFieldType::ftCurrency ||
           type == TFieldType::ftBCD || type == TFieldType::ftFMTBcd;
}

void writeCell(std::string& out, std::size_t row, std::size_t col, TField field)
{
    const TFieldType type = field.DataType();
    if (isIntegerCell(type))
        integer(out, row, col, field.AsInteger());
    else if (isRealCell(type))
        number(out, row, col, field.AsFloat());
    else
        label(out, row, col, field.AsString());
}

// Re-enables the data set's controls however the export ends.
struct ControlsDisabled {
    explicit ControlsDisabled(TDataSetCore& ds) : ds(ds) { ds.DisableControls(); }
    ~ControlsDisabled() { ds.EnableControls(); }
    TDataSetCore& ds;
};

void writeSheet(std::ofstream& file, bool WithHeader, TDataSetCore& Cds)
{
    const std::size_t fields = static_cast<std::size_t>(Cds.FieldCount());
    std::string out;
    out += std::string_view("\x09\x08\x08\x00\x00\x00\x10\x00\x00\x00\x00\x00", 12);
    std::size_t row = 0;
    if (WithHeader) {
        for (std::size_t col = 0; col < fields; ++col)
            label(out, row, col, Cds.Fields(static_cast<int>(col)).FieldName());
        ++row;
    }
    ControlsDisabled guard(Cds);
    for (Cds.First(); !Cds.Eof(); Cds.Next(), ++row) {
        for (std::size_t col = 0; col < fields; ++col)
            writeCell(out, row, col, Cds.Fields(static_cast<int>(col)));
        file.write(out.data(), static_cast<std::streamsize>(out.size()));
        out.clear();
        CurrentUi()->ProcessMessages();
    }
    out += std::string_view("\x0A\x00\x00\x00", 4);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
}

}  // namespace

void DataSetToXls(const std::filesystem::path& FileName, bool WithHeader, TDataSetCore& Cds)
{
    const std::size_t rows = static_cast<std::size_t>(Cds.RecordCount()) + (WithHeader ? 1 : 0);
    if (rows > kXlsMaxRows)
        throw EXlsError(std::to_string(rows) + " rows do not fit a sheet (at most " +
                        std::to_string(kXlsMaxRows) + ")");
    if (static_cast<std::size_t>(Cds.FieldCount()) > kXlsMaxColumns)
        throw EXlsError(std::to_string(Cds.FieldCount()) + " columns do not fit a sheet");

    std::error_code ec;
    std::filesystem::remove(FileName, ec);
    std::ofstream file(FileName, std::ios::binary | std::ios::trunc);
    if (!file)
        throw std::runtime_error("cannot create " + FileName.string());
    try {
        writeSheet(file, WithHeader, Cds);
        file.close();
        if (!file)
            throw std::runtime_error("cannot write " + FileName.string());
    } catch (...) {
        file.close();
        std::filesystem::remove(FileName, ec);
        throw;
    }
}

}  // namespace marlox
