// The data tools of the settings dialog: the workbook imports, the QR codes and the photos.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QRadioButton>
#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <thread>

#include "link/core/SqlQuote.h"
#include "link/core/VelStrUtils.h"
#include "link/dataset/ClientDataSet.h"
#include "link/parcel/VelParcel.h"
#include "shell/app/AppContext.h"
#include "shell/sysset/DataTools.h"
#include "shell/sysset/SheetReader.h"
#include "shell/sysset/TfrmSysSet.h"
#include "shell/ui/ShellUi.h"
#include "shell/util/PersonQrCode.h"
#include "shell/util/QtText.h"
#include "shell/util/TextRoutines.h"
#include "shell/util/TWaitForm.h"
#include "ui_TfrmSysSet.h"

namespace marlox {
namespace {

const QString kHint = QStringLiteral("提示");
const QString kAlreadyImported = QStringLiteral("已经导入完成，不要重复导入");
const QString kPersonsDone = QStringLiteral("Excel表格人员数据导入完成！");
const QString kPersonsFailed = QStringLiteral("Excel表格人员数据导入失败，请稍后再试！错误信息：");
const QString kNothingImported = QStringLiteral("没有导入任何数据！");
const QString kNumberedSheetUnticked = QStringLiteral(
    "工作表第1列的标题是“%1”，是带编号的模板，但没有勾选“模板第一列带编号导入”：各列会错位。"
    "没有导入任何数据，请勾选后重新导入。");
const QString kUnnumberedSheetTicked = QStringLiteral(
    "工作表第1列的标题是“%1”，是不带编号的模板，但勾选了“模板第一列带编号导入”：各列会错位。"
    "没有导入任何数据，请取消勾选后重新导入。");
const QString kNoPersonRows =
    QStringLiteral("没有读到数据：工作表第4行起第1列为空，没有导入任何数据，请检查工作簿。");
const QString kNoCodeRows =
    QStringLiteral("没有读到数据：工作表第4行起第1列为空，没有导入任何报名编码，请检查工作簿。");
const QString kNoSignRows =
    QStringLiteral("没有读到数据：工作表第2行起第1列为空，没有导入任何签到记录，请检查工作簿。");

/// Pixels a module of a stored QR code.
constexpr int kQrModuleSize = 8;
/// Rows between two looks at the window's input during a long tool.
constexpr int kRowsPerPump = 25;
// Persons one insert statement carries (some hundred kilobytes, far below the database's packet
// limit).
constexpr std::size_t kRowsPerInsert = 500;

/// The picture as JPEG bytes.
TMemoryStream JpegOf(const QImage& image)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return TMemoryStream(std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()));
}

std::string FieldText(TDataSetCore& rows, std::string_view name)
{
    const auto field = rows.FindField(name);
    return field && !field->IsNull() ? field->AsString() : std::string();
}

/// One sheet row's statement, and the reason its row is refused with when the database finds
/// its key taken.
struct TRowWrite {
    int Row = 0;
    std::string Sql;
    std::string TakenReason;
    /// The row's key as written, and what the operator calls it ("编号"); none for a row whose
    /// key no other row of the sheet can share.
    std::string Key;
    std::string_view KeyName;
    /// The statement that reads the key the table holds in place of this one, as "k".
    std::string HolderSql;
};

/// "第4行、第9行至第20行（共13行）" for the rows `pick` takes, runs of rows next to each other
/// as one range (as many ranges as a report lists, then the count); a row alone with its key
/// when `withKey`.
std::string RowList(const std::vector<TRowWrite>& rows,
                    const std::function<bool(std::size_t)>& pick, bool withKey = false)
{
    std::string text;
    std::size_t count = 0;
    std::size_t ranges = 0;
    for (std::size_t k = 0; k < rows.size();) {
        if (!pick(k)) {
            ++k;
            continue;
        }
        std::size_t last = k;
        while (last + 1 < rows.size() && pick(last + 1) && rows[last + 1].Row == rows[last].Row + 1)
            ++last;
        count += last - k + 1;
        if (++ranges <= 20) {
            text += (ranges > 1 ? "、第" : "第") + std::to_string(rows[k].Row) + "行";
            if (last > k)
                text += "至第" + std::to_string(rows[last].Row) + "行";
            else if (withKey && !rows[k].Key.empty())
                text += "（" + std::string(rows[k].KeyName) + " " + rows[k].Key + "）";
        }
        k = last + 1;
    }
    if (ranges > 20)
        text += "等共" + std::to_string(count) + "行";
    else if (count > 1)
        text += "（共" + std::to_string(count) + "行）";
    return text;
}

/// The sheet row written earlier in this run whose key the database takes for row k's (it
/// compares under the column's collation, which no check before writing can repeat), or 0.
int EarlierWrittenRow(TDBAccessor& dba, const std::vector<TRowWrite>& rows,
                      const std::vector<bool>& written, std::size_t k)
{
    TClientDataSet held;
    if (rows[k].HolderSql.empty() || !dba.ReadDataset(rows[k].HolderSql, held))
        return 0;
    for (held.First(); !held.Eof(); held.Next()) {
        const std::string key = FieldText(held, "k");
        for (std::size_t j = 0; j < k; ++j)
            if (written[j] && rows[j].Key == key)
                return rows[j].Row;
    }
    return 0;
}

/// Writes the rows: `batch` (their statements, or those joined into fewer) in one transaction.
/// When the database refuses it, each row's statement runs alone, so that every row is either
/// written or named in `report` with the reason the database refused it (a key taken by a row
/// written by someone else since the import looked, a value it will not take, a rule or
/// trigger of its own). `written` tells which rows went in. False only when the connection was
/// lost: the rows whose writes were under way then are read back once the server answers
/// again, and `failure` says what happened (the accessor's error is taken here, once), names
/// the rows not written and, apart, those nobody can tell of (`unknown`, when given: the server
/// did not answer again in time); the rows written stay.
bool WriteRows(TDBAccessor& dba, const TStringList& batch, const std::vector<TRowWrite>& rows,
               TImportReport& report, std::vector<bool>& written, std::string& failure,
               std::vector<bool>* unknown = nullptr)
{
    written.assign(rows.size(), false);
    if (unknown)
        unknown->assign(rows.size(), false);
    TBatchWrite write = WriteBatch(dba, batch);
    if (write.Fate == TBatchFate::Written) {
        written.assign(rows.size(), true);
        return true;
    }
    // The rows whose writes were under way when the connection went (the rows after them were
    // never sent), told by their batch's fence.
    const auto lost = [&](std::vector<std::size_t> underWay, TBatchFate fate) {
        std::vector<bool> unsure(rows.size(), false);
        for (const std::size_t k : underWay) {
            if (fate == TBatchFate::Written)
                written[k] = true;
            else if (fate == TBatchFate::NotKnown)
                unsure[k] = true;
        }
        std::set<int> refused;
        for (const TRowRefusal& refusal : report.RefusedRows)
            refused.insert(refusal.Row);
        failure = LostConnectionText(write.Code, write.Text) +
                  (fate == TBatchFate::NotSent ? "，之前一次写入的结果还不能确定，导入没有完成。"
                                               : "，导入没有完成。");
        const std::string notWritten = RowList(rows, [&](std::size_t k) {
            return !written[k] && !unsure[k] && !refused.count(rows[k].Row);
        });
        if (!notWritten.empty())
            failure += "\n以下行没有写入：" + notWritten + "。";
        const std::string notKnown = RowList(
            rows, [&](std::size_t k) { return unsure[k]; }, true);
        if (!notKnown.empty())
            failure += "\n以下行不能确定是否已经写入（连接中断时正在写入，之后未能向服务器核对），"
                       "请核对后再导入：" +
                       notKnown + "。";
        if (unknown)
            *unknown = std::move(unsure);
        return false;
    };
    if (write.Fate != TBatchFate::Refused) {
        std::vector<std::size_t> all(rows.size());
        for (std::size_t k = 0; k < rows.size(); ++k)
            all[k] = k;
        return lost(std::move(all), write.Fate);
    }
    for (std::size_t k = 0; k < rows.size(); ++k) {
        if (k % kRowsPerPump == 0)
            CurrentShellUi()->ProcessMessages();
        write = WriteBatch(dba, TStringList{rows[k].Sql});
        if (write.Fate == TBatchFate::Written) {
            written[k] = true;
            continue;
        }
        if (write.Fate != TBatchFate::Refused)
            return lost({k}, write.Fate);
        if (!IsDuplicateKeyError(write.Code, write.Text))
            report.RefuseRow(rows[k].Row,
                             RowText(rows[k].Row) + RowRefusalText(write.Code, write.Text));
        else if (const int earlier = EarlierWrittenRow(dba, rows, written, k); earlier > 0)
            report.RefuseRepeat(rows[k].Row, earlier, rows[k].KeyName);
        else
            report.RefuseRow(rows[k].Row, rows[k].TakenReason);
    }
    return true;
}

/// The keys the table holds, each with the value it holds for it (HeldKeys); nothing when the
/// read fails or a key cannot be sent.
std::optional<std::map<std::string, std::string>>
HeldInTable(TDBAccessor& dba, std::span<const std::string> keys, std::string_view table,
            std::string_view column, std::string_view condition = {})
{
    try {
        return HeldKeys(dba, keys, table, column, condition);
    } catch (const std::exception&) {
        // A key that SQL text cannot carry (a NUL character): read as a failure.
        return std::nullopt;
    }
}

/// The keys the table holds (HeldInTable without the values).
std::optional<std::set<std::string>> KeysInTable(TDBAccessor& dba,
                                                 std::span<const std::string> keys,
                                                 std::string_view table, std::string_view column,
                                                 std::string_view condition = {})
{
    const auto held = HeldInTable(dba, keys, table, column, condition);
    if (!held)
        return std::nullopt;
    std::set<std::string> existing;
    for (const auto& entry : *held)
        existing.insert(entry.first);
    return existing;
}

/// Updates the person rows under `condition` with one stream goods; false when it fails.
bool UpdatePersonStream(TDBAccessor& dba, const std::string& condition, std::string_view goods,
                        const TMemoryStream& body)
{
    TVelParcel record;
    record.PutStreamGoods(goods, body);
    return dba.UpdateRecord("Employee", condition, record);
}

}  // namespace

void TfrmSysSet::ShowReport(const QString& headline, const TImportReport& report)
{
    const bool warn = report.Refused > 0 || !report.Warnings.empty();
    ShowMessage(headline + QStringLiteral("\n") + ToQ(report.Text()), kHint,
                warn ? MessageIcon::Warning : MessageIcon::Information);
}

void TfrmSysSet::reject()
{
    if (toolRunning_)
        return;
    QDialog::reject();
}

bool TfrmSysSet::BeginTool()
{
    if (toolRunning_) {
        ShowMessage(QStringLiteral("数据工具正在运行，请等待其完成后再试！"), kHint);
        return false;
    }
    toolRunning_ = true;
    ui->pb1->setValue(ui->pb1->minimum());
    ui->pb1->setVisible(true);
    ui->lblInfo->setVisible(true);
    return true;
}

void TfrmSysSet::EndTool()
{
    ui->pb1->setVisible(false);
    ui->lblInfo->setVisible(false);
    ui->lblInfo->clear();
    toolRunning_ = false;
}

void TfrmSysSet::RunTool(void (TfrmSysSet::*tool)())
{
    // Only the tool this call begins is ended here: a click while another one runs is refused
    // by BeginTool and leaves that one alone.
    const bool othersRunning = toolRunning_;
    const auto end = qScopeGuard([&] {
        if (!othersRunning && toolRunning_)
            EndTool();
    });
    try {
        (this->*tool)();
    } catch (const std::exception& e) {
        if (!othersRunning && toolRunning_)
            EndTool();
        ShowMessage(QStringLiteral("数据工具出错，已停止，之后的部分没有完成（") +
                        QString::fromUtf8(e.what()) + QStringLiteral("）。"),
                    kHint, MessageIcon::Error);
    }
}

void TfrmSysSet::btn3Click()
{
    RunTool(&TfrmSysSet::ImportPersons);
}

void TfrmSysSet::btn23Click()
{
    RunTool(&TfrmSysSet::ImportSeats);
}

void TfrmSysSet::btn26Click()
{
    RunTool(&TfrmSysSet::ImportCodes);
}

void TfrmSysSet::btn22Click()
{
    RunTool(&TfrmSysSet::ImportSignIns);
}

void TfrmSysSet::btn6Click()
{
    RunTool(&TfrmSysSet::MakeQrCodes);
}

void TfrmSysSet::btn24Click()
{
    RunTool(&TfrmSysSet::ExportQrCodes);
}

void TfrmSysSet::btn12Click()
{
    RunTool(&TfrmSysSet::ImportPhotos);
}

bool TfrmSysSet::LayoutAgrees(const TSheet& sheet, bool numbered)
{
    const TSheetHeading heading = SheetLayoutOf(sheet, kFirstPersonRow);
    const bool agrees = heading.Layout == TSheetLayout::Unknown ||
                        (heading.Layout == TSheetLayout::Numbered) == numbered;
    if (!agrees)
        ShowMessage(
            (numbered ? kUnnumberedSheetTicked : kNumberedSheetUnticked).arg(ToQ(heading.Text)),
            kHint, MessageIcon::Warning);
    return agrees;
}

void TfrmSysSet::Progress(int position)
{
    ui->pb1->setValue(position);
    if (position % kRowsPerPump == 0)
        CurrentShellUi()->ProcessMessages();
}

QString TfrmSysSet::LastErrorText()
{
    std::string code;
    std::string text;
    app_.DBA.GetLastError(code, text);
    return ToQ(FailureText(code, text));
}

bool TfrmSysSet::ReadWorkbook(TSheet& sheet)
{
    const std::filesystem::path file = ui->edt1->text().toStdString();
    std::string error;
    bool ok = false;
    std::atomic<bool> done{false};
    {
        std::jthread reader([&] {
            ok = !file.empty() && ReadFirstSheet(file, sheet, error);
            if (file.empty())
                error = "请先点击“打开Excel文件”选择工作簿。";
            done = true;
        });
        while (!done) {
            CurrentShellUi()->ProcessMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (!ok)
        ShowMessage(QStringLiteral("对不起，无法读取Excel文件！") + ToQ(error),
                    QStringLiteral("错误"), MessageIcon::Error);
    return ok;
}

void TfrmSysSet::btn5Click()
{
    const QString file =
        CurrentShellUi()->OpenFileName(this, QStringLiteral("打开Excel文件"), ui->edt1->text(),
                                       QStringLiteral("Excel文件 (*.xlsx *.xls);;所有文件 (*)"));
    if (!file.isEmpty())
        ui->edt1->setText(file);
}

void TfrmSysSet::ImportPersons()
{
    if (!BeginTool())
        return;
    TSheet sheet;
    const bool numbered = ui->chkIsAddEmp->isChecked();
    // The duplicate test of the numbered layout: number, name or mobile number.
    int mode = -1;
    for (int i = 0; i < 3; ++i)
        if (findChild<QRadioButton*>(QStringLiteral("rg6Item%1").arg(i))->isChecked())
            mode = i;
    static constexpr int kDuplicateColumn[] = {1, 3, 4};

    std::vector<std::string> ids;  // generated in this run, one per row taken
    std::vector<bool> unknown;     // rows that may have been written: their ids stay taken
    // Hands back the ids of the rows not written (all of them when nothing was), many in a
    // request.
    const auto handBack = [&](const std::vector<bool>& written) {
        std::vector<std::string> unused;
        for (std::size_t k = 0; k < ids.size(); ++k)
            if ((k >= written.size() || !written[k]) && (k >= unknown.size() || !unknown[k]))
                unused.push_back(ids[k]);
        std::vector<std::string> takenBack;
        for (std::size_t at = 0; at < unused.size(); at += TDBAccessor::kMaxIdsPerRequest) {
            const auto first = unused.begin() + std::ptrdiff_t(at);
            const auto last =
                unused.begin() +
                std::ptrdiff_t(std::min(unused.size(), at + TDBAccessor::kMaxIdsPerRequest));
            if (!app_.DBA.FreeUnusedIds("Employee", "employeeid", {first, last}, takenBack))
                break;  // the server is away again: the ids stay reserved
        }
    };
    const auto readFailed = [&] {
        ShowMessage(QStringLiteral("对不起，读取人员信息失败，请稍后再试！") + LastErrorText(),
                    kHint);
        EndTool();
    };
    if (!ReadWorkbook(sheet)) {
        EndTool();
        return;
    }
    // A sheet of one layout read as the other would shift every column by one.
    if (!LayoutAgrees(sheet, numbered)) {
        EndTool();
        return;
    }
    ui->lblInfo->setText(QStringLiteral("开始读取excel数据..."));
    ui->pb1->setRange(kFirstPersonRow - 2, std::max(kFirstPersonRow - 2, sheet.RowCount()));
    TImportReport report;
    const int idColumn = IdentityColumn(numbered);
    int rows = 0;
    std::vector<int> taken;  // sheet rows that pass the checks
    for (int r = kFirstPersonRow; r <= sheet.RowCount(); ++r) {
        if (CleanCell(sheet.Text(r, 1)).empty())
            break;
        ++rows;
        ui->lblInfo->setText(QStringLiteral("正在读取excel数据中..."));
        Progress(r);
        if (!report.RefuseInexact(sheet, r, PersonNumberColumns(numbered)) &&
            !report.RefuseFaults(r, CellFaults(sheet, r, PersonSheetColumns(numbered))))
            taken.push_back(r);
    }
    // The duplicate test, for all rows at once: rows whose person exists are skipped.
    if (numbered && mode >= 0 && !taken.empty()) {
        std::vector<std::string> keys;
        for (const int r : taken)
            keys.emplace_back(TrimBlanks(sheet.Text(r, kDuplicateColumn[mode])));
        const auto found = KeysInTable(app_.DBA, keys, "employee", PersonKeyColumn(mode));
        if (!found)
            return readFailed();
        std::vector<int> fresh;
        for (std::size_t k = 0; k < taken.size(); ++k)
            if (found->count(keys[k]))
                ++report.Skipped;
            else
                fresh.push_back(taken[k]);
        taken = std::move(fresh);
    }
    // A person number belongs to one person, whatever the duplicate test: a number the table
    // holds or an earlier row of the sheet has refuses its row.
    if (numbered && !taken.empty()) {
        std::vector<std::string> numbers;
        for (const int r : taken)
            numbers.push_back(CleanCell(sheet.Text(r, 1)));
        const auto found = KeysInTable(app_.DBA, numbers, "employee", "EmpNO");
        if (!found)
            return readFailed();
        const std::vector<int> earlier = EarlierEqualKeys(numbers);
        std::vector<int> fresh;
        for (std::size_t k = 0; k < taken.size(); ++k)
            if (found->count(numbers[k]))
                report.RefuseExisting(taken[k], "编号", numbers[k]);
            else if (earlier[k] >= 0)
                report.RefuseRepeat(taken[k], taken[static_cast<std::size_t>(earlier[k])], "编号");
            else
                fresh.push_back(taken[k]);
        taken = std::move(fresh);
    }
    // A person's category is one the table of categories holds (or none).
    if (!taken.empty()) {
        std::vector<std::string> categories;
        for (const int r : taken)
            categories.push_back(numbered ? CleanCell(sheet.Text(r, 2))
                                          : replaceenter(sheet.Text(r, 1)));
        // Each category asked once: a sheet has many persons and few categories.
        std::set<std::string> named;
        for (const std::string& category : categories)
            if (!TrimBlanks(category).empty())
                named.insert(category);
        const auto found = KeysInTable(
            app_.DBA, std::vector<std::string>(named.begin(), named.end()), "department", "depid");
        if (!found)
            return readFailed();
        std::vector<int> fresh;
        for (std::size_t k = 0; k < taken.size(); ++k)
            if (!TrimBlanks(categories[k]).empty() && !found->count(categories[k]))
                report.RefuseRow(taken[k], RowText(taken[k]) + "类别 " + categories[k] + " 不存在");
            else
                fresh.push_back(taken[k]);
        taken = std::move(fresh);
    }
    // The ids, as few requests as the server allows.
    for (std::size_t at = 0; at < taken.size(); at += TDBAccessor::kMaxIdsPerRequest) {
        std::vector<std::string> range;
        const int count = static_cast<int>(
            std::min<std::size_t>(TDBAccessor::kMaxIdsPerRequest, taken.size() - at));
        if (!app_.DBA.GenerateIds("Employee", "employeeid", "", "I", count, range)) {
            const QString error = LastErrorText();
            handBack({});
            ShowMessage(QStringLiteral("自动生成编号失败，请稍后再试！") + error, QString());
            EndTool();
            return;
        }
        ids.insert(ids.end(), range.begin(), range.end());
    }
    std::vector<TRowWrite> writes;
    TStringList statements;
    try {
        for (std::size_t k = 0; k < taken.size(); ++k) {
            const int r = taken[k];
            const std::string empNo = numbered ? CleanCell(sheet.Text(r, 1)) : MakeEmpNo(ids[k]);
            writes.push_back({r, PersonInsertSql(sheet, r, numbered, ids[k], numbered ? "" : empNo),
                              RowText(r) + "编号 " + empNo + " 已存在", empNo, "编号",
                              "SELECT EmpNo AS k FROM employee WHERE EmpNo=" + SqlQuote(empNo)});
            statements.push_back(writes.back().Sql);
            if (!IdentityCheckOk(CleanCell(sheet.Text(r, idColumn))))
                report.Warnings.push_back({r, idColumn});
        }
    } catch (const std::exception& e) {
        // A cell that SQL text cannot carry (a NUL character).
        handBack({});
        ShowMessage(kPersonsFailed + QString::fromUtf8(e.what()), kHint);
        EndTool();
        return;
    }
    ui->lblInfo->setText(QStringLiteral("读取完成，正在导入..."));
    CurrentShellUi()->ProcessMessages();
    std::vector<bool> written;
    std::string failure;
    if (rows == 0) {
        ShowMessage(kNoPersonRows, kHint, MessageIcon::Warning);
    } else if (writes.empty()) {
        report.Warnings.clear();
        ShowReport(report.Refused > 0 ? kNothingImported : kAlreadyImported, report);
    } else if (WriteRows(app_.DBA, JoinPersonInserts(statements, kRowsPerInsert), writes, report,
                         written, failure, &unknown)) {
        handBack(written);
        report.Imported = static_cast<int>(std::count(written.begin(), written.end(), true));
        ShowReport(report.Imported > 0 ? kPersonsDone : kNothingImported, report);
    } else {
        handBack(written);
        report.Imported = static_cast<int>(std::count(written.begin(), written.end(), true));
        ShowMessage(kPersonsFailed + ToQ(failure) + QStringLiteral("\n") + ToQ(report.Text()),
                    kHint);
    }
    EndTool();
}

void TfrmSysSet::ImportSeats()
{
    if (!BeginTool())
        return;
    TSheet sheet;
    if (!ReadWorkbook(sheet)) {
        EndTool();
        return;
    }
    const bool numbered = ui->chkIsAddEmp->isChecked();
    if (numbered && !LayoutAgrees(sheet, true)) {
        EndTool();
        return;
    }
    ui->pb1->setRange(kFirstPersonRow - 2, std::max(kFirstPersonRow - 2, sheet.RowCount()));
    TImportReport report;
    static constexpr std::array<int, 1> kNumberColumn = {1};
    // The person number and the seat, the cells the update uses.
    const std::array<TSheetColumn, 2> columns = {PersonSheetColumns(true)[0],
                                                 PersonSheetColumns(true)[8]};
    int rows = 0;
    std::vector<int> taken;
    std::vector<std::string> empNos;
    // Only the numbered layout names the persons whose seats change.
    if (numbered)
        for (int r = kFirstPersonRow; r <= sheet.RowCount(); ++r) {
            const std::string empNo = CleanCell(sheet.Text(r, 1));
            if (empNo.empty())
                break;
            ++rows;
            Progress(r);
            if (report.RefuseInexact(sheet, r, kNumberColumn) ||
                report.RefuseFaults(r, CellFaults(sheet, r, columns)))
                continue;
            if (CleanCell(sheet.Text(r, 9)).empty()) {
                ++report.Skipped;  // no seat to set
                continue;
            }
            taken.push_back(r);
            empNos.push_back(empNo);
        }
    const auto persons = HeldInTable(app_.DBA, empNos, "employee", "EmpNO");
    if (!persons) {
        ShowMessage(QStringLiteral("对不起，读取人员信息失败，请稍后再试！") + LastErrorText(),
                    kHint);
        EndTool();
        return;
    }
    // A person's seat is set once: a later row that names the same person, by the number the
    // table holds for it (so also in another case or width), is a repeat.
    std::vector<std::string> held;
    for (const std::string& empNo : empNos) {
        const auto at = persons->find(empNo);
        held.push_back(at == persons->end() ? std::string() : at->second);
    }
    const std::vector<int> earlier = EarlierEqualKeys(held);
    std::vector<TRowWrite> writes;
    TStringList statements;
    for (std::size_t k = 0; k < taken.size(); ++k) {
        const int r = taken[k];
        if (!persons->count(empNos[k])) {
            report.RefuseRow(r, RowText(r) + "编号 " + empNos[k] + " 的人员不存在");
            continue;
        }
        if (earlier[k] >= 0) {
            report.RefuseRepeat(r, taken[static_cast<std::size_t>(earlier[k])], "编号");
            continue;
        }
        writes.push_back(
            {r, SeatUpdateSql(sheet, r), RowText(r) + "座位号与已有记录重复", {}, {}, {}});
        statements.push_back(writes.back().Sql);
    }
    std::vector<bool> written;
    std::string failure;
    if (numbered && rows == 0)
        ShowMessage(kNoPersonRows, kHint, MessageIcon::Warning);
    else if (writes.empty() && report.Refused == 0)
        ShowMessage(QStringLiteral("已经更新座位号完成，不要重复更新"), kHint);
    else if (writes.empty())
        ShowReport(kNothingImported, report);
    else if (WriteRows(app_.DBA, statements, writes, report, written, failure)) {
        report.Imported = static_cast<int>(std::count(written.begin(), written.end(), true));
        ShowReport(report.Imported > 0 ? kPersonsDone : kNothingImported, report);
    } else {
        report.Imported = static_cast<int>(std::count(written.begin(), written.end(), true));
        ShowMessage(kPersonsFailed + ToQ(failure) + QStringLiteral("\n") + ToQ(report.Text()),
                    kHint);
    }
    EndTool();
}

void TfrmSysSet::ImportCodes()
{
    if (!BeginTool())
        return;
    TSheet sheet;
    if (!ReadWorkbook(sheet)) {
        EndTool();
        return;
    }
    TImportReport report;
    std::vector<int> taken;
    std::vector<std::string> codes;
    int rows = 0;
    for (int r = kFirstPersonRow; r <= sheet.RowCount(); ++r) {
        if (CleanCell(sheet.Text(r, 1)).empty())
            break;
        ++rows;
        if (report.RefuseFaults(r, CellFaults(sheet, r, CodeSheetColumns())))
            continue;
        taken.push_back(r);
        codes.push_back(CleanCell(sheet.Text(r, 1)));
    }
    if (rows == 0) {
        ShowMessage(kNoCodeRows, kHint, MessageIcon::Warning);
        EndTool();
        return;
    }
    // Each code is used once: a code the table holds or an earlier row has refuses its row.
    const auto found = KeysInTable(app_.DBA, codes, "code", "code");
    if (!found) {
        ShowMessage(QStringLiteral("对不起，读取报名编码失败，请稍后再试！") + LastErrorText(),
                    kHint);
        EndTool();
        return;
    }
    const std::vector<int> earlier = EarlierEqualKeys(codes);
    std::vector<TRowWrite> writes;
    TStringList statements;
    for (std::size_t k = 0; k < taken.size(); ++k) {
        const int r = taken[k];
        if (found->count(codes[k]))
            report.RefuseExisting(r, "编码", codes[k]);
        else if (earlier[k] >= 0)
            report.RefuseRepeat(r, taken[static_cast<std::size_t>(earlier[k])], "编码");
        else {
            writes.push_back({r, CodeInsertSql(sheet, r),
                              RowText(r) + "编码 " + codes[k] + " 已存在", codes[k], "编码",
                              "SELECT code AS k FROM code WHERE code=" + SqlQuote(codes[k])});
            statements.push_back(writes.back().Sql);
        }
    }
    std::vector<bool> written;
    std::string failure;
    if (writes.empty())
        ShowReport(kNothingImported, report);
    else if (WriteRows(app_.DBA, statements, writes, report, written, failure)) {
        report.Imported = static_cast<int>(std::count(written.begin(), written.end(), true));
        ShowReport(report.Imported > 0 ? QStringLiteral("Excel表格数据导入完成！")
                                       : kNothingImported,
                   report);
    } else {
        report.Imported = static_cast<int>(std::count(written.begin(), written.end(), true));
        ShowMessage(QStringLiteral("Excel数据导入失败，请稍后再试！错误信息：") + ToQ(failure) +
                        QStringLiteral("\n") + ToQ(report.Text()),
                    kHint);
    }
    EndTool();
}

void TfrmSysSet::ImportSignIns()
{
    // The sign-in record import lies on the free SQL page: the operator "admin"'s alone.
    if (!app_.a_Operator || app_.a_Operator->ff_operatorid != "admin" || !BeginTool())
        return;
    TSheet sheet;
    if (!ReadWorkbook(sheet)) {
        EndTool();
        return;
    }
    TImportReport report;
    static constexpr std::array<int, 1> kNumberColumn = {1};
    int rows = 0;
    std::vector<int> taken;
    for (int r = kFirstSignRow; r <= sheet.RowCount(); ++r) {
        if (CleanCell(sheet.Text(r, 1)).empty())
            break;
        ++rows;
        if (!report.RefuseInexact(sheet, r, kNumberColumn) &&
            !report.RefuseFaults(r, SignRowFaults(sheet, r)))
            taken.push_back(r);
    }
    if (rows == 0) {
        ShowMessage(kNoSignRows, kHint, MessageIcon::Warning);
        EndTool();
        return;
    }
    // A record is written only for a person and a meeting that exist, once per person and
    // meeting.
    std::vector<std::string> empNos;
    std::vector<std::string> meetings;
    std::vector<std::string> pairs;
    std::set<std::string> meetingIds;  // those written in digits, the only ids a meeting has
    for (const int r : taken) {
        empNos.push_back(CleanCell(sheet.Text(r, 1)));
        meetings.push_back(CleanCell(sheet.Text(r, 2)));
        pairs.push_back(meetings.back() + "\n" + empNos.back());
        if (!meetings.back().empty() &&
            meetings.back().find_first_not_of("0123456789") == std::string::npos)
            meetingIds.insert(meetings.back());
    }
    const auto persons = KeysInTable(app_.DBA, empNos, "employee", "EmpNO");
    const auto known = KeysInTable(
        app_.DBA, std::vector<std::string>(meetingIds.begin(), meetingIds.end()), "meeting", "id");
    std::map<std::string, std::set<std::string>> participants;  // participants by meeting
    bool read = persons && known;
    for (const std::string& meeting : known ? *known : std::set<std::string>()) {
        std::vector<std::string> ofMeeting;
        for (std::size_t k = 0; k < taken.size(); ++k)
            if (meetings[k] == meeting)
                ofMeeting.push_back(empNos[k]);
        const auto found = KeysInTable(app_.DBA, ofMeeting, "participants", "EmpNo",
                                       "MeetingId=" + SqlQuote(meeting));
        read = read && found;
        if (found)
            participants[meeting] = *found;
    }
    if (!read) {
        ShowMessage(QStringLiteral("对不起，读取人员信息失败，请稍后再试！") + LastErrorText(),
                    kHint);
        EndTool();
        return;
    }
    const std::vector<int> earlier = EarlierEqualKeys(pairs);
    std::vector<TRowWrite> writes;
    TStringList statements;
    for (std::size_t k = 0; k < taken.size(); ++k) {
        const int r = taken[k];
        const std::string recorded =
            RowText(r) + "编号 " + empNos[k] + " 在会议 " + meetings[k] + " 中已有记录";
        if (!persons->count(empNos[k]))
            report.RefuseRow(r, RowText(r) + "编号 " + empNos[k] + " 的人员不存在");
        else if (meetings[k].empty())
            report.RefuseRow(r, RowText(r) + "没有填写会议");
        else if (!known->count(meetings[k]))
            report.RefuseRow(r, RowText(r) + "会议 " + meetings[k] + " 不存在");
        else if (participants[meetings[k]].count(empNos[k]))
            report.RefuseRow(r, recorded);
        else if (earlier[k] >= 0)
            report.RefuseRepeat(r, taken[static_cast<std::size_t>(earlier[k])], "编号和会议");
        else {
            writes.push_back({r, SignInsertSql(sheet, r), recorded, {}, {}, {}});
            statements.push_back(writes.back().Sql);
        }
    }
    std::vector<bool> written;
    std::string failure;
    if (writes.empty())
        ShowReport(kNothingImported, report);
    else if (WriteRows(app_.DBA, statements, writes, report, written, failure)) {
        report.Imported = static_cast<int>(std::count(written.begin(), written.end(), true));
        ShowReport(report.Imported > 0 ? kPersonsDone : kNothingImported, report);
    } else {
        report.Imported = static_cast<int>(std::count(written.begin(), written.end(), true));
        ShowMessage(kPersonsFailed + ToQ(failure) + QStringLiteral("\n") + ToQ(report.Text()),
                    kHint);
    }
    EndTool();
}

void TfrmSysSet::MakeQrCodes()
{
    if (!BeginTool())
        return;
    TClientDataSet rows;
    bool read = false;
    {
        BusyScope busy;
        read = app_.DBA.ReadDataset("select EmpNO,Mobile,QrCodeImg,randomqrcode from Employee "
                                    "where QrCodeImg is Null order by EmpNo",
                                    rows);
    }
    if (!read) {
        ShowMessage(QStringLiteral("对不起，读取人员信息失败，请稍后再试！"), kHint);
        EndTool();
        return;
    }
    if (rows.IsEmpty()) {
        ShowMessage(QStringLiteral("所有人员二维码已经批量生成！"), kHint, MessageIcon::Question);
        EndTool();
        return;
    }
    ui->pb1->setRange(0, rows.RecordCount());
    const bool random = settings_.gPrintQrCodeOrEmpNo == 1;
    int failed = 0;
    int r = 0;
    for (rows.First(); !rows.Eof(); rows.Next()) {
        CurrentShellUi()->ProcessMessages();
        ui->pb1->setValue(++r);
        const std::string empNo = FieldText(rows, "EmpNO");
        const QImage image =
            PersonQrImage(ToQ(random ? FieldText(rows, "randomqrcode") : empNo), kQrModuleSize);
        ui->img1->setPixmap(
            QPixmap::fromImage(image).scaled(ui->img1->size(), Qt::KeepAspectRatio));
        if (image.isNull()) {
            ++failed;  // no text to encode (no random code yet)
            continue;
        }
        try {
            if (!UpdatePersonStream(app_.DBA, "EmpNO=" + SqlQuote(empNo) + " ", "QrCodeImg",
                                    JpegOf(image)))
                ++failed;
        } catch (const ESqlTextError&) {
            ++failed;
        }
    }
    EndTool();
    // Any row that got no picture makes the run a failure, not only the last one.
    ShowMessage(failed == 0 ? QStringLiteral("批量生成二维码完成！")
                            : QStringLiteral("对不起，生成二维码失败，请稍后再试！"),
                kHint);
}

void TfrmSysSet::ExportQrCodes()
{
    if (!BeginTool())
        return;
    BusyScope busy;
    ShowWaitForm(QStringLiteral("正在导出人员二维码...请稍候..."), this, true);
    TClientDataSet rows;
    if (!app_.DBA.ReadLargeDataset("select EmpNo,Name,QrCodeImg,depid from Employee order by EmpNo",
                                   50, rows)) {
        CloseWaitForm();
        ShowMessage(
            QStringLiteral("从服务器读取人员信息失败，请检查应用服务器是否正常，稍后再试！"), kHint,
            MessageIcon::Error);
        EndTool();
        return;
    }
    // Into the program's data folder: beside the program when it may be written there.
    const QString exportFolder = app_.DataPath() + QStringLiteral("wximg");
    const std::filesystem::path folder = exportFolder.toStdString();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const bool byName = ui->rg5Item0->isChecked();
    int refused = 0;
    int failed = 0;
    int r = 0;
    for (rows.First(); !rows.Eof(); rows.Next()) {
        SetWaitProgress(++r, rows.RecordCount());
        const auto image = rows.FindField("QrCodeImg");
        if (!image || image->IsNull())
            continue;
        const auto file = QrExportFile(folder, FieldText(rows, "depid"), FieldText(rows, "Name"),
                                       FieldText(rows, "EmpNo"), byName);
        if (!file) {
            ++refused;  // a category or name that would leave the export folder
            continue;
        }
        std::filesystem::create_directories(file->parent_path(), ec);
        const TBytes bytes = image->AsBytes();
        std::ofstream out(*file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out)
            ++failed;
    }
    rows.Close();
    CloseWaitForm();
    QString message = QStringLiteral("导出人员二维码成功！");
    if (refused > 0 || failed > 0)
        message = QStringLiteral("导出人员二维码完成，%1个文件名不合规未导出，%2个文件写入失败。")
                      .arg(refused)
                      .arg(failed);
    message += InFolderText(exportFolder);
    ShowMessage(message, kHint,
                refused + failed > 0 ? MessageIcon::Warning : MessageIcon::Information);
    EndTool();
}

void TfrmSysSet::ImportPhotos()
{
    if (!BeginTool())
        return;
    // The data folder's photo folder, where the person list exports photos and where an
    // installed program's operator can put them, then the program folder's when it is another.
    std::vector<QDir> folders = {QDir(app_.DataPath() + QStringLiteral("photo"))};
    if (const QDir program(app_.gAppPath + QStringLiteral("photo"));
        QDir::cleanPath(program.absolutePath()) != QDir::cleanPath(folders[0].absolutePath()))
        folders.push_back(program);
    // A person the data folder has a photo of takes no photo from beside the program.
    std::vector<QString> files;
    std::set<QString> dataKeys;
    for (const QDir& folder : folders) {
        const bool data = &folder == &folders.front();
        // The name filter ignores case: "*.jpg" also finds "123.JPG" and "456.Jpg".
        for (const QString& name : folder.entryList({QStringLiteral("*.jpg")},
                                                    QDir::Files | QDir::Hidden | QDir::System)) {
            const QString key = ToQ(PhotoKey(name.toStdString())).toCaseFolded();
            if (data)
                dataKeys.insert(key);
            else if (dataKeys.count(key))
                continue;
            files.push_back(folder.filePath(name));
        }
    }
    QStringList looked;
    for (const QDir& folder : folders)
        looked.push_back(QDir::toNativeSeparators(QDir::cleanPath(folder.absolutePath())));
    const bool byNumber = !ui->rg4Item1->isChecked();
    ui->pb1->setRange(0, static_cast<int>(files.size()));
    int r = 0;
    int imported = 0;
    QStringList nobody;    // files whose name matches no person
    QStringList unstored;  // files the database did not take (or may not have)
    std::string failure;   // why the last of those was not taken, in plain words
    for (const QString& path : files) {
        Progress(++r);
        const QString name = QFileInfo(path).fileName();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        if (QImage::fromData(bytes, "JPEG").isNull())
            continue;  // not a JPEG picture
        const std::string key = PhotoKey(name.toStdString());
        if (key.find('\0') != std::string::npos)
            continue;  // SqlQuote refuses a NUL, and no stored number or name holds one
        const std::string condition =
            std::string(byNumber ? "EmpNO=" : "Name=") + SqlQuote(key) + " ";
        std::string persons;
        if (app_.DBA.ReadSimpleResult("SELECT COUNT(*) FROM Employee WHERE " + condition,
                                      persons) &&
            persons == "0") {
            nobody.push_back(name);
            continue;
        }
        if (UpdatePersonStream(
                app_.DBA, condition, "photo",
                TMemoryStream(std::vector<std::uint8_t>(bytes.begin(), bytes.end())))) {
            ++imported;
            continue;
        }
        // Writing a photo again is harmless: whatever became of it, it may be imported again.
        std::string code;
        std::string text;
        app_.DBA.GetLastError(code, text);
        failure =
            IsConnectionLoss(code, text) ? LostConnectionText(code, text) : FailureText(code, text);
        unstored.push_back(name);
    }
    EndTool();
    const QString where = looked.join(QStringLiteral("、"));
    // At most 20 names, then the count.
    const auto named = [](const QStringList& names) {
        return names.size() <= 20 ? names.join(QStringLiteral("、"))
                                  : names.mid(0, 20).join(QStringLiteral("、")) +
                                        QStringLiteral("等共%1个").arg(names.size());
    };
    if (files.empty()) {
        ShowMessage(QStringLiteral("没有读到数据：照片文件夹%1中没有.jpg照片。").arg(where),
                    QString(), MessageIcon::Warning);
        return;
    }
    QString message = QStringLiteral("导入完成！\n共%1个照片文件，导入%2个，跳过%3个。")
                          .arg(files.size())
                          .arg(imported)
                          .arg(static_cast<int>(files.size()) - imported);
    if (!nobody.isEmpty())
        message += QStringLiteral("\n以下照片没有对应的人员（按%1），没有导入：%2。")
                       .arg(byNumber ? QStringLiteral("编号") : QStringLiteral("姓名"))
                       .arg(named(nobody));
    if (!unstored.isEmpty())
        message += QStringLiteral("\n以下照片未能保存到数据库（%1），可以再次导入：%2。")
                       .arg(ToQ(failure))
                       .arg(named(unstored));
    ShowMessage(message + QStringLiteral("\n照片取自%1。").arg(where), QString(),
                nobody.isEmpty() && unstored.isEmpty() ? MessageIcon::Information
                                                       : MessageIcon::Warning);
}

}  // namespace marlox
