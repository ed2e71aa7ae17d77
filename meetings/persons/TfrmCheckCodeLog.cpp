/*
 * Shows a paged list of codes joined with the persons who own them. On the first show the grid
 * gets its headers and widths, the filter and page number are reset, and page one is loaded. The
 * pager's callback calls showSmsLogList whenever the page changes. showSmsLogList reads one page
 * through ReadPageDataSet, hands the total to the pager, and writes one grid row per record.
 * condition is appended to the join expression, so a filter placed there narrows both the page and
 * the total.
 */
#include "meetings/persons/TfrmCheckCodeLog.h"

#include <QTableWidgetItem>

#include "meetings/persons/PersonSupport.h"
#include "shell/app/AppContext.h"
#include "shell/ui/Pager.h"
#include "shell/ui/ShellUi.h"
#include "shell/util/PageDataSet.h"
#include "ui_TfrmCheckCodeLog.h"

namespace marlox {

namespace {

// Returns an empty string both when the record has no such field and when the field is NULL, so
// callers never test for either case.
QString FieldString(TDataSetCore& ds, std::string_view name)
{
    auto field = ds.FindField(name);
    return field && !field->IsNull() ? QString::fromStdString(field->AsString()) : QString();
}

// The inner join keeps only codes whose empno matches an employee row. condition is concatenated
// right after this text, so a filter needs its own leading space.
constexpr const char* kCodeTable = "code inner join employee on employee.empno=code.empno";

}  // namespace

TfrmCheckCodeLog::TfrmCheckCodeLog(AppContext& app, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TfrmCheckCodeLog>()), app_(app)
{
    ui->setupUi(this);
    // The pager receives the navigation buttons, the page edits, both page fields and a callback
    // that reloads the list for the page it selects.
    pager_ = std::make_unique<TPager>(TPager::TControls{ui->btn5, ui->btn6, ui->btn7, ui->btn8,
                                                        ui->btn9, ui->edtPageNo, ui->edtCurrentPage,
                                                        ui->edtAllPages},
                                      CurrentPage11, AllPages11, [this] { showSmsLogList(); });
}

TfrmCheckCodeLog::~TfrmCheckCodeLog() = default;

void TfrmCheckCodeLog::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // FormShow runs on the first show only; later shows keep the current page and filter.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TfrmCheckCodeLog::FormShow()
{
    auto& grid = *ui->ListGrid;
    grid.setHorizontalHeaderLabels({QStringLiteral("序号"), QStringLiteral("客户编号"),
                                    QStringLiteral("客户姓名"), QStringLiteral("手机号码"),
                                    QStringLiteral("编码"), QStringLiteral("是否已使用")});
    const int widths[] = {64, 64, 100, 120, 64, 120};
    for (int c = 0; c < 6; ++c)
        grid.setColumnWidth(c, widths[c]);
    // The page state and filter are reset before the first read, so the list always opens on page
    // one with no filter.
    AllPages11 = 0;
    CurrentPage11 = 1;
    condition.clear();
    showSmsLogList();
}

void TfrmCheckCodeLog::ClearRz()
{
    ui->ListGrid->clearContents();
    // Leaves one blank row so the grid keeps a visible empty line when nothing is found.
    ui->ListGrid->setRowCount(1);
}

bool TfrmCheckCodeLog::showSmsLogList()
{
    ClearRz();
    ui->edtAllPages->clear();
    ui->edtCurrentPage->clear();
    // The full statement and the bare table expression both go to ReadPageDataSet, with the page
    // size and page number; total is filled there.
    const std::string table = kCodeTable + condition;
    int total = 0;
    if (!ReadPageDataSet(app_.DBA,
                         "select code.id,code.empno,code.code,code.IsUesed,employee.name,"
                         "employee.mobile from " +
                             table + " order by code.Id",
                         table, cds, total, RowsPerPage11, CurrentPage11)) {
        ShowMessage(
            QStringLiteral("从服务器读取发送记录失败，请检查应用服务器是否正常，稍后再试！"),
            QStringLiteral("错误信息"), MessageIcon::Error);
        return false;
    }
    pager_->Loaded(total, RowsPerPage11);
    // A read with no records succeeds but leaves the single blank row from ClearRz.
    if (total <= 0)
        return true;
    auto& grid = *ui->ListGrid;
    grid.setRowCount(cds.RecordCount());
    int row = 0;
    for (cds.First(); !cds.Eof(); cds.Next(), ++row) {
        const QString cells[] = {
            FieldString(cds, "Id").trimmed(),
            FieldString(cds, "empno").trimmed(),
            FieldString(cds, "Name").trimmed(),
            FieldString(cds, "mobile").trimmed(),
            FieldString(cds, "code"),
            FieldString(cds, "IsUesed").trimmed() == QLatin1String("1") ? QStringLiteral("已使用")
                                                                        : QStringLiteral("未使用"),
        };
        for (int c = 0; c < 6; ++c)
            grid.setItem(row, c, new QTableWidgetItem(cells[c]));
    }
    return true;
}

}  // namespace marlox
