/*
 * Shows three paged lists: sent texts from SmsLog, delivery reports from SmsReport, and replies
 * from ReplySms joined to employee on the mobile number. It also exports the replies to an .xls
 * file. Each list has its own pager, whose page change reloads only that list through the shared
 * load. load reads one page, resets the grid and fills it row by row through the list's fill
 * function. All lists share the rows-per-page count and the condition text appended to their
 * queries. Grid titles and widths are set on the first show only.
 */
#include "messaging/sms/TfrmSmsLog.h"

#include <QDateTime>
#include <QShowEvent>

#include "link/dataset/ClientDataSet.h"
#include "shell/app/AppContext.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/ui/Pager.h"
#include "shell/ui/ShellUi.h"
#include "shell/util/PageDataSet.h"
#include "shell/util/QtText.h"
#include "shell/util/TWaitForm.h"
#include "shell/util/XlsExport.h"
#include "ui_TfrmSmsLog.h"

namespace marlox {
namespace {

// Text with the surrounding whitespace removed; the content and message columns are shown
// untrimmed instead.
QString trimmedText(TDataSetCore& cds, const char* field)
{
    return ToQ(cds.FieldByName(field).AsString()).trimmed();
}

// A date-time cell as "yyyy-mm-dd hh:nn:ss"; empty for a value not above 0.1.
QString dateText(TDataSetCore& cds, const char* field)
{
    const TField f = cds.FieldByName(field);
    if (f.IsNull())
        return {};
    const TDateTime value = f.AsDateTime();
    return value > 0.1 ? ToQ(DateTimeToText(value)) : QString();
}

void setCell(QTableWidget& grid, int row, int column, const QString& text)
{
    // The tooltip repeats the text so that a cell cut off by its column width can still be read in
    // full; the grid takes ownership of the item.
    auto* item = new QTableWidgetItem(text);
    item->setToolTip(text);
    grid.setItem(row, column, item);
}

void prepareGrid(QTableWidget& grid, const QStringList& titles)
{
    grid.setColumnCount(static_cast<int>(titles.size()));
    grid.setHorizontalHeaderLabels(titles);
}

// Empties all rows and leaves one empty data row.
void ClearRz(QTableWidget& grid)
{
    grid.clearContents();
    // clearContents keeps the header labels set by prepareGrid and removes only the items.
    grid.setRowCount(1);
}

}  // namespace

TfrmSmsLog::TfrmSmsLog(AppContext& app, TMessagingContext& context, QWidget* parent)
    : QWidget(parent), app_(app), context_(context), ui(std::make_unique<Ui::TfrmSmsLog>())
{
    ui->setupUi(this);
    ui->btn14->setVisible(false);
    // Each pager is given its list's current and total page fields and a reload callback, so its
    // buttons and page box reload only that list.
    logPager_ = std::make_unique<TPager>(
        TPager::TControls{ui->btn5, ui->btn6, ui->btn7, ui->btn8, ui->btn9, ui->edtPageNo,
                          ui->CurrentPageedt, ui->AllPagesedt},
        logPages.CurrentPage11, logPages.AllPages11, [this] { showSmsLogList(); });
    reportPager_ = std::make_unique<TPager>(
        TPager::TControls{ui->btn19, ui->btn18, ui->btn17, ui->btn16, ui->btn15, ui->edt3,
                          ui->CurrentPageedt2, ui->AllPagesedt2},
        reportPages.CurrentPage11, reportPages.AllPages11, [this] { showSmsReport(); });
    replyPager_ = std::make_unique<TPager>(
        TPager::TControls{ui->btn10, ui->btn4, ui->btn3, ui->btn2, ui->btn1, ui->edt2,
                          ui->CurrentPageedt1, ui->AllPagesedt1},
        replyPages.CurrentPage11, replyPages.AllPages11, [this] { showReplySmsList(); });
    connect(ui->btn13, &QPushButton::clicked, this, [this] { showSmsReport(); });
    connect(ui->btn11, &QPushButton::clicked, this, [this] { showReplySmsList(); });
    connect(ui->btn20, &QPushButton::clicked, this, [this] {
        // Failure filter: channel 1 lists the reports whose code is not "DELIVRD", any other
        // channel those whose code is not "10". condition is emptied right after the load, so a
        // later page change of the report list loads it unfiltered.
        condition =
            context_.Settings.SmsChannel == 1 ? " and (code<>'DELIVRD') " : " and (code<>'10') ";
        showSmsReport();
        condition.clear();
    });
    connect(ui->btn12, &QPushButton::clicked, this, &TfrmSmsLog::exportReplies);
    connect(ui->btn14, &QPushButton::clicked, this, &TfrmSmsLog::exportReplies);
    // Clicking a sent-text row puts its content column (3) into the grid's tooltip.
    connect(ui->ListGrid, &QTableWidget::cellClicked, this, [this](int row, int) {
        if (const QTableWidgetItem* item = ui->ListGrid->item(row, 3))
            ui->ListGrid->setToolTip(item->text());
    });
}

TfrmSmsLog::~TfrmSmsLog() = default;

void TfrmSmsLog::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // std::exchange returns the old flag, so FormShow runs on the first show only and not each
    // time the widget is shown again.
    if (!std::exchange(shown_, true))
        FormShow();
}

void TfrmSmsLog::FormShow()
{
    prepareGrid(*ui->ListGrid,
                {QStringLiteral("序号"), QStringLiteral("客户姓名"), QStringLiteral("手机号码"),
                 QStringLiteral("短信内容"), QStringLiteral("发送时间"), QStringLiteral("数量")});
    prepareGrid(*ui->ListGrid2,
                {QStringLiteral("短信ID"), QStringLiteral("手机号码"), QStringLiteral("报告时间"),
                 QStringLiteral("状态代码"), QStringLiteral("报告内容"), QStringLiteral("计费数量"),
                 QStringLiteral("会议编号|人员编号"), QStringLiteral("短信账号")});
    prepareGrid(*ui->ListGrid1,
                {QStringLiteral("短信ID"), QStringLiteral("客户姓名"), QStringLiteral("手机号码"),
                 QStringLiteral("单位名称"), QStringLiteral("回复内容"), QStringLiteral("回复时间"),
                 QStringLiteral("短信账号")});
    // Sets the widths of log columns 2 to 5; index c - 2 maps column 2 to 100 and column 3 to 700.
    const int logWidths[] = {100, 700, 140, 60};
    for (int c = 2; c <= 5; ++c)
        ui->ListGrid->setColumnWidth(c, logWidths[c - 2]);
    const std::pair<int, int> reportWidths[] = {{0, 160}, {1, 110}, {2, 140},
                                                {4, 180}, {6, 180}, {7, 100}};
    for (const auto& [c, width] : reportWidths)
        ui->ListGrid2->setColumnWidth(c, width);
    ui->ListGrid1->setColumnWidth(0, 160);
    const int replyWidths[] = {110, 220, 140, 140, 100};
    for (int c = 2; c <= 6; ++c)
        ui->ListGrid1->setColumnWidth(c, replyWidths[c - 2]);
    // Every list shows 50 rows a page. The page states are value-reset and condition is emptied
    // before the first loads, so each list starts unfiltered.
    RowsPerPage11 = 50;
    logPages = reportPages = replyPages = {};
    condition.clear();
    showSmsLogList();
    showReplySmsList();
    showSmsReport();
}

void TfrmSmsLog::load(const ListView& view, const std::string& select, const std::string& from,
                      const QString& failure, const FillRow& fill)
{
    // The grid and the page boxes are cleared before the read, so a failed read leaves one blank
    // row and empty page numbers next to the error message.
    ClearRz(*view.grid);
    view.allPages->clear();
    view.currentPage->clear();
    TClientDataSet cds;
    int total = 0;
    // The read takes this list's current page and RowsPerPage11; on success total holds the record
    // count that the pager and the total label are updated with.
    if (!ReadPageDataSet(app_.DBA, select, from, cds, total, RowsPerPage11,
                         view.pages.CurrentPage11)) {
        ShowMessage(failure, QStringLiteral("错误信息"), MessageIcon::Error);
        return;
    }
    view.pager.Loaded(total, RowsPerPage11);
    view.total->setText(QStringLiteral("记录共:") + QString::number(total) + QStringLiteral("条"));
    // With no records the grid keeps the single blank row left by ClearRz.
    if (total <= 0)
        return;
    // The grid holds only the records of this page, not total.
    view.grid->setRowCount(cds.RecordCount());
    int row = 0;
    for (cds.First(); !cds.Eof(); cds.Next())
        fill(*view.grid, row++, cds);
}

void TfrmSmsLog::showSmsLogList()
{
    load({ui->ListGrid, ui->AllPagesedt, ui->CurrentPageedt, ui->lblTotal, logPages, *logPager_},
         "select CardId,Name,Mobile,Content,SendTime,Num  from SmsLog " + condition +
             " order by Id Desc",
         "SmsLog " + condition,
         QStringLiteral("从服务器读取发送记录失败，请检查应用服务器是否正常，稍后再试！"),
         [](QTableWidget& g, int r, TDataSetCore& cds) {
             setCell(g, r, 0, trimmedText(cds, "CardId"));
             setCell(g, r, 1, trimmedText(cds, "Name"));
             setCell(g, r, 2, trimmedText(cds, "Mobile"));
             setCell(g, r, 3, ToQ(cds.FieldByName("Content").AsString()));
             setCell(g, r, 4, dateText(cds, "SendTime"));
             setCell(g, r, 5, trimmedText(cds, "Num"));
         });
}

void TfrmSmsLog::showReplySmsList()
{
    // condition is empty here on every shown path, since only the report filter sets it and it is
    // emptied again after showSmsReport.
    const std::string from = "ReplySms R inner join employee E on E.mobile=R.mobile " + condition;
    load({ui->ListGrid1, ui->AllPagesedt1, ui->CurrentPageedt1, ui->lblTotal1, replyPages,
          *replyPager_},
         "select msgid,E.Name,E.company,R.mobile,R.Content,Replytime,R.username from " + from +
             " order by R.Id Desc",
         from, QStringLiteral("从服务器读取回复记录失败，请检查应用服务器是否正常，稍后再试！"),
         [](QTableWidget& g, int r, TDataSetCore& cds) {
             setCell(g, r, 0, trimmedText(cds, "msgid"));
             setCell(g, r, 1, trimmedText(cds, "Name"));
             setCell(g, r, 2, trimmedText(cds, "mobile"));
             setCell(g, r, 3, trimmedText(cds, "company"));
             setCell(g, r, 4, ToQ(cds.FieldByName("Content").AsString()));
             setCell(g, r, 5, dateText(cds, "Replytime"));
             setCell(g, r, 6, trimmedText(cds, "username"));
         });
}

void TfrmSmsLog::showSmsReport()
{
    load({ui->ListGrid2, ui->AllPagesedt2, ui->CurrentPageedt2, ui->lblTotal2, reportPages,
          *reportPager_},
         "select msgid,mobile,ReportTime,code,msg,extend,pkTotal,pkNumber,username from SmsReport "
         "where 1=1 " +
             condition + " order by Id Desc",
         "SmsReport where 1=1 " + condition,
         QStringLiteral("从服务器读取回复记录失败，请检查应用服务器是否正常，稍后再试！"),
         [](QTableWidget& g, int r, TDataSetCore& cds) {
             setCell(g, r, 0, trimmedText(cds, "msgid"));
             setCell(g, r, 1, trimmedText(cds, "mobile"));
             setCell(g, r, 2, dateText(cds, "ReportTime"));
             setCell(g, r, 3, trimmedText(cds, "code"));
             setCell(g, r, 4, ToQ(cds.FieldByName("msg").AsString()));
             // The grid order differs from the select order: pkTotal goes under the billing column
             // 5, and extend under the meeting|person column 6.
             setCell(g, r, 5, trimmedText(cds, "pkTotal"));
             setCell(g, r, 6, trimmedText(cds, "extend"));
             setCell(g, r, 7, trimmedText(cds, "username"));
         });
}

void TfrmSmsLog::exportReplies()
{
    // The default file name carries the current time as yyyyMMddHHmmss.
    const QString name = QStringLiteral("短信回复记录列表") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")) +
                         QStringLiteral(".xls");
    QString file = CurrentShellUi()->SaveFileName(this, QString(), name,
                                                  QStringLiteral("All Excel files (*.xls)"));
    if (file.isEmpty())
        return;
    // ".xls" is appended unless the name already ends with it in any case, so "list.XLS" stays as
    // it is.
    if (!file.endsWith(QStringLiteral(".xls"), Qt::CaseInsensitive))
        file += QStringLiteral(".xls");
    ShowWaitForm(QStringLiteral("正在导出所有人员信息...请稍候..."), this, false);
    TClientDataSet cds;
    // The export reads every reply row, not just the shown page, giving the columns Chinese names.
    const bool read = app_.DBA.ReadDataset(
        "select msgid as 短信ID, E.Name as 姓名,E.company as 单位名称, R.mobile as 手机号码, "
        "R.Content as 回复内容, Replytime as 回复时间, R.username as 短信账号 from ReplySms R "
        "inner join employee E on E.mobile=R.mobile " +
            condition + " order by R.Id Desc",
        cds);
    if (!read) {
        CloseWaitForm();
        ShowMessage(QStringLiteral("对不起，读取短信回复记录列表数据集失败，请稍后再试！"),
                    QStringLiteral("提示"));
        return;
    }
    // Each path out closes the wait form; an export failure that throws std::exception is shown
    // with its message.
    try {
        DataSetToXls(file.toStdString(), true, cds);
    } catch (const std::exception& e) {
        CloseWaitForm();
        ShowMessage(QStringLiteral("导出失败：") + QString::fromUtf8(e.what()),
                    QStringLiteral("错误"), MessageIcon::Error);
        return;
    }
    CloseWaitForm();
}

}  // namespace marlox
