/*
 * Helpers for importing spreadsheet rows of persons, registration codes and sign-in records into
 * the database. SheetLayoutOf tells a numbered layout from an unnumbered one by its headings.
 * CellFaults, SignRowFaults and the inexact-number test check each row against the widths and
 * kinds of its columns. EarlierEqualKeys and HeldKeys find keys that repeat within the sheet or
 * already exist in a table. The *Sql builders produce one statement per row, and JoinPersonInserts
 * packs the person inserts into multi-row statements. Database refusals become operator words
 * through RowRefusalReason, and TImportReport collects counts and reasons into one summary text.
 */
#include "shell/sysset/DataTools.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>

#include "link/core/SqlQuote.h"
#include "link/core/VelStrUtils.h"
#include "link/dataset/ClientDataSet.h"
#include "services/accessor/DBAccessor.h"
#include "shell/admin/AdminSupport.h"
#include "shell/sysset/SheetReader.h"

namespace marlox {
namespace {

/// The cleaned cell as a quoted literal.
std::string Literal(const TSheet& sheet, int row, int column)
{
    // Trims the blanks, drops line breaks, then quotes the cell, so every literal a builder takes
    // from the sheet is cleaned the same way.
    return SqlQuote(CleanCell(sheet.Text(row, column)));
}

/// Employee's columns after employeeid and EmpNo, in the order of the insert.
constexpr std::array<const char*, 18> kPersonColumns = {
    "DepId",   "name",   "mobile",       "WeiXinId", "company", "Job", "MailBox", "GroupNo", "IDNo",
    "address", "Remark", "Invitepeople", "DepartId", "sex",     "c1",  "c2",      "c3",      "c4",
};

// Sheet columns that hold long digit strings. With PersonSheetColumns these are EmpNo (1), Mobile
// (4) and IdNo (10) in the numbered layout.
constexpr std::array<int, 3> kNumberedNumberColumns = {1, 4, 10};
// The same columns a place earlier, because the unnumbered layout has no EmpNo column: Mobile (3)
// and IdNo (9).
constexpr std::array<int, 2> kUnnumberedNumberColumns = {3, 9};

/// Cells listed in a report before the rest is only counted.
constexpr std::size_t kListedCells = 20;

// Lists at most kListedCells positions, then the total. With 22 cells, twenty "row r column c"
// entries are listed, followed by a tail with the count 22.
std::string CellList(const std::vector<TCellAt>& cells)
{
    std::string text;
    for (std::size_t i = 0; i < cells.size() && i < kListedCells; ++i)
        text += (i ? "、第" : "第") + std::to_string(cells[i].Row) + "行第" +
                std::to_string(cells[i].Column) + "列";
    if (cells.size() > kListedCells)
        text += "等共" + std::to_string(cells.size()) + "处";
    return text;
}

}  // namespace

// The spans view static arrays, so they stay valid for the life of the program.
std::span<const int> PersonNumberColumns(bool numbered)
{
    if (numbered)
        return kNumberedNumberColumns;
    return kUnnumberedNumberColumns;
}

// The IdNo column of each layout, one place earlier when there is no number column.
int IdentityColumn(bool numbered)
{
    return numbered ? 10 : 9;
}

// A double keeps whole numbers exactly only up to about 9.007e15, and 1e15 is the smallest
// 16-digit number. Any 16-or-more-digit number (an 18-digit identity number typed as a number, for
// example) is taken as possibly rounded. Text cells and non-finite values pass.
bool InexactNumberCell(const TSheetCell& cell)
{
    return cell.Number && std::isfinite(*cell.Number) && std::fabs(*cell.Number) >= 1e15;
}

// Only 18-character numbers are checked; any other length passes. The weighted sum of the first 17
// digits, modulo 11, selects the expected last character from kCheck, and a lower-case x counts as
// X. For example, seventeen zeros give a sum of 0, so the expected last character is kCheck[0],
// '1'.
bool IdentityCheckOk(std::string_view idNo)
{
    if (idNo.size() != 18)
        return true;
    static constexpr std::array<int, 17> kWeights = {7, 9, 10, 5,  8, 4, 2, 1, 6,
                                                     3, 7, 9,  10, 5, 8, 4, 2};
    int sum = 0;
    for (std::size_t i = 0; i < kWeights.size(); ++i) {
        // A non-digit among the first 17 characters fails at once, before the sum is used.
        if (idNo[i] < '0' || idNo[i] > '9')
            return false;
        sum += (idNo[i] - '0') * kWeights[i];
    }
    static constexpr std::string_view kCheck = "10X98765432";
    const char last = idNo[17] == 'x' ? 'X' : idNo[17];
    return last == kCheck[static_cast<std::size_t>(sum % 11)];
}

// Records every inexact cell in the given columns, but counts the row only once in Refused however
// many of its cells fail. Returns whether the row is refused.
bool TImportReport::RefuseInexact(const TSheet& sheet, int row, std::span<const int> columns)
{
    bool refused = false;
    for (const int column : columns)
        if (InexactNumberCell(sheet.Cell(row, column))) {
            RefusedCells.push_back({row, column});
            refused = true;
        }
    Refused += refused ? 1 : 0;
    return refused;
}

void TImportReport::RefuseRow(int row, std::string reason)
{
    // Each row refusal adds one reason and one count. The list keeps the order of the calls, and
    // Text sorts it.
    RefusedRows.push_back({row, std::move(reason)});
    ++Refused;
}

// Joins all faults of a row into one reason after the "row n:" prefix, so a row with three bad
// cells is still refused once. With no faults nothing is recorded and false is returned.
bool TImportReport::RefuseFaults(int row, const std::vector<std::string>& faults)
{
    if (faults.empty())
        return false;
    std::string reason = RowText(row);
    for (std::size_t i = 0; i < faults.size(); ++i)
        reason += (i ? "，" : "") + faults[i];
    RefuseRow(row, std::move(reason));
    return true;
}

void TImportReport::RefuseExisting(int row, std::string_view what, std::string_view key)
{
    RefuseRow(row, RowText(row) + std::string(what) + " " + std::string(key) + " 已存在");
}

// The reason names both rows and has no RowText prefix. The earlier row stays imported.
void TImportReport::RefuseRepeat(int row, int earlier, std::string_view what)
{
    RefuseRow(row, "第" + std::to_string(row) + "行与第" + std::to_string(earlier) + "行" +
                       std::string(what) + "重复");
}

// Builds one summary: the counts, then the inexact cells, then the refused rows, then
// identity-check warnings. Each list is cut after kListedCells entries.
std::string TImportReport::Text() const
{
    std::string text = "导入" + std::to_string(Imported) + "行，跳过" + std::to_string(Skipped) +
                       "行，拒绝" + std::to_string(Refused) + "行。";
    if (!RefusedCells.empty())
        text += "\n以下单元格是超过15位的数字，表格已无法保存其准确值，所在行未导入（请把该列设为"
                "文本后重新填写）：" +
                CellList(RefusedCells) + "。";
    if (!RefusedRows.empty()) {
        // Rows refused at different steps are told in the order of the sheet.
        std::vector<TRowRefusal> rows = RefusedRows;
        // A stable sort keeps the refusals of one row in the order they were added. It works on a
        // copy because Text is const.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const TRowRefusal& a, const TRowRefusal& b) { return a.Row < b.Row; });
        text += "\n以下行未导入：";
        for (std::size_t i = 0; i < rows.size() && i < kListedCells; ++i)
            text += (i ? "；" : "") + rows[i].Reason;
        if (RefusedRows.size() > kListedCells)
            text += "等共" + std::to_string(RefusedRows.size()) + "行";
        text += "。";
    }
    if (!Warnings.empty())
        text += "\n以下身份证号的校验位不符（已导入，请核对）：" + CellList(Warnings) + "。";
    return text;
}

// Removes every CR and LF anywhere in the text, not only at the ends, so a cell with an embedded
// line break becomes one line.
std::string replaceenter(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        if (c != '\r' && c != '\n')
            out += c;
    return out;
}

// Trimming comes before the line breaks are removed, so blanks that were inside the text next to a
// line break stay in it.
std::string CleanCell(std::string_view text)
{
    return replaceenter(TrimBlanks(text));
}

namespace {

// The head of every person insert, up to and with " values".
std::string PersonInsertHead()
{
    // The column list follows kPersonColumns, the same array the value builder walks, so names and
    // values line up by index.
    std::string sql = "insert into Employee(employeeid,EmpNo";
    for (const char* column : kPersonColumns)
        (sql += ',') += column;
    sql += ")  values";
    return sql;
}

}  // namespace

// Packs single-row person inserts into statements of at most perStatement rows each. With
// perStatement 2 and three row inserts A, B, C, the result is "head(a),(b)" and "head(c)". A
// statement of another shape passes through unchanged and ends the current group. A perStatement
// of 0 behaves like 1.
std::vector<std::string> JoinPersonInserts(const std::vector<std::string>& inserts,
                                           std::size_t perStatement)
{
    // Built once. The test below compares against the exact text PersonInsertSql produces, so the
    // two must keep producing the same head.
    static const std::string head = PersonInsertHead();
    std::vector<std::string> joined;
    std::size_t inThis = 0;
    for (const std::string& insert : inserts) {
        // A row insert: the head, "(values)" and the closing space.
        const bool row = insert.size() > head.size() + 1 && insert.starts_with(head) &&
                         insert[head.size()] == '(' && insert.ends_with(") ");
        if (!row) {
            joined.push_back(insert);
            // Setting the count to full makes the next row insert open a new statement rather than
            // append to one that came before the foreign statement.
            inThis = perStatement;  // nothing joins a statement of another shape
            continue;
        }
        // The values part is the text between the head and the closing space, parentheses
        // included.
        const std::string_view values =
            std::string_view(insert).substr(head.size(), insert.size() - head.size() - 1);
        // A count of 0 occurs only before the first row insert, when joined may still be empty, so
        // back() is not touched then.
        if (inThis == 0 || inThis >= perStatement) {
            joined.push_back(head);
            inThis = 0;
        } else {
            joined.back() += ',';
        }
        joined.back() += values;
        ++inThis;
    }
    return joined;
}

// Builds one row insert whose values follow PersonInsertHead. In the numbered layout EmpNo is
// column 1 and the 18 other values are columns 2 to 19. In the unnumbered layout empNo comes from
// the caller and the values are columns 1 to 18. id must be decimal integer text, because
// std::stoll throws otherwise.
std::string PersonInsertSql(const TSheet& sheet, int row, bool numbered, std::string_view id,
                            std::string_view empNo)
{
    std::string sql = PersonInsertHead();
    sql += '(';
    sql += SqlNumber(std::stoll(std::string(id)));
    sql += ',';
    // The numbered layout starts with the person number; the other one is a column shorter.
    const int first = numbered ? 2 : 1;
    // Only the numbered layout reads the number from the sheet. The unnumbered one quotes the
    // number the caller assigned.
    sql += numbered ? Literal(sheet, row, 1) : SqlQuote(empNo);
    for (int i = 0; i < static_cast<int>(kPersonColumns.size()); ++i) {
        sql += ',';
        // The category of the unnumbered layout keeps its outer spaces.
        sql += !numbered && i == 0 ? SqlQuote(replaceenter(sheet.Text(row, 1)))
                                   : Literal(sheet, row, first + i);
    }
    // The closing space is part of the shape JoinPersonInserts recognises.
    sql += ") ";
    return sql;
}

// Column 9 is taken as the seat number and column 1 as the person number. The match on empno is a
// literal equality.
std::string SeatUpdateSql(const TSheet& sheet, int row)
{
    return "update employee set GroupNo=" + Literal(sheet, row, 9) +
           " where empno=" + Literal(sheet, row, 1) + " ";
}

// One code per row from column 1. An empty cell is inserted as an empty quoted text.
std::string CodeInsertSql(const TSheet& sheet, int row)
{
    return "insert into code(code)  values(" + Literal(sheet, row, 1) + ")";
}

// Columns 1 to 4 go to EmpNo, meetingId, issign and signtime in that order. Column 4 is read
// through SignTimeText so that a date typed as a number becomes text.
std::string SignInsertSql(const TSheet& sheet, int row)
{
    std::string sql = "insert into participants(EmpNo,meetingId,issign,signtime) values(";
    for (int column = 1; column <= 4; ++column) {
        // Column 1 (EmpNo) is always quoted, even when empty. Only columns 2 to 4 fall back to
        // DEFAULT.
        if (column > 1)
            sql += ',';
        const std::string value =
            column == 4 ? SignTimeText(sheet, row) : CleanCell(sheet.Text(row, column));
        // The number and time columns refuse an empty text: they take their default instead.
        if (column > 1 && value.empty())
            sql += "DEFAULT";
        else
            sql += SqlQuote(value);
    }
    sql += ")";
    return sql;
}

namespace {

// Indexed by the mode of PersonKeyColumn and IsExist: 0 is the person number, 1 the name, 2 the
// mobile number.
constexpr std::array<std::string_view, 3> kExistColumns = {"EmpNO", "Name", "Mobile"};

}  // namespace

bool IsDuplicateKeyError(std::string_view code, std::string_view text)
{
    // The server's refusal of a statement the database refused: step 54, "SQL error <n>: ...".
    return code.ends_with("54") && text.starts_with("SQL error 1062:");
}

namespace {

/// A column of the tables the imports write: its name, what the operator calls it and the most
/// characters it holds (0: no text column). The widths are those of the tables' definitions.
struct TNamedColumn {
    // Compared case-insensitively by NamedColumn, so a name written in the database error's own
    // spelling still matches.
    std::string_view Name;
    std::string_view Caption;
    // Zero marks a column with no length check: CellFaults skips it, and RowRefusalReason gives no
    // width for it.
    int Width;
};

// The captions are the words the reports use for the columns, and the names are matched against
// those a database error quotes.
constexpr std::array<TNamedColumn, 23> kNamedColumns = {{
    {"EmpNo", "编号", 32},          {"DepId", "类别", 8},         {"Name", "姓名", 50},
    {"Mobile", "手机号码", 32},     {"WeiXinId", "微信号", 64},   {"Company", "单位", 100},
    {"Job", "职务", 100},           {"MailBox", "邮箱", 100},     {"GroupNo", "座位号", 50},
    {"IdNo", "身份证号", 32},       {"Address", "地址", 200},     {"Remark", "备注", 500},
    {"InvitePeople", "邀请人", 50}, {"DepartId", "所属部门", 20}, {"Sex", "性别", 8},
    {"c1", "备用1", 100},           {"c2", "备用2", 100},         {"c3", "备用3", 100},
    {"c4", "备用4", 100},           {"code", "报名编码", 64},     {"MeetingId", "会议", 0},
    {"IsSign", "是否签到", 0},      {"SignTime", "签到时间", 0},
}};

bool SameName(std::string_view a, std::string_view b)
{
    // Compares byte by byte through std::tolower, so only ASCII letters fold. An empty name
    // matches no entry of kNamedColumns.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

const TNamedColumn* NamedColumn(std::string_view name)
{
    for (const TNamedColumn& column : kNamedColumns)
        if (SameName(column.Name, name))
            return &column;
    return nullptr;
}

/// The sheet columns from `first` on, one for each named column.
std::vector<TSheetColumn> SheetColumns(int first, std::initializer_list<std::string_view> names)
{
    // Every name must be one of kNamedColumns, because NamedColumn returns null for any other
    // name. Columns are numbered consecutively from `first`.
    std::vector<TSheetColumn> columns;
    for (const std::string_view name : names) {
        const TNamedColumn* named = NamedColumn(name);
        columns.push_back({first++, named->Caption, named->Width});
    }
    return columns;
}

/// The column a database error names ("for column 'Name'", "for column `db`.`t`.`SignTime`",
/// "Column 'EmpNo' cannot be null", "Field 'EmpNo' doesn't have a default value"), or empty.
std::string_view ErrorColumn(std::string_view text)
{
    // The marks are tried in order and the first one found wins. The search is case-sensitive, so
    // "for column " and "Column " do not overlap.
    std::size_t at = std::string_view::npos;
    for (const std::string_view mark : {"for column ", "Column ", "Field "})
        if (const std::size_t found = text.find(mark); found != std::string_view::npos) {
            at = found + mark.size();
            break;
        }
    if (at == std::string_view::npos)
        return {};
    // One or more quoted names joined by ".": the last one is the column.
    std::string_view last;
    // For "for column `db`.`t`.`SignTime`" the loop reads db, then t, then SignTime, and returns
    // the last. A name without quotes gives an empty result.
    while (at < text.size() && (text[at] == '`' || text[at] == '\'')) {
        const char quote = text[at];
        const std::size_t close = text.find(quote, at + 1);
        if (close == std::string_view::npos)
            return {};
        last = text.substr(at + 1, close - at - 1);
        at = close + 1;
        if (at >= text.size() || text[at] != '.')
            break;
        ++at;
    }
    return last;
}

/// The value a database error quotes ("Incorrect integer value: '是' for column ..."), if any.
std::optional<std::string_view> ErrorValue(std::string_view text)
{
    static constexpr std::string_view kMark = "value: '";
    static constexpr std::string_view kEnd = "' for column";
    const std::size_t at = text.find(kMark);
    // The last "' for column" is the end, so a value that itself contains a quote is kept whole.
    // For "Incorrect integer value: '是' for column 'IsSign'" the result is 是.
    const std::size_t end = text.rfind(kEnd);
    if (at == std::string_view::npos || end == std::string_view::npos || end < at + kMark.size())
        return std::nullopt;
    return text.substr(at + kMark.size(), end - at - kMark.size());
}

/// What the operator calls the column an error names: its caption, or "某一列".
std::string ColumnWords(std::string_view text)
{
    // An empty or unknown name still reads well: a known column gives its caption, an unknown one
    // is quoted, and no name at all gives the generic words.
    const std::string_view name = ErrorColumn(text);
    if (const TNamedColumn* named = NamedColumn(name))
        return std::string(named->Caption);
    return name.empty() ? std::string("某一列") : "“" + std::string(name) + "”列";
}

/// " “<value>”" when the error quotes the value, else empty.
std::string ValueWords(std::string_view text)
{
    const auto value = ErrorValue(text);
    return value ? "“" + std::string(*value) + "”" : std::string();
}

}  // namespace

// Maps the database error numbers that a single bad row can cause to words that name the column
// and, when quoted, the value. Any other number gives no reason, and callers then fall back to
// their own words.
std::optional<std::string> RowRefusalReason(std::string_view code, std::string_view text)
{
    const int number = SqlErrorNumber(code, text);
    switch (number) {
    case 1406: {
        // Widths come from kNamedColumns rather than the error text, so the limit is told only for
        // columns that have one.
        const TNamedColumn* named = NamedColumn(ErrorColumn(text));
        if (named && named->Width > 0)
            return std::string(named->Caption) + "超过该列上限" + std::to_string(named->Width) +
                   "个字符";
        return ColumnWords(text) + "的内容超过该列的长度上限";
    }
    case 1292:
        return ColumnWords(text) + ValueWords(text) + "不是有效的时间";
    case 1366:
    case 1265:
        return ColumnWords(text) + ValueWords(text) + "不是该列能保存的值（如不是数字）";
    case 1264:
        return ColumnWords(text) + "的数字超出该列的范围";
    case 1062:
        return std::string("与已有记录重复");
    case 1452:
        return std::string("所引用的记录（如类别或会议）不存在");
    case 1048:
    case 1364:
        return ColumnWords(text) + "不能为空";
    case 4025:
        return std::string("不符合该表的取值规则");
    default:
        return std::nullopt;
    }
}

// The database's raw message is shown only when there is no error number, so statement text from a
// SQL error is never passed on. When both code and text are empty, a fixed message is returned
// instead of an empty one.
std::string FailureText(std::string_view code, std::string_view text)
{
    if (const int number = SqlErrorNumber(code, text); number != 0) {
        // The database's own words carry statement text: only the reason and its number.
        const auto reason = RowRefusalReason(code, text);
        return (reason ? *reason : std::string("数据库拒绝了该操作")) + "（数据库错误" +
               std::to_string(number) + "）";
    }
    if (code.empty() && text.empty())
        return "没有收到错误信息（请检查应用服务器是否正常）";
    // The space is added only when both parts are present.
    return std::string(code) + (code.empty() || text.empty() ? "" : " ") + std::string(text);
}

// Unlike FailureText, unknown numbers still read as a refusal of the row. A trigger's own message
// is added only when it passes the checks below.
std::string RowRefusalText(std::string_view code, std::string_view text)
{
    const int number = SqlErrorNumber(code, text);
    if (const auto reason = RowRefusalReason(code, text))
        return *reason;
    std::string words = "数据库拒绝了该行";
    if (number == 1644) {
        // A trigger's SIGNAL: its message is the trigger author's, never a statement.
        std::string_view message = text.substr(std::min(text.find(':') + 1, text.size()));
        while (!message.empty() && message.front() == ' ')
            message.remove_prefix(1);
        // At most 100 characters, no control character, and unchanged by a round trip through
        // QString, which means well-formed UTF-8.
        const bool plain = !message.empty() && CharCount(message) <= 100 &&
                           !FirstControlChar(message) &&
                           QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()))
                                   .toUtf8()
                                   .toStdString() == message;
        if (plain)
            words += "：" + std::string(message);
    }
    return words + "（数据库错误" + std::to_string(number) + "）";
}

std::string RowText(int row)
{
    return "第" + std::to_string(row) + "行：";
}

// The unnumbered list is derived from the numbered one, so the two cannot drift apart. Both are
// built once, on the first call.
std::span<const TSheetColumn> PersonSheetColumns(bool numbered)
{
    static const std::vector<TSheetColumn> kNumbered =
        SheetColumns(1, {"EmpNo", "DepId", "Name", "Mobile", "WeiXinId", "Company", "Job",
                         "MailBox", "GroupNo", "IdNo", "Address", "Remark", "InvitePeople",
                         "DepartId", "Sex", "c1", "c2", "c3", "c4"});
    static const std::vector<TSheetColumn> kUnnumbered = [] {
        // The same columns without the number; the category keeps its outer spaces.
        std::vector<TSheetColumn> columns(kNumbered.begin() + 1, kNumbered.end());
        for (TSheetColumn& column : columns)
            --column.Column;
        columns.front().KeepSpaces = true;
        return columns;
    }();
    return numbered ? kNumbered : kUnnumbered;
}

std::span<const TSheetColumn> CodeSheetColumns()
{
    static const std::vector<TSheetColumn> kColumns = SheetColumns(1, {"code"});
    return kColumns;
}

std::span<const TSheetColumn> SignSheetColumns()
{
    static const std::vector<TSheetColumn> kColumns =
        SheetColumns(1, {"EmpNo", "MeetingId", "IsSign", "SignTime"});
    return kColumns;
}

// Counts UTF-8 characters, not bytes. For example, two Chinese characters take 6 bytes and count
// 2.
std::size_t CharCount(std::string_view text)
{
    // Every byte but a continuation byte starts a character.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

namespace {

std::string ColumnText(const TSheetColumn& column)
{
    return "第" + std::to_string(column.Column) + "列（" + std::string(column.Caption) + "）";
}

}  // namespace

// Returns one fault per bad cell, in column order. For each cell only the first of its problems is
// reported: a NUL, then a control character, then the width.
std::vector<std::string> CellFaults(const TSheet& sheet, int row,
                                    std::span<const TSheetColumn> columns)
{
    std::vector<std::string> faults;
    for (const TSheetColumn& column : columns) {
        if (column.Width <= 0)
            continue;
        // A KeepSpaces column keeps its outer blanks for the check, because its value is inserted
        // the same way.
        std::string value = column.KeepSpaces ? replaceenter(sheet.Text(row, column.Column))
                                              : CleanCell(sheet.Text(row, column.Column));
        if (value.find('\0') != std::string::npos) {
            faults.push_back(ColumnText(column) + "含有无法保存的空字符");
            continue;
        }
        // Other control characters are no text a person types: a workbook carries them from
        // somewhere else, and the table would keep them unseen (or a terminal would obey them).
        if (const auto control = FirstControlChar(value, "\t")) {
            std::array<char, 8> code{};
            // Four hexadecimal digits, zero-padded, so character 0x1B is reported as U+001B.
            std::snprintf(code.data(), code.size(), "%04X", static_cast<unsigned>(*control));
            faults.push_back(ColumnText(column) + "含有控制字符（U+" + code.data() + "）");
            continue;
        }
        // The database drops blanks past a text column's end without complaint.
        while (!value.empty() && value.back() == ' ')
            value.pop_back();
        const std::size_t count = CharCount(value);
        if (count > static_cast<std::size_t>(column.Width))
            faults.push_back(ColumnText(column) + "有" + std::to_string(count) +
                             "个字符，超过该列上限" + std::to_string(column.Width) + "个字符");
    }
    return faults;
}

// Accepts an optional sign and digits that fit a 32-bit int, with nothing after them. "+" alone,
// "12a" and "2147483648" fail, and "-5" passes.
bool IsIntText(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    std::int32_t value = 0;
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports out-of-range for overflow and stops at the first non-digit, so both
    // checks are needed.
    return !text.empty() && failed == std::errc() && end == text.data() + text.size();
}

namespace {

/// Reads 1 to `most` digits at `at`; false when there is none.
bool ReadDigits(std::string_view text, std::size_t& at, std::size_t most, int& value)
{
    // At most `most` digits are read, so value stays within 999999 and cannot overflow an int.
    const std::size_t start = at;
    value = 0;
    while (at < text.size() && at - start < most && text[at] >= '0' && text[at] <= '9')
        value = value * 10 + (text[at++] - '0');
    return at > start;
}

bool ValidDay(int year, int month, int day)
{
    static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Years below 1000 are refused. The table allows 29 days in February, and the leap-year rule
    // below takes it back in other years.
    if (year < 1000 || month < 1 || month > 12 || day < 1 ||
        day > kDays[static_cast<std::size_t>(month - 1)])
        return false;
    // A century year is a leap year only when divisible by 400, so 1900 is not one and 2000 is.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month != 2 || day <= 28 || leap;
}

bool ValidTimeOfDay(int hour, int minute, int second)
{
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

}  // namespace

bool IsTimeText(std::string_view text)
{
    // A text of digits only is read as a fixed layout with no separators. Any other text must have
    // separators.
    const bool digitsOnly =
        !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::size_t at = 0;
    if (digitsOnly) {
        // yyyyMMdd or yyyyMMddHHmmss.
        if (text.size() != 8 && text.size() != 14)
            return false;
        // All characters are digits and the length is 8 or 14, so each read takes exactly its
        // count.
        ReadDigits(text, at, 4, year);
        ReadDigits(text, at, 2, month);
        ReadDigits(text, at, 2, day);
        if (text.size() == 14) {
            ReadDigits(text, at, 2, hour);
            ReadDigits(text, at, 2, minute);
            ReadDigits(text, at, 2, second);
        }
        return ValidDay(year, month, day) && ValidTimeOfDay(hour, minute, second);
    }
    // The year must be exactly four digits, and a separator must follow it.
    if (!ReadDigits(text, at, 4, year) || at != 4 || at >= text.size())
        return false;
    const char separator = text[at];
    if (separator != '-' && separator != '/' && separator != '.')
        return false;
    ++at;
    // Month and day take one or two digits and must use the same separator, so yyyy-M-d passes and
    // a mix of '-' and '/' fails.
    if (!ReadDigits(text, at, 2, month) || at >= text.size() || text[at] != separator)
        return false;
    ++at;
    if (!ReadDigits(text, at, 2, day) || !ValidDay(year, month, day))
        return false;
    if (at == text.size())
        return true;
    // After the date, only a blank or 'T' may start the time, and an hour must be followed by
    // minutes.
    if (text[at] != ' ' && text[at] != 'T')
        return false;
    ++at;
    if (!ReadDigits(text, at, 2, hour) || at >= text.size() || text[at] != ':')
        return false;
    ++at;
    if (!ReadDigits(text, at, 2, minute))
        return false;
    if (at < text.size() && text[at] == ':') {
        ++at;
        if (!ReadDigits(text, at, 2, second))
            return false;
        // A fraction of 1 to 6 digits is allowed only after seconds. Its value is not checked.
        if (at < text.size() && text[at] == '.') {
            ++at;
            int fraction = 0;
            if (!ReadDigits(text, at, 6, fraction))
                return false;
        }
    }
    return at == text.size() && ValidTimeOfDay(hour, minute, second);
}

namespace {

/// Whether the text is a time of day alone ("9:00", "09:00:00").
bool IsTimeOfDayText(std::string_view text)
{
    // Hour and minute are read but not range-checked. The text only has to have this shape, and it
    // must end after the minutes or seconds.
    std::size_t at = 0;
    int hour = 0, minute = 0, second = 0;
    if (!ReadDigits(text, at, 2, hour) || at >= text.size() || text[at] != ':')
        return false;
    ++at;
    if (!ReadDigits(text, at, 2, minute))
        return false;
    if (at < text.size() && text[at] == ':') {
        ++at;
        if (!ReadDigits(text, at, 2, second))
            return false;
    }
    return at == text.size();
}

}  // namespace

std::string SignTimeText(const TSheet& sheet, int row)
{
    // Column 4 is the sign time. A cell with no number, or with empty text, is returned as its
    // cleaned text.
    const TSheetCell& cell = sheet.Cell(row, 4);
    if (!cell.Number || CleanCell(cell.Text).empty())
        return CleanCell(cell.Text);
    const double serial = *cell.Number;
    // A number below 1 carries a time of day but no day (in either date system): it is told as
    // the time alone.
    if (std::isfinite(serial) && serial < 1) {
        // Only the last 8 characters of the converted text are kept for a serial below 1.
        const std::string text = SerialDateText(serial);
        return text.size() > 8 ? text.substr(text.size() - 8) : text;
    }
    // Day serials of 1 and above are moved by the sheet's DayShift before conversion.
    return SerialDateText(serial + sheet.DayShift());
}

std::vector<std::string> SignRowFaults(const TSheet& sheet, int row)
{
    // Length and control-character faults come first, followed by the number and time faults of
    // the same row.
    const std::span<const TSheetColumn> columns = SignSheetColumns();
    std::vector<std::string> faults = CellFaults(sheet, row, columns);
    // The meeting and the signed flag are numbers; an empty flag takes its default.
    for (const TSheetColumn& column : columns.subspan(1, 2)) {
        const std::string value = CleanCell(sheet.Text(row, column.Column));
        if (!value.empty() && !IsIntText(value))
            faults.push_back(ColumnText(column) + "“" + value + "”不是数字");
    }
    const std::string time = SignTimeText(sheet, row);
    // The time-of-day test comes first, so "9:00" gets its own message rather than the general
    // invalid-time one. An empty time passes.
    if (IsTimeOfDayText(time))
        faults.push_back(ColumnText(columns[3]) + "“" + time + "”只有时刻没有日期，不是完整的时间");
    else if (!time.empty() && !IsTimeText(time))
        faults.push_back(ColumnText(columns[3]) + "“" + time + "”不是有效的时间");
    return faults;
}

// Normalises a heading to compatibility form and folds its case, then drops blanks, invisible
// format marks, '*' and ':'. For example, "ＥｍｐＮｏ*" becomes "empno".
std::string NormalHeading(std::string_view heading)
{
    const QString normal = QString::fromUtf8(heading.data(), static_cast<qsizetype>(heading.size()))
                               .normalized(QString::NormalizationForm_KC)
                               .toCaseFolded();
    QString kept;
    for (const QChar c : normal)
        // Blanks of any width, invisible marks and the marks of a required column ("编号*").
        if (!c.isSpace() && c.category() != QChar::Other_Format && c != u'*' && c != u':')
            kept += c;
    return kept.toStdString();
}

bool IsCategoryHeading(std::string_view heading)
{
    // The Chinese words match anywhere in the heading, while the English words must match the
    // whole heading.
    const std::string normal = NormalHeading(heading);
    for (const std::string_view word : {"类别", "分类", "部门"})
        if (normal.find(word) != std::string::npos)
            return true;
    for (const std::string_view word : {"depid", "dept", "deptid", "department", "category"})
        if (normal == word)
            return true;
    return false;
}

bool IsNumberHeading(std::string_view heading)
{
    const std::string normal = NormalHeading(heading);
    // A category word wins, so a heading that names a department and ends in the number word
    // counts as a category, not a number.
    if (IsCategoryHeading(heading))
        return false;
    return normal.ends_with("编号") || normal == "工号" || normal == "empno" ||
           normal == "employeeno";
}

// Reads column 1 of each heading row above firstRow, top down, and the first heading that decides
// gives the layout. When none decides, the default TSheetHeading is returned.
TSheetHeading SheetLayoutOf(const TSheet& sheet, int firstRow)
{
    for (int r = 1; r < firstRow; ++r) {
        const std::string heading = CleanCell(sheet.Text(r, 1));
        if (IsNumberHeading(heading))
            return {TSheetLayout::Numbered, heading};
        if (IsCategoryHeading(heading))
            return {TSheetLayout::Unnumbered, heading};
    }
    return {};
}

// Returns, for each key, the index of the first equal key before it, or -1. For example, {"F2001",
// "x", "ｆ２００１"} gives {-1, -1, 0}.
std::vector<int> EarlierEqualKeys(std::span<const std::string> keys)
{
    // The database's unicode collation weighs letter case, width and compatibility forms
    // alike ("ｆ２００１" and "F2001" are one key); folded and in compatibility form, such
    // texts become equal.
    std::map<QString, int> first;
    std::vector<int> earlier;
    earlier.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const QString folded = QString::fromStdString(keys[i])
                                   .normalized(QString::NormalizationForm_KC)
                                   .toCaseFolded();
        // emplace keeps the first index stored for a folded key, so every later repeat points back
        // to that same first row.
        const auto [at, added] = first.emplace(folded, static_cast<int>(i));
        earlier.push_back(added ? -1 : at->second);
    }
    return earlier;
}

// Only modes 0 to 2 exist. std::array::at throws std::out_of_range for any other mode, so callers
// check the mode first, as IsExist does.
std::string_view PersonKeyColumn(int mode)
{
    return kExistColumns.at(static_cast<std::size_t>(mode));
}

// Builds one SELECT per key, joined by UNION ALL. HAVING COUNT(*)>0 drops the keys no row holds,
// so only held keys come back: k is the key as sent and h is a spelling stored in the table. No
// keys give an empty text.
std::string ExistingKeysSql(std::span<const std::string> keys, std::string_view table,
                            std::string_view column, std::string_view condition)
{
    // Each key compared as IsExist compares it: a literal against the column; one row a key,
    // however many rows hold it (a name or a mobile number may be many persons').
    std::string sql;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string key = SqlQuote(keys[i]);
        sql += (i ? " UNION ALL SELECT " : "SELECT ") + key + " AS k, MIN(" + std::string(column) +
               ") AS h FROM " + std::string(table) + " WHERE " + std::string(column) + "=" + key;
        if (!condition.empty())
            sql += " AND " + std::string(condition);
        sql += " HAVING COUNT(*)>0";
    }
    return sql;
}

// Runs the test in batches of kKeysPerExistTest keys and maps each held key to its stored
// spelling. A failed read returns nothing at all, even if earlier batches succeeded. No keys means
// no query and an empty map.
std::optional<std::map<std::string, std::string>>
HeldKeys(TDBAccessor& dba, std::span<const std::string> keys, std::string_view table,
         std::string_view column, std::string_view condition)
{
    const auto text = [](TDataSetCore& rows, std::string_view name) {
        const auto field = rows.FindField(name);
        // A missing or NULL field reads as an empty text.
        return field && !field->IsNull() ? field->AsString() : std::string();
    };
    std::map<std::string, std::string> held;
    for (std::size_t at = 0; at < keys.size(); at += kKeysPerExistTest) {
        TClientDataSet rows;
        if (!dba.ReadDataset(
                ExistingKeysSql(keys.subspan(at, std::min(kKeysPerExistTest, keys.size() - at)),
                                table, column, condition),
                rows))
            return std::nullopt;
        for (rows.First(); !rows.Eof(); rows.Next())
            held.emplace(text(rows, "k"), text(rows, "h"));
    }
    return held;
}

// Returns false for an unknown mode, a failed read and a missing key alike, so a failure cannot be
// told apart from absence.
bool IsExist(TDBAccessor& dba, std::string_view text, int mode)
{
    if (mode < 0 || mode > 2)
        return false;
    std::int64_t count = 0;
    return admin::ReadCount(dba,
                            "SELECT COUNT(*) FROM employee WHERE " +
                                std::string(PersonKeyColumn(mode)) + "=" + SqlQuote(text) + " ",
                            count) &&
           count > 0;
}

namespace {

/// Whether the text is one plain name of a file or folder: not empty, not "." or "..", no
/// separator and no NUL.
bool PlainName(std::string_view name)
{
    // The view is given an explicit length of 3 so that NUL is one of the characters searched for.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

// Returns folder/stem.jpg for a person without a category, otherwise folder/depId/stem.jpg. The
// stem is the name when byName is set, else the number. Any part that is not a plain name gives no
// path, so neither part can climb out of the folder.
std::optional<std::filesystem::path> QrExportFile(const std::filesystem::path& folder,
                                                  std::string_view depId, std::string_view name,
                                                  std::string_view empNo, bool byName)
{
    const std::string stem(byName ? name : empNo);
    if (!PlainName(stem) || (!depId.empty() && !PlainName(depId)))
        return std::nullopt;
    // A person without a category goes straight into the export folder.
    const std::filesystem::path file(stem + ".jpg");
    return depId.empty() ? folder / file
                         : folder / std::filesystem::path(std::string(depId)) / file;
}

// Keeps the text before the first dot, so "a.b.jpg" gives "a", and a name without a dot is
// returned whole.
std::string PhotoKey(std::string_view fileName)
{
    return std::string(fileName.substr(0, fileName.find('.')));
}

}  // namespace marlox
