/*
 * Shows sign-in data in a paged grid and exports it as sheet files, for two kinds of page that
 * share one class. The kind picks the base table: participants for statistics, sign-in log rows
 * for counts. PageFrom builds the joins, the department restriction for non-administrators and the
 * search condition; PageSelect adds the columns and the order. showSmsLogList reads one page
 * through ReadPageDataSet and fills the grid. The pager and the search dialog change CurrentPage11
 * and condition and then reload, and the export statements reuse the same condition and
 * restriction.
 */
#include "meetings/meeting/SignReports.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QShowEvent>

#include "link/core/SqlQuote.h"
#include "meetings/meeting/MeetingTimes.h"
#include "meetings/meeting/Tfrm_Search.h"
#include "shell/app/AppContext.h"
#include "shell/app/PageOperator.h"
#include "shell/entities/Rights.h"
#include "shell/log/LogWriter.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/ui/Pager.h"
#include "shell/ui/ShellUi.h"
#include "shell/util/ListWidths.h"
#include "shell/util/PageDataSet.h"
#include "shell/util/QtText.h"
#include "shell/util/TWaitForm.h"
#include "shell/util/XlsExport.h"
#include "ui_TSignReportPage.h"

namespace marlox {
namespace {

// Grid column count, matching the titles list in FormShow; kColName is the index of the name
// column.
constexpr int kColumns = 23;
constexpr int kColName = 3;
// Rows per page, also passed to the export's dataset read.
constexpr int kPageRows = 50;

QString Text(TDataSetCore& cds, const char* field)
{
    return ToQ(cds.FieldByName(field).AsString());
}

QString Time(TDataSetCore& cds, const char* field)
{
    const TField value = cds.FieldByName(field);
    // A null field gives an empty cell, and so does a value that cannot be decoded, through
    // MeetingTimeText.
    return value.IsNull() ? QString() : MeetingTimeText(value.AsDateTime());
}

// The person's columns of the exports from 姓名 to 邀约人, each named with its table, so that a
// user-defined field named like a column of a joined table leaves them unambiguous.
std::string PersonColumns()
{
    return "Employee.name as 姓名,Employee.sex as 性别,department.DEPNAME as 类别,"
           "Employee.Mobile as 手机号码,Employee.birthday as 生日,Employee.address as 地址,"
           "Employee.Company as 单位,Employee.Job as 职务,Employee.MailBox as 邮箱,"
           "Employee.WeiXinId as 微信号,Employee.GroupNO as 座位号,Employee.IdNo as 身份证号,"
           "Employee.invitepeople as 邀约人";
}

bool Flag(TDataSetCore& cds, const char* field)
{
    const TField value = cds.FieldByName(field);
    // Only a stored 1 counts as set; null or any other number reads as false.
    return !value.IsNull() && value.AsLargeInt() == 1;
}

}  // namespace

std::string QuoteAlias(const std::string& text, const std::string& fallback)
{
    // The fallback replaces an empty caption, so an unnamed spare field is still aliased, for
    // example as `c1`.
    const std::string& name = text.empty() ? fallback : text;
    // The exception is caught by btn1Click and btn3Click, which show their failure message instead
    // of exporting.
    if (name.find('\0') != std::string::npos)
        throw ESqlTextError("a column name holds a NUL character");
    std::string quoted = "`";
    // Each back quote is doubled so it stays inside the quoted name: a caption a`b becomes `a``b`.
    for (const char c : name) {
        quoted += c;
        if (c == '`')
            quoted += '`';
    }
    return quoted + "`";
}

TSignReportPage::TSignReportPage(AppContext& app, const TProgramSettings& settings, TKind kind,
                                 QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TSignReportPage>()), app_(app), settings_(settings),
      kind_(kind), op_(PageOperator(app))
{
    ui->setupUi(this);
    // The pager is handed the page buttons, the page boxes, CurrentPage11, AllPages11 and
    // showSmsLogList as its reload.
    pager_ = std::make_unique<TPager>(TPager::TControls{ui->btn5, ui->btn6, ui->btn7, ui->btn8,
                                                        ui->btn9, ui->edtPageNo, ui->CurrentPageedt,
                                                        ui->AllPagesedt},
                                      CurrentPage11, AllPages11, [this] { showSmsLogList(); });
    const std::pair<QPushButton*, void (TSignReportPage::*)()> buttons[] = {
        {ui->btn1, &TSignReportPage::btn1Click},
        {ui->btn2, &TSignReportPage::btn2Click},
        {ui->btn3, &TSignReportPage::btn3Click},
    };
    for (const auto& [button, handler] : buttons)
        connect(button, &QPushButton::clicked, this, handler);
    connect(ui->ListGrid, &QTableWidget::cellClicked, this, [this] { ListGridClick(); });
    // The count page has no search and no persons export, so those buttons are hidden and the
    // heading takes the new title.
    if (kind_ == TKind::Counts) {
        setWindowTitle(QStringLiteral("签到次数统计报表"));
        ui->lblHeading->setText(windowTitle());
        ui->btn2->hide();
        ui->btn3->hide();
    }
}

TSignReportPage::~TSignReportPage() = default;

void TSignReportPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The page is filled only on its first show; later shows keep the current page and search
    // condition.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TSignReportPage::FormShow()
{
    QStringList titles{
        QStringLiteral("会议主题"),   QStringLiteral("人员编号"), QStringLiteral("类别"),
        QStringLiteral("姓名"),       QStringLiteral("性别"),     QStringLiteral("手机号码"),
        QStringLiteral("单位"),       QStringLiteral("职位"),     QStringLiteral("邮箱"),
        QStringLiteral("身份证号"),   QStringLiteral("微信"),     QStringLiteral("座位号"),
        QStringLiteral("是否签到"),   QStringLiteral("签到时间"), QStringLiteral("是否签退"),
        QStringLiteral("签退时间"),   QStringLiteral("备注"),     ToQ(settings_.gC1Caption),
        ToQ(settings_.gC2Caption),    ToQ(settings_.gC3Caption),  ToQ(settings_.gC4Caption),
        QStringLiteral("操作员账号"), QStringLiteral("签到序号")};
    ui->ListGrid->setColumnCount(kColumns);
    ui->ListGrid->setHorizontalHeaderLabels(titles);
    // These columns hold the sign-in flag, the sign-out flag, the sign-out time, the operator and
    // the sequence number, which sign-in events do not carry. Column 13 stays for the event time.
    if (kind_ == TKind::Counts)
        for (const int column : {12, 14, 15, 21, 22})
            ui->ListGrid->setColumnHidden(column, true);
    // Paging and search are reset before the first page is loaded.
    RowsPerPage11 = kPageRows;
    CurrentPage11 = 1;
    AllPages11 = 0;
    AllRecords = 0;
    condition.clear();
    showSmsLogList();
}

void TSignReportPage::ClearRz()
{
    ui->ListGrid->clearContents();
    ui->ListGrid->setRowCount(1);
}

std::string TSignReportPage::PageFrom() const
{
    const std::string table = kind_ == TKind::Statistics ? "Participants" : "signlog";
    // Non-administrators see only persons of their own department, through a condition added to
    // the employee join.
    std::string from = "((" + table + " INNER JOIN EMPLOYEE ON " + table + ".EmpNo=EMPLOYEE.EmpNo";
    if (!IsAdministratorRole(op_.f_roleid()))
        from += " and employee.DepartId=" + SqlQuote(op_.f_departid());
    // condition is a run of clauses that each end in " and ", closed by " 1=1 ", so an empty
    // condition still forms a valid where clause. The trailing blank lets PageSelect append its
    // order by directly.
    from += ") inner join Meeting on Meeting.Id=" + table +
            ".MeetingId) inner join department on department.depid=employee.depid where " +
            condition + " 1=1 ";
    return from;
}

std::string TSignReportPage::PageSelect() const
{
    // Statistics reads the participant's sign-in and sign-out fields, operator and number; counts
    // reads only the event's createTime.
    if (kind_ == TKind::Statistics)
        return "SELECT Meeting.Title, Participants.EmpNo,Employee.name,Department.DEPNAME,"
               "Employee.Mobile,Employee.IdNo,Participants.SignTime,Participants.IsSign,"
               "Participants.IsWinning,Employee.Job,Employee.Company,Employee.MailBox,"
               "Employee.WeiXinId,Employee.GroupNO,Employee.Remark,Participants.isout,"
               "Participants.outtime,Employee.sex,Employee.c1,Employee.c2,Employee.c3,"
               "Employee.c4,Participants.operatorid,participants.number FROM " +
               PageFrom() + "order by Participants.Id";
    return "SELECT Meeting.Title, signlog.EmpNo,Employee.name,Department.DEPNAME,Employee.Mobile,"
           "Employee.IdNo,signlog.createTime,Employee.Job,Employee.Company,Employee.MailBox,"
           "Employee.WeiXinId,Employee.GroupNO,Employee.Remark,Employee.sex,Employee.c1,"
           "Employee.c2,Employee.c3,Employee.c4 FROM " +
           PageFrom() + "order by signlog.Id";
}

void TSignReportPage::showSmsLogList()
{
    ClearRz();
    if (kind_ == TKind::Statistics) {
        ui->AllPagesedt->setText(QStringLiteral("1"));
        ui->CurrentPageedt->setText(QStringLiteral("1"));
    } else {
        ui->AllPagesedt->clear();
        ui->CurrentPageedt->clear();
    }
    TClientDataSet cds;
    int total = 0;
    // Reads the current page into cds and fills total, which the pager and the total label use.
    if (!ReadPageDataSet(app_.DBA, PageSelect(), PageFrom(), cds, total, RowsPerPage11,
                         CurrentPage11)) {
        // On failure the grid keeps its single empty row, and AllRecords and the pager keep their
        // previous values.
        Log().Error(app_.DBA.LastError(), "signlog_showlist");
        ShowMessage(
            QStringLiteral("从服务器读取签到记录失败，请检查应用服务器是否正常，稍后再试！"),
            QStringLiteral("错误信息"), MessageIcon::Error);
        return;
    }
    AllRecords = total;
    pager_->Loaded(total, RowsPerPage11);
    ui->lbltotal->setText(QStringLiteral("合计：") + QString::number(total) + QStringLiteral("条"));
    // An empty result still updates the pager and the total label before returning.
    if (total < 1 || cds.RecordCount() < 1)
        return;
    ui->ListGrid->setRowCount(cds.RecordCount());
    const bool statistics = kind_ == TKind::Statistics;
    int row = 0;
    for (cds.First(); !cds.Eof(); cds.Next(), ++row) {
        // Cells that a kind does not fill stay empty, such as the sign-in columns on the count
        // page.
        QStringList cells(kColumns);
        // Only the title, the person number and the category are trimmed.
        cells[0] = Text(cds, "Title").trimmed();
        cells[1] = Text(cds, "EmpNo").trimmed();
        cells[2] = Text(cds, "DEPNAME").trimmed();
        cells[3] = Text(cds, "name");
        cells[4] = Text(cds, "sex");
        cells[5] = Text(cds, "Mobile");
        cells[6] = Text(cds, "Company");
        cells[7] = Text(cds, "Job");
        cells[8] = Text(cds, "MailBox");
        cells[9] = Text(cds, "IdNo");
        cells[10] = Text(cds, "WeiXinId");
        cells[11] = Text(cds, "GroupNO");
        cells[16] = Text(cds, "Remark");
        cells[17] = Text(cds, "c1");
        cells[18] = Text(cds, "c2");
        cells[19] = Text(cds, "c3");
        cells[20] = Text(cds, "c4");
        if (statistics) {
            const bool sign = Flag(cds, "IsSign");
            const bool out = Flag(cds, "isout");
            cells[12] = sign ? QStringLiteral("已签到") : QStringLiteral("未签到");
            // A time is shown only when its flag is set, so a time stored beside an unset flag
            // stays hidden.
            cells[13] = sign ? Time(cds, "SignTime") : QString();
            cells[14] = out ? QStringLiteral("已签退") : QStringLiteral("未签退");
            cells[15] = out ? Time(cds, "outtime") : QString();
            cells[21] = Text(cds, "operatorid");
            cells[22] = Text(cds, "number");
        } else {
            // On the count page the event time goes in the sign-in time column.
            cells[13] = Time(cds, "createTime");
        }
        for (int column = 0; column < kColumns; ++column)
            ui->ListGrid->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
    WidenColumnsToValues(*ui->ListGrid);
}

void TSignReportPage::showPage(int page)
{
    // Sets the page and reloads; the search uses this to return to page 1.
    CurrentPage11 = page;
    showSmsLogList();
}

void TSignReportPage::ListGridClick()
{
    // item() gives null for a row without items, such as the empty row ClearRz leaves, and the
    // hint is then cleared.
    const QTableWidgetItem* name = ui->ListGrid->item(ui->ListGrid->currentRow(), kColName);
    ui->ListGrid->setToolTip(name ? name->text() : QString());
}

void TSignReportPage::btn2Click()
{
    // The search names participant columns; the count page lists sign-in events, which it
    // does not join, so it offers no search.
    if (kind_ != TKind::Statistics)
        return;
    Tfrm_Search search(app_, this);
    if (CurrentShellUi()->ExecDialog(search) != QDialog::Accepted)
        return;
    // The accepted search replaces the previous condition rather than adding to it.
    condition = search.SearchCondition;
    showPage(1);
}

std::string TSignReportPage::spareAliases() const
{
    // Appends the four spare fields under their captions. An empty caption falls back to the field
    // name, and a caption holding NUL makes this throw.
    return ",Employee.c1 as " + QuoteAlias(settings_.gC1Caption, "c1") + ",Employee.c2 as " +
           QuoteAlias(settings_.gC2Caption, "c2") + ",Employee.c3 as " +
           QuoteAlias(settings_.gC3Caption, "c3") + ",Employee.c4 as " +
           QuoteAlias(settings_.gC4Caption, "c4");
}

std::string TSignReportPage::StatisticsExportSql() const
{
    // The same department restriction as the page list, placed in the employee join.
    const bool admin = IsAdministratorRole(op_.f_roleid());
    // Ordered by sign-in time, with Id settling ties.
    return "SELECT Meeting.Title as 活动主题, Participants.EmpNo as 编号," + PersonColumns() +
           ",case Participants.IsSign when 1 then '已签到' else '未签到' end as 是否签到,"
           "Participants.SignTime as 签到时间,case Participants.IsOut when 1 then '已签退' else "
           "'未签退' end as 是否签退,Participants.OutTime as 签退时间,Employee.Remark as 备注,"
           "Participants.operatorid as 操作员账号" +
           spareAliases() +
           ",participants.number as 签到序号,employee.createtime as 加入日期 FROM (Participants "
           "INNER JOIN EMPLOYEE ON Participants.EmpNo=EMPLOYEE.EmpNo" +
           (admin ? std::string() : " and employee.DepartId=" + SqlQuote(op_.f_departid())) +
           ") INNER JOIN DEPARTMENT ON  Employee.DEPID=DEPARTMENT.DepId inner join Meeting on "
           "Meeting.Id=Participants.MeetingId where " +
           condition + " 1=1 order by Participants.signtime,Participants.Id";
}

std::string TSignReportPage::EventsExportSql() const
{
    const bool admin = IsAdministratorRole(op_.f_roleid());
    // Has no sign-out, operator or sequence columns, like the count page's list.
    return "SELECT Meeting.Title as 活动主题, signlog.EmpNo as 编号," + PersonColumns() +
           ",signlog.CreateTime as 签到时间,Employee.Remark as 备注" + spareAliases() +
           ",employee.createtime as 加入日期 FROM (signlog INNER JOIN EMPLOYEE ON "
           "signlog.EmpNo=EMPLOYEE.EmpNo" +
           (admin ? std::string() : " and employee.DepartId=" + SqlQuote(op_.f_departid())) +
           ") INNER JOIN DEPARTMENT ON  Employee.DEPID=DEPARTMENT.DepId inner join Meeting on "
           "Meeting.Id=signlog.MeetingId where " +
           condition + " 1=1 order by signlog.createtime,signlog.Id";
}

std::string TSignReportPage::PersonsExportSql() const
{
    const bool admin = IsAdministratorRole(op_.f_roleid());
    // Lists persons rather than participants, so a person appears once however many participant
    // rows match the search.
    return "SELECT Employee.EmpNo as 编号," + PersonColumns() + ",Employee.Remark as 备注" +
           spareAliases() +
           ",employee.createtime as 加入日期 FROM employee INNER JOIN DEPARTMENT ON "
           "Employee.DEPID=DEPARTMENT.DepId where " +
           // The search names participant columns: the persons are those with a participant
           // row that matches it.
           (condition.empty() ? std::string()
                              : " exists (select 1 from Participants where "
                                "Participants.EmpNo=employee.EmpNo and " +
                                    condition + " 1=1) and ") +
           (admin ? std::string(" 1=1") : " employee.DepartId=" + SqlQuote(op_.f_departid())) +
           " order by employee.createtime,employee.id";
}

void TSignReportPage::exportSheet(const std::string& sql, const QString& prefix,
                                  const QString& failure)
{
    // The proposed name is the prefix followed by the current time to the second and ".xls", in
    // the home folder.
    const QString proposed =
        prefix + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")) +
        QStringLiteral(".xls");
    QString file = CurrentShellUi()->SaveFileName(this, QStringLiteral("导出"),
                                                  QDir::home().filePath(proposed),
                                                  QStringLiteral("All Excel files (*.xls)"));
    // An empty name means the dialog was cancelled, and nothing is read or written.
    if (file.isEmpty())
        return;
    // A name typed without a suffix gets ".xls"; a name with another suffix keeps it.
    if (QFileInfo(file).suffix().isEmpty())
        file += QStringLiteral(".xls");
    // Held until the method returns, on every path.
    BusyScope busy;
    ShowWaitForm(QStringLiteral("正在导出，请稍候..."), this);
    // A dataset of its own, so the file holds exactly the rows of this statement.
    TClientDataSet cds;
    // Every failure path closes the wait form before showing its message.
    if (!app_.DBA.ReadLargeDataset(sql, kPageRows, cds)) {
        Log().Error(app_.DBA.LastError(), "signlog_export");
        CloseWaitForm();
        ShowMessage(failure, QStringLiteral("提示"));
        return;
    }
    try {
        DataSetToXls(file.toStdString(), true, cds);
    } catch (const std::exception& error) {
        Log().Error(error.what(), "signlog_export");
        CloseWaitForm();
        ShowMessage(QStringLiteral("对不起，写入导出文件失败，请稍后再试！"),
                    QStringLiteral("提示"));
        return;
    }
    CloseWaitForm();
    ShowWrittenFile(QStringLiteral("导出成功！"), file);
}

void TSignReportPage::btn1Click()
{
    const QString failure = QStringLiteral("对不起，读取统计报表数据集失败，请稍后再试！");
    try {
        // The statement is built before exportSheet runs, so an ESqlTextError from a caption comes
        // before any file dialog or wait form.
        exportSheet(kind_ == TKind::Statistics ? StatisticsExportSql() : EventsExportSql(),
                    QStringLiteral("签到统计"), failure);
    } catch (const ESqlTextError&) {
        ShowMessage(failure, QStringLiteral("提示"));
    }
}

void TSignReportPage::btn3Click()
{
    const QString failure = QStringLiteral("对不起，读取人员列表数据集失败，请稍后再试！");
    try {
        // The persons export applies the current search through its exists clause.
        exportSheet(PersonsExportSql(), QStringLiteral("人员列表"), failure);
    } catch (const ESqlTextError&) {
        ShowMessage(failure, QStringLiteral("提示"));
    }
}

TfrmSignLog::TfrmSignLog(AppContext& app, const TProgramSettings& settings, QWidget* parent)
    : TSignReportPage(app, settings, TKind::Statistics, parent)
{
    // Only the kind and the object name tell the two report pages apart.
    setObjectName(QStringLiteral("TfrmSignLog"));
}

TfrmSignNumLog::TfrmSignNumLog(AppContext& app, const TProgramSettings& settings, QWidget* parent)
    : TSignReportPage(app, settings, TKind::Counts, parent)
{
    setObjectName(QStringLiteral("TfrmSignNumLog"));
}

}  // namespace marlox
