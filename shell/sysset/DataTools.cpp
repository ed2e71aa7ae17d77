#include "shell/sysset/DataTools.h"

#include <array>

#include "link/core/SqlQuote.h"
#include "link/core/VelStrUtils.h"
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

}  // namespace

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

std::string PersonInsertSql(const TSheet& sheet, int row, bool numbered, std::string_view id,
                            std::string_view empNo)
{
    std::string sql = "insert into Employee(employeeid,EmpNo";
    for (const char* column : kPersonColumns)
        (sql += ',') += column;
    sql += ")  values(";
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

bool IsExist(TDBAccessor& dba, std::string_view text, int mode)
{
    static constexpr std::array<const char*, 3> kColumns = {"EmpNO", "Name", "Mobile"};
    if (mode < 0 || mode > 2)
        return false;
    std::int64_t count = 0;
    return admin::ReadCount(dba,
                            std::string("SELECT COUNT(*) FROM employee WHERE ") +
                                kColumns[static_cast<std::size_t>(mode)] + "=" + SqlQuote(text) +
                                " ",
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
