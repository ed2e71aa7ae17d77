/*
 * Drives the SMS mass-sending page: it lists a meeting's participants that have a mobile number,
 * one page at a time, filtered by the sign choice, the person category and the operator's
 * department. It hands either the typed numbers or the ticked list rows to TSmsSendRuns to send or
 * export them. Each run sits inside a RunScope, which locks the controls that would change the
 * list and shows the wait window. The run's hooks report progress, keep records that could not be
 * written, and poll the stop flag. After a batch run, the row positions it returns are marked in
 * the list's send column. Records kept from earlier runs are written, and shown as sent, before
 * each list load and each send.
 */
#include "messaging/sms/TfrmSmsMass.h"

#include <QDateTime>
#include <QFile>
#include <QKeyEvent>
#include <QProgressBar>
#include <QShowEvent>

#include <fstream>

#include "link/core/IniFile.h"
#include "link/core/SqlQuote.h"
#include "link/core/VelMisc.h"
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
#include "shell/util/TextRoutines.h"
#include "shell/util/TWaitForm.h"
#include "ui_TfrmSmsMass.h"

namespace marlox {
namespace {

// The message template is stored in the settings file under this section and key. FormShow keeps
// at most kTemplateMaxChars characters of what it reads back.
constexpr std::string_view kTemplateSection = "Sms";
constexpr std::string_view kTemplateKey = "smscontent";
constexpr int kTemplateMaxChars = 511;
// Column positions in lv1, shared by FillMassList, markSent, listRows and the empty-list checks:
// kColSend holds the send mark and kColMobile holds the mobile number.
constexpr int kColSend = 4;
constexpr int kColMobile = 2;

// Converts Qt text to a std::string through toStdString, which yields UTF-8.
std::string s(const QString& text)
{
    return text.toStdString();
}

void info(const QString& text, const QString& caption, MessageIcon icon = MessageIcon::Information)
{
    ShowMessage(text, caption, icon);
}

}  // namespace

// The state of one run: locks the page, shows the busy cursor and the wait window, and undoes all
// of it however the run ends.
class TfrmSmsMass::RunScope {
public:
    // Locking comes first, so the reload lambdas see running_ set. runText_ is kept so the
    // progress hook can reopen the wait window with the same text.
    RunScope(TfrmSmsMass& page, const QString& waitText) : page_(page)
    {
        page_.setLocked(true);
        page_.runText_ = waitText;
        ShowWaitForm(waitText, &page_, true);
    }
    // Runs on every way out of the scope, including an exception thrown by the send, so a failed
    // run does not leave the page locked.
    ~RunScope()
    {
        CloseWaitForm();
        page_.setLocked(false);
    }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

private:
    TfrmSmsMass& page_;
    // Members are destroyed after the destructor body, so the busy cursor lasts until the wait
    // window is closed and the page is unlocked.
    BusyScope busy_;
};

// The pager holds CurrentPage11 and AllPages11 by reference and calls ShowEmpList on each page
// change. The combo boxes reload the list only while no run is active, because markSent later
// addresses rows by their list position.
TfrmSmsMass::TfrmSmsMass(AppContext& app, TMessagingContext& context, QWidget* parent)
    : QWidget(parent), app_(app), context_(context), ui(std::make_unique<Ui::TfrmSmsMass>())
{
    ui->setupUi(this);
    ui->pgc1->setCurrentWidget(ui->tsBatch);
    pager_ = std::make_unique<TPager>(TPager::TControls{ui->btn18, ui->btn17, ui->btn16, ui->btn15,
                                                        ui->btn14, ui->edtPageNo,
                                                        ui->CurrentPageedt, ui->AllPagesedt},
                                      CurrentPage11, AllPages11, [this] { ShowEmpList(); });
    // The label acts as a file-open button and the mobile edit searches on each key press;
    // eventFilter handles both.
    ui->lbl6->installEventFilter(this);
    ui->edtMobile->installEventFilter(this);
    connect(ui->btn1, &QPushButton::clicked, this, &TfrmSmsMass::btn1Click);
    connect(ui->btn2, &QPushButton::clicked, this, &TfrmSmsMass::btn2Click);
    connect(ui->btn3, &QPushButton::clicked, this, &TfrmSmsMass::btn3Click);
    connect(ui->btnStop, &QPushButton::clicked, this, [this] { stopRequested_ = true; });
    connect(ui->btn4, &QPushButton::clicked, this, &TfrmSmsMass::btn4Click);
    connect(ui->btn5, &QPushButton::clicked, this, &TfrmSmsMass::btn5Click);
    connect(ui->btn6, &QPushButton::clicked, this, &TfrmSmsMass::btn6Click);
    const auto reload = [this] {
        if (!running_)
            ShowEmpList();
    };
    connect(ui->cbbMeeting, &QComboBox::currentIndexChanged, this, reload);
    connect(ui->cbbSign, &QComboBox::currentIndexChanged, this, reload);
    connect(ui->cbbDepName, &QComboBox::currentIndexChanged, this, reload);
}

TfrmSmsMass::~TfrmSmsMass() = default;

void TfrmSmsMass::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // std::exchange returns the old flag, so FormShow runs on the first show only and not each
    // time the page becomes visible again.
    if (!std::exchange(shown_, true))
        FormShow();
}

void TfrmSmsMass::FormShow()
{
    const QDateTime now = QDateTime::currentDateTime();
    ui->dtp1->setDateTime(now);
    ui->dtp2->setDate(now.date());
    ui->dtpTime->setTime(now.time());
    FillDepName();
    FillCbbMeeting();
    // The stored template replaces the editor text only when the settings file loads and exists.
    // When the key is missing, the editor's current text is the default, so nothing changes.
    IniFile ini;
    if (ini.Load(context_.SettingsFile) && ini.Existed()) {
        const QString stored = ToQ(NoticeFromFile(
            ini.ReadString(kTemplateSection, kTemplateKey, s(ui->mmoContent2->toPlainText()))));
        // Cut to kTemplateMaxChars characters; a 600-character template keeps its first 511.
        ui->mmoContent2->setPlainText(stored.left(kTemplateMaxChars));
    }
    const TProgramSettings& g = context_.Settings;
    QTreeWidgetItem* header = ui->lv1->headerItem();
    // Columns 5 to 8 take the captions configured for the c1 to c4 fields that ShowEmpList reads
    // into them.
    header->setText(5, ToQ(g.gC1Caption));
    header->setText(6, ToQ(g.gC2Caption));
    header->setText(7, ToQ(g.gC3Caption));
    header->setText(8, ToQ(g.gC4Caption));
    // Resets the page state the pager shares before the first load.
    RowsPerPage11 = 200;
    AllPages11 = 0;
    CurrentPage11 = 1;
    // The chosen meeting's list is shown at once, not an empty list beside the meeting's title.
    if (ui->cbbMeeting->count() > 0)
        ShowEmpList();
}

void TfrmSmsMass::FillDepName()
{
    TClientDataSet cds;
    if (!app_.DBA.ReadDataset("select DepID,DepName from Department order by DepId", cds)) {
        info(QStringLiteral("读取人员分类失败，请稍候再试！"), QStringLiteral("提示"));
        return;
    }
    // Signals are blocked so that clearing and refilling the box does not fire the reload
    // connected to currentIndexChanged.
    const QSignalBlocker block(ui->cbbDepName);
    ui->cbbDepName->clear();
    // Index 0 adds no category condition. The other items read "DepID-DepName", and ShowEmpList
    // takes the id back as the text before the first '-'.
    ui->cbbDepName->addItem(QStringLiteral("所有人员"));
    for (cds.First(); !cds.Eof(); cds.Next())
        ui->cbbDepName->addItem(ToQ(cds.FieldByName("DepID").AsString()) + "-" +
                                ToQ(cds.FieldByName("DepName").AsString()));
    ui->cbbDepName->setCurrentIndex(0);
}

void TfrmSmsMass::FillCbbMeeting()
{
    FillMeetingBox(app_.DBA, *ui->cbbMeeting);
}

int TfrmSmsMass::chosenMeetingId() const
{
    // The id is the item data that FillMeetingBox stored; toInt gives 0 when the box is empty or
    // the data is not a number.
    return ui->cbbMeeting->currentData().toInt();
}

void TfrmSmsMass::ShowEmpList()
{
    ui->AllPagesedt->setText(QStringLiteral("0"));
    ui->CurrentPageedt->setText(QStringLiteral("1"));
    // Records kept from an earlier run go in before the list is read.
    WriteKeptRecords(context_.Kept, app_);
    std::string c = SignCondition(ui->cbbSign->currentIndex());
    if (ui->cbbDepName->currentIndex() > 0) {
        const std::string chosen = s(ui->cbbDepName->currentText().trimmed());
        // The category id is cut at the first '-', so "03-Staff" gives '03', which is quoted into
        // the condition.
        c += " and Employee.DepId=" + SqlQuote(chosen.substr(0, chosen.find('-'))) + " ";
    }
    std::string d;
    // An operator whose role is not "00" sees only employees of their own department. Without an
    // operator, no department limit is added.
    if (app_.a_Operator && app_.a_Operator->f_roleid() != "00")
        d = " and employee.DepartId=" + SqlQuote(app_.a_Operator->f_departid());
    // The sign, category and department filters, the meeting test and the mobile test are appended
    // to the join's on clause. Only participants with a non-null, non-blank trimmed mobile are
    // listed.
    const std::string from =
        "Participants inner join Employee on employee.EmpNo=Participants.EmpNo " + c + d +
        " and MeetingId=" + SqlNumber(chosenMeetingId()) +
        " and (ISNULL(mobile)=0 and LENGTH(trim(mobile))>0)";
    const std::string select =
        "select Participants.EmpNo,Name,Mobile,IsSend,GroupNO,c1,c2,c3,c4 from " + from +
        " Order by Employee.Employeeid";
    TClientDataSet page;
    int total = 0;
    // On success, total receives the count of all matching rows, while page holds only the rows of
    // CurrentPage11 at RowsPerPage11 per page.
    if (!ReadPageDataSet(app_.DBA, select, from, page, total, RowsPerPage11, CurrentPage11)) {
        Log().Error(app_.DBA.LastError(), "smsmass_showemplist");
        // No rows of another meeting or filter stay beside the chosen one: a send, a clearing
        // or an export would take them for its rows.
        ui->lv1->clear();
        AllRecords = 0;
        pager_->Loaded(0, RowsPerPage11);
        ui->lblCount->setText(QStringLiteral("0个"));
        info(QStringLiteral("对不起，读取参会人员资料失败，请稍后再试！"), QStringLiteral("提示"));
        return;
    }
    AllRecords = total;
    pager_->Loaded(total, RowsPerPage11);
    ui->lblCount->setText(QString::number(AllRecords) + QStringLiteral("个"));
    // Maps list columns to fields. kColSend is absent here; FillMassList is given it separately
    // together with kSentMark.
    static constexpr TMassColumn columns[] = {{0, "EmpNo"},   {1, "Name"}, {kColMobile, "Mobile"},
                                              {3, "GroupNO"}, {5, "c1"},   {6, "c2"},
                                              {7, "c3"},      {8, "c4"}};
    FillMassList(*ui->lv1, page, columns, kColSend, kSentMark);
    // Persons whose records are still kept from an earlier run are marked sent, although the
    // database does not hold those records yet.
    ShowKeptAsSent(context_.Kept, app_, chosenMeetingId(), *ui->lv1, kColSend, kSentMark);
}

std::vector<TSmsListRow> TfrmSmsMass::listRows() const
{
    // Copies every row in list order, so an index into the result equals the item position that
    // markSent later uses. Column kColSend is left out of Person and copied as SendCell.
    std::vector<TSmsListRow> rows;
    for (int i = 0; i < ui->lv1->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = ui->lv1->topLevelItem(i);
        TSmsListRow row;
        row.Person = {s(item->text(0)), s(item->text(1)), s(item->text(2)), s(item->text(3)),
                      s(item->text(5)), s(item->text(6)), s(item->text(7)), s(item->text(8))};
        row.Ticked = item->checkState(0) == Qt::Checked;
        row.SendCell = s(item->text(kColSend));
        rows.push_back(std::move(row));
    }
    return rows;
}

TSmsBatchOptions TfrmSmsMass::batchOptions()
{
    TSmsBatchOptions o;
    o.MeetingId = chosenMeetingId();
    o.Template = s(ui->mmoContent2->toPlainText());
    o.KeepLineBreaks = ui->chkIsEnter->isChecked();
    o.WithUrl = ui->chk1->isChecked();
    o.PageKey = ui->rg1Mobile->isChecked() ? TQrPageKey::Mobile : TQrPageKey::EmpNo;
    o.LinkStyle = ui->rg2Mode2->isChecked() ? TShortLinkStyle::HttpGet : TShortLinkStyle::Rest;
    TPageAddressing& a = o.Addressing;
    a.HostedPageHost = context_.Services.HostedPageHost;
    a.WebHost = app_.s_NodeAddress;
    a.WebPort = app_.s_WebPort;
    a.DatabaseId = app_.s_DatabaseId;
    // ManageMode stays 0 when there is no domain, and becomes -1 when the domain's mode text is
    // not a number. Only mode 1 gets a QR page file.
    a.ManageMode = 0;
    if (Tdomain* domain = app_.a_Domain.get()) {
        bool number = false;
        const int mode = ToQ(domain->f_managemode()).trimmed().toInt(&number);
        a.ManageMode = number ? mode : -1;
        if (a.ManageMode == 1)
            a.PageFile = QrPageFile(*domain);
    }
    return o;
}

bool TfrmSmsMass::saveTemplate()
{
    IniFile ini;
    std::string error;
    // The chain stops at the first step that fails, and the error text that step left in error is
    // logged.
    if (!ini.Load(context_.SettingsFile, &error) ||
        !ini.WriteString(kTemplateSection, kTemplateKey,
                         NoticeToFile(s(ui->mmoContent2->toPlainText())), &error) ||
        !ini.Save(&error)) {
        Log().Error(error, "smsMass");
        return false;
    }
    return true;
}

void TfrmSmsMass::setLocked(bool locked)
{
    // Clearing stopRequested_ both when locking and when unlocking means a stop pressed outside a
    // run never stops the next one. btnStop is only hidden here; the batch senders show it after
    // locking.
    running_ = locked;
    stopRequested_ = false;
    if (!locked)
        ui->btnStop->setVisible(false);
    setProperty(kPageBusyProperty, locked);
    for (QWidget* w : std::initializer_list<QWidget*>{
             ui->cbbMeeting,
             ui->cbbSign,
             ui->cbbDepName,
             ui->btn1,
             ui->btn2,
             ui->btn3,
             ui->btn4,
         })
        w->setEnabled(!locked);
    pager_->SetLocked(locked);
}

void TfrmSmsMass::markSent(const std::vector<std::size_t>& rows, std::string_view mark)
{
    // A position past the end of the list gives a null item and is skipped.
    for (const std::size_t j : rows)
        if (QTreeWidgetItem* item = ui->lv1->topLevelItem(static_cast<int>(j)))
            SetSendCell(*item, kColSend, mark);
}

TSmsSendRuns TfrmSmsMass::runs(const TSmsGateway& gateway)
{
    TSmsSendRuns::Hooks hooks;
    // Runs for each progress step. When no progress bar exists, the wait window has been replaced,
    // so it is closed and reopened with runText_ before the position is set.
    hooks.Progress = [this](int position) {
        // A wait for the server after a lost connection puts a window of its own in place of
        // the run's.
        if (!WaitProgressBar()) {
            CloseWaitForm();
            ShowWaitForm(runText_, this, true);
        }
        SetWaitProgress(position);
    };
    hooks.Keep = [this](TKeptRecords records) {
        // Returns false when no kept-records store exists; otherwise the result of keeping the
        // records under RecordsPlace.
        return context_.Kept && context_.Kept->Keep(RecordsPlace(app_), std::move(records));
    };
    hooks.Wait = [](std::chrono::milliseconds t) { WaitWithMessages(static_cast<int>(t.count())); };
    // The stop button is heard while a request waits for the gateway, too.
    hooks.Stopped = [this] {
        // Handling pending messages lets a btnStop click set stopRequested_ before the flag is
        // read.
        CurrentUi()->ProcessMessages();
        return stopRequested_;
    };
    return TSmsSendRuns(gateway, app_.DBA, std::move(hooks));
}

void TfrmSmsMass::StopRun()
{
    // Ignored when idle; setLocked clears the flag at the start and end of each run anyway.
    if (running_)
        stopRequested_ = true;
}

void TfrmSmsMass::btn1Click()
{
    if (running_)
        return;
    if (ui->mmoMobilelist->toPlainText().trimmed().isEmpty()) {
        info(QStringLiteral("群发手机号码不能为空，请先输入手机号码！"), QStringLiteral("提示"));
        return;
    }
    if (ui->mmoContent->toPlainText().trimmed().isEmpty()) {
        info(QStringLiteral("群发内容不能为空，请先输入发送内容！"), QStringLiteral("提示"));
        return;
    }
    // The send text has spaces and line breaks removed. The number box is split on '\n' and its
    // lines are passed on without trimming or filtering.
    const std::string text = StripCrLf(RemoveSpaces(s(ui->mmoContent->toPlainText())));
    std::vector<std::string> lines;
    for (const QString& line : ui->mmoMobilelist->toPlainText().split('\n'))
        lines.push_back(s(line));
    // A scheduled time, formatted yyyy-MM-dd HH:mm, is sent only when rb2 is checked; otherwise
    // the time is an empty string.
    const std::string sendTime =
        ui->rb2->isChecked() ? s(ui->dtp1->dateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")))
                             : std::string();
    const TSmsGateway gateway = context_.Gateway();
    TSmsRunResult result;
    {
        // The inner block ends the RunScope before closeRun, so the wait window is closed and the
        // page unlocked before the outcome message appears.
        RunScope run(*this, QStringLiteral("正在发送短信，请稍候......"));
        result = runs(gateway).SendCustom(lines, text, sendTime);
    }
    closeRun(result, QStringLiteral("短信提交成功，请查询短信发送记录！"),
             QStringLiteral("短信提交未全部成功，请查询短信发送记录！"));
}

void TfrmSmsMass::closeRun(const TSmsRunResult& result, const QString& done,
                           const QString& unfinished)
{
    const QString counts = QStringLiteral("\n") + ToQ(SmsRunCounts(result)) + QStringLiteral("。");
    // Stopped takes precedence over Completed. A completed run with refused messages still reports
    // success, but with a warning icon.
    if (result.Stopped)
        info(QStringLiteral("短信发送已停止，请查询短信发送记录！") + counts,
             QStringLiteral("提示"));
    else if (result.Completed)
        info(done + counts, QStringLiteral("成功"),
             result.Refused > 0 ? MessageIcon::Warning : MessageIcon::Information);
    else
        info(unfinished + counts, QStringLiteral("提示"), MessageIcon::Warning);
}

bool TfrmSmsMass::refuseWithoutTickedRows()
{
    // Records kept from an earlier run go in first; persons still kept are not sent again.
    WriteKeptRecords(context_.Kept, app_);
    // Re-marks the list before the check, so persons whose records are still kept count as sent.
    ShowKeptAsSent(context_.Kept, app_, chosenMeetingId(), *ui->lv1, kColSend, kSentMark);
    // Returns false, letting the send go on, as soon as one ticked row lacks the sent mark.
    if (AnyUnsentTicked(*ui->lv1, kColSend))
        return false;
    // Rows mailed by the e-mail page carry the same mark: say why the ticked rows are left out.
    const std::string skipped = MarkedSentSkipped(MarkedSentTicked(listRows()));
    info(ToQ(kTickUnsentFirst) + (skipped.empty()
                                      ? QString()
                                      : QStringLiteral("\n") + ToQ(skipped) + QStringLiteral("。")),
         QStringLiteral("提示"));
    return true;
}

void TfrmSmsMass::btn3Click()
{
    if (running_)
        return;
    // With the international box checked, SendIntlSms runs instead; isend and the channel setting
    // are written only on the batch path.
    if (ui->chkIsIntlSms->isChecked()) {
        SendIntlSms();
        return;
    }
    isend = 1;
    context_.Settings.SmsChannel = 1;
    if (context_.Settings.SmsChannel == 1)
        sendSmsByZTSMS();
}

void TfrmSmsMass::sendSmsByZTSMS()
{
    saveTemplate();
    // Only the first row's mobile is tested: an empty list or a blank first number stops the send
    // before the ticked rows are checked.
    if (ui->lv1->topLevelItemCount() == 0 ||
        ui->lv1->topLevelItem(0)->text(kColMobile).trimmed().isEmpty()) {
        info(QStringLiteral("群发手机号码不能为空，请先输入手机号码！"), QStringLiteral("提示"));
        return;
    }
    if (ui->mmoContent2->toPlainText().trimmed().isEmpty()) {
        info(QStringLiteral("群发内容不能为空，请先输入发送短信内容！"), QStringLiteral("提示"));
        return;
    }
    if (refuseWithoutTickedRows())
        return;
    const std::string K = UnixTimeKey();
    const TSmsGateway gateway = context_.Gateway();
    TSmsRunResult result;
    {
        RunScope run(*this, QStringLiteral("正在发送短信，请稍候......"));
        // Shown after RunScope has locked the page; setLocked hides it again when the scope ends.
        ui->btnStop->setVisible(true);  // the batch send can be stopped
        result = runs(gateway).sendSmsByZTSMS(listRows(), batchOptions(), K);
    }
    // Rows that were sent and rows that were sent without a database record both get the sent
    // mark; rows whose outcome is unknown get kUnknownMark.
    markSent(result.SentRows);
    markSent(result.UnrecordedRows);
    markSent(result.UnknownRows, kUnknownMark);
    // Only a completed run reloads from the database. After a stop or a failure, the marks set
    // just above stay as they are.
    if (result.Completed)
        ShowEmpList();
    closeRun(result, QStringLiteral("短信提交成功，请查询短信发送记录！"),
             QStringLiteral("短信发送未全部完成，请查询短信发送记录！"));
}

void TfrmSmsMass::SendIntlSms()
{
    saveTemplate();
    if (ui->mmoContent2->toPlainText().trimmed().isEmpty()) {
        info(QStringLiteral("群发内容不能为空，请先输入发送短信内容！"), QStringLiteral("提示"));
        return;
    }
    if (refuseWithoutTickedRows())
        return;
    // The country is the text before the first '-' of the chosen entry.
    const std::string country = s(ui->cbbCountry->currentText().section('-', 0, 0));
    const TSmsGateway gateway = context_.Gateway();
    TSmsRunResult result;
    {
        RunScope run(*this, QStringLiteral("正在发送短信，请稍候......"));
        ui->btnStop->setVisible(true);  // stopped between two rows
        result = runs(gateway).SendIntlSms(listRows(), batchOptions(), country);
    }
    // Rows with an unknown outcome are not marked here, and the list is not reloaded after this
    // run.
    markSent(result.SentRows);
    markSent(result.UnrecordedRows);
    closeRun(result, QStringLiteral("短信提交完成，请查询短信发送记录！"),
             QStringLiteral("短信发送未全部完成，请查询短信发送记录！"));
}

void TfrmSmsMass::btn4Click()
{
    if (running_)
        return;
    if (ui->lv1->topLevelItemCount() == 0 ||
        ui->lv1->topLevelItem(0)->text(kColMobile).trimmed().isEmpty()) {
        info(QStringLiteral("手机号码不能为空，请先输入手机号码！"), QStringLiteral("提示"));
        return;
    }
    if (ui->mmoContent2->toPlainText().trimmed().isEmpty()) {
        info(QStringLiteral("内容不能为空，请先输入发送短信内容！"), QStringLiteral("提示"));
        return;
    }
    std::string output;
    {
        RunScope run(*this, QStringLiteral("正在导出短信，请稍候......"));
        Log().Debug("createprocessForm", "smsMass");
        Log().Debug("enter export", "smsMass");
        const TSmsGateway gateway = context_.Gateway();
        // Builds the texts for the list rows with the same options a send would use, inside a run
        // so the page stays locked meanwhile.
        output = runs(gateway).ExportTexts(listRows(), batchOptions());
    }
    // Into the program's data folder: beside the program when it may be written there.
    QFile file(app_.DataPath() + QStringLiteral("短信内容.txt"));
    // A short write counts as a failure. Truncate means each export replaces the previous file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(output.data(), static_cast<qint64>(output.size())) !=
            static_cast<qint64>(output.size())) {
        info(QStringLiteral("导出失败：") + file.errorString(), QStringLiteral("错误"),
             MessageIcon::Error);
        return;
    }
    file.close();
    ShowWrittenFile(QStringLiteral("导出成功！"), file.fileName());
}

void TfrmSmsMass::btn2Click()
{
    if (running_)
        return;
    // Only ticked rows are cleared. WrittenAtOnce decides success; otherwise ClearSendMarksText
    // builds the message from the write's outcome.
    const std::vector<QTreeWidgetItem*> ticked = TickedItems(*ui->lv1);
    if (ticked.empty())
        info(ToQ(kTickToClearFirst), QStringLiteral("提示"));
    else if (const TBatchWrite write =
                 ClearSendMarks(app_.DBA, chosenMeetingId(), ticked, kColSend);
             WrittenAtOnce(write))
        info(QStringLiteral("勾选的发送记录已清空，可以重新开始发送！"), QString());
    else
        info(ToQ(ClearSendMarksText(write, {}, "勾选的清除发送记录失败，请稍后再试！")),
             QStringLiteral("提示"));
}

void TfrmSmsMass::btn5Click()
{
    // lblCount then shows the number TickAll returns instead of the record total.
    ui->lblCount->setText(QString::number(TickAll(*ui->lv1)));
}

void TfrmSmsMass::btn6Click()
{
    ui->lblCount->setText(QString::number(InvertTicks(*ui->lv1)));
}

void TfrmSmsMass::lbl6Click()
{
    const QString file = CurrentShellUi()->OpenFileName(this, QString(), QString(),
                                                        QStringLiteral("txt文件 (*.txt)"));
    // A cancelled dialog or a file that cannot be opened leaves the number box as it was.
    // Otherwise the file is read as UTF-8 and replaces it.
    if (file.isEmpty())
        return;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return;
    ui->mmoMobilelist->setPlainText(QString::fromUtf8(in.readAll()));
}

bool TfrmSmsMass::edtMobileKeyPress()
{
    // The filter runs before the edit handles the key, so the search uses the text typed before
    // this key.
    const QString wanted = ui->edtMobile->text().trimmed();
    if (wanted.isEmpty())
        return false;
    bool found = false;
    // Every row whose trimmed mobile equals the text is ticked and selected, and the last match
    // becomes current.
    for (int i = 0; i < ui->lv1->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = ui->lv1->topLevelItem(i);
        if (item->text(kColMobile).trimmed() != wanted)
            continue;
        item->setCheckState(0, Qt::Checked);
        ui->lv1->setCurrentItem(item);
        item->setSelected(true);
        ui->lv1->scrollToItem(item);
        found = true;
    }
    if (found)
        ui->edtMobile->clear();
    // True only on a match, which makes eventFilter swallow the key after the edit has been
    // cleared.
    return found;
}

bool TfrmSmsMass::eventFilter(QObject* watched, QEvent* event)
{
    // The release is consumed so the label behaves as a button.
    if (watched == ui->lbl6 && event->type() == QEvent::MouseButtonRelease) {
        lbl6Click();
        return true;
    }
    if (watched == ui->edtMobile && event->type() == QEvent::KeyPress)
        return edtMobileKeyPress();
    return QWidget::eventFilter(watched, event);
}

}  // namespace marlox
