#pragma once
// The first worksheet of a binary Excel workbook (.xls, BIFF8 in a compound file), read here
// rather than with libfreexl, which refuses a workbook whose shared strings hold an empty text and
// garbles a text that spans CONTINUE records. Reads the compound file (FAT, DIFAT, mini stream),
// the workbook globals (sheet list, shared strings across CONTINUE records, number formats, cell
// formats, the 1904 date system) and the first worksheet's cells (shared and inline texts,
// numbers, RK and MULRK numbers, booleans and errors, formula results with their strings), within
// the limits of SheetReader.h.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace marlox {

class TSheet;

/// Reads the first worksheet (the first of the workbook's sheet list) into `sheet`. False, with
/// the reason for the operator in `error`, for a damaged file, one of an older Excel (BIFF5 and
/// before) or one past a limit.
bool ReadXls(const std::filesystem::path& file, TSheet& sheet, std::string& error);

/// The same for the bytes of a whole .xls file.
bool ReadXlsBytes(const std::vector<std::uint8_t>& file, TSheet& sheet, std::string& error);

}  // namespace marlox
