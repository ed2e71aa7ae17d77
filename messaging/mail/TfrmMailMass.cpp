/*
 * Qt page that mails each ticked participant of a chosen meeting. On first show it fills the
 * meeting box, adapts the route choices to the domain's mail send way and loads the paged
 * participant list. ShowEmpList reloads that list when the meeting, the sign filter or the page
 * changes and no run is going. btn3Click snapshots the list rows and the run options, locks the
 * page and hands both to TMailMassRun. Hooks let that run await each send while the window keeps
 * running, move the wait window's progress, write result texts into the send column and read the
 * stop request. Send marks that could not be written are kept through context_.Kept and are
 * written or shown as sent before each list load and each run.
 */
#include "messaging/mail/TfrmMailMass.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <future>

#include "link/core/SqlQuote.h"
#include "link/dataset/ClientDataSet.h"
#include "messaging/mass/MassList.h"
#include "messaging/mass/SendRecords.h"
#include "shell/app/AppContext.h"
#include "shell/entities/Domain.h"
#include "shell/log/LogWriter.h"
#include "shell/pages/PageRegistry.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/ui/Pager.h"
#include "shell/ui/ShellUi.h"
#include "shell/util/ListWidths.h"
#include "shell/util/PageDataSet.h"
#include "shell/util/LostBatchText.h"
#include "shell/util/QtText.h"
#include "shell/util/TWaitForm.h"
#include "ui_TfrmMailMass.h"

namespace marlox {
namespace {

// Column indexes in lv1. listRows, ShowEmpList's column map and the RowDone hook all rely on this
// numbering, with the mailbox in column 2 and the send mark in column 4.
constexpr int kColMailbox = 2;
constexpr int kColSend = 4;
// The page file handed to QrPageFile when the domain's manage mode is 1.
constexpr std::string_view kDefaultMailPageFile = "showerweima2.qua";

QString sendingText()
{
    return QStringLiteral("正在发送邮件，请稍候......");
}

// Short converter used when copying list cells and edit texts into the run's plain strings.
std::string s(const QString& text)
{
    return text.toStdString();
}

// Runs one send on a thread of its own and keeps the window running until it ends.
TMailSendOutcome AwaitWithMessages(const std::function<TMailSendOutcome()>& send)
{
    // std::async with launch::async starts the send at once on a new thread. The loop pumps UI
    // events every 5 ms, so the wait window and the stop button stay live. Because clicks are
    // handled during this loop, the handlers check running_. An exception from the send is
    // rethrown by get and becomes a failed outcome whose SmtpError uses the usual "send exception:
    // [class]-message" form.
    auto future = std::async(std::launch::async, send);
    const auto ui = CurrentUi();
    while (future.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        ui->ProcessMessages();
    try {
        return future.get();
    } catch (const std::exception& e) {
        TMailSendOutcome failed;
        failed.SmtpError = std::string("send exception: [std::exception]-") + e.what();
        return failed;
    }
}

}  // namespace

// The pager drives the page buttons and edits, works on CurrentPage11 and AllPages11, and calls
// ShowEmpList when the page changes. The mailbox column gets 200 pixels, and the number and name
// columns get 90.
TfrmMailMass::TfrmMailMass(AppContext& app, const TMailContext& context, QWidget* parent)
    : QWidget(parent), app_(app), context_(context), ui(std::make_unique<Ui::TfrmMailMass>())
{
    ui->setupUi(this);
    pager_ = std::make_unique<TPager>(TPager::TControls{ui->btn18, ui->btn17, ui->btn16, ui->btn15,
                                                        ui->btn14, ui->edtPageNo,
                                                        ui->CurrentPageedt, ui->AllPagesedt},
                                      CurrentPage11, AllPages11, [this] { ShowEmpList(); });
    for (int column : {0, 1, 2})
        ui->lv1->setColumnWidth(column, column == kColMailbox ? 200 : 90);
    connect(ui->btn1, &QPushButton::clicked, this, &TfrmMailMass::btn1Click);
    connect(ui->btn2, &QPushButton::clicked, this, &TfrmMailMass::btn2Click);
    connect(ui->btn3, &QPushButton::clicked, this, &TfrmMailMass::btn3Click);
    connect(ui->btn5, &QPushButton::clicked, this, &TfrmMailMass::btn5Click);
    connect(ui->btn6, &QPushButton::clicked, this, &TfrmMailMass::btn6Click);
    connect(ui->btnStop, &QPushButton::clicked, this, &TfrmMailMass::btnStopClick);
    connect(ui->btn7, &QPushButton::clicked, this, [this] { browse(ui->edtAttachments); });
    connect(ui->btn8, &QPushButton::clicked, this, [this] { browse(ui->edtAttachments1); });
    connect(ui->btn9, &QPushButton::clicked, this, [this] { browse(ui->edtAttachments2); });
    connect(ui->rg2Item0, &QRadioButton::clicked, this, &TfrmMailMass::rg2Click);
    connect(ui->rg2Item1, &QRadioButton::clicked, this, &TfrmMailMass::rg2Click);
    // Filter changes made during a run are ignored, because the run writes its results back by row
    // index into the list as it stands.
    const auto reload = [this] {
        if (!running_)
            ShowEmpList();
    };
    connect(ui->cbbMeeting, &QComboBox::currentIndexChanged, this, reload);
    connect(ui->cbbSign, &QComboBox::currentIndexChanged, this, reload);
}

TfrmMailMass::~TfrmMailMass() = default;

void TfrmMailMass::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // exchange sets shown_ and returns the old value, so FormShow runs on the first show only, not
    // each time the page is shown again.
    if (!std::exchange(shown_, true))
        FormShow();
}

int TfrmMailMass::mailSendWay() const
{
    // Returns -1 when no domain is loaded; Route then gives None, and FormShow leaves the designed
    // labels alone.
    return app_.a_Domain ? app_.a_Domain->f_mailsendway() : -1;
}

void TfrmMailMass::FormShow()
{
    FillCbbMeeting();
    // With send way 0 the two radio items offer SMTP and API, with SMTP checked. With send way 1
    // the page starts in template mode: the subject label reads as template, and the content memo
    // is hidden.
    if (mailSendWay() == 0) {
        ui->rg2Item0->setText(QStringLiteral("通过SMTP发送"));
        ui->rg2Item1->setText(QStringLiteral("通过api发送"));
        ui->rg2Item0->setChecked(true);
    } else if (mailSendWay() == 1) {
        ui->lbl13->setText(QStringLiteral("邮件发送模板"));
        ui->lbl4->setVisible(false);
        ui->edtSubject->clear();
        ui->mmoContent2->setVisible(false);
    }
    const TProgramSettings& g = context_.Settings;
    QTreeWidgetItem* header = ui->lv1->headerItem();
    header->setText(6, ToQ(g.gC1Caption));
    header->setText(7, ToQ(g.gC2Caption));
    header->setText(8, ToQ(g.gC3Caption));
    header->setText(9, ToQ(g.gC4Caption));
    // Paging restarts at page 1 with 200 rows a page; AllPages11 is set again when the list loads.
    RowsPerPage11 = 200;
    AllPages11 = 0;
    CurrentPage11 = 1;
    // The chosen meeting's list is shown at once, as on the SMS page.
    if (ui->cbbMeeting->count() > 0)
        ShowEmpList();
}

void TfrmMailMass::FillCbbMeeting()
{
    FillMeetingBox(app_.DBA, *ui->cbbMeeting);
}

int TfrmMailMass::chosenMeetingId() const
{
    // The id is the item data that FillMeetingBox stores; for an empty box toInt yields 0.
    return ui->cbbMeeting->currentData().toInt();
}

void TfrmMailMass::rg2Click()
{
    // Only send way 1 switches layouts: item 0 is the template mode and item 1 the text mode,
    // which shows the content, its label and the sender name. The subject edit is cleared on each
    // switch because it holds a template in one mode and a subject in the other.
    if (mailSendWay() != 1)
        return;
    const bool text = ui->rg2Item1->isChecked();
    ui->lbl13->setText(text ? QStringLiteral("邮件主题") : QStringLiteral("邮件发送模板"));
    ui->lbl4->setVisible(text);
    ui->mmoContent2->setVisible(text);
    ui->edtName->setVisible(text);
    ui->edtSubject->clear();
}

void TfrmMailMass::ShowEmpList()
{
    ui->AllPagesedt->setText(QStringLiteral("0"));
    ui->CurrentPageedt->setText(QStringLiteral("1"));
    // Records kept from an earlier run go in before the list is read.
    WriteKeptRecords(context_.Kept, app_);
    // SignCondition turns the sign box's index into an extra SQL condition appended after the
    // mailbox test.
    std::string c = SignCondition(ui->cbbSign->currentIndex());
    std::string d;
    // An operator whose role id is not "00" sees only their own department; with no operator, no
    // department filter applies.
    if (app_.a_Operator && app_.a_Operator->f_roleid() != "00")
        d = " and employee.DepartId=" + SqlQuote(app_.a_Operator->f_departid());
    // Every condition sits in the from clause, which ReadPageDataSet gets separately beside the
    // full select. Only participants with a mailbox that is neither null nor blank are listed.
    const std::string from =
        "Participants inner join Employee on employee.EmpNo=Participants.EmpNo" + d +
        " and MeetingId=" + SqlNumber(chosenMeetingId()) +
        " and (ISNULL(Mailbox)=0 and LENGTH(trim(Mailbox))>0) " + c;
    const std::string select = "select Participants.EmpNo,Name,Mobile,Mailbox,IsSend,GroupNO,"
                               "employee.RandomQrcode,c1,c2,c3,c4 from " +
                               from + " Order by Participants.EmpNo";
    TClientDataSet page;
    int total = 0;
    if (!ReadPageDataSet(app_.DBA, select, from, page, total, RowsPerPage11, CurrentPage11)) {
        Log().Error(app_.DBA.LastError(), "mailmass_showemplist");
        // No rows of another meeting or filter stay beside the chosen one: a send, a clearing
        // or an export would take them for its rows.
        ui->lv1->clear();
        AllRecords = 0;
        pager_->Loaded(0, RowsPerPage11);
        ui->lblCount->setText(QStringLiteral("0个"));
        ShowMessage(QStringLiteral("对不起，读取参会人员资料失败，请稍后再试！"),
                    QStringLiteral("提示"));
        return;
    }
    // The count label and the pager get the total from ReadPageDataSet, not the size of this page.
    AllRecords = total;
    pager_->Loaded(total, RowsPerPage11);
    ui->lblCount->setText(QString::number(AllRecords) + QStringLiteral("个"));
    // Maps list columns to dataset fields. The send column is passed separately as kColSend, and
    // Mobile goes to column 10, after the four spare fields whose captions FormShow set.
    static constexpr TMassColumn columns[] = {
        {0, "EmpNo"},   {1, "Name"},         {kColMailbox, "Mailbox"},
        {3, "GroupNO"}, {5, "RandomQrcode"}, {6, "c1"},
        {7, "c2"},      {8, "c3"},           {9, "c4"},
        {10, "Mobile"}};
    FillMassList(*ui->lv1, page, columns, kColSend, kMailMarkedCell);
    // Runs after FillMassList, so marks that are kept but not yet written override the cells just
    // read from the database.
    ShowKeptAsSent(context_.Kept, app_, chosenMeetingId(), *ui->lv1, kColSend, kMailMarkedCell);
}

TMailRoute TfrmMailMass::Route() const
{
    // Item 0 is the first choice of each send way: SMTP for way 0 and the template for way 1. Any
    // other way yields None.
    const bool first = ui->rg2Item0->isChecked();
    switch (mailSendWay()) {
    case 0:
        return first ? TMailRoute::Smtp : TMailRoute::DirectMailApi;
    case 1:
        return first ? TMailRoute::SendCloudTemplate : TMailRoute::SendCloudText;
    default:
        return TMailRoute::None;
    }
}

std::vector<TMailListRow> TfrmMailMass::listRows() const
{
    // One row is made per top-level item, in list order, so an index into the result is also the
    // item index used by RowDone and by UnmarkedRows.
    std::vector<TMailListRow> rows;
    for (int i = 0; i < ui->lv1->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = ui->lv1->topLevelItem(i);
        TMailListRow row;
        row.EmpNo = s(item->text(0));
        row.Name = s(item->text(1));
        row.Mailbox = s(item->text(kColMailbox));
        row.GroupNo = s(item->text(3));
        row.SendCell = s(item->text(kColSend));
        row.RandomQrcode = s(item->text(5));
        row.c1 = s(item->text(6));
        row.c2 = s(item->text(7));
        row.c3 = s(item->text(8));
        row.c4 = s(item->text(9));
        row.Mobile = s(item->text(10));
        // Only column 0 carries the tick.
        row.Ticked = item->checkState(0) == Qt::Checked;
        rows.push_back(std::move(row));
    }
    return rows;
}

// All edits are trimmed except the content template. An attachment box that is empty or does not
// name an existing file is dropped here.
TMailRunOptions TfrmMailMass::runOptions()
{
    TMailRunOptions o;
    o.MeetingId = chosenMeetingId();
    o.Route = Route();
    o.Subject = s(ui->edtSubject->text().trimmed());
    o.FromName = s(ui->edtName->text().trimmed());
    o.ReplyTo = s(ui->edtReplyEmainAddress->text().trimmed());
    o.Template = s(ui->mmoContent2->toPlainText());
    for (const QLineEdit* box : {ui->edtAttachments, ui->edtAttachments1, ui->edtAttachments2}) {
        const QString file = box->text().trimmed();
        if (!file.isEmpty() && QFileInfo(file).isFile())
            o.Attachments.push_back(s(file));
    }
    o.PageKey = ui->rg1Random->isChecked() ? TMailPageKey::RandomQr : TMailPageKey::EmpNo;
    TMailPageAddressing& a = o.Addressing;
    a.HostedPageHost = context_.HostedPageHost;
    a.WebHost = app_.s_NodeAddress;
    a.WebPort = app_.s_WebPort;
    a.DatabaseId = app_.s_DatabaseId;
    a.ManageMode = 0;
    if (Tdomain* domain = app_.a_Domain.get()) {
        bool number = false;
        // The manage mode is parsed from the domain's text: a non-number gives -1, and only 1 asks
        // QrPageFile for a page file. Without a domain, ManageMode stays 0 and no sender account
        // or keys are set.
        const int mode = ToQ(domain->f_managemode()).trimmed().toInt(&number);
        a.ManageMode = number ? mode : -1;
        if (a.ManageMode == 1)
            a.PageFile = QrPageFile(*domain, kDefaultMailPageFile);
        o.SenderAddress = domain->f_alisendmailbox();
        o.AccessKeyId = domain->f_aliaccessid();
        o.AccessKeySecret = domain->f_aliaccesskey();
        o.LabelId = domain->f_sendmailboxlabel();
    }
    return o;
}

void TfrmMailMass::setLocked(bool locked)
{
    // running_ turns away handlers that are reached again while AwaitWithMessages pumps events.
    // Stop is enabled only while the page is locked.
    running_ = locked;
    setProperty(kPageBusyProperty, locked);
    for (QWidget* w : std::initializer_list<QWidget*>{
             ui->cbbMeeting,
             ui->cbbSign,
             ui->btn1,
             ui->btn2,
             ui->btn3,
             ui->btn5,
             ui->btn6,
         })
        w->setEnabled(!locked);
    pager_->SetLocked(locked);
    ui->btnStop->setEnabled(locked);
}

void TfrmMailMass::btn3Click()
{
    // Clicks handled while a run pumps events are ignored here.
    if (running_)
        return;
    if (ui->mmoContent2->toPlainText().trimmed().isEmpty()) {
        ShowMessage(QStringLiteral("群发内容不能为空，请先输入发送内容！"), QStringLiteral("提示"));
        return;
    }
    // Marks kept from an earlier run go in first; persons still kept are not sent again.
    WriteKeptRecords(context_.Kept, app_);
    ShowKeptAsSent(context_.Kept, app_, chosenMeetingId(), *ui->lv1, kColSend, kMailMarkedCell);
    // With no ticked row left to send, a run would send nothing and still report it done.
    if (!AnyUnsentTicked(*ui->lv1, kColSend)) {
        ShowMessage(ToQ(kTickUnsentFirst), QStringLiteral("提示"));
        return;
    }
    // Snapshots are taken before the run starts. The run works on these copies, and the list only
    // receives result texts.
    const std::vector<TMailListRow> rows = listRows();
    const TMailRunOptions options = runOptions();
    // Reset so that a stop request left over from the previous run cannot end this one at once.
    stopAsked_ = false;
    TMailRunResult result;
    {
        setLocked(true);
        BusyScope busy;
        ShowWaitForm(sendingText(), this, true);
        TMailMassRun::Hooks hooks;
        hooks.Await = AwaitWithMessages;
        hooks.Progress = [this](int position) {
            // A wait for the server after a lost connection puts a window of its own in place
            // of the run's.
            if (!WaitProgressBar()) {
                CloseWaitForm();
                ShowWaitForm(sendingText(), this, true);
            }
            SetWaitProgress(position);
        };
        hooks.StopAsked = [this] { return stopAsked_; };
        // Marks that could not be written go to context_.Kept when there is one. With none, false
        // tells the run that nothing was kept.
        hooks.Keep = [this](TKeptRecords marks) {
            return context_.Kept && context_.Kept->Keep(RecordsPlace(app_), std::move(marks));
        };
        // `row` indexes the snapshot; the list cannot be reloaded during the run, so the index
        // names the same item. RowSent is an optional outside listener and is called only when
        // set.
        hooks.RowDone = [this](std::size_t row, const std::string& cell) {
            if (QTreeWidgetItem* item = ui->lv1->topLevelItem(static_cast<int>(row))) {
                item->setText(kColSend, ToQ(cell));
                // A failure text can outgrow the widest column: the cell's tip tells it whole.
                item->setToolTip(kColSend, ToQ(cell));
            }
            if (RowSent)
                RowSent(static_cast<int>(row), ToQ(cell));
        };
        // ServiceMailSender is built from the SMTP and cloud settings in the context. Run returns
        // only after the run ends or stops.
        result = TMailMassRun(app_.DBA, ServiceMailSender(context_.Smtp, context_.Services),
                              std::move(hooks))
                     .Run(rows, options);
        // The wait window closes and the page unlocks before any result message is shown.
        CloseWaitForm();
        setLocked(false);
    }
    // Columns are widened after the run so that the new result texts fit.
    WidenColumnsToValues(*ui->lv1);
    // A failed mark write is reported before a stop or a normal end. It lists each person who was
    // mailed but not recorded, so they are not mailed twice, and adds the kept-records note when
    // the marks were kept.
    if (result.MarksFailed) {
        QStringList sent;
        for (const std::size_t j : result.UnmarkedRows)
            sent << ToQ(rows[j].Name) + QStringLiteral("<") + ToQ(rows[j].Mailbox).trimmed() +
                        QStringLiteral(">");
        // After a lost connection, what the read-back found comes first.
        QString lost;
        // The lead-in text depends on the batch fate: not written, not sent because an earlier
        // write is still unknown, or unknown whether it was saved. Any other fate adds no lead-in.
        if (result.MarksFate == TBatchFate::NotWritten)
            lost = ToQ(result.MarksLost + result.MarksJoint) + QStringLiteral("发送记录没有保存。");
        else if (result.MarksFate == TBatchFate::NotSent)
            lost = ToQ(result.MarksLost) +
                   QStringLiteral("，之前一次写入的结果还不能确定，发送记录没有保存。");
        else if (result.MarksFate == TBatchFate::NotKnown)
            lost = ToQ(result.MarksLost) + QStringLiteral("，不能确定发送记录是否已经保存。");
        ShowMessage(
            lost +
                QStringLiteral("邮件发送完成，发送记录保存失败！发送已停止，以下人员已收到邮件，"
                               "请勿重复发送：\n") +
                sent.join(QStringLiteral("、")) +
                (result.MarksKept ? QStringLiteral("\n") + ToQ(kRecordsKept) : QString()),
            QStringLiteral("完成"), MessageIcon::Warning);
        return;
    }
    // A stopped run reports its counts so far.
    if (result.Stopped) {
        ShowMessage(QStringLiteral("邮件发送已停止，") + ToQ(MailRunCounts(result)) +
                        QStringLiteral("！"),
                    QStringLiteral("完成"));
        return;
    }
    // The icon is a warning when any send failed or any address was rejected, and information
    // otherwise.
    ShowMessage(
        QStringLiteral("邮件提交发送完成！") + ToQ(MailRunCounts(result)) + QStringLiteral("。"),
        QStringLiteral("完成"),
        result.Failed + result.BadAddress > 0 ? MessageIcon::Warning : MessageIcon::Information);
}

void TfrmMailMass::btnStopClick()
{
    // This only records the request; the run reads it through the StopAsked hook. Outside a run,
    // clicks are ignored.
    if (running_)
        stopAsked_ = true;
}

void TfrmMailMass::btn1Click()
{
    // The send column is passed so that TickUnsent can tell which rows are already marked.
    TickUnsent(*ui->lv1, kColSend);
}

void TfrmMailMass::btn2Click()
{
    if (running_)
        return;
    // Clearing works on the ticked items only, and only for the chosen meeting.
    const std::vector<QTreeWidgetItem*> ticked = TickedItems(*ui->lv1);
    if (ticked.empty()) {
        ShowMessage(ToQ(kTickToClearFirst), QStringLiteral("提示"));
        return;
    }
    // Cleared marks let the next run mail these persons again: the operator says so first.
    if (ShowMessage(QStringLiteral("确定要清空勾选的") + QString::number(ticked.size()) +
                        QStringLiteral("位参会人员的发送记录吗？清空后再次发送会重复发给他们。"),
                    QStringLiteral("提示"), MessageIcon::Question,
                    MessageButtons::YesNo) != MessageAnswer::Yes)
        return;
    // WrittenAtOnce decides between the success message and a failure text composed by
    // ClearSendMarksText.
    if (const TBatchWrite write = ClearSendMarks(app_.DBA, chosenMeetingId(), ticked, kColSend);
        WrittenAtOnce(write))
        ShowMessage(QStringLiteral("本次会议的发送记录已清空，可以重新开始发送！"), QString());
    else
        ShowMessage(ToQ(ClearSendMarksText(write, {}, "清除发送记录失败，请稍后再试！")),
                    QStringLiteral("提示"));
}

void TfrmMailMass::btn5Click()
{
    // The count label now shows the number returned by TickAll, in place of the participant total.
    ui->lblCount->setText(QString::number(TickAll(*ui->lv1)));
}

void TfrmMailMass::btn6Click()
{
    // Shows the number returned by InvertTicks in the count label.
    ui->lblCount->setText(QString::number(InvertTicks(*ui->lv1)));
}

void TfrmMailMass::browse(QLineEdit* box)
{
    // An empty result means the dialog was cancelled, and the box keeps its text.
    const QString file = CurrentShellUi()->OpenFileName(this, QString(), QString(),
                                                        QStringLiteral("所有文件 (*.*)"));
    if (!file.isEmpty())
        box->setText(file);
}

}  // namespace marlox
