#include "meetings/persons/TfrmCheckCodeLog.h"

#include <QKeyEvent>
#include <QTableWidgetItem>

#include "meetings/persons/PersonSupport.h"
#include "shell/app/AppContext.h"
#include "shell/ui/ShellUi.h"
#include "shell/util/PageDataSet.h"
#include "ui_TfrmCheckCodeLog.h"

namespace marlox {

namespace {

QString FieldString(TDataSetCore& ds, std::string_view name)
{
    auto field = ds.FindField(name);
    return field && !field->IsNull() ? QString::fromStdString(field->AsString()) : QString();
}

constexpr const char* kCodeTable = "code inner join employee on employee.empno=code.empno";

}  // namespace

TfrmCheckCodeLog::TfrmCheckCodeLog(AppContext& app, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TfrmCheckCodeLog>()), app_(app)
{
    ui->setupUi(this);
    connect(ui->btn5, &QPushButton::clicked, this, &TfrmCheckCodeLog::btn5Click);
    connect(ui->btn6, &QPushButton::clicked, this, &TfrmCheckCodeLog::btn6Click);
    connect(ui->btn7, &QPushButton::clicked, this, &TfrmCheckCodeLog::btn7Click);
    connect(ui->btn8, &QPushButton::clicked, this, &TfrmCheckCodeLog::btn8Click);
    connect(ui->btn9, &QPushButton::clicked, this, &TfrmCheckCodeLog::btn9Click);
    ui->edtPageNo->installEventFilter(this);
}

TfrmCheckCodeLog::~TfrmCheckCodeLog() = default;

void TfrmCheckCodeLog::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

bool TfrmCheckCodeLog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->edtPageNo && event->type() == QEvent::KeyPress &&
        !PageNumberKey(*static_cast<QKeyEvent*>(event)))
        return true;
    return QWidget::eventFilter(watched, event);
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
    AllPages11 = 0;
    CurrentPage11 = 1;
    condition.clear();
    showSmsLogList();
}

void TfrmCheckCodeLog::ClearRz()
{
    ui->ListGrid->clearContents();
    ui->ListGrid->setRowCount(1);
}

bool TfrmCheckCodeLog::showSmsLogList()
{
    ClearRz();
    ui->edtAllPages->clear();
    ui->edtCurrentPage->clear();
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
    AllPages11 = total / RowsPerPage11 + (total % RowsPerPage11 != 0 ? 1 : 0);
    ui->edtAllPages->setText(QString::number(AllPages11));
    ui->edtCurrentPage->setText(QString::number(CurrentPage11));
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

void TfrmCheckCodeLog::btn5Click()
{
    if (CurrentPage11 > 1) {
        CurrentPage11 = 1;
        showSmsLogList();
    }
}

void TfrmCheckCodeLog::btn6Click()
{
    if (CurrentPage11 > 1) {
        --CurrentPage11;
        showSmsLogList();
    }
}

void TfrmCheckCodeLog::btn7Click()
{
    if (CurrentPage11 < AllPages11) {
        ++CurrentPage11;
        showSmsLogList();
    }
}

void TfrmCheckCodeLog::btn8Click()
{
    if (CurrentPage11 < AllPages11) {
        CurrentPage11 = AllPages11;
        showSmsLogList();
    }
}

void TfrmCheckCodeLog::btn9Click()
{
    bool ok = false;
    const int page = ui->edtPageNo->text().trimmed().toInt(&ok);
    if (!ok || page < 1 || page > AllPages11) {
        ShowMessage(QStringLiteral("输入页码无效，请重新输入！"), QStringLiteral("操作提示"));
        return;
    }
    CurrentPage11 = page;
    showSmsLogList();
}

}  // namespace marlox
