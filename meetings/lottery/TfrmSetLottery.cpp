/*
 * The prize list window. ShowLottery reads every prize into DepList and copies it into a
 * six-column table whose first column holds the id; SelectedId reads that id back so that changing
 * and deleting act on the database row. Adding and changing go through Tfrm_EdtLottery, "重新抽奖"
 * goes through ResetDraw for the current meeting, and the export reads three columns and passes
 * them to WriteWinnersWorkbook, then to OpenFile. After each write that succeeds, the whole list
 * is read again rather than the table being patched.
 */
#include "meetings/lottery/TfrmSetLottery.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QUrl>

#include "meetings/lottery/LotteryDraw.h"
#include "meetings/lottery/Tfrm_EdtLottery.h"
#include "meetings/lottery/WinnersWorkbook.h"
#include "shell/util/LostWrites.h"
#include "shell/app/AppContext.h"
#include "shell/ui/ShellUi.h"
#include "shell/util/TWaitForm.h"
#include "ui_TfrmSetLottery.h"

namespace marlox {

namespace {

QString Text(const std::string& value)
{
    return QString::fromStdString(value);
}

}  // namespace

TfrmSetLottery::TfrmSetLottery(AppContext& app, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfrmSetLottery>()), app_(app)
{
    ui->setupUi(this);
    // The widths follow the cell order that ShowLottery fills: id, name, number, default text,
    // winners, finished.
    const int widths[] = {60, 120, 100, 260, 200, 80};
    for (int column = 0; column < 6; ++column)
        ui->lv1->setColumnWidth(column, widths[column]);
    // The member is public, so a caller can replace this before an export; ExpXLS skips opening
    // when it is empty.
    OpenFile = [](const QString& fileName) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(fileName));
    };
    connect(ui->btn1, &QPushButton::clicked, this, &TfrmSetLottery::btn1Click);
    connect(ui->btn2, &QPushButton::clicked, this, &TfrmSetLottery::btn2Click);
    connect(ui->btn3, &QPushButton::clicked, this, &TfrmSetLottery::btn3Click);
    connect(ui->btn4, &QPushButton::clicked, this, &TfrmSetLottery::btn4Click);
    connect(ui->btn5, &QPushButton::clicked, this, &TfrmSetLottery::btn5Click);
}

TfrmSetLottery::~TfrmSetLottery() = default;

void TfrmSetLottery::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // FormShow runs only on the first show, so showing the dialog again does not reread the list.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TfrmSetLottery::FormShow()
{
    ShowLottery();
}

void TfrmSetLottery::ShowLottery()
{
    DepList = TlotteryList::ReadFromDB(app_.DBA, {}, "Id");
    // The table is emptied before the null check, so a failed read leaves no stale rows.
    ui->lv1->setRowCount(0);
    if (!DepList)
        return;
    ui->lv1->setRowCount(DepList->Count());
    for (int row = 0; row < DepList->Count(); ++row) {
        const Tlottery& prize = *DepList->Get(row);
        const QString cells[] = {
            QString::number(prize.ff_id),
            Text(prize.ff_awardname),
            QString::number(prize.ff_num),
            Text(prize.ff_defaultemp),
            Text(prize.ff_winemp),
            prize.ff_isfinish == 1 ? QStringLiteral("是") : QStringLiteral("否"),
        };
        for (int column = 0; column < 6; ++column)
            ui->lv1->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
}

bool TfrmSetLottery::SelectedId(int& id) const
{
    const int row = ui->lv1->currentRow();
    // A current row can remain after the selection is cleared, so both are required. A missing id
    // cell also means no selection.
    if (row < 0 || ui->lv1->selectionModel()->selectedRows().isEmpty() || !ui->lv1->item(row, 0))
        return false;
    bool ok = false;
    // A cell that is not a number makes ok false, so callers treat it like no selection.
    id = ui->lv1->item(row, 0)->text().toInt(&ok);
    return ok;
}

void TfrmSetLottery::btn1Click()
{
    Tfrm_EdtLottery editor(this);
    editor.mode = 0;
    CurrentShellUi()->ExecDialog(editor);
    // execute stays false when the editor is cancelled or closed, so nothing is written.
    if (!editor.execute)
        return;
    // Only the editor's three fields are set; the other columns keep Tlottery's defaults.
    Tlottery prize;
    prize.f_awardname(editor.awardname.toStdString());
    prize.f_num(editor.num);
    prize.f_defaultemp(editor.defaultemp.toStdString());
    if (!prize.InsertToDB(app_.DBA)) {
        ShowMessage(
            QStringLiteral("对不起，将记录写入数据库时发生异常，未能正确写入，请稍后重试！"),
            QStringLiteral("错误"), MessageIcon::Error);
        return;
    }
    ShowLottery();
}

void TfrmSetLottery::btn2Click()
{
    int id = 0;
    if (!SelectedId(id)) {
        ShowMessage(QStringLiteral("对不起，请先选中需要修改的记录！"), QStringLiteral("操作提示"),
                    MessageIcon::Error);
        return;
    }
    // The editor is prefilled from the table cells, not from the database, so it shows the values
    // as of the last ShowLottery.
    const int row = ui->lv1->currentRow();
    Tfrm_EdtLottery editor(this);
    editor.mode = 1;
    editor.awardname = ui->lv1->item(row, 1)->text();
    editor.num = ui->lv1->item(row, 2)->text().toInt();
    editor.defaultemp = ui->lv1->item(row, 3)->text();
    CurrentShellUi()->ExecDialog(editor);
    if (!editor.execute)
        return;
    // Only the edited columns: a draw that ran since the list was read keeps its winners.
    Tlottery prize;
    prize.f_awardname(editor.awardname.toStdString());
    prize.f_num(editor.num);
    prize.f_defaultemp(editor.defaultemp.toStdString());
    if (!prize.UpdateToDB2(app_.DBA, TSqlCondition::Eq("Id", id))) {
        ShowMessage(
            QStringLiteral("对不起，将记录更新到数据库时发生异常，未能正确写入，请稍后重试！"),
            QStringLiteral("错误"), MessageIcon::Error);
        return;
    }
    ShowLottery();
}

void TfrmSetLottery::btn3Click()
{
    int id = 0;
    if (!SelectedId(id)) {
        ShowMessage(QStringLiteral("对不起，请先选中需要删除的记录！"), QStringLiteral("操作提示"),
                    MessageIcon::Error);
        return;
    }
    // Any answer other than Ok leaves the prize in place.
    if (ShowMessage(QStringLiteral("确定删除该信息吗？"), QStringLiteral("提示"),
                    MessageIcon::Question, MessageButtons::OkCancel) != MessageAnswer::Ok)
        return;
    // The temporary object only issues the delete; the row is chosen by the Id condition.
    if (!Tlottery().DeleteFromDB(app_.DBA, TSqlCondition::Eq("Id", id))) {
        ShowMessage(QStringLiteral("对不起，从数据库删除失败，本次操作无效！"),
                    QStringLiteral("错误信息"), MessageIcon::Error);
        return;
    }
    ShowLottery();
}

void TfrmSetLottery::btn4Click()
{
    if (ShowMessage(QStringLiteral("您确定要对本次签到重新抽奖吗？"), QStringLiteral("提示"),
                    MessageIcon::Information, MessageButtons::OkCancel) != MessageAnswer::Ok)
        return;
    const TBatchWrite write = ResetDraw(app_.DBA, app_.gMeetingId);
    // The lost-connection text is the prefix of every message below that reports a dropped
    // connection.
    const QString lost = QString::fromStdString(LostConnectionText(write.Code, write.Text));
    // Every outcome except Written shows its message and returns without rereading the list.
    switch (write.Fate) {
    case TBatchFate::Written:
        break;
    case TBatchFate::Refused:
        ShowMessage(QStringLiteral("对不起，重置失败，请稍后再试！"), QStringLiteral("提示"));
        return;
    case TBatchFate::NotWritten:
        // The reset can never go in later: trying again resets once.
        ShowMessage(lost + QString::fromStdString(NotWrittenJoint(write.Code)) +
                        QStringLiteral("没有重置，请稍后再试！"),
                    QStringLiteral("提示"));
        return;
    case TBatchFate::NotSent:
        // An earlier write whose result is still unknown blocks this reset.
        ShowMessage(lost + QStringLiteral("，之前一次写入的结果还不能确定，没有重置，请稍后再试！"),
                    QStringLiteral("提示"));
        return;
    case TBatchFate::NotKnown:
        // A reset sent again could take back a draw made since: the list tells what holds.
        ShowMessage(lost + QStringLiteral("，不能确定是否已经重置，"
                                          "服务器恢复后请重新打开奖项设置核对。"),
                    QStringLiteral("提示"));
        return;
    }
    // Written with no Code and no Text is a plain success. Otherwise the connection dropped but
    // the result was confirmed afterwards, and the message says so after the lost-connection text.
    ShowMessage(write.Code.empty() && write.Text.empty()
                    ? QStringLiteral("本次签到可以重新再抽奖了！")
                    : lost + QStringLiteral("，恢复后已核对：本次签到可以重新再抽奖了！"),
                QStringLiteral("提示"));
    ShowLottery();
}

void TfrmSetLottery::btn5Click()
{
    // The time is taken to the minute, so two exports within one minute propose the same name.
    const QString proposed =
        QStringLiteral("中奖信息-") +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy年MM月dd日HH时mm分")) +
        QStringLiteral(".xlsx");
    QString file = CurrentShellUi()->SaveFileName(this, QString(), proposed,
                                                  QStringLiteral("All Excel files (*.xlsx)"));
    if (file.isEmpty())
        return;
    // A name typed without the extension gets ".xlsx"; the check ignores case, so ".XLSX" is kept
    // as it is.
    if (!file.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive))
        file += QStringLiteral(".xlsx");
    ShowWaitForm(QStringLiteral("正在导出，请稍候..."), this, false);
    // The query reads only the award name, number and winners, in id order, so the three columns
    // line up with the workbook's three headers.
    if (!app_.DBA.ReadDataset("SELECT AwardName as 奖项名称,Num as 数量,WinEmp as 中奖人 from "
                              "Lottery order by id",
                              cds)) {
        CloseWaitForm();
        ShowMessage(QStringLiteral("对不起，读取统计报表数据集失败，请稍后再试！"),
                    QStringLiteral("提示"));
        return;
    }
    ExpXLS(cds, file);
    CloseWaitForm();
}

bool TfrmSetLottery::ExpXLS(TClientDataSet& DataSet, const QString& AFilePath)
{
    QString error;
    // The wait form is closed before the error message so the message is not hidden behind it.
    if (!WriteWinnersWorkbook(DataSet, AFilePath, error)) {
        CloseWaitForm();
        ShowMessage(QStringLiteral("对不起，导出失败：") + error, QStringLiteral("错误"),
                    MessageIcon::Error);
        return false;
    }
    // The file is opened only after it was written.
    if (OpenFile)
        OpenFile(AFilePath);
    return true;
}

}  // namespace marlox
