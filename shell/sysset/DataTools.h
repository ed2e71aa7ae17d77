#pragma once
// The statements and names of the settings dialog's data tools: what each sheet row becomes
// (every value quoted), the duplicate test of the person import, the files of the QR export and
// the person a photo file names.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/util/LostWrites.h"

namespace marlox {

class TDBAccessor;
class TSheet;
struct TSheetCell;

/// First sheet row of the imports of persons, seats and codes (three heading rows above).
inline constexpr int kFirstPersonRow = 4;
/// First sheet row of the sign-in record import (one heading row above).
inline constexpr int kFirstSignRow = 2;

/// Columns of a person sheet that hold person numbers, mobile numbers or identity numbers.
std::span<const int> PersonNumberColumns(bool numbered);
/// The identity-number column of a person sheet.
int IdentityColumn(bool numbered);

/// Whether the cell is a number cell whose whole part has more than 15 digits: a spreadsheet
/// keeps 15 significant digits, so such a value (an 18-digit identity number typed as a number)
/// is no longer what was typed.
bool InexactNumberCell(const TSheetCell& cell);

/// Whether an 18-character identity number's last character is its check character (ISO 7064
/// MOD 11-2, "X" for 10); true for a text of another length, which is not judged.
bool IdentityCheckOk(std::string_view idNo);

/// A cell named in an import's report (row and column as the sheet numbers them).
struct TCellAt {
    int Row;
    int Column;
    bool operator==(const TCellAt&) const = default;
};

/// A sheet row refused, with the reason that names it ("第4行：编号 F2001 已存在").
struct TRowRefusal {
    int Row;
    std::string Reason;
};

/// What an import did with the rows it read.
struct TImportReport {
    int Imported = 0;  ///< rows written
    int Skipped = 0;   ///< rows left out by the tool's own rule (the chosen duplicate test)
    int Refused = 0;   ///< rows not written: a cell cannot be taken as it is, or the row clashes
    std::vector<TCellAt> RefusedCells;     ///< the cells that refused their rows
    std::vector<TRowRefusal> RefusedRows;  ///< each row refused for a clash or a bad value
    std::vector<TCellAt> Warnings;  ///< identity numbers imported with a wrong check character

    /// Refuses the row when one of `columns` holds an inexact number; true when it did.
    bool RefuseInexact(const TSheet& sheet, int row, std::span<const int> columns);
    /// Refuses sheet row `row` for a reason that names it ("第4行：编号 F2001 已存在").
    void RefuseRow(int row, std::string reason);
    /// Refuses the row for the faults of its cells (CellFaults and the like), all named in one
    /// reason; true when there were any.
    bool RefuseFaults(int row, const std::vector<std::string>& faults);
    /// Refuses the row because the table already holds its key: "第<row>行：<what> <key> 已存在".
    void RefuseExisting(int row, std::string_view what, std::string_view key);
    /// Refuses the row because an earlier row of the sheet has the same key:
    /// "第<row>行与第<earlier>行<what>重复".
    void RefuseRepeat(int row, int earlier, std::string_view what);
    /// The counts and the named cells and rows (in the order of the sheet), for the operator.
    std::string Text() const;
};

/// Whether the accessor's error (code and text) is the database refusing a value that a unique
/// key already holds.
bool IsDuplicateKeyError(std::string_view code, std::string_view text);

/// The reason, in plain words, when the accessor's error is the database refusing a row for
/// what it holds (a value too long, no time, no number, out of range, a missing reference, a
/// key taken ...); nothing for any other failure. Names the column when the error does.
std::optional<std::string> RowRefusalReason(std::string_view code, std::string_view text);

/// Why the database refused one row, in plain words: RowRefusalReason, a trigger's own message
/// when it is plain text ("数据库拒绝了该行：…（数据库错误1644）"), else "数据库拒绝了该行" with the
/// error's number. Never the database's own text of any other error (it may carry the
/// statement).
std::string RowRefusalText(std::string_view code, std::string_view text);

/// The accessor's error as the operator is told it: a database refusal in plain words with its
/// number (no statement or database text), another failure as its code and text, and never
/// empty.
std::string FailureText(std::string_view code, std::string_view text);

/// "第<row>行：".
std::string RowText(int row);

/// A sheet column an import writes: where it lies, what the operator calls it, and the most
/// characters its column in the database holds (0: not a text column).
struct TSheetColumn {
    int Column;
    std::string_view Caption;
    int Width;
    bool KeepSpaces = false;  ///< written untrimmed (the unnumbered layout's category)
};

/// The text columns of a person sheet (numbered layout or the other one).
std::span<const TSheetColumn> PersonSheetColumns(bool numbered);
/// The column of the registration-code sheet.
std::span<const TSheetColumn> CodeSheetColumns();
/// The columns of the sign-in sheet: person number, meeting, signed flag and sign-in time.
std::span<const TSheetColumn> SignSheetColumns();

/// Characters of a UTF-8 text as the database counts them (code points).
std::size_t CharCount(std::string_view text);

/// What keeps the cells of row `row` out of their text columns, each in plain words naming the
/// column: a text longer than the column takes (with its length and the limit), a NUL or another
/// control character (tab, CR and LF aside). Empty when the row fits.
std::vector<std::string> CellFaults(const TSheet& sheet, int row,
                                    std::span<const TSheetColumn> columns);

/// Whether the text is a whole number that an INT column takes.
bool IsIntText(std::string_view text);

/// Whether the text is a date, or a date and a time, that a DATETIME column takes: year, month
/// and day separated by "-", "/" or "." (or 8 digits), optionally followed by a blank or "T" and
/// hours and minutes (seconds and a fraction optional), or 14 digits; a real calendar day and
/// time of day.
bool IsTimeText(std::string_view text);

/// The sign-in time of row `row` as it is written: a date cell as "yyyy-MM-dd HH:mm:ss", a
/// text cleaned; empty for an empty cell.
std::string SignTimeText(const TSheet& sheet, int row);

/// What keeps the sign-in record of row `row` out of the table: a text too long, a meeting or
/// a signed flag that is no number, a time that is no time or a time of day without its day
/// (a number cell below 1, or a text such as "09:00"). Empty when the row fits.
std::vector<std::string> SignRowFaults(const TSheet& sheet, int row);

/// A heading as it is compared: without blanks of any width, in compatibility form and case
/// folded ("编 号", "编号\u3000" and "编号" are one heading, "ＥｍｐＮｏ" is "empno").
std::string NormalHeading(std::string_view heading);

/// Whether the heading names the category column ("类别", "类别编号", "部门", "DepId" ...).
bool IsCategoryHeading(std::string_view heading);

/// Whether the heading names the person number ("编号", "人员编号", "EmpNo", "工号", any heading
/// ending in "编号" but a category's).
bool IsNumberHeading(std::string_view heading);

/// The layout of a person sheet as its first column's heading tells it.
enum class TSheetLayout : std::uint8_t {
    Unknown,     ///< no heading above the rows names the first column
    Numbered,    ///< the person number comes first
    Unnumbered,  ///< the category comes first
};

/// A sheet's layout and the heading that tells it, as written (trimmed).
struct TSheetHeading {
    TSheetLayout Layout = TSheetLayout::Unknown;
    std::string Text;
};

/// The layout told by the first heading in column 1 above `firstRow` that names a number or a
/// category (a title row above it names neither).
TSheetHeading SheetLayoutOf(const TSheet& sheet, int firstRow);

/// For each key, the position of the first earlier key that the database takes for the same
/// text (it compares without regard to letter case, width or compatibility forms), or -1.
std::vector<int> EarlierEqualKeys(std::span<const std::string> keys);

/// The text without CR and LF.
std::string replaceenter(std::string_view text);

/// The cell text trimmed and without CR and LF.
std::string CleanCell(std::string_view text);

/// The insert of sheet row `row` into Employee with the new id `id`: the numbered layout (column 1
/// holds the person number) or the other one, whose person number is `empNo`.
std::string PersonInsertSql(const TSheet& sheet, int row, bool numbered, std::string_view id,
                            std::string_view empNo);

/// Row inserts of PersonInsertSql joined into inserts of up to `perStatement` rows each (one
/// statement per row costs the server a parse and a round trip to the database each). Inserts of
/// any other shape stay as they are.
std::vector<std::string> JoinPersonInserts(const std::vector<std::string>& inserts,
                                           std::size_t perStatement);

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

/// Keys of one duplicate test sent in one statement.
inline constexpr std::size_t kKeysPerExistTest = 500;

/// The person column of the duplicate test: number (mode 0), name (1) or mobile number (2).
std::string_view PersonKeyColumn(int mode);

/// The statement that gives those of `keys` (at most kKeysPerExistTest) for which `table` has a
/// row whose `column` equals the key and that meets `condition` (when not empty), each key as
/// given ("k") with the value the row holds ("h"): the comparison is IsExist's, made by the
/// server under the column's collation. The table, column and condition are the program's own
/// text; the keys are quoted.
std::string ExistingKeysSql(std::span<const std::string> keys, std::string_view table,
                            std::string_view column, std::string_view condition = {});

/// ExistingKeysSql for any number of keys: each key the table holds, as given, with the value
/// the table holds for it ("g1001" finds "G1001"); nothing when a read fails. Throws
/// ESqlTextError for a key that SQL text cannot carry (a NUL character).
std::optional<std::map<std::string, std::string>>
HeldKeys(TDBAccessor& dba, std::span<const std::string> keys, std::string_view table,
         std::string_view column, std::string_view condition = {});

/// The file of a person's QR code in the export folder: folder/depid/name.jpg (byName) or
/// folder/depid/empNo.jpg (straight in the folder without a category). Nothing when the category
/// or the file name would leave its folder or is no plain file name.
std::optional<std::filesystem::path> QrExportFile(const std::filesystem::path& folder,
                                                  std::string_view depId, std::string_view name,
                                                  std::string_view empNo, bool byName);

/// The person key of a photo file: its name up to the first ".".
std::string PhotoKey(std::string_view fileName);

}  // namespace marlox
