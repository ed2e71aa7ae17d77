#pragma once
// Export of a data set as an Excel 97-2003 workbook (.xls): a BIFF8 workbook stream named
// "Workbook" in a compound file, so that spreadsheet programs, xlrd and our own import read it.
// All numbers are little-endian; texts are UTF-16 (the code page record says 1200).
//
// Compound file (512-byte sectors, version 3): the header, then the stream's sectors (the stream
// is padded with zero bytes to at least 4096, the size below which it would belong in a mini
// stream), one directory sector (root entry, "Workbook", two unused entries), the FAT sectors and,
// for a FAT of more than 109 sectors, the DIFAT sectors.
//
// Workbook stream, globals first:
//   BOF        09 08  10 00  00 06 05 00 ...             (BIFF8, workbook globals)
//   CODEPAGE   42 00  02 00  B0 04                        (1200: UTF-16)
//   WINDOW1    3D 00  12 00  ...
//   FONT       31 00  ...  five times ("Arial", 10 pt)
//   XF         E0 00  14 00  ...  15 style formats, then the cell format 15 every cell uses
//   STYLE      93 02  04 00  00 80 00 FF                  ("Normal")
//   BOUNDSHEET 85 00  ...  offset of the sheet's BOF, "Sheet1"
//   SST        FC 00  ...  every distinct text once (CONTINUE records, 3C 00, past 8224 bytes)
//   EOF        0A 00  00 00
// then the sheet:
//   BOF        09 08  10 00  00 06 10 00 ...             (worksheet)
//   DIMENSIONS 00 02  0E 00  first row, last row + 1 (32-bit), first column, last column + 1
//   LABELSST   FD 00  0A 00  row col 0F 00 <index of the text, 32-bit>   (an empty text: no cell)
//   RK         7E 02  0A 00  row col 0F 00 <value*4+2>    32-bit integer cell
//   NUMBER     03 02  0E 00  row col 0F 00 <IEEE double>
//   WINDOW2    3E 02  12 00  ...
//   EOF        0A 00  00 00

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace marlox {

class TDataSetCore;

/// Most rows a sheet holds (row numbers are 16-bit).
inline constexpr std::size_t kXlsMaxRows = 65536;
/// Most columns a sheet holds.
inline constexpr std::size_t kXlsMaxColumns = 256;
/// Longest text of one cell, in UTF-16 code units.
inline constexpr std::size_t kXlsMaxTextChars = 32767;

/// A data set that the sheet format cannot hold.
class EXlsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    static constexpr const char* className() noexcept { return "EXlsError"; }
};

/// Writes every record of `Cds`, from its first, as a workbook file, replacing an existing file;
/// with `WithHeader` row 0 holds the field names. Integer fields (small, 8-, 16- and 32-bit,
/// auto-increment) become integer cells, or real cells when the value lies outside the integer
/// cell's 30 bits; float, currency and decimal fields become real cells; every other field a
/// text cell of its display text. User-interface messages are processed after each record. The
/// data set is left after its last record.
/// Throws EXlsError for more rows or columns than the sheet holds (before the file is touched)
/// or a text longer than a cell holds, std::runtime_error when the file cannot be written; a
/// failed export leaves no file behind.
void DataSetToXls(const std::filesystem::path& FileName, bool WithHeader, TDataSetCore& Cds);

namespace detail {

/// The BIFF8 workbook stream of the data set (as DataSetToXls, without the container).
std::string XlsWorkbookStream(bool WithHeader, TDataSetCore& Cds);

/// The stream in a compound file as the stream "Workbook".
std::string XlsCompoundFile(std::string_view stream);

}  // namespace detail

}  // namespace marlox
