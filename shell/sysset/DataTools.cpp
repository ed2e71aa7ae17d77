#include "shell/sysset/DataTools.h"

#include <QString>

#include <array>
#include <cmath>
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
    return SqlQuote(CleanCell(sheet.Text(row, column)));
}

/// Employee's columns after employeeid and EmpNo, in the order of the insert.
constexpr std::array<const char*, 18> kPersonColumns = {
    "DepId",   "name",   "mobile",       "WeiXinId", "company", "Job", "MailBox", "GroupNo", "IDNo",
    "address", "Remark", "Invitepeople", "DepartId", "sex",     "c1",  "c2",      "c3",      "c4",
};

constexpr std::array<int, 3> kNumberedNumberColumns = {1, 4, 10};
constexpr std::array<int, 2> kUnnumberedNumberColumns = {3, 9};

/// Cells listed in a report before the rest is only counted.
constexpr std::size_t kListedCells = 20;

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

std::span<const int> PersonNumberColumns(bool numbered)
{
    if (numbered)
        return kNumberedNumberColumns;
    return kUnnumberedNumberColumns;
}

int IdentityColumn(bool numbered)
{
    return numbered ? 10 : 9;
}

bool InexactNumberCell(const TSheetCell& cell)
{
    return cell.Number && std::isfinite(*cell.Number) && std::fabs(*cell.Number) >= 1e15;
}

bool IdentityCheckOk(std::string_view idNo)
{
    if (idNo.size() != 18)
        return true;
    static constexpr std::array<int, 17> kWeights = {7, 9, 10, 5,  8, 4, 2, 1, 6,
                                                     3, 7, 9,  10, 5, 8, 4, 2};
    int sum = 0;
    for (std::size_t i = 0; i < kWeights.size(); ++i) {
        if (idNo[i] < '0' || idNo[i] > '9')
            return false;
        sum += (idNo[i] - '0') * kWeights[i];
    }
    static constexpr std::string_view kCheck = "10X98765432";
    const char last = idNo[17] == 'x' ? 'X' : idNo[17];
    return last == kCheck[static_cast<std::size_t>(sum % 11)];
}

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

void TImportReport::RefuseRow(std::string reason)
{
    RefusedRows.push_back(std::move(reason));
    ++Refused;
}

void TImportReport::RefuseExisting(int row, std::string_view what, std::string_view key)
{
    RefuseRow("第" + std::to_string(row) + "行：" + std::string(what) + " " + std::string(key) +
              " 已存在");
}

void TImportReport::RefuseRepeat(int row, int earlier, std::string_view what)
{
    RefuseRow("第" + std::to_string(row) + "行与第" + std::to_string(earlier) + "行" +
              std::string(what) + "重复");
}

std::string TImportReport::Text() const
{
    std::string text = "导入" + std::to_string(Imported) + "行，跳过" + std::to_string(Skipped) +
                       "行，拒绝" + std::to_string(Refused) + "行。";
    if (!RefusedCells.empty())
        text += "\n以下单元格是超过15位的数字，表格已无法保存其准确值，所在行未导入（请把该列设为"
                "文本后重新填写）：" +
                CellList(RefusedCells) + "。";
    if (!RefusedRows.empty()) {
        text += "\n以下行未导入：";
        for (std::size_t i = 0; i < RefusedRows.size() && i < kListedCells; ++i)
            text += (i ? "；" : "") + RefusedRows[i];
        if (RefusedRows.size() > kListedCells)
            text += "等共" + std::to_string(RefusedRows.size()) + "行";
        text += "。";
    }
    if (!Warnings.empty())
        text += "\n以下身份证号的校验位不符（已导入，请核对）：" + CellList(Warnings) + "。";
    return text;
}

std::string replaceenter(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        if (c != '\r' && c != '\n')
            out += c;
    return out;
}

std::string CleanCell(std::string_view text)
{
    return replaceenter(TrimBlanks(text));
}

namespace {

// The head of every person insert, up to and with " values".
std::string PersonInsertHead()
{
    std::string sql = "insert into Employee(employeeid,EmpNo";
    for (const char* column : kPersonColumns)
        (sql += ',') += column;
    sql += ")  values";
    return sql;
}

}  // namespace

std::vector<std::string> JoinPersonInserts(const std::vector<std::string>& inserts,
                                           std::size_t perStatement)
{
    static const std::string head = PersonInsertHead();
    std::vector<std::string> joined;
    std::size_t inThis = 0;
    for (const std::string& insert : inserts) {
        // A row insert: the head, "(values)" and the closing space.
        const bool row = insert.size() > head.size() + 1 && insert.starts_with(head) &&
                         insert[head.size()] == '(' && insert.ends_with(") ");
        if (!row) {
            joined.push_back(insert);
            inThis = perStatement;  // nothing joins a statement of another shape
            continue;
        }
        const std::string_view values =
            std::string_view(insert).substr(head.size(), insert.size() - head.size() - 1);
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

std::string PersonInsertSql(const TSheet& sheet, int row, bool numbered, std::string_view id,
                            std::string_view empNo)
{
    std::string sql = PersonInsertHead();
    sql += '(';
    sql += SqlNumber(std::stoll(std::string(id)));
    sql += ',';
    // The numbered layout starts with the person number; the other one is a column shorter.
    const int first = numbered ? 2 : 1;
    sql += numbered ? Literal(sheet, row, 1) : SqlQuote(empNo);
    for (int i = 0; i < static_cast<int>(kPersonColumns.size()); ++i) {
        sql += ',';
        // The category of the unnumbered layout keeps its outer spaces.
        sql += !numbered && i == 0 ? SqlQuote(replaceenter(sheet.Text(row, 1)))
                                   : Literal(sheet, row, first + i);
    }
    sql += ") ";
    return sql;
}

std::string SeatUpdateSql(const TSheet& sheet, int row)
{
    return "update employee set GroupNo=" + Literal(sheet, row, 9) +
           " where empno=" + SqlQuote(TrimBlanks(sheet.Text(row, 1))) + " ";
}

std::string CodeInsertSql(const TSheet& sheet, int row)
{
    return "insert into code(code)  values(" + Literal(sheet, row, 1) + ")";
}

std::string SignInsertSql(const TSheet& sheet, int row)
{
    std::string sql = "insert into participants(EmpNo,meetingId,issign,signtime) values(";
    for (int column = 1; column <= 4; ++column) {
        if (column > 1)
            sql += ',';
        const TSheetCell& cell = sheet.Cell(row, column);
        const std::string value = CleanCell(cell.Text);
        // The number and time columns refuse an empty text: they take their default instead.
        if (column > 1 && value.empty())
            sql += "DEFAULT";
        else if (column == 4 && cell.Number)
            sql += SqlQuote(SerialDateText(*cell.Number));
        else
            sql += SqlQuote(value);
    }
    sql += ")";
    return sql;
}

namespace {

constexpr std::array<std::string_view, 3> kExistColumns = {"EmpNO", "Name", "Mobile"};

}  // namespace

bool IsDuplicateKeyError(std::string_view code, std::string_view text)
{
    // The server's refusal of a statement the database refused: step 54, "SQL error <n>: ...".
    return code.ends_with("54") && text.starts_with("SQL error 1062:");
}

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
        const auto [at, added] = first.emplace(folded, static_cast<int>(i));
        earlier.push_back(added ? -1 : at->second);
    }
    return earlier;
}

std::string_view PersonKeyColumn(int mode)
{
    return kExistColumns.at(static_cast<std::size_t>(mode));
}

std::string ExistingKeysSql(std::span<const std::string> keys, std::string_view table,
                            std::string_view column, std::string_view condition)
{
    // Each key compared as IsExist compares it: a literal against the column.
    std::string sql;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string key = SqlQuote(keys[i]);
        sql += (i ? " UNION ALL SELECT " : "SELECT ") + key +
               " AS k FROM DUAL WHERE EXISTS (SELECT 1 FROM " + std::string(table) + " WHERE " +
               std::string(column) + "=" + key;
        if (!condition.empty())
            sql += " AND " + std::string(condition);
        sql += ")";
    }
    return sql;
}

std::optional<std::set<std::string>> ExistingKeys(TDBAccessor& dba,
                                                  std::span<const std::string> keys,
                                                  std::string_view table, std::string_view column,
                                                  std::string_view condition)
{
    std::set<std::string> existing;
    for (std::size_t at = 0; at < keys.size(); at += kKeysPerExistTest) {
        TClientDataSet rows;
        if (!dba.ReadDataset(
                ExistingKeysSql(keys.subspan(at, std::min(kKeysPerExistTest, keys.size() - at)),
                                table, column, condition),
                rows))
            return std::nullopt;
        for (rows.First(); !rows.Eof(); rows.Next()) {
            const auto field = rows.FindField("k");
            existing.insert(field && !field->IsNull() ? field->AsString() : std::string());
        }
    }
    return existing;
}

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
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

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

std::string PhotoKey(std::string_view fileName)
{
    return std::string(fileName.substr(0, fileName.find('.')));
}

}  // namespace marlox
