/*
 * Runs the table maintenance dialog. One button truncates every business table, and another
 * truncates the tables whose boxes are checked. Two more buttons put chosen backup file names into
 * edit fields. ChosenStatements turns the checked boxes into an ordered list of TRUNCATE
 * statements without duplicates. It adds the sign counters after participants, and the per-meeting
 * tables ahead of meeting. Run executes such a list one statement at a time and stops at the first
 * failure, logging it. Both clearing buttons ask for confirmation first and report the outcome in
 * a message box.
 */
#include "shell/home/TfrmDatabaseSet.h"

#include <QDateTime>

#include <algorithm>

#include "shell/app/AppContext.h"
#include "shell/log/LogWriter.h"
#include "shell/ui/ShellUi.h"
#include "shell/util/QtText.h"
#include "ui_TfrmDatabaseSet.h"

namespace marlox {
namespace {

const QString kHintCaption = QStringLiteral("提示");
constexpr std::string_view kTag = "DatabaseSet";
const QString kBackupFilter = QStringLiteral("备份文件 (*.bak)");

// ChosenStatements compares statements against this text to recognise participants, which brings
// the sign counter truncation right after it.
constexpr std::string_view kParticipantsTable = "TRUNCATE TABLE participants";
/// The meetings' signed-in counts go with the participants: the triggers that keep them never
/// see a TRUNCATE, and a missing count is counted anew from the rows.
constexpr std::string_view kSignCounterTable = "TRUNCATE TABLE sign_counter";

/// The tables whose rows belong to a meeting by its id: emptied with the meeting table, before
/// it, so that a meeting made later under a reused id starts with none of them.
constexpr const char* kMeetingTables[] = {
    "TRUNCATE TABLE participants", "TRUNCATE TABLE signlog", "TRUNCATE TABLE formset",
    "TRUNCATE TABLE desk",         "TRUNCATE TABLE lottery",
};
// A checked meeting box is recognised by this text. The statements of kMeetingTables are then
// added ahead of it.
constexpr std::string_view kMeetingTable = "TRUNCATE TABLE meeting";

/// Every business table, in the order "empty all" runs them.
const std::vector<std::string> kAllTables = {
    "TRUNCATE TABLE participants", "TRUNCATE TABLE sign_counter", "TRUNCATE TABLE employee",
    "TRUNCATE TABLE signlog",      "TRUNCATE TABLE formset",      "TRUNCATE TABLE desk",
    "TRUNCATE TABLE lottery",      "TRUNCATE TABLE meeting",      "TRUNCATE TABLE smslog",
    "TRUNCATE TABLE smsreport",    "TRUNCATE TABLE replysms",
};

}  // namespace

TfrmDatabaseSet::TfrmDatabaseSet(AppContext& app, QWidget* parent)
    : QDialog(parent), app_(app), ui_(std::make_unique<Ui::TfrmDatabaseSet>())
{
    ui_->setupUi(this);
    setFixedSize(size());
    // The second tab is hidden, so only the first page can be reached.
    ui_->PageControl1->setTabVisible(1, false);
    ui_->PageControl1->setCurrentIndex(0);
    connect(ui_->btn1, &QPushButton::clicked, this, &TfrmDatabaseSet::btn1Click);
    connect(ui_->btn2, &QPushButton::clicked, this, &TfrmDatabaseSet::btn2Click);
    connect(ui_->btn6, &QPushButton::clicked, this, &TfrmDatabaseSet::btn6Click);
    connect(ui_->btn7, &QPushButton::clicked, this, &TfrmDatabaseSet::btn7Click);
}

TfrmDatabaseSet::~TfrmDatabaseSet() = default;

void TfrmDatabaseSet::showEvent(QShowEvent* event)
{
    // The database name is refreshed on every show, so a change of s_DatabaseId after construction
    // is picked up.
    databaseName = ToQ(app_.s_DatabaseId);
    QDialog::showEvent(event);
}

std::vector<std::string> TfrmDatabaseSet::ChosenStatements() const
{
    const std::pair<const QCheckBox*, const char*> boxes[] = {
        {ui_->chkEmp, "TRUNCATE TABLE employee"},
        {ui_->chkMeeting, "TRUNCATE TABLE meeting"},
        {ui_->chkParticipants, "TRUNCATE TABLE participants"},
        {ui_->chkSmsLog, "TRUNCATE TABLE smslog"},
        {ui_->chkSignLog, "TRUNCATE TABLE signlog"},
        {ui_->chkSmsReport, "TRUNCATE TABLE smsreport"},
        {ui_->chkSmsReply, "TRUNCATE TABLE replysms"},
    };
    std::vector<std::string> statements;
    // Participants can arrive both through its own box and through the meeting box. addOnce keeps
    // each statement at its first place only.
    const auto addOnce = [&](std::string_view statement) {
        if (std::find(statements.begin(), statements.end(), statement) == statements.end())
            statements.emplace_back(statement);
    };
    const auto add = [&](std::string_view statement) {
        addOnce(statement);
        if (statement == kParticipantsTable)
            addOnce(kSignCounterTable);
    };
    for (const auto& [box, statement] : boxes) {
        if (!box->isChecked())
            continue;
        // With meeting and participants both checked, the list runs participants, sign_counter,
        // signlog, formset, desk, lottery, meeting. The later participants box then adds nothing.
        if (statement == kMeetingTable)
            for (const char* dependent : kMeetingTables)
                add(dependent);
        add(statement);
    }
    return statements;
}

bool TfrmDatabaseSet::Run(const std::vector<std::string>& statements)
{
    // A TRUNCATE commits by itself, so each one is a request of its own.
    BusyScope busy;
    // The loop stops at the first failed statement. The statements run before it stay done, since
    // each TRUNCATE has already committed.
    for (const std::string& statement : statements)
        if (!app_.DBA.ExecuteCommand(statement)) {
            Log().Error(statement + ": " + app_.DBA.LastError(), kTag);
            return false;
        }
    return true;
}

void TfrmDatabaseSet::btn1Click()
{
    if (ShowMessage(QStringLiteral("确定清空系统全部数据吗？删除不可恢复！"), kHintCaption,
                    MessageIcon::Question, MessageButtons::OkCancel) != MessageAnswer::Ok)
        return;
    ShowMessage(Run(kAllTables) ? QStringLiteral("清除系统全部数据成功！")
                                : QStringLiteral("清除系统全部数据失败，请稍候再试！"),
                kHintCaption);
}

void TfrmDatabaseSet::btn2Click()
{
    if (ShowMessage(QStringLiteral("确定清空选中列表数据吗？删除不可恢复！"), kHintCaption,
                    MessageIcon::Question, MessageButtons::OkCancel) != MessageAnswer::Ok)
        return;
    ShowMessage(Run(ChosenStatements()) ? QStringLiteral("清除选中列表系统数据成功！")
                                        : QStringLiteral("清除选中列表数据失败，请稍候再试！"),
                kHintCaption);
}

void TfrmDatabaseSet::btn6Click()
{
    // The dashes, colons and blank of the timestamp become underscores. The proposed name is then
    // "mx", the date and time joined by underscores, and ".bak".
    QString name = QStringLiteral("mx") +
                   QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                   QStringLiteral(".bak");
    name.replace(QLatin1Char('-'), QLatin1Char('_'))
        .replace(QLatin1Char(':'), QLatin1Char('_'))
        .replace(QLatin1Char(' '), QLatin1Char('_'));
    // The edit field changes only when a non-empty name comes back.
    const QString chosen = CurrentShellUi()->SaveFileName(this, QString(), name, kBackupFilter);
    if (!chosen.isEmpty())
        ui_->edt1->setText(chosen);
}

void TfrmDatabaseSet::btn7Click()
{
    const QString chosen =
        CurrentShellUi()->OpenFileName(this, QString(), QString(), kBackupFilter);
    if (!chosen.isEmpty())
        ui_->edt2->setText(chosen);
}

}  // namespace marlox
