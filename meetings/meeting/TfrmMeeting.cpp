/*
 * Meeting management page: the upper tree lv1 lists every meeting, and the lower tree lv2 shows
 * one page of the participants of the meeting in MeetingId, each with a checkbox. FormShow loads
 * the meetings on the first show. Clicking a meeting sets MeetingId and app_.gMeetingId and loads
 * its first participant page. The pager's callback reloads MeetingId at CurrentPage11. Meeting
 * commands act on the selected lv1 row through selectedMeeting, while participant commands act on
 * the ticked lv2 rows and on MeetingId, which can differ from the selection. Writes go through
 * WriteBatch, and BatchWriteText picks the message for each fate, so a write whose outcome is
 * uncertain is never reported as failed.
 */
#include "meetings/meeting/TfrmMeeting.h"

#include <QDir>
#include <QScreen>
#include <QShowEvent>

#include "link/core/SqlQuote.h"
#include "link/core/VelMisc.h"
#include "meetings/meeting/ApprovalSms.h"
#include "meetings/meeting/MeetingPages.h"
#include "meetings/meeting/MeetingTimes.h"
#include "meetings/meeting/Tfrm_EdtMeeting.h"
#include "meetings/signin/SignRoad.h"
#include "shell/app/AppContext.h"
#include "shell/app/PageOperator.h"
#include "shell/entities/Rights.h"
#include "shell/log/LogWriter.h"
#include "shell/pages/PageRegistry.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/ui/Pager.h"
#include "shell/ui/ShellUi.h"
#include "shell/util/ListWidths.h"
#include "shell/util/LostBatchText.h"
#include "shell/util/PageDataSet.h"
#include "shell/util/PersonQrCode.h"
#include "shell/util/QtText.h"
#include "shell/util/ScreenFit.h"
#include "shell/util/TWaitForm.h"
#include "ui_TfrmMeeting.h"

namespace marlox {
namespace {

// Columns of the meeting list.
constexpr int kColId = 0;
constexpr int kColTitle = 1;
// The status and template columns are hidden in the constructor but still filled by ShowMeeting.
constexpr int kColStatus = 5;
constexpr int kColTemplate = 7;
// Columns of the participant list.
constexpr int kColEmpNo = 0;
constexpr int kColName = 1;
constexpr int kColMobile = 2;

// Rights positions of the meeting commands.
constexpr int kRightNew = 22;
// Positions passed to CheckRight; the reset, participant, export and SMS commands check no right
// here.
constexpr int kRightChange = 23;
constexpr int kRightPages = 26;

/// Side of an exported QR picture, in pixels.
constexpr int kQrPictureSide = 150;
/// The narrowest screen on which the meeting and participant lists fit side by side.
constexpr int kSideBySideScreenWidth = 1366;

// Captions shared by the message boxes below.
const QString kPrompt = QStringLiteral("提示");
const QString kOperation = QStringLiteral("操作提示");
const QString kErrorInfo = QStringLiteral("错误信息");

// Short conversion used wherever a cell's text becomes a std::string id or SQL value.
std::string s(const QString& text)
{
    return text.toStdString();
}

// An unassigned time shows as an empty cell instead of whatever default the field holds.
QString TimeCell(TDateTime value, bool assigned)
{
    return assigned ? MeetingTimeText(value) : QString();
}

// A person number that can name a file of its own in the export folder.
bool IsPlainFileName(const QString& name)
{
    // For example "1001" passes, while "", "..", "a/b" and "a\\b" fail, so the joined path cannot
    // leave the export folder.
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QChar(0));
}

}  // namespace

TfrmMeeting::TfrmMeeting(AppContext& app, const TMeetingRoom& room, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TfrmMeeting>()), app_(app), room_(room),
      op_(PageOperator(app))
{
    ui->setupUi(this);
    // Column 0 also carries, under Qt::UserRole, "1" or "0" for the meeting's show-content flag.
    ui->lv1->setColumnHidden(kColStatus, true);
    ui->lv1->setColumnHidden(kColTemplate, true);
    ui->lv1->addAction(ui->N1);
    ui->lv1->addAction(ui->N2);
    // Hidden until FormShow reads the domain's manage mode.
    ui->btn12->hide();
    // The callback always reloads the meeting currently shown, not the selected row, at the page
    // held in CurrentPage11.
    pager_ = std::make_unique<TPager>(
        TPager::TControls{ui->btn18, ui->btn17, ui->btn16, ui->btn15, ui->btn14, ui->edtPageNo,
                          ui->CurrentPageedt, ui->AllPagesedt},
        CurrentPage11, AllPages11, [this] { showPage(MeetingId, CurrentPage11); });
    connect(ui->lv1, &QTreeWidget::itemClicked, this, [this] { lv1Click(); });
    const std::pair<QPushButton*, void (TfrmMeeting::*)()> buttons[] = {
        {ui->btn1, &TfrmMeeting::btn1Click},   {ui->btn2, &TfrmMeeting::btn2Click},
        {ui->btn3, &TfrmMeeting::btn3Click},   {ui->btn4, &TfrmMeeting::btn4Click},
        {ui->btn5, &TfrmMeeting::btn5Click},   {ui->btn6, &TfrmMeeting::btn6Click},
        {ui->btn7, &TfrmMeeting::btn7Click},   {ui->btn8, &TfrmMeeting::btn8Click},
        {ui->btn9, &TfrmMeeting::btn9Click},   {ui->btn11, &TfrmMeeting::btn11Click},
        {ui->btn12, &TfrmMeeting::btn12Click}, {ui->btn13, &TfrmMeeting::btn13Click},
    };
    // Each pair connects one button to its member handler, so a button missing from this table
    // does nothing.
    for (const auto& [button, handler] : buttons)
        connect(button, &QPushButton::clicked, this, handler);
    connect(ui->N1, &QAction::triggered, this, &TfrmMeeting::N1Click);
    connect(ui->N2, &QAction::triggered, this, &TfrmMeeting::N2Click);
    // Meetings and participants stand side by side on a screen wide enough for both lists with
    // their commands; on a narrower one the participants go below the meetings, so that every
    // command stays on the screen.
    if (const QScreen* shown = screen();
        shown && shown->availableGeometry().width() < kSideBySideScreenWidth)
        ui->spl1->setOrientation(Qt::Vertical);
}

TfrmMeeting::~TfrmMeeting() = default;

void TfrmMeeting::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TfrmMeeting::FormShow()
{
    bool ok = false;
    // A missing domain or an unparsable mode leaves ok false, and btn12 keeps the state the
    // constructor gave it, which is hidden.
    const int mode = app_.a_Domain ? ToQ(app_.a_Domain->f_managemode()).trimmed().toInt(&ok) : 0;
    if (ok && mode == 0)
        ui->btn12->hide();
    else if (ok && mode == 1)
        ui->btn12->show();
    // Paging restarts at page 1 with 200 rows per page on the first show.
    RowsPerPage11 = 200;
    CurrentPage11 = 1;
    AllPages11 = 0;
    ShowMeeting();
}

void TfrmMeeting::ShowMeeting()
{
    auto list = TmeetingList::ReadFromDB(app_.DBA, {}, "Id desc");
    // The list is cleared before the result is checked, so a failed read shows no meetings.
    ui->lv1->clear();
    if (!list) {
        Log().Error(app_.DBA.LastError(), "meeting_showmeeting");
        // An empty list replaces the old one, so meetingOf finds nothing and no command acts on
        // meetings from an earlier load.
        MeetingList = std::make_unique<TmeetingList>();
        ShowMessage(QStringLiteral("对不起，从数据库读取会议信息失败，请稍后再试！"), kErrorInfo,
                    MessageIcon::Error);
        return;
    }
    MeetingList = std::move(list);
    for (int i = 0; i < MeetingList->Count(); ++i) {
        const Tmeeting& m = *MeetingList->Get(i);
        auto* row = new QTreeWidgetItem(ui->lv1);
        row->setText(kColId, QString::number(m.f_id()));
        row->setText(kColTitle, ToQ(m.f_title()));
        row->setText(2, TimeCell(m.f_begintime(), m.begintime_Updated()));
        row->setText(3, TimeCell(m.f_endtime(), m.endtime_Updated()));
        row->setText(4, ToQ(m.f_remark()));
        row->setText(kColStatus,
                     m.f_isclose() == 1 ? QStringLiteral("关闭") : QStringLiteral("正常"));
        row->setText(6, TimeCell(m.f_regendtime(), m.regendtime_Updated()));
        row->setText(kColTemplate, ToQ(m.f_isreviewsms()));
        row->setData(kColId, Qt::UserRole, m.f_isshowmeetingcontent() == 1 ? "1" : "0");
    }
    WidenColumnsToValues(*ui->lv1);
}

void TfrmMeeting::lv1Click()
{
    const QTreeWidgetItem* row = ui->lv1->currentItem();
    // A click that leaves no selected row does nothing.
    if (!row || !row->isSelected())
        return;
    MeetingId = s(row->text(kColId).trimmed());
    // Shared with the address and add dialogs, which read the meeting from the context.
    app_.gMeetingId = row->text(kColId).trimmed().toInt();
    showPage(MeetingId, 1);
}

void TfrmMeeting::showPage(const std::string& id, int page)
{
    MeetingId = id;
    CurrentPage11 = page;
    // Zeroed before each load; the pager is then given the new total.
    AllPages11 = 0;
    ShowCHRy(id);
}

void TfrmMeeting::ShowCHRy(const std::string& id)
{
    ui->AllPagesedt->setText(QStringLiteral("0"));
    ui->CurrentPageedt->setText(QStringLiteral("1"));
    // With no meeting id, the page labels are reset but lv2 is not cleared.
    if (id.empty())
        return;
    // The id is parsed and re-rendered as a number, so only a numeric value reaches the SQL; a
    // non-numeric id makes std::stoll throw.
    const std::string meeting = SqlNumber(std::stoll(id));
    std::string from = "Participants INNER JOIN EMPLOYEE ON Participants.EmpNO=EMPLOYEE.EmpNo";
    // For a non-administrator role, the join also requires the employee's DepartId to equal the
    // operator's department, so only that department's participants appear.
    if (!IsAdministratorRole(op_.f_roleid()))
        from += " and employee.DepartId=" + SqlQuote(op_.f_departid());
    from += " AND Participants.MEETINGID=" + meeting;
    const std::string select =
        "SELECT Participants.EmpNo,EMPLOYEE.NAME,Participants.isopen,EMPLOYEE.Company,"
        "Participants.isreview,EMPLOYEE.mobile FROM " +
        from + " order by EMPLOYEE.employeeid";
    TClientDataSet cds;
    int total = 0;
    // The from clause is passed apart from the full select; total receives the matching row count
    // for all pages, which the pager uses.
    if (!ReadPageDataSet(app_.DBA, select, from, cds, total, RowsPerPage11, CurrentPage11)) {
        Log().Error(app_.DBA.LastError(), "meeting_showchry");
        ShowMessage(QStringLiteral("对不起，从数据库读取参会人员信息失败，请稍后再试！"),
                    kErrorInfo, MessageIcon::Error);
        return;
    }
    AllRecords = total;
    pager_->Loaded(total, RowsPerPage11);
    // The rows shown are always those of this load, so no command acts on another meeting's.
    ui->lv2->clear();
    for (cds.First(); !cds.Eof(); cds.Next()) {
        auto* row = new QTreeWidgetItem(ui->lv2);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(kColEmpNo, Qt::Unchecked);
        row->setText(kColEmpNo, ToQ(cds.FieldByName("EmpNo").AsString()));
        row->setText(kColName, ToQ(cds.FieldByName("NAME").AsString()));
        row->setText(kColMobile, ToQ(cds.FieldByName("mobile").AsString()));
        row->setText(3, ToQ(cds.FieldByName("Company").AsString()));
        // Only the text "1" counts as read; this holds for the reviewed flag below too, and
        // anything else shows as not yet.
        row->setText(4, cds.FieldByName("isopen").AsString() == "1" ? QStringLiteral("已阅读")
                                                                    : QStringLiteral("未阅读"));
        row->setText(5, cds.FieldByName("isreview").AsString() == "1" ? QStringLiteral("已审核")
                                                                      : QStringLiteral("未审核"));
    }
    WidenColumnsToValues(*ui->lv2);
}

bool TfrmMeeting::selectedMeeting(std::string& id, QString& title, const QString& message,
                                  const QString& caption)
{
    const QTreeWidgetItem* row = ui->lv1->currentItem();
    // A current item that is not selected counts as no selection, and the caller's message is
    // shown.
    if (!row || !row->isSelected()) {
        ShowMessage(message, caption, MessageIcon::Error);
        return false;
    }
    id = s(row->text(kColId).trimmed());
    title = row->text(kColTitle);
    return true;
}

const Tmeeting* TfrmMeeting::meetingOf(const std::string& id) const
{
    if (!MeetingList || id.empty())
        return nullptr;
    // A linear search that compares the decimal text of each id, so "7" matches meeting 7 but
    // "007" does not; ids taken from lv1 cells always use the plain form.
    for (int i = 0; i < MeetingList->Count(); ++i)
        if (std::to_string(MeetingList->Get(i)->f_id()) == id)
            return MeetingList->Get(i);
    return nullptr;
}

QString TfrmMeeting::titleOf(const std::string& id) const
{
    const Tmeeting* m = meetingOf(id);
    // When the meeting is not in the list, the bare id stands in as the title.
    return m ? ToQ(m->f_title()) : ToQ(id);
}

int TfrmMeeting::tickedCount() const
{
    int ticked = 0;
    for (int i = 0; i < ui->lv2->topLevelItemCount(); ++i)
        ticked += ui->lv2->topLevelItem(i)->checkState(kColEmpNo) == Qt::Checked;
    return ticked;
}

void TfrmMeeting::setBusy(bool busy)
{
    // The property marks the page busy for other code, and disabling blocks further clicks on this
    // page while the long task runs.
    setProperty(kPageBusyProperty, busy);
    setEnabled(!busy);
}

// ---- Meetings --------------------------------------------------------------------------------

void TfrmMeeting::btn8Click()
{
    // Each command that checks a right returns silently when the check fails; CheckRight decides
    // whether anything is shown.
    if (!CheckRight(op_, kRightNew))
        return;
    Tfrm_EdtMeeting editor(app_, this);
    // Mode 1 opens the editor for a new meeting and Mode 0 for an edit; the editor sees the
    // current list through a raw pointer owned by this page.
    editor.Mode = 1;
    editor.MeetingList = MeetingList.get();
    // The editor writes the meeting itself and stays open while the write fails.
    CurrentShellUi()->ExecDialog(editor);
    // The list is reloaded only when the editor reports a write.
    if (editor.Execute)
        ShowMeeting();
}

void TfrmMeeting::btn9Click()
{
    if (!CheckRight(op_, kRightChange))
        return;
    std::string id;
    QString title;
    if (!selectedMeeting(id, title, QStringLiteral("对不起，请先选中需要修改的记录！"), kOperation))
        return;
    const Tmeeting* meeting = meetingOf(id);
    // A row that no longer matches the loaded list, for example after a failed reload, opens no
    // editor.
    if (!meeting)
        return;
    Tfrm_EdtMeeting editor(app_, this);
    editor.Mode = 0;
    editor.MeetingList = MeetingList.get();
    editor.SetMeeting(*meeting);
    CurrentShellUi()->ExecDialog(editor);
    if (editor.Execute)
        ShowMeeting();
}

void TfrmMeeting::btn6Click()
{
    if (!CheckRight(op_, kRightPages))
        return;
    std::string id;
    QString title;
    if (!selectedMeeting(id, title, QStringLiteral("对不起，请先选中需要查看报名网址的会议记录！"),
                         kOperation))
        return;
    // Set before the page opens, because the address dialog reads the meeting from
    // app_.gMeetingId.
    app_.gMeetingId = std::stoi(id);
    app_.Pages().ShowModal(kGetMetingUrlPage);
}

void TfrmMeeting::btn7Click()
{
    std::string id;
    QString title;
    if (!selectedMeeting(id, title, QStringLiteral("对不起，请先选中需要撤销的会议记录！"),
                         kOperation))
        return;
    if (ShowMessage(QStringLiteral("确定撤销该会议所有的签到信息吗？"), kPrompt,
                    MessageIcon::Question, MessageButtons::OkCancel) != MessageAnswer::Ok)
        return;
    const std::string meeting = SqlNumber(std::stoll(id));
    // The meeting's rows are all taken before the first change reaches the sign-in counter.
    TStringList batch{ParticipantRowsLockSql(static_cast<int>(std::stoll(id))),
                      "update participants set IsSign=0,SignTime=Null,operatorid='',Number=0,"
                      "SeatNo='',DeskId=0 where MeetingId=" +
                          meeting,
                      SignCounterResetSql(static_cast<int>(std::stoll(id)))};
    // With automatic seating, the desks' assignments and the group numbers of this meeting's
    // participants are also cleared in the same batch.
    if (room_.Settings.gIsAutoAssignSeat) {
        batch.push_back("update Desk set assignedNum=0,IsAssigned=0 where MeetingId=" + meeting);
        // Only the seats of this meeting's participants are cleared.
        batch.push_back("update employee set GroupNo='' where EmpNo in (select EmpNo from "
                        "participants where MeetingId=" +
                        meeting + ")");
    }
    const TBatchWrite write = WriteBatch(app_.DBA, batch);
    // Every fate other than an immediate write is logged, including those that may still commit.
    if (!WrittenAtOnce(write))
        Log().Error(write.Code + "-" + write.Text, "meeting_resetsign");
    // A reset that may still commit is never called failed.
    ShowMessage(ToQ(BatchWriteText(
                    write, {.Done = "撤销成功！",
                            .Failed = "对不起，撤销失败，请稍后再试！",
                            .Written = "签到信息已经撤销",
                            .NotWritten = "签到信息没有撤销，请再次撤销",
                            .NotKnown = "不能确定签到信息是否已经撤销，服务器恢复后请查看签到情况，"
                                        "没有撤销时再次撤销"})),
                QString());
}

void TfrmMeeting::btn13Click()
{
    std::string id;
    QString title;
    if (!selectedMeeting(id, title, QStringLiteral("对不起，请先选中需要撤销的会议记录！"),
                         kOperation))
        return;
    if (ShowMessage(QStringLiteral("确定撤销该会议所有的签到次数信息吗？"), kPrompt,
                    MessageIcon::Question, MessageButtons::OkCancel) != MessageAnswer::Ok)
        return;
    // A single statement removes all sign-in log rows of the meeting, which resets its sign-in
    // counts.
    const TBatchWrite write =
        WriteBatch(app_.DBA, {"delete from signlog where MeetingId=" + SqlNumber(std::stoll(id))});
    if (!WrittenAtOnce(write))
        Log().Error(write.Code + "-" + write.Text, "meeting_resetcount");
    // A reset that may still commit is never called failed.
    ShowMessage(
        ToQ(BatchWriteText(write, {.Done = "撤销此次会议签到次数成功！",
                                   .Failed = "对不起，撤销此次会议签到次数失败，请稍后再试！",
                                   .Written = "此次会议签到次数已经撤销",
                                   .NotWritten = "此次会议签到次数没有撤销，请再次撤销",
                                   .NotKnown = "不能确定此次会议签到次数是否已经撤销，"
                                               "服务器恢复后请再次撤销"})),
        kPrompt, MessageIcon::Question);
}

// ---- Participants ----------------------------------------------------------------------------

bool TfrmMeeting::addPersons(const QString& dialog, const std::string& id)
{
    // The callback puts the meeting id on the dialog as the property that the add dialogs read on
    // their first show.
    const int result = app_.Pages().ShowModal(
        dialog, [&id](QDialog& window) { window.setProperty(kMeetingIdProperty, std::stoi(id)); });
    // The meeting stays chosen for the next command, whatever the dialog did to the focus.
    const auto rows = ui->lv1->findItems(ToQ(id), Qt::MatchExactly, kColId);
    if (!rows.isEmpty()) {
        ui->lv1->setCurrentItem(rows.first());
        rows.first()->setSelected(true);
    }
    return result == QDialog::Accepted;
}

void TfrmMeeting::btn1Click()
{
    std::string id;
    QString title;
    if (!selectedMeeting(id, title, QStringLiteral("对不起，请先选中需要参加的活动记录！"),
                         kErrorInfo))
        return;
    // When adding to the meeting already shown, the current page is kept: with meeting 5 on page
    // 3, adding to 5 reloads page 3, while adding to 9 loads page 1 of 9.
    if (addPersons(kParticipantsPage, id))
        showPage(id, id == MeetingId ? CurrentPage11 : 1);
}

void TfrmMeeting::N1Click()
{
    std::string id;
    QString title;
    if (!selectedMeeting(id, title, QStringLiteral("对不起，请先选中需要添加参会人员的会议记录！"),
                         kOperation))
        return;
    if (addPersons(kAddParticipantsByDepPage, id))
        showPage(id, id == MeetingId ? CurrentPage11 : 1);
}

void TfrmMeeting::N2Click()
{
    std::string id;
    QString title;
    if (!selectedMeeting(id, title, QStringLiteral("对不起，请先选中需要清空参会人员的会议记录！"),
                         kOperation))
        return;
    if (ShowMessage(QStringLiteral("会议：") + title +
                        QStringLiteral("\n您确定需要清空该会议的参会人员列表吗？"),
                    QString(), MessageIcon::Warning, MessageButtons::OkCancel) != MessageAnswer::Ok)
        return;
    const int meetingId = static_cast<int>(std::stoll(id));
    const TBatchWrite write =
        WriteBatch(app_.DBA, {ParticipantRowsLockSql(meetingId),
                              "delete from participants where meetingid=" + SqlNumber(meetingId)});
    if (!WrittenAtOnce(write))
        Log().Error(write.Code + "-" + write.Text, "meeting_clear");
    // The list is reloaded only on a certain write; an uncertain fate keeps the rows on screen.
    if (write.Fate == TBatchFate::Written)
        showPage(id, 1);
    ShowMessage(ToQ(BatchWriteText(
                    write, {.Done = "该会议参会人员列表清空完成！",
                            .Failed = "对不起，清空数据失败，请稍后再试！",
                            .Written = "该会议参会人员列表已经清空",
                            .NotWritten = "该会议参会人员列表没有清空，请再次清空",
                            .NotKnown = "不能确定该会议参会人员列表是否已经清空，"
                                        "服务器恢复后请查看参会人员列表，没有清空时再次清空"})),
                QString(), MessageIcon::Warning);
}

void TfrmMeeting::btn2Click()
{
    const int ticked = tickedCount();
    // Ticks and MeetingId both belong to the participants shown, not to the selected meeting row.
    if (MeetingId.empty() || ticked == 0) {
        ShowMessage(QStringLiteral("对不起，请先勾选需要删除的参会人员！"), kPrompt);
        return;
    }
    if (ShowMessage(QStringLiteral("会议：") + titleOf(MeetingId) +
                        QStringLiteral("\n确定删除勾选的%1名参会人员吗？").arg(ticked),
                    QStringLiteral("删除确认"), MessageIcon::Question,
                    MessageButtons::OkCancel) != MessageAnswer::Ok)
        return;
    const int meetingId = static_cast<int>(std::stoll(MeetingId));
    const std::string meeting = SqlNumber(meetingId);
    std::vector<std::string> persons;
    // The first slot is a placeholder that the lock statement replaces once the ticked persons are
    // known: with three ticked rows the batch holds the lock and three deletes.
    TStringList batch{std::string()};  // the rows' lock, once the persons are known
    for (int i = 0; i < ui->lv2->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = ui->lv2->topLevelItem(i);
        if (row->checkState(kColEmpNo) != Qt::Checked)
            continue;
        persons.push_back(s(row->text(kColEmpNo)));
        batch.push_back("delete from Participants where EmpNo=" + SqlQuote(persons.back()) +
                        " and MeetingId=" + meeting);
    }
    batch.front() = ParticipantRowsLockSql(meetingId, persons);
    const TBatchWrite write = WriteBatch(app_.DBA, batch);
    if (WrittenAtOnce(write)) {
        ShowMessage(QStringLiteral("删除成功！"), kPrompt);
    } else {
        Log().Error(write.Code + "-" + write.Text, "meeting_remove");
        ShowMessage(
            ToQ(BatchWriteText(write,
                               {.Failed = "删除失败，请稍后再试！",
                                .Written = "勾选的参会人员已经删除",
                                .NotWritten = "勾选的参会人员没有删除，请再次删除",
                                .NotKnown = "不能确定勾选的参会人员是否已经删除，"
                                            "服务器恢复后请查看参会人员列表，没有删除时再次删除"})),
            kPrompt,
            write.Fate == TBatchFate::Refused ? MessageIcon::Error : MessageIcon::Information);
    }
    // Reloads the same page whatever the outcome, so the list shows what the server now holds.
    ShowCHRy(MeetingId);
}

void TfrmMeeting::btn3Click()
{
    // Nothing ticked would export nothing and still report success.
    if (tickedCount() == 0) {
        ShowMessage(QStringLiteral("对不起，请先勾选需要导出二维码的参会人员！"), kPrompt);
        return;
    }
    // The folder is created if missing; each picture is named after its person number plus ".jpg".
    const QString folder = room_.QrImageFolder;
    int saved = 0;
    int failed = 0;
    {
        BusyScope busy;
        ShowWaitForm(QStringLiteral("正在导出二维码...请稍候..."), this);
        QDir().mkpath(folder);
        for (int i = 0; i < ui->lv2->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* row = ui->lv2->topLevelItem(i);
            if (row->checkState(kColEmpNo) != Qt::Checked)
                continue;
            // Keeps the wait form and the window responsive during long exports.
            CurrentShellUi()->ProcessMessages();
            const QString empNo = row->text(kColEmpNo);
            const QImage code = PersonQrImage(empNo, 4);
            // A person number that is no plain file name would write outside the folder.
            if (code.isNull() || !IsPlainFileName(empNo)) {
                ++failed;
                continue;
            }
            // Converted to RGB32 before saving, because JPEG holds no alpha, then scaled to 150 by
            // 150 without smoothing so the modules keep sharp edges.
            const QImage picture = code.convertToFormat(QImage::Format_RGB32)
                                       .scaled(kQrPictureSide, kQrPictureSide,
                                               Qt::IgnoreAspectRatio, Qt::FastTransformation);
            if (picture.save(QDir(folder).filePath(empNo + QStringLiteral(".jpg")), "JPG", 95))
                ++saved;
            else
                ++failed;
        }
        CloseWaitForm();
    }
    // For example, 10 ticked rows with one number containing "/" give 9 saved and 1 failed, and a
    // warning with both counts.
    if (failed == 0)
        ShowMessage(QStringLiteral("导出人员二维码成功！") + InFolderText(folder), kPrompt);
    else
        ShowMessage(
            QStringLiteral("导出人员二维码完成，%1个成功，%2个失败！").arg(saved).arg(failed) +
                InFolderText(folder),
            kPrompt, MessageIcon::Warning);
}

void TfrmMeeting::btn4Click()
{
    // Ticks every row on the current page only; rows on other pages are not loaded.
    for (int i = 0; i < ui->lv2->topLevelItemCount(); ++i)
        ui->lv2->topLevelItem(i)->setCheckState(kColEmpNo, Qt::Checked);
}

void TfrmMeeting::btn5Click()
{
    // Flips each row's tick on the current page.
    for (int i = 0; i < ui->lv2->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = ui->lv2->topLevelItem(i);
        row->setCheckState(kColEmpNo,
                           row->checkState(kColEmpNo) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
}

void TfrmMeeting::btn11Click()
{
    // The template and the page address are those of the meeting whose participants are shown.
    const Tmeeting* meeting = meetingOf(MeetingId);
    if (!meeting) {
        ShowMessage(QStringLiteral("对不起，请先选中需要参加的活动记录！"), kErrorInfo,
                    MessageIcon::Error);
        return;
    }
    // Nothing ticked would send nothing and still report the SMS as submitted.
    if (tickedCount() == 0) {
        ShowMessage(QStringLiteral("对不起，请先勾选需要审核通过的参会人员！"), kPrompt);
        return;
    }
    if (!room_.Sms) {
        ShowMessage(QStringLiteral("对不起，短信服务不可用！"), QStringLiteral("错误"),
                    MessageIcon::Error);
        return;
    }
    std::vector<TApprovalRow> rows;
    for (int i = 0; i < ui->lv2->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = ui->lv2->topLevelItem(i);
        // Every row on the page is passed, ticked or not, with the tick as its last field.
        rows.push_back({s(row->text(kColEmpNo)), s(row->text(kColName)), s(row->text(kColMobile)),
                        row->checkState(kColEmpNo) == Qt::Checked});
    }
    // A blank page file on the domain is set to the default here, so later reads see the default
    // too.
    if (app_.a_Domain && ToQ(app_.a_Domain->f_showerweimafile()).trimmed().isEmpty())
        app_.a_Domain->f_showerweimafile("showerweima.qua");
    TApprovalPage page;
    page.WebHost = app_.s_NodeAddress;
    page.WebPort = app_.s_WebPort;
    page.DatabaseId = app_.s_DatabaseId;
    page.PageFile = app_.a_Domain ? s(ToQ(app_.a_Domain->f_showerweimafile()).trimmed())
                                  : std::string("showerweima.qua");
    page.MeetingId = meeting->f_id();

    // The hooks let the run report errors, wait, pump events and move the wait form's progress
    // without knowing the UI.
    TApprovalSmsRun::Hooks hooks;
    hooks.Message = [](const std::string& text, const std::string& caption) {
        ShowMessage(ToQ(text), ToQ(caption), MessageIcon::Error);
    };
    hooks.Wait = [](int milliseconds) { WaitWithMessages(milliseconds); };
    hooks.Pump = [] { CurrentShellUi()->ProcessMessages(); };
    hooks.Progress = [](int percent) { SetWaitProgress(percent); };
    TApprovalResult result;
    {
        // The page stays disabled for the whole run and is enabled again after the wait form
        // closes.
        setBusy(true);
        ShowWaitForm(QStringLiteral("正在提交审核短信，请稍候..."), this, true);
        TApprovalSmsRun run(*room_.Sms, app_.DBA, std::move(hooks));
        result = run.Run(rows, meeting->f_isreviewsms(), page);
        CloseWaitForm();
        setBusy(false);
    }
    // Only a completed run gets the success message; other outcomes are reported through the
    // Message hook.
    if (result.Completed)
        ShowMessage(QStringLiteral("短信提交成功，请查询短信发送记录！"), QStringLiteral("成功"));
}

void TfrmMeeting::btn12Click()
{
    // Opens the transfer page modally; the button is shown only in manage mode 1.
    app_.Pages().ShowModal(kTransQrCodeImgPage);
}

}  // namespace marlox
