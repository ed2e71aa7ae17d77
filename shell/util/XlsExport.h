#pragma once
// Export of a data set as a sheet in the old binary Excel format (a bare BIFF worksheet record
// stream, all numbers little-endian):
//
//   BOF     09 08  08 00  00 00 10 00 00 00 00 00        (worksheet)
//   LABEL   04 02  n+8    row col 00 00 n  <n bytes>     text in the 8-bit code page
//   RK      7E 02  0A 00  row col 00 00  <value*4+2>     32-bit integer cell
//   NUMBER  03 02  0E 00  row col 00 00  <IEEE double>
//   EOF     0A 00  00 00
//
// Row, column, format index and text length are 16-bit unsigned; nothing else is written.

#include <cstddef>
#include <filesystem>
#include <stdexcept>

namespace marlox {

class TDataSetCore;

/// Most rows a sheet holds (row numbers are 16-bit).
inline constexpr std::size_t kXlsMaxRows = 65536;
/// Most columns a sheet holds.
inline constexpr std::size_t kXlsMaxColumns = 65536;
/// Longest text of one cell, in bytes of the 8-bit code page.
inline constexpr std::size_t kXlsMaxTextBytes = 65535;

/// A data set that the sheet format cannot hold.
class EXlsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    static constexpr const char* className() noexcept { return "EXlsError"; }
};

/// Writes every record of `Cds`, from its first, as a sheet file, replacing an existing file;
/// with `WithHeader` row 0 holds the field names. Integer fields (small, 8-, 16- and 32-bit,
/// auto-increment) become integer cells, or real cells when the value lies outside the integer
/// cell's 30 bits; float, currency and decimal fields become real cells; every other field a
/// text cell of its display text in the process's 8-bit code page. User-interface messages are
/// processed after each record. The data set is left after its last record.
/// Throws EXlsError for more rows or columns than the sheet holds (before the file is touched)
/// or a text longer than a cell holds, EConvertError for a text the code page cannot represent,
/// std::runtime_error when the file cannot be written; a failed export leaves no file behind.
void DataSetToXls(const std::filesystem::path& FileName, bool WithHeader, TDataSetCore& Cds);

}  // namespace marlox
