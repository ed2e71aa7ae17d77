#include "shell/util/XlsExport.h"

#include <QString>

#include "link/core/UiServices.h"
#include "link/dataset/DataSetCore.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace marlox {
namespace {

// Smallest and largest integer an RK cell holds (30-bit signed).
constexpr std::int64_t kRkMin = -(std::int64_t{1} << 29);
constexpr std::int64_t kRkMax = (std::int64_t{1} << 29) - 1;

/// Most data bytes of one record; longer data goes on in CONTINUE records.
constexpr std::size_t kMaxRecordData = 8224;
/// The cell format every cell uses: the first after the 15 style formats.
constexpr std::uint16_t kCellXf = 15;

constexpr std::uint16_t kBof = 0x0809;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kCodePage = 0x0042;
constexpr std::uint16_t kWindow1 = 0x003D;
constexpr std::uint16_t kFont = 0x0031;
constexpr std::uint16_t kXf = 0x00E0;
constexpr std::uint16_t kStyle = 0x0293;
constexpr std::uint16_t kBoundSheet = 0x0085;
constexpr std::uint16_t kSst = 0x00FC;
constexpr std::uint16_t kContinue = 0x003C;
constexpr std::uint16_t kDimensions = 0x0200;
constexpr std::uint16_t kLabelSst = 0x00FD;
constexpr std::uint16_t kRk = 0x027E;
constexpr std::uint16_t kNumber = 0x0203;
constexpr std::uint16_t kWindow2 = 0x023E;

// Compound file.
constexpr std::size_t kSector = 512;
constexpr std::size_t kMiniStreamCutoff = 4096;
constexpr std::size_t kFatEntriesPerSector = kSector / 4;
constexpr std::size_t kHeaderDifatEntries = 109;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

void put8(std::string& out, std::uint8_t v)
{
    out += static_cast<char>(v);
}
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
void set32(std::string& out, std::size_t at, std::uint32_t v)
{
    std::string bytes;
    put32(bytes, v);
    out.replace(at, 4, bytes);
}

void record(std::string& out, std::uint16_t opcode, std::string_view data)
{
    put16(out, opcode);
    put16(out, static_cast<std::uint16_t>(data.size()));
    out += data;
}

/// BOF of BIFF8 for the globals (0x0005) or a worksheet (0x0010).
void bof(std::string& out, std::uint16_t kind)
{
    std::string data;
    put16(data, 0x0600);  // BIFF8
    put16(data, kind);
    put16(data, 0x0DBB);  // build
    put16(data, 0x07CC);  // year 1996
    put32(data, 0);       // file history
    put32(data, 0x0006);  // lowest version that reads it
    record(out, kBof, data);
}

/// A text of at most 255 characters of the Latin-1 range, with its 8-bit length.
void shortText(std::string& out, std::string_view latin1)
{
    put8(out, static_cast<std::uint8_t>(latin1.size()));
    put8(out, 0);  // 8-bit characters
    out += latin1;
}

void xf(std::string& out, bool style)
{
    std::string data;
    put16(data, 0);                        // font
    put16(data, 0);                        // number format "General"
    put16(data, style ? 0xFFF5 : 0x0001);  // locked; style format, or cell format of style 0
    put8(data, 0x20);                      // aligned to the bottom
    put8(data, 0);                         // no rotation
    put16(data, style ? 0xF400 : 0x0000);  // which attributes the format sets
    put32(data, 0);                        // no borders
    put32(data, 0);
    put16(data, 0x20C0);  // pattern colours: window text and window background
    record(out, kXf, data);
}

/// The workbook globals up to the shared strings; the sheet offset is set later at `sheetAt`.
std::string globals(std::size_t& sheetAt)
{
    std::string out;
    bof(out, 0x0005);
    record(out, kCodePage, std::string_view("\xB0\x04", 2));  // 1200: UTF-16
    std::string window;
    put16(window, 0);       // left
    put16(window, 0);       // top
    put16(window, 0x3000);  // width
    put16(window, 0x2000);  // height
    put16(window, 0x0038);  // scroll bars and sheet tabs shown
    put16(window, 0);       // active sheet
    put16(window, 0);       // first tab shown
    put16(window, 1);       // selected tabs
    put16(window, 0x0258);  // tab bar width ratio
    record(out, kWindow1, window);
    // Five fonts: font index 4 does not exist, so the fifth is number 5.
    for (int i = 0; i < 5; ++i) {
        std::string font;
        put16(font, 200);     // 10 pt in twentieths
        put16(font, 0);       // plain
        put16(font, 0x7FFF);  // automatic colour
        put16(font, 400);     // normal weight
        put16(font, 0);       // no super- or subscript
        put8(font, 0);        // no underline
        put8(font, 0);        // family
        put8(font, 0);        // character set
        put8(font, 0);
        shortText(font, "Arial");
        record(out, kFont, font);
    }
    for (int i = 0; i < 15; ++i)
        xf(out, true);
    xf(out, false);
    record(out, kStyle, std::string_view("\x00\x80\x00\xFF", 4));  // built-in "Normal"
    std::string sheet;
    put32(sheet, 0);  // offset of the sheet's BOF, set later
    put8(sheet, 0);   // visible
    put8(sheet, 0);   // worksheet
    shortText(sheet, "Sheet1");
    sheetAt = out.size() + 4;
    record(out, kBoundSheet, sheet);
    return out;
}

/// The shared strings as SST and CONTINUE records: a string's character count and flags stay in
/// one record with its first character; characters that go on in a CONTINUE record are led by
/// their flags byte again.
void sharedStrings(std::string& out, const std::vector<std::u16string>& strings,
                   std::uint32_t cells)
{
    std::uint16_t opcode = kSst;
    std::string data;
    put32(data, cells);
    put32(data, static_cast<std::uint32_t>(strings.size()));
    const auto flush = [&] {
        record(out, opcode, data);
        data.clear();
        opcode = kContinue;
    };
    for (const std::u16string& text : strings) {
        // A text that does not fit the rest of the record starts the next one, so that no text
        // under 8221 characters spans more than two records: libfreexl garbles a text that
        // spans three. The count and flags always stay with the first character.
        const std::size_t start = opcode == kSst ? 8 : 0;
        if (data.size() > start && data.size() + 3 + text.size() * 2 > kMaxRecordData)
            flush();
        put16(data, static_cast<std::uint16_t>(text.size()));
        put8(data, 0x01);  // 16-bit characters
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t room = (kMaxRecordData - data.size()) / 2;
            if (room == 0) {
                flush();
                put8(data, 0x01);
                room = (kMaxRecordData - 1) / 2;
            }
            const std::size_t n = std::min(room, text.size() - at);
            for (std::size_t i = 0; i < n; ++i)
                put16(data, text[at + i]);
            at += n;
        }
    }
    flush();
}

/// The cells of the sheet and the distinct texts they show.
class TSheetCells {
public:
    std::string Cells;
    std::vector<std::u16string> Strings;
    std::uint32_t TextCells = 0;

    void Text(std::size_t row, std::size_t col, std::string_view utf8)
    {
        if (utf8.empty())
            return;  // a blank cell: libfreexl refuses a workbook with an empty shared text
        const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
        if (static_cast<std::size_t>(text.size()) > kXlsMaxTextChars)
            throw EXlsError("a text of " + std::to_string(text.size()) +
                            " characters does not fit a sheet cell (row " + std::to_string(row) +
                            ")");
        std::u16string units(reinterpret_cast<const char16_t*>(text.utf16()),
                             static_cast<std::size_t>(text.size()));
        const auto [at, added] =
            index_.try_emplace(std::move(units), static_cast<std::uint32_t>(Strings.size()));
        if (added)
            Strings.push_back(at->first);
        Head(kLabelSst, 10, row, col);
        put32(Cells, at->second);
        ++TextCells;
    }
    void Number(std::size_t row, std::size_t col, double value)
    {
        Head(kNumber, 14, row, col);
        const auto bits = std::bit_cast<std::uint64_t>(value);
        put32(Cells, static_cast<std::uint32_t>(bits));
        put32(Cells, static_cast<std::uint32_t>(bits >> 32));
    }
    void Integer(std::size_t row, std::size_t col, std::int64_t value)
    {
        if (value < kRkMin || value > kRkMax) {
            Number(row, col, static_cast<double>(value));
            return;
        }
        Head(kRk, 10, row, col);
        put32(Cells, static_cast<std::uint32_t>(value) * 4u + 2u);
    }

private:
    void Head(std::uint16_t opcode, std::uint16_t length, std::size_t row, std::size_t col)
    {
        put16(Cells, opcode);
        put16(Cells, length);
        put16(Cells, static_cast<std::uint16_t>(row));
        put16(Cells, static_cast<std::uint16_t>(col));
        put16(Cells, kCellXf);
    }

    std::unordered_map<std::u16string, std::uint32_t> index_;
};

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

void writeCell(TSheetCells& sheet, std::size_t row, std::size_t col, TField field)
{
    if (field.IsNull())
        return;  // a blank cell
    const TFieldType type = field.DataType();
    if (isIntegerCell(type))
        sheet.Integer(row, col, field.AsInteger());
    else if (isRealCell(type))
        sheet.Number(row, col, field.AsFloat());
    else
        sheet.Text(row, col, field.AsString());
}

// Re-enables the data set's controls however the export ends.
struct ControlsDisabled {
    explicit ControlsDisabled(TDataSetCore& ds) : ds(ds) { ds.DisableControls(); }
    ~ControlsDisabled() { ds.EnableControls(); }
    TDataSetCore& ds;
};

}  // namespace

namespace detail {

std::string XlsWorkbookStream(bool WithHeader, TDataSetCore& Cds)
{
    const std::size_t fields = static_cast<std::size_t>(Cds.FieldCount());
    TSheetCells sheet;
    std::size_t row = 0;
    if (WithHeader) {
        for (std::size_t col = 0; col < fields; ++col)
            sheet.Text(row, col, Cds.Fields(static_cast<int>(col)).FieldName());
        ++row;
    }
    {
        ControlsDisabled guard(Cds);
        for (Cds.First(); !Cds.Eof(); Cds.Next(), ++row) {
            for (std::size_t col = 0; col < fields; ++col)
                writeCell(sheet, row, col, Cds.Fields(static_cast<int>(col)));
            CurrentUi()->ProcessMessages();
        }
    }

    std::size_t sheetAt = 0;
    std::string out = globals(sheetAt);
    sharedStrings(out, sheet.Strings, sheet.TextCells);
    record(out, kEof, {});
    set32(out, sheetAt, static_cast<std::uint32_t>(out.size()));

    bof(out, 0x0010);
    std::string dimensions;
    put32(dimensions, 0);
    put32(dimensions, static_cast<std::uint32_t>(row));
    put16(dimensions, 0);
    put16(dimensions, static_cast<std::uint16_t>(fields));
    put16(dimensions, 0);
    record(out, kDimensions, dimensions);
    out += sheet.Cells;
    std::string window;
    put16(window, 0x06B6);  // grid, headings, zeros, outline symbols, selected, shown
    put16(window, 0);       // top row
    put16(window, 0);       // left column
    put32(window, 0x0040);  // grid line colour: automatic
    put16(window, 0);       // zoom of the page-break preview: default
    put16(window, 0);       // zoom of the normal view: default
    put32(window, 0);
    record(out, kWindow2, window);
    record(out, kEof, {});
    return out;
}

std::string XlsCompoundFile(std::string_view stream)
{
    std::string data(stream);
    // Below the cutoff a stream would live in the mini stream: zero bytes after the last record
    // keep it in sectors of its own.
    data.resize(std::max(data.size(), kMiniStreamCutoff), '\0');
    const std::size_t streamSectors = (data.size() + kSector - 1) / kSector;
    data.resize(streamSectors * kSector, '\0');

    // FAT and DIFAT sectors count themselves: grow them until they cover every sector.
    std::size_t fatSectors = 1;
    std::size_t difatSectors = 0;
    for (;;) {
        const std::size_t total = streamSectors + 1 + fatSectors + difatSectors;
        const std::size_t needFat = (total + kFatEntriesPerSector - 1) / kFatEntriesPerSector;
        const std::size_t needDifat =
            needFat > kHeaderDifatEntries
                ? (needFat - kHeaderDifatEntries + kFatEntriesPerSector - 2) /
                      (kFatEntriesPerSector - 1)
                : 0;
        if (needFat == fatSectors && needDifat == difatSectors)
            break;
        fatSectors = needFat;
        difatSectors = needDifat;
    }
    const auto directory = static_cast<std::uint32_t>(streamSectors);
    const auto firstFat = directory + 1;
    const auto firstDifat = static_cast<std::uint32_t>(firstFat + fatSectors);

    std::string out;
    out += std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    out.append(16, '\0');  // class id
    put16(out, 0x003E);    // minor version
    put16(out, 0x0003);    // major version 3: 512-byte sectors
    put16(out, 0xFFFE);    // little-endian
    put16(out, 9);         // sector size 2^9
    put16(out, 6);         // mini sector size 2^6
    out.append(6, '\0');
    put32(out, 0);  // directory sectors (always 0 in version 3)
    put32(out, static_cast<std::uint32_t>(fatSectors));
    put32(out, directory);
    put32(out, 0);  // transactions
    put32(out, static_cast<std::uint32_t>(kMiniStreamCutoff));
    put32(out, kEndOfChain);  // no mini FAT
    put32(out, 0);
    put32(out, difatSectors ? firstDifat : kEndOfChain);
    put32(out, static_cast<std::uint32_t>(difatSectors));
    for (std::size_t i = 0; i < kHeaderDifatEntries; ++i)
        put32(out, i < fatSectors ? static_cast<std::uint32_t>(firstFat + i) : kFreeSector);

    out += data;

    std::string entries;
    const auto entry = [&](std::u16string_view name, std::uint8_t type, std::uint32_t child,
                           std::uint32_t start, std::uint32_t size) {
        std::string e;
        for (const char16_t c : name)
            put16(e, c);
        e.resize(64, '\0');
        put16(e, static_cast<std::uint16_t>(name.empty() ? 0 : (name.size() + 1) * 2));
        put8(e, type);
        put8(e, 1);  // black
        put32(e, kNoStream);
        put32(e, kNoStream);
        put32(e, child);
        e.append(16 + 4 + 8 + 8, '\0');  // class id, state, times
        put32(e, start);
        put32(e, size);
        put32(e, 0);
        entries += e;
    };
    entry(u"Root Entry", 5, 1, kEndOfChain, 0);
    entry(u"Workbook", 2, kNoStream, 0, static_cast<std::uint32_t>(data.size()));
    entry({}, 0, kNoStream, 0, 0);
    entry({}, 0, kNoStream, 0, 0);
    out += entries;

    std::vector<std::uint32_t> fat(fatSectors * kFatEntriesPerSector, kFreeSector);
    for (std::size_t i = 0; i < streamSectors; ++i)
        fat[i] = i + 1 < streamSectors ? static_cast<std::uint32_t>(i + 1) : kEndOfChain;
    fat[directory] = kEndOfChain;
    for (std::size_t i = 0; i < fatSectors; ++i)
        fat[firstFat + i] = kFatSector;
    for (std::size_t i = 0; i < difatSectors; ++i)
        fat[firstDifat + i] = kDifatSector;
    for (const std::uint32_t next : fat)
        put32(out, next);

    // DIFAT sectors: the FAT sectors past the header's 109, 127 to a sector, then the next one.
    for (std::size_t d = 0; d < difatSectors; ++d) {
        for (std::size_t i = 0; i < kFatEntriesPerSector - 1; ++i) {
            const std::size_t fatIndex = kHeaderDifatEntries + d * (kFatEntriesPerSector - 1) + i;
            put32(out, fatIndex < fatSectors ? static_cast<std::uint32_t>(firstFat + fatIndex)
                                             : kFreeSector);
        }
        put32(out,
              d + 1 < difatSectors ? static_cast<std::uint32_t>(firstDifat + d + 1) : kEndOfChain);
    }
    return out;
}

}  // namespace detail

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
    const std::string bytes = detail::XlsCompoundFile(detail::XlsWorkbookStream(WithHeader, Cds));
    std::ofstream file(FileName, std::ios::binary | std::ios::trunc);
    if (!file)
        throw std::runtime_error("cannot create " + FileName.string());
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
        std::filesystem::remove(FileName, ec);
        throw std::runtime_error("cannot write " + FileName.string());
    }
}

}  // namespace marlox
