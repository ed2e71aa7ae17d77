/*
 * Lets the operator pick persons for one meeting and adds them as its participants. showEmpList
 * builds a paged query over the employees joined to their category, with a flag on each row
 * telling whether the person takes part already, and fills the tickable list. The category box,
 * the search and the pager all go through it, and condition_ keeps the filter so paging stays
 * within it. btn1Click reads which ticked persons are present, inserts the rest in one batch, and
 * closes the dialog as Accepted only when that batch was written. FormShow runs once, on the first
 * show, and takes the meeting id from the dynamic property when the caller set one.
 */
#include "meetings/meeting/TfrmParticipants.h"

#include <QShowEvent>

#include <set>

#include "link/core/SqlQuote.h"
#include "meetings/meeting/MeetingPages.h"
#include "meetings/meeting/TfrmAddParticipantsByDep.h"
#include "shell/app/AppContext.h"
#include "shell/app/PageOperator.h"
#include "shell/entities/Rights.h"
#include "shell/log/LogWriter.h"
#include "shell/ui/Pager.h"
#include "shell/ui/ShellUi.h"
#include "shell/util/ListWidths.h"
#include "shell/util/PageDataSet.h"
#include "shell/util/QtText.h"
#include "shell/util/TWaitForm.h"
#include "ui_TfrmParticipants.h"

namespace marlox {
namespace {

const QString kPrompt = QStringLiteral("提示");
/// The columns behind the search-field choices, in their order.
const char* const strArr[] = {"Employee.EmpNo", "Department.DepName", "Employee.Name",
                              "Employee.Mobile"};
/// "编号", searched as the whole number: a part of one would find unrelated persons.
constexpr int kEmpNoField = 0;
/// "学员姓名", the search field chosen at first.
constexpr int kNameField = 2;
/// The column that tells a person who takes part in the meeting already.
constexpr int kColTakesPart = 5;

std::string s(const QString& text)
{
    return text.toStdString();
}

// The code before the first "-" of a category entry.
std::string CategoryCode(const QString& entry)
{
    // For the entry "03-Sales" the code is "03"; an entry without "-" is returned whole.
    return s(entry.section(QLatin1Char('-'), 0, 0));
}

}  // namespace

// The pager reloads through showEmpList with the stored condition, so turning a page keeps the
// category or search filter of the list shown.
TfrmParticipants::TfrmParticipants(AppContext& app, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfrmParticipants>()), app_(app),
      op_(PageOperator(app))
{
    ui->setupUi(this);
    pager_ = std::make_unique<TPager>(
        TPager::TControls{ui->btn18, ui->btn17, ui->btn16, ui->btn15, ui->btn14, ui->edtPageNo,
                          ui->CurrentPageedt, ui->AllPagesedt},
        CurrentPage11, AllPages11, [this] { showEmpList(condition_); });
    // Buttons 1 to 4 go to their handlers in this order; Enter in the search box runs the same
    // search as btn4.
    const std::pair<QPushButton*, void (TfrmParticipants::*)()> buttons[] = {
        {ui->btn1, &TfrmParticipants::btn1Click},
        {ui->btn2, &TfrmParticipants::btn2Click},
        {ui->btn3, &TfrmParticipants::btn3Click},
        {ui->btn4, &TfrmParticipants::btn4Click},
    };
    for (const auto& [button, handler] : buttons)
        connect(button, &QPushButton::clicked, this, handler);
    connect(ui->edt1, &QLineEdit::returnPressed, this, &TfrmParticipants::btn4Click);
    // activated fires only on a choice made by the user, so FillDepName's own setCurrentIndex does
    // not reload the list.
    connect(ui->cbbDepName, &QComboBox::activated, this, &TfrmParticipants::cbbDepNameChange);
}

TfrmParticipants::~TfrmParticipants() = default;

void TfrmParticipants::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // FormShow runs on the first show only, so the meeting id property must be set before the
    // dialog is first shown.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TfrmParticipants::FormShow()
{
    const QVariant meeting = property(kMeetingIdProperty);
    // Without the property, a MeetingId set by the caller stays; a property that is not a number
    // turns into 0 and gives the id "0".
    if (meeting.isValid())
        MeetingId = std::to_string(meeting.toInt());
    RowsPerPage11 = 200;
    CurrentPage11 = 1;
    AllPages11 = 0;
    condition_.clear();
    // The unfiltered first page is read before the category box and the search field are set up.
    showEmpList({});
    FillDepName();
    execute = false;
    FillFieldCbb();
}

void TfrmParticipants::FillDepName()
{
    TClientDataSet cds;
    // On a failed read the box keeps its earlier entries.
    if (!app_.DBA.ReadDataset("select DepID,DepName from Department order by DepId", cds)) {
        ShowMessage(QStringLiteral("读取人员分类失败，请稍候再试！"), kPrompt);
        return;
    }
    ui->cbbDepName->clear();
    // Index 0 is the all-persons entry, which cbbDepNameChange treats as no filter; each further
    // entry is "DepID-DepName", from which CategoryCode takes the id back.
    ui->cbbDepName->addItem(QStringLiteral("所有人员"));
    for (cds.First(); !cds.Eof(); cds.Next())
        ui->cbbDepName->addItem(ToQ(cds.FieldByName("DepID").AsString()).trimmed() +
                                QLatin1Char('-') +
                                ToQ(cds.FieldByName("DepName").AsString()).trimmed());
    ui->cbbDepName->setCurrentIndex(0);
}

void TfrmParticipants::FillFieldCbb()
{
    ui->cbb1->setCurrentIndex(kNameField);
}

void TfrmParticipants::showEmpList(const std::string& C)
{
    condition_ = C;
    // The page fields are reset before the read, so a failed read leaves them showing 0 pages and
    // page 1.
    ui->AllPagesedt->setText(QStringLiteral("0"));
    ui->CurrentPageedt->setText(QStringLiteral("1"));
    std::string from = "EMPLOYEE inner join Department on Employee.DepId=Department.DepId";
    // Operators without the administrator role see only persons of their own department. C is
    // appended after this, so every condition extends the join's ON clause with " and ...", which
    // for an inner join filters like a where clause.
    if (!IsAdministratorRole(op_.f_roleid()))
        from += " and employee.DepartId=" + SqlQuote(op_.f_departid());
    from += " " + C;
    // Whether each person takes part already, read with the page.
    const std::string added =
        MeetingId.empty()
            ? std::string("0")
            : "exists(select 1 from Participants where Participants.MeetingId=" +
                  SqlNumber(std::stoll(MeetingId)) + " and Participants.EmpNo=Employee.EmpNo)";
    // Without a meeting the TakesPart value is the constant 0, so no row is marked as taking part.
    const std::string select = "SELECT Employee.EmpNo,Employee.NAME,Employee.MOBILE,"
                               "Department.DEPNAME,Employee.Company," +
                               added + " as TakesPart FROM " + from + " order by Employee.EmpNo";
    TClientDataSet cds;
    int total = 0;
    // ReadPageDataSet gets the full select and the from clause separately, together with the page
    // size and the page number.
    if (!ReadPageDataSet(app_.DBA, select, from, cds, total, RowsPerPage11, CurrentPage11)) {
        Log().Error(app_.DBA.LastError(), "addparticipants_showemplist");
        ShowMessage(QStringLiteral("从服务器读取参加活动人员列表失败，稍后再试！"), kPrompt);
        return;
    }
    AllRecords = total;
    pager_->Loaded(total, RowsPerPage11);
    // The rows shown are always those of this load, so an add never takes rows of an older one.
    ui->lv1->clear();
    for (cds.First(); !cds.Eof(); cds.Next()) {
        auto* row = new QTreeWidgetItem(ui->lv1);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(0, Qt::Unchecked);
        // Such a row loses both checkability and its enabled state, so btn2Click and btn3Click
        // pass it by and it cannot be ticked for btn1Click.
        if (cds.FieldByName("TakesPart").AsLargeInt() != 0) {
            // Shown for the operator's overview, but not offered for adding.
            row->setText(kColTakesPart, QStringLiteral("已参会"));
            row->setFlags(row->flags() & ~(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled));
        }
        row->setText(0, ToQ(cds.FieldByName("EmpNo").AsString()));
        row->setText(1, ToQ(cds.FieldByName("NAME").AsString()));
        row->setText(2, ToQ(cds.FieldByName("DEPNAME").AsString()));
        row->setText(3, ToQ(cds.FieldByName("MOBILE").AsString()));
        row->setText(4, ToQ(cds.FieldByName("Company").AsString()));
    }
    WidenColumnsToValues(*ui->lv1);
}

void TfrmParticipants::cbbDepNameChange()
{
    // A category change starts again at page 1; its condition replaces any search condition, and
    // the category id is quoted as text.
    CurrentPage11 = 1;
    if (ui->cbbDepName->currentIndex() <= 0)
        showEmpList({});
    else
        showEmpList(" and Employee.DepId=" + SqlQuote(CategoryCode(ui->cbbDepName->currentText())) +
                    " ");
}

void TfrmParticipants::btn4Click()
{
    const int field = ui->cbb1->currentIndex();
    // An index outside strArr, such as -1 when the choice box is empty, leaves the list unchanged.
    if (field < 0 || field >= static_cast<int>(std::size(strArr)))
        return;
    CurrentPage11 = 1;
    const std::string text = s(ui->edt1->text().trimmed());
    // The number field matches the whole trimmed text and every other field a contains-match; a
    // name search for "Li" appends " and Employee.Name like " with the quoted contains pattern.
    showEmpList(std::string(" and ") + strArr[field] +
                (field == kEmpNoField ? std::string("=").append(SqlQuote(text))
                                      : " like " + SqlQuoteLike(text, TLikeMatch::Contains)));
}

void TfrmParticipants::btn2Click()
{
    // lbl2 shows how many rows are ticked after the command; rows whose person takes part already
    // are never counted.
    int ticked = 0;
    for (int i = 0; i < ui->lv1->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = ui->lv1->topLevelItem(i);
        if (!(row->flags() & Qt::ItemIsUserCheckable))
            continue;  // takes part already
        row->setCheckState(0, Qt::Checked);
        ++ticked;
    }
    ui->lbl2->setText(QString::number(ticked));
}

void TfrmParticipants::btn3Click()
{
    int ticked = 0;
    for (int i = 0; i < ui->lv1->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = ui->lv1->topLevelItem(i);
        if (!(row->flags() & Qt::ItemIsUserCheckable))
            continue;  // takes part already
        // Only rows that end up ticked are counted: of 5 offered rows with 2 ticked, the 3
        // unticked ones become ticked and lbl2 shows 3.
        const bool tick = row->checkState(0) != Qt::Checked;
        row->setCheckState(0, tick ? Qt::Checked : Qt::Unchecked);
        ticked += tick;
    }
    ui->lbl2->setText(QString::number(ticked));
}

bool TfrmParticipants::IsAdd(const std::string& empNo)
{
    // A failed read answers false, the same as not a participant; MeetingId must hold a number
    // here.
    std::string count;
    if (!app_.DBA.ReadSimpleResult(
            "SELECT COUNT(*) FROM Participants WHERE EmpNO=" + SqlQuote(empNo) +
                " AND MEETINGID=" + SqlNumber(std::stoll(MeetingId)),
            count))
        return false;
    return std::atoll(count.c_str()) > 0;
}

void TfrmParticipants::btn1Click()
{
    // Without a meeting nothing happens and the dialog stays open.
    if (MeetingId.empty())
        return;
    const std::string meeting = SqlNumber(std::stoll(MeetingId));
    std::vector<std::string> ticked;
    for (int i = 0; i < ui->lv1->topLevelItemCount(); ++i)
        if (ui->lv1->topLevelItem(i)->checkState(0) == Qt::Checked)
            ticked.push_back(s(ui->lv1->topLevelItem(i)->text(0)));
    {
        // The inner block ends the busy scope and closes the wait form before done() closes the
        // dialog.
        BusyScope busy;
        ShowWaitForm(QStringLiteral("正在添加参会人员，请稍候..."), this);
        // One read finds the ticked persons who take part already.
        std::set<std::string> present;
        if (!ticked.empty()) {
            std::string list;
            for (const std::string& empNo : ticked)
                list.append(list.empty() ? "" : ",").append(SqlQuote(empNo));
            TClientDataSet cds;
            // If this read fails, present stays empty and every ticked person gets an insert,
            // which still skips anyone present through its own not-exists check.
            if (app_.DBA.ReadDataset("SELECT EmpNo FROM Participants WHERE MeetingId=" + meeting +
                                         " AND EmpNo IN (" + list + ")",
                                     cds))
                for (cds.First(); !cds.Eof(); cds.Next())
                    present.insert(cds.FieldByName("EmpNo").AsString());
        }
        // Each insert also checks for itself, so a person added meanwhile is not added twice.
        TStringList batch;
        for (const std::string& empNo : ticked)
            if (!present.contains(empNo)) {
                batch.push_back("insert into Participants(MeetingId,EmpNo) select " + meeting +
                                "," + SqlQuote(empNo) +
                                " from dual where not exists (select 1 from Participants where "
                                "MeetingId=" +
                                meeting + " and EmpNo=" + SqlQuote(empNo) + ")");
            }
        // With nothing ticked, or every ticked person present, the batch is empty: nothing is
        // written and execute is not set.
        if (batch.empty()) {
            CloseWaitForm();
            ShowMessage(QStringLiteral("勾选的所有人员已添加！"), kPrompt);
        } else if (const TBatchWrite write = WriteBatch(app_.DBA, batch);
                   write.Fate == TBatchFate::Written) {
            // Only a written batch sets execute, which makes the dialog close as Accepted.
            execute = true;
            CloseWaitForm();
            ShowMessage(QStringLiteral("添加完成！"), kPrompt);
        } else {
            Log().Error(write.Code + " " + write.Text, "addparticipants_add");
            CloseWaitForm();
            // The failure text is built from the batch result, and execute is left as it was.
            ShowMessage(AdditionFailureText(write), kPrompt, MessageIcon::Error);
        }
    }
    // Every path past the empty-meeting check closes the dialog, the failure paths included.
    done(execute ? QDialog::Accepted : QDialog::Rejected);
}

}  // namespace marlox
