/*
 * Reads the first worksheet of an Excel 97 and later (BIFF8) .xls workbook into a TSheet.
 * TCompoundFile finds the "Workbook" stream inside the compound file by following the FAT, or the
 * mini FAT for small streams, through the directory. TXlsRead splits that stream into records and
 * reads the global part (shared strings, number formats, cell formats, the 1904 date mode). It
 * then jumps to the first worksheet's BOF record and puts each cell it knows, numbers as text by
 * their date or number format. TPieces reads one record together with its CONTINUE records, and
 * every failure leaves a readable message in `error`.
 */
#include "shell/sysset/XlsReader.h"

#include <QString>

#include <array>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "shell/sysset/SheetReader.h"

namespace marlox {
namespace {

using TBytes = std::vector<std::uint8_t>;
using TView = std::span<const std::uint8_t>;

constexpr std::string_view kDamaged = "该.xls工作簿无法读取";
// The compound-file marker that ends a sector chain.
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;

// Little-endian reads; the caller makes sure the bytes exist.
std::uint16_t U16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t U32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
// Builds the IEEE double from eight little-endian bytes, last byte first, so the result does not
// depend on the host's byte order.
double F64(const std::uint8_t* p)
{
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = bits << 8 | p[i];
    return std::bit_cast<double>(bits);
}

// Turns UTF-16 units into UTF-8 through QString.
std::string Utf8(const std::u16string& units)
{
    return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size())).toStdString();
}

// ---- The compound file -------------------------------------------------------------------------

class TCompoundFile {
public:
    explicit TCompoundFile(const TBytes& file) : file_(file) {}

    /// The stream named `name` (the workbook's "Workbook"), or nothing when the file is damaged or
    /// has no such stream.
    std::optional<TBytes> Stream(std::u16string_view name)
    {
        // The header must be at least one 512-byte sector, with a sector shift of 9 to 12 (512 to
        // 4096 bytes) and a mini sector shift of 6 (64 bytes), which is the size the mini chain
        // read below assumes.
        if (file_.size() < 512 || U16(&file_[0x1E]) < 9 || U16(&file_[0x1E]) > 12 ||
            U16(&file_[0x20]) != 6)
            return std::nullopt;
        sectorSize_ = std::size_t{1} << U16(&file_[0x1E]);
        if (!ReadFat())
            return std::nullopt;
        // The directory is an ordinary FAT chain starting at the header's first directory sector;
        // it must hold at least the root entry.
        auto directory = Chain(fat_, U32(&file_[0x30]));
        if (!directory || directory->size() < 128)
            return std::nullopt;
        // Streams smaller than this header value live in the mini stream, others in ordinary
        // sectors.
        const std::uint32_t cutoff = U32(&file_[0x38]);
        // The first directory entry is the root, whose start sector begins the mini stream.
        const TView root(directory->data(), 128);
        for (std::size_t at = 0; at + 128 <= directory->size(); at += 128) {
            const std::uint8_t* entry = directory->data() + at;
            // The name length counts bytes including the terminating null, so "Workbook" (8
            // characters) needs 18, and 18 / 2 - 1 = 8; entry type 2 marks a stream.
            const std::size_t nameBytes = U16(entry + 0x40);
            if (entry[0x42] != 2 || nameBytes < 2 || nameBytes > 64 ||
                nameBytes / 2 - 1 != name.size())
                continue;
            bool same = true;
            for (std::size_t i = 0; i < name.size() && same; ++i) {
                // ASCII characters compare without case on both sides; other characters must match
                // exactly.
                const char16_t c = U16(entry + 2 * i);
                same = (c < 0x80 ? static_cast<char16_t>(std::tolower(c)) : c) ==
                       static_cast<char16_t>(std::tolower(name[i]));
            }
            if (!same)
                continue;
            const std::uint32_t start = U32(entry + 0x74);
            const std::size_t size = U32(entry + 0x78);
            // A stream over the part limit is refused before any of it is gathered.
            if (size > kSheetMaxPartBytes)
                return std::nullopt;
            std::optional<TBytes> bytes;
            if (size < cutoff) {
                auto miniStream = Chain(fat_, U32(root.data() + 0x74));
                auto miniFatBytes = Chain(fat_, U32(&file_[0x3C]));
                if (!miniStream || !miniFatBytes)
                    return std::nullopt;
                // The mini FAT is read from its own ordinary chain, then indexes 64-byte pieces of
                // the mini stream.
                std::vector<std::uint32_t> miniFat;
                for (std::size_t i = 0; i + 4 <= miniFatBytes->size(); i += 4)
                    miniFat.push_back(U32(miniFatBytes->data() + i));
                bytes = Chain(miniFat, start, *miniStream, 64);
            } else {
                bytes = Chain(fat_, start);
            }
            // Chains hold whole sectors, so the bytes are cut back to the entry's size; a chain
            // shorter than that size counts as damaged.
            if (!bytes || bytes->size() < size)
                return std::nullopt;
            bytes->resize(size);
            return bytes;
        }
        return std::nullopt;
    }

private:
    // The FAT from the sectors the header's and the DIFAT sectors' lists name.
    bool ReadFat()
    {
        // The number of sectors the file can hold bounds both the FAT sector count and the DIFAT
        // walk, so a looping DIFAT chain ends in failure.
        const std::size_t sectors = file_.size() / sectorSize_;
        std::uint32_t fatSectors = U32(&file_[0x2C]);
        if (fatSectors > sectors)
            return false;
        std::vector<std::uint32_t> list;
        // The header lists at most 109 FAT sectors itself; further ones come from the DIFAT
        // sectors.
        for (std::size_t i = 0; i < 109 && list.size() < fatSectors; ++i)
            list.push_back(U32(&file_[0x4C + 4 * i]));
        std::uint32_t difat = U32(&file_[0x44]);
        for (std::size_t hops = 0; list.size() < fatSectors; ++hops) {
            const std::uint8_t* sector = Sector(difat);
            if (sector == nullptr || hops > sectors)
                return false;
            // Each DIFAT sector holds FAT sector numbers except its last four bytes, which name
            // the next DIFAT sector.
            const std::size_t perSector = sectorSize_ / 4 - 1;
            for (std::size_t i = 0; i < perSector && list.size() < fatSectors; ++i)
                list.push_back(U32(sector + 4 * i));
            difat = U32(sector + 4 * perSector);
        }
        for (const std::uint32_t s : list) {
            const std::uint8_t* sector = Sector(s);
            if (sector == nullptr)
                return false;
            for (std::size_t i = 0; i < sectorSize_; i += 4)
                fat_.push_back(U32(sector + i));
        }
        return true;
    }

    // Sector i starts at (i + 1) sector sizes, past the header sector; indices from kEndOfChain -
    // 16 up are special markers and give null, as does a sector reaching past the file's end.
    const std::uint8_t* Sector(std::uint32_t index) const
    {
        const std::size_t at = (static_cast<std::size_t>(index) + 1) * sectorSize_;
        return index < kEndOfChain - 16 && at + sectorSize_ <= file_.size() ? &file_[at] : nullptr;
    }

    // The sectors of a chain through the FAT, one after the other.
    std::optional<TBytes> Chain(const std::vector<std::uint32_t>& fat, std::uint32_t start)
    {
        TBytes out;
        // The output size check stops a chain that loops back on itself: once it holds as many
        // bytes as the whole file, the read fails.
        for (std::uint32_t s = start; s != kEndOfChain; s = fat[s]) {
            const std::uint8_t* sector = Sector(s);
            if (sector == nullptr || s >= fat.size() || out.size() >= file_.size())
                return std::nullopt;
            out.insert(out.end(), sector, sector + sectorSize_);
        }
        return out;
    }

    // The mini sectors of a chain through the mini FAT, from the mini stream.
    static std::optional<TBytes> Chain(const std::vector<std::uint32_t>& fat, std::uint32_t start,
                                       const TBytes& from, std::size_t size)
    {
        TBytes out;
        // The same walk over mini sectors: sector s is bytes s * size to (s + 1) * size of the
        // mini stream, and the output may not outgrow that stream.
        for (std::uint32_t s = start; s != kEndOfChain; s = fat[s]) {
            const std::size_t at = static_cast<std::size_t>(s) * size;
            if (s >= fat.size() || at + size > from.size() || out.size() >= from.size())
                return std::nullopt;
            out.insert(out.end(), from.begin() + static_cast<std::ptrdiff_t>(at),
                       from.begin() + static_cast<std::ptrdiff_t>(at + size));
        }
        return out;
    }

    const TBytes& file_;
    std::size_t sectorSize_ = 512;
    std::vector<std::uint32_t> fat_;
};

// ---- BIFF8 records -----------------------------------------------------------------------------

struct TRecord {
    std::uint16_t Type = 0;
    TView Data;
    // Kept so a worksheet's BOF can be found by the stream offset its BOUNDSHEET record gives.
    std::size_t Offset = 0;  // of its header in the stream
};

constexpr std::uint16_t kBof = 0x0809, kEof = 0x000A, kContinue = 0x003C, kSst = 0x00FC,
                        kBoundSheet = 0x0085, kFormat = 0x041E, kXf = 0x00E0, kDateMode = 0x0022,
                        kLabelSst = 0x00FD, kLabel = 0x0204, kNumber = 0x0203, kRk = 0x027E,
                        kMulRk = 0x00BD, kBoolErr = 0x0205, kFormula = 0x0006, kString = 0x0207;

// A record's data with the CONTINUE records after it, read as one: a text whose characters go
// on in the next record starts that record with a new flags byte (8 or 16 bits a character).
class TPieces {
public:
    // Each piece is a view into the stream; the records must outlive this reader.
    TPieces(const std::vector<TRecord>& records, std::size_t first)
    {
        pieces_.push_back(records[first].Data);
        for (std::size_t i = first + 1; i < records.size() && records[i].Type == kContinue; ++i)
            pieces_.push_back(records[i].Data);
    }

    // Reads across piece borders, skipping empty pieces; nothing when all pieces are used up.
    std::optional<std::uint8_t> Byte()
    {
        if (!Next())
            return std::nullopt;
        return pieces_[piece_][at_++];
    }
    // Little-endian integer of `bytes` bytes, taken byte by byte so it may span pieces.
    std::optional<std::uint32_t> Integer(int bytes)
    {
        std::uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            const auto b = Byte();
            if (!b)
                return std::nullopt;
            value |= static_cast<std::uint32_t>(*b) << (8 * i);
        }
        return value;
    }
    bool Skip(std::size_t bytes)
    {
        while (bytes > 0) {
            if (!Next())
                return false;
            const std::size_t step = std::min(bytes, pieces_[piece_].size() - at_);
            at_ += step;
            bytes -= step;
        }
        return true;
    }

    /// An XLUnicodeRichExtendedString (the shared strings) or, when `rich` is false, an
    /// XLUnicodeString of 16-bit length.
    std::optional<std::string> Text(bool rich)
    {
        const auto count = Integer(2);
        const auto flags = Byte();
        if (!count || !flags)
            return std::nullopt;
        std::uint32_t runs = 0, extension = 0;
        if (rich && (*flags & 0x08)) {
            const auto n = Integer(2);
            if (!n)
                return std::nullopt;
            runs = *n;
        }
        if (rich && (*flags & 0x04)) {
            const auto n = Integer(4);
            if (!n)
                return std::nullopt;
            extension = *n;
        }
        std::u16string units;
        units.reserve(*count);
        // Flag 0x01 means 16 bits a character; 8-bit characters are taken as the low byte of a
        // UTF-16 unit.
        bool wide = (*flags & 0x01) != 0;
        while (units.size() < *count) {
            if (at_ == pieces_[piece_].size()) {
                // The characters go on in the next record, behind a flags byte of their own.
                if (piece_ + 1 == pieces_.size())
                    return std::nullopt;
                ++piece_;
                at_ = 0;
                const auto next = Byte();
                if (!next)
                    return std::nullopt;
                wide = (*next & 0x01) != 0;
                continue;
            }
            const TView here = pieces_[piece_];
            if (wide) {
                if (at_ + 2 > here.size())
                    return std::nullopt;
                units.push_back(static_cast<char16_t>(U16(&here[at_])));
                at_ += 2;
            } else {
                units.push_back(here[at_++]);
            }
        }
        // Formatting runs of four bytes each and the extension data follow the characters and are
        // skipped unread.
        if (!Skip(std::size_t{4} * runs) || !Skip(extension))
            return std::nullopt;
        return Utf8(units);
    }

private:
    // Moves to the next piece when this one is read; false at the end of the last.
    bool Next()
    {
        while (at_ == pieces_[piece_].size()) {
            if (piece_ + 1 == pieces_.size())
                return false;
            ++piece_;
            at_ = 0;
        }
        return true;
    }

    std::vector<TView> pieces_;
    std::size_t piece_ = 0;
    std::size_t at_ = 0;
};

// Bit 1 set: the upper 30 bits are a signed integer; otherwise they are the upper 30 bits of a
// double, its low 34 bits zero. Bit 0 set divides by 100. Example: 0x192 has bit 1 set and bit 0
// clear, so 0x192 >> 2 = 100; 0x193 gives 100 / 100 = 1.
double RkNumber(std::uint32_t rk)
{
    const double value = (rk & 2) != 0
                             ? static_cast<double>(static_cast<std::int32_t>(rk) >> 2)
                             : std::bit_cast<double>(static_cast<std::uint64_t>(rk & ~3U) << 32);
    return (rk & 1) != 0 ? value / 100 : value;
}

// Cell error codes to their usual display text; an unknown code shows as "#N/A".
std::string ErrorText(std::uint8_t code)
{
    switch (code) {
    case 0x00:
        return "#NULL!";
    case 0x07:
        return "#DIV/0!";
    case 0x0F:
        return "#VALUE!";
    case 0x17:
        return "#REF!";
    case 0x1D:
        return "#NAME?";
    case 0x24:
        return "#NUM!";
    case 0x2A:
        return "#N/A";
    default:
        return "#N/A";
    }
}

class TXlsRead {
public:
    TXlsRead(TSheet& sheet, std::string& error) : sheet_(sheet), error_(error) {}

    // The stream must open with a BIFF8 BOF record (version 0x0600); older formats get their own
    // message.
    bool Read(const TBytes& stream)
    {
        if (!Split(stream))
            return Fail(std::string(kDamaged));
        if (records_.empty() || records_[0].Type != kBof || records_[0].Data.size() < 4)
            return Fail(std::string(kDamaged));
        if (U16(records_[0].Data.data()) != 0x0600)
            return Fail("该.xls工作簿的格式早于Excel 97（BIFF8），无法读取，请另存为.xlsx后导入");
        std::optional<std::size_t> sheetOffset;
        std::size_t i = 1;
        // The globals run until their EOF record; i stays at that record so the worksheet search
        // below starts after the globals.
        for (; i < records_.size() && records_[i].Type != kEof; ++i) {
            const TRecord& r = records_[i];
            const std::uint8_t* d = r.Data.data();
            switch (r.Type) {
            case kBoundSheet:
                // Takes the offset of the first BOUNDSHEET whose sheet type byte is 0 (a
                // worksheet); later ones are ignored.
                if (r.Data.size() >= 6 && d[5] == 0 && !sheetOffset)
                    sheetOffset = U32(d);
                break;
            case kSst:
                if (!ReadStrings(i))
                    return false;
                break;
            case kFormat:
                // A FORMAT record holds a 2-byte format number and its format code text; the code
                // decides whether numbers of that format show as dates.
                if (r.Data.size() >= 2) {
                    TPieces text(records_, i);
                    if (!text.Skip(2))
                        return Fail(std::string(kDamaged));
                    auto code = text.Text(false);
                    if (!code)
                        return Fail(std::string(kDamaged));
                    formats_.push_back({U16(d), DateShowOfCode(*code)});
                }
                break;
            case kXf:
                // Each XF record's format number sits at offset 2; the XF index used by cells is
                // its position in this list.
                if (r.Data.size() >= 4)
                    xfFormats_.push_back(U16(d + 2));
                break;
            case kDateMode:
                // The 1904 date system shifts every date shown, both here and in the sheet.
                if (r.Data.size() >= 2 && U16(d) == 1) {
                    originShift_ = k1904Offset;
                    sheet_.SetDayShift(k1904Offset);
                }
                break;
            default:
                break;
            }
        }
        if (!sheetOffset)
            return Fail("工作簿中没有可读取的第一个工作表");
        // The worksheet BOF is the record whose header sits at the offset the BOUNDSHEET gave.
        for (; i < records_.size(); ++i)
            if (records_[i].Offset == *sheetOffset && records_[i].Type == kBof)
                return ReadSheet(i + 1);
        return Fail(std::string(kDamaged));
    }

private:
    // Keeps the message for the caller and gives false, so a handler can end with return
    // Fail(...).
    bool Fail(std::string text)
    {
        error_ = std::move(text);
        return false;
    }

    bool Split(const TBytes& stream)
    {
        std::size_t at = 0;
        // Each record is a 2-byte type, a 2-byte size and its data; a record running past the
        // stream's end fails the split, while fewer than 4 bytes left over are dropped.
        while (at + 4 <= stream.size()) {
            const std::uint16_t type = U16(&stream[at]);
            const std::size_t size = U16(&stream[at + 2]);
            if (at + 4 + size > stream.size())
                return false;
            records_.push_back({type, TView(stream.data() + at + 4, size), at});
            at += 4 + size;
        }
        return true;
    }

    bool ReadStrings(std::size_t record)
    {
        TPieces sst(records_, record);
        // The SST begins with the total string count, then the unique count, which is the number
        // of strings that follow.
        const auto total = sst.Integer(4);
        const auto unique = sst.Integer(4);
        if (!total || !unique)
            return Fail(std::string(kDamaged));
        if (*unique > kSheetMaxStrings)
            return Fail("共享字符串超过" + std::to_string(kSheetMaxStrings) +
                        "个，超出导入上限，未导入。");
        strings_.reserve(*unique);
        for (std::uint32_t k = 0; k < *unique; ++k) {
            auto text = sst.Text(true);
            if (!text)
                return Fail(std::string(kDamaged) + "（共享字符串表损坏）");
            strings_.push_back(std::move(*text));
        }
        return true;
    }

    // A cell's XF index gives its format number; a FORMAT record of the workbook wins over the
    // built-in meaning of that number, and an unknown XF shows as a plain number.
    TDateShow ShowOf(std::size_t xf) const
    {
        if (xf >= xfFormats_.size())
            return TDateShow::None;
        const std::uint16_t id = xfFormats_[xf];
        for (const auto& [format, show] : formats_)
            if (format == id)
                return show;
        return DateShowOfBuiltIn(id);
    }

    bool Put(std::size_t row, std::size_t column, TSheetCell cell)
    {
        // Cells past the column limit are dropped silently and the read goes on.
        if (column >= static_cast<std::size_t>(kSheetMaxColumns))
            return true;
        // The text of every kept cell counts toward one limit for the whole sheet.
        textBytes_ += cell.Text.size();
        if (textBytes_ > kSheetMaxTextBytes)
            return Fail("工作表的文字超过" + std::to_string(kSheetMaxTextBytes >> 20) +
                        " MiB，超出导入上限，未导入。");
        // Sheet rows and columns count from 1; the record's count from 0.
        sheet_.Set(static_cast<int>(row) + 1, static_cast<int>(column) + 1, std::move(cell));
        return true;
    }

    bool PutNumber(std::size_t row, std::size_t column, std::size_t xf, double number)
    {
        TSheetCell cell;
        cell.Number = number;
        const TDateShow show = ShowOf(xf);
        // The date shift only moves the shown text; Number keeps the value as stored.
        cell.Text =
            show == TDateShow::None ? NumberText(number) : DateText(number + originShift_, show);
        return Put(row, column, std::move(cell));
    }

    bool ReadSheet(std::size_t first)
    {
        // The cell of a text formula whose STRING record comes next.
        bool awaitingString = false;
        std::pair<std::size_t, std::size_t> formulaCell{};
        for (std::size_t i = first; i < records_.size() && records_[i].Type != kEof; ++i) {
            const TRecord& r = records_[i];
            const std::uint8_t* d = r.Data.data();
            const std::size_t size = r.Data.size();
            // Every cell record starts with the row and column; records too short for them read as
            // 0, 0 and are checked by their own case.
            const std::size_t row = size >= 4 ? U16(d) : 0;
            const std::size_t column = size >= 4 ? U16(d + 2) : 0;
            bool ok = true;
            switch (r.Type) {
            case kLabelSst: {
                if (size < 10)
                    return Fail(std::string(kDamaged));
                // LABELSST holds row, column and XF (6 bytes), then the 4-byte shared-string
                // index.
                const std::uint32_t index = U32(d + 6);
                if (index >= strings_.size())
                    return Fail(std::string(kDamaged) + "（单元格引用了不存在的共享字符串）");
                ok = Put(row, column, {strings_[index], std::nullopt});
                break;
            }
            case kLabel: {
                TPieces text(records_, i);
                // LABEL holds row, column and XF, then a text with a 16-bit length.
                auto value = text.Skip(6) ? text.Text(false) : std::nullopt;
                if (!value)
                    return Fail(std::string(kDamaged));
                ok = Put(row, column, {std::move(*value), std::nullopt});
                break;
            }
            case kNumber:
                if (size < 14)
                    return Fail(std::string(kDamaged));
                ok = PutNumber(row, column, U16(d + 4), F64(d + 6));
                break;
            case kRk:
                if (size < 10)
                    return Fail(std::string(kDamaged));
                ok = PutNumber(row, column, U16(d + 4), RkNumber(U32(d + 6)));
                break;
            case kMulRk:
                // MULRK is row, first column, then 6 bytes (XF and RK) per cell, and a 2-byte last
                // column at the end. Example: size 18 passes (18 - 6) % 6 == 0; k = 0 gives 10 <=
                // 16, k = 1 gives 16 <= 16, k = 2 stops, so two cells are put.
                if (size < 6 || (size - 6) % 6 != 0)
                    return Fail(std::string(kDamaged));
                for (std::size_t k = 0; ok && 4 + 6 * k + 6 <= size - 2; ++k)
                    ok = PutNumber(row, column + k, U16(d + 4 + 6 * k),
                                   RkNumber(U32(d + 6 + 6 * k)));
                break;
            case kBoolErr:
                if (size < 8)
                    return Fail(std::string(kDamaged));
                // Byte 7 set means byte 6 is an error code; otherwise byte 6 is the boolean value.
                ok = Put(row, column,
                         {d[7] != 0   ? ErrorText(d[6])
                          : d[6] != 0 ? "TRUE"
                                      : "FALSE",
                          std::nullopt});
                break;
            case kFormula:
                if (size < 20)
                    return Fail(std::string(kDamaged));
                // A new formula drops any text formula still waiting for its STRING record.
                awaitingString = false;
                // A result whose last two bytes are 0xFFFF is not a double: byte 6 gives its kind
                // (0 text, 1 boolean, 2 error), with the value in byte 8; any other kind puts no
                // cell.
                if (U16(d + 12) != 0xFFFF) {
                    ok = PutNumber(row, column, U16(d + 4), F64(d + 6));
                } else if (d[6] == 0) {
                    formulaCell = {row, column};
                    awaitingString = true;
                } else if (d[6] == 1) {
                    ok = Put(row, column, {d[8] != 0 ? "TRUE" : "FALSE", std::nullopt});
                } else if (d[6] == 2) {
                    ok = Put(row, column, {ErrorText(d[8]), std::nullopt});
                }
                break;
            case kString: {
                // A STRING record counts only directly behind a text formula; any other is passed
                // over.
                if (!awaitingString)
                    break;
                TPieces text(records_, i);
                auto value = text.Text(false);
                if (!value)
                    return Fail(std::string(kDamaged));
                ok = Put(formulaCell.first, formulaCell.second, {std::move(*value), std::nullopt});
                awaitingString = false;
                break;
            }
            default:
                break;
            }
            if (!ok)
                return false;
        }
        return true;
    }

    TSheet& sheet_;
    std::string& error_;
    std::vector<TRecord> records_;
    std::vector<std::string> strings_;
    std::vector<std::pair<std::uint16_t, TDateShow>> formats_;
    std::vector<std::uint16_t> xfFormats_;
    int originShift_ = 0;
    std::size_t textBytes_ = 0;
};

}  // namespace

bool ReadXls(const std::filesystem::path& file, TSheet& sheet, std::string& error)
{
    std::error_code ec;
    // The size is checked before reading so an oversized file is refused without loading it.
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) {
        error = "无法打开文件：" + file.string();
        return false;
    }
    // The file limit is twice the stream limit, which the compound file's own sectors and
    // structures may take beyond the stream.
    if (size > 2 * kSheetMaxPartBytes) {
        error = "该.xls工作簿超过" + std::to_string((2 * kSheetMaxPartBytes) >> 20) +
                " MiB，超出导入上限，未导入。";
        return false;
    }
    TBytes bytes(static_cast<std::size_t>(size));
    std::ifstream in(file, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        error = "无法打开文件：" + file.string();
        return false;
    }
    // Open and read failures give the same message naming the file.
    return ReadXlsBytes(bytes, sheet, error);
}

bool ReadXlsBytes(const std::vector<std::uint8_t>& file, TSheet& sheet, std::string& error)
{
    TCompoundFile compound(file);
    // Only the "Workbook" stream is looked for; a compound file without it gets the
    // damaged-workbook message with its own note.
    auto stream = compound.Stream(u"Workbook");
    if (!stream) {
        error = std::string(kDamaged) + "（找不到Excel 97及以后的工作簿流）";
        return false;
    }
    return TXlsRead(sheet, error).Read(*stream);
}

}  // namespace marlox
