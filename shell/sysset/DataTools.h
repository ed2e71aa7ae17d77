#pragma once
// The statements and names of the settings dialog's data tools: what each sheet row becomes
// (every value quoted), the duplicate test of the person import, the files of the QR export and
// the person a photo file names.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace marlox {

class TDBAccessor;
class TSheet;

/// First sheet row of the imports of persons, seats and codes (three heading rows above).
inline constexpr int kFirstPersonRow = 4;
/// First sheet row of the sign-in record import (one heading row above).
inline constexpr int kFirstSignRow = 2;

/// The text without CR and LF.
std::string replaceenter(std::string_view text);

/// The cell text trimmed and without CR and LF.
std::string CleanCell(std::string_view text);

/// The insert of sheet row `row` into Employee with the new id `id`: the numbered layout (column 1
/// holds the person number) or the other one, whose person number is `empNo`.
std::string PersonInsertSql(const TSheet& sheet, int row, bool numbered, std::string_view id,
                            std::string_view empNo);

/// The seat update of sheet row `row` (person number in column 1, seat in column 9).
std::string SeatUpdateSql(const TSheet& sheet, int row);

/// The insert of the registration code of sheet row `row`.
std::string CodeInsertSql(const TSheet& sheet, int row);

/// The insert of the sign-in record of sheet row `row`: person number, meeting, signed flag and
/// sign-in time; an empty number or time takes the column's default, and a time stored as a day
/// number becomes "yyyy-MM-dd HH:mm:ss".
std::string SignInsertSql(const TSheet& sheet, int row);

/// Whether a person with that number (mode 0), name (1) or mobile number (2) exists; false also
/// when the count cannot be read.
bool IsExist(TDBAccessor& dba, std::string_view text, int mode);

/// The file of a person's QR code in the export folder: folder/depid/name.jpg (byName) or
/// folder/depid/empNo.jpg (straight in the folder without a category). Nothing when the category
/// or the file name would leave its folder or is no plain file name.
std::optional<std::filesystem::path> QrExportFile(const std::filesystem::path& folder,
                                                  std::string_view depId, std::string_view name,
                                                  std::string_view empNo, bool byName);

/// The person key of a photo file: its name up to the first ".".
std::string PhotoKey(std::string_view fileName);

}  // namespace marlox
