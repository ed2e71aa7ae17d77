/*
 * Lists the departments as checkable rows and adds to one meeting every employee of the ticked
 * departments who is not a participant of it yet. The meeting id is read from a dynamic property
 * on the first show only. btn1Click turns each ticked row's column-0 text into one
 * AddByCategorySql statement and sends them together through WriteBatch. AdditionFailureText then
 * maps the batch's fate to the operator's message. The dialog ends with Accepted, and with execute
 * set, only when the batch was written; any other fate leaves it open so the operator can retry.
 */
#include "meetings/meeting/TfrmAddParticipantsByDep.h"

#include <QShowEvent>

#include "link/core/SqlQuote.h"
#include "meetings/meeting/MeetingPages.h"
#include "shell/app/AppContext.h"
#include "shell/log/LogWriter.h"
#include "shell/ui/ShellUi.h"
#include "shell/util/TWaitForm.h"
#include "ui_TfrmAddParticipantsByDep.h"

namespace marlox {
namespace {

// Caption of every message box this dialog raises.
const QString kPrompt = QStringLiteral("提示");

}  // namespace

// The NOT EXISTS test matches on EmpNo and MeetingId only, so running the statement again, or for
// a second department holding the same person, adds no duplicate row for that meeting. For meeting
// 7 and category "A1" it selects 7, the quoted "A1" and each EmpNo of Employee whose depId equals
// the quoted "A1".
std::string AddByCategorySql(int meetingId, const std::string& depId)
{
    // The meeting goes through SqlNumber and the category through SqlQuote, and each rendered
    // value is used twice: once in the selected values and once in a filter.
    const std::string meeting = SqlNumber(meetingId);
    const std::string dep = SqlQuote(depId);
    return "insert into Participants(MeetingId, depId, EmpNo) select " + meeting + ", " + dep +
           ", EmpNo from Employee where depId=" + dep +
           " and NOT EXISTS (select EmpNo from Participants where employee.EmpNo = "
           "Participants.EmpNo and Participants.MeetingId=" +
           meeting + " ) ";
}

QString AdditionFailureText(const TBatchWrite& write)
{
    // Every fate except Written and Refused starts with the lost-connection text built from the
    // batch's code and text.
    const QString lost = QString::fromStdString(LostConnectionText(write.Code, write.Text));
    // The switch has no default: Refused, and any value it does not list, ends at the generic
    // retry message below.
    switch (write.Fate) {
    case TBatchFate::Written:
        return {};
    case TBatchFate::NotWritten:
        return lost + QString::fromStdString(NotWrittenJoint(write.Code)) +
               QStringLiteral("参会人员没有添加，请再次添加。");
    case TBatchFate::NotSent:
        return lost + QStringLiteral("，之前一次写入的结果还不能确定，参会人员没有添加，"
                                     "请稍候再次添加。");
    case TBatchFate::NotKnown:
        return lost + QStringLiteral("，不能确定参会人员是否已经添加。服务器恢复后请再次添加："
                                     "已经是参会人员的不会重复添加。");
    case TBatchFate::Refused:
        break;
    }
    return QStringLiteral("添加失败，请稍后再试！");
}

// Each of the three buttons is wired once here, so every click calls exactly one handler.
TfrmAddParticipantsByDep::TfrmAddParticipantsByDep(AppContext& app, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfrmAddParticipantsByDep>()), app_(app)
{
    ui->setupUi(this);
    connect(ui->btn1, &QPushButton::clicked, this, &TfrmAddParticipantsByDep::btn1Click);
    connect(ui->btn2, &QPushButton::clicked, this, &TfrmAddParticipantsByDep::btn2Click);
    connect(ui->btn3, &QPushButton::clicked, this, &TfrmAddParticipantsByDep::btn3Click);
}

TfrmAddParticipantsByDep::~TfrmAddParticipantsByDep() = default;

void TfrmAddParticipantsByDep::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Guards FormShow to the first show, so showing the same dialog object again neither reloads
    // the list nor rereads the meeting id.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TfrmAddParticipantsByDep::FormShow()
{
    // The caller sets this property before the dialog is shown; when it is absent, MeetingId keeps
    // whatever value the public member already held.
    const QVariant meeting = property(kMeetingIdProperty);
    if (meeting.isValid())
        MeetingId = std::to_string(meeting.toInt());
    showEmpList();
    // Reset on every load, so a previous Accepted run cannot leak into this one.
    execute = false;
}

void TfrmAddParticipantsByDep::showEmpList()
{
    // Clearing before the read means a failed read leaves an empty list rather than stale rows.
    ui->lv1->clear();
    TClientDataSet cds;
    if (!app_.DBA.ReadDataset("select DepID,DepName from Department order by depid", cds)) {
        Log().Error(app_.DBA.LastError(), "addparticipantsbydep_showemplist");
        ShowMessage(QStringLiteral("从服务器读取人员类别列表失败，稍后再试！"), kPrompt);
        return;
    }
    for (cds.First(); !cds.Eof(); cds.Next()) {
        auto* row = new QTreeWidgetItem(ui->lv1);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(0, Qt::Unchecked);
        // Column 0 holds the trimmed DepID and is the value btn1Click later quotes into the SQL,
        // so it must stay the raw id and not a display text.
        row->setText(0, QString::fromStdString(cds.FieldByName("DepID").AsString()).trimmed());
        row->setText(1, QString::fromStdString(cds.FieldByName("DepName").AsString()).trimmed());
    }
}

void TfrmAddParticipantsByDep::btn1Click()
{
    // Without a meeting there is nothing to add to; the handler returns with no message.
    if (MeetingId.empty())
        return;
    TStringList batch;
    for (int i = 0; i < ui->lv1->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = ui->lv1->topLevelItem(i);
        if (row->checkState(0) == Qt::Checked) {
            batch.push_back(AddByCategorySql(std::stoi(MeetingId), row->text(0).toStdString()));
        }
    }
    // With nothing ticked the dialog closes as Rejected, so the caller's addPersons returns false
    // and the participant list is not reloaded.
    if (batch.empty()) {
        ShowMessage(QStringLiteral("所有人员已添加！"), kPrompt);
        done(QDialog::Rejected);
        return;
    }
    TBatchWrite write;
    {
        // The busy scope spans the wait form and the write, so the wait form is closed before any
        // message box appears.
        BusyScope busy;
        ShowWaitForm(QStringLiteral("正在添加参会人员，请稍候..."), this);
        write = WriteBatch(app_.DBA, batch);
        if (write.Fate != TBatchFate::Written)
            Log().Error(write.Code + " " + write.Text, "addparticipantsbydep_add");
        CloseWaitForm();
    }
    // A non-empty text means the addition is not known to be done, so the dialog stays open for
    // another try.
    if (const QString failure = AdditionFailureText(write); !failure.isEmpty()) {
        ShowMessage(failure, kPrompt, MessageIcon::Error);
        return;
    }
    // Set only after a fully written batch, just before closing with Accepted.
    execute = true;
    ShowMessage(QStringLiteral("添加完成！"), kPrompt);
    done(QDialog::Accepted);
}

void TfrmAddParticipantsByDep::btn2Click()
{
    for (int i = 0; i < ui->lv1->topLevelItemCount(); ++i)
        ui->lv1->topLevelItem(i)->setCheckState(0, Qt::Checked);
}

void TfrmAddParticipantsByDep::btn3Click()
{
    for (int i = 0; i < ui->lv1->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = ui->lv1->topLevelItem(i);
        row->setCheckState(0, row->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
}

}  // namespace marlox
