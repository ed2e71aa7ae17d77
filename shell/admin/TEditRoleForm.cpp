/*
 * Edits one role. Mode 1 makes a new role whose code is generated on save; mode 2 edits an
 * existing role that the caller hands over in RoleId, RoleName, RoleNote and Rights. Rights is a
 * string of kRoleRightsLength '0'/'1' characters, and the check boxes listed in RightBox stand for
 * positions 2 onward. Insert sends one INSERT as a batch; when that write's fate cannot be known,
 * it keeps the code and the batch fence in unsettled_, and the next save settles that write before
 * trying again. Update writes the role and copies its rights to the operators holding it in one
 * merged commit.
 */
#include "shell/admin/TEditRoleForm.h"

#include <QCheckBox>

#include "link/core/SqlQuote.h"
#include "shell/admin/AdminSupport.h"
#include "shell/app/AppContext.h"
#include "shell/entities/Rights.h"
#include "shell/log/LogWriter.h"
#include "shell/ui/ShellUi.h"
#include "shell/util/LostBatchText.h"
#include "shell/util/LostWrites.h"
#include "ui_TEditRoleForm.h"

namespace marlox {
namespace {

using namespace admin;

constexpr std::string_view kTag = "EditRole";
const QString kWriteFailed = QStringLiteral("对不起，写入到服务器时出现异常，请稍后再试！");

}  // namespace

TEditRoleForm::TEditRoleForm(AppContext& app, QWidget* parent)
    : QDialog(parent), app_(app), ui_(std::make_unique<Ui::TEditRoleForm>())
{
    ui_->setupUi(this);
    connect(ui_->BitBtn1, &QPushButton::clicked, this, &TEditRoleForm::BitBtn1Click);
    connect(ui_->BitBtn2, &QPushButton::clicked, this, &TEditRoleForm::BitBtn2Click);
}

TEditRoleForm::~TEditRoleForm() = default;

// Maps a 1-based rights position to its box: position 2 is CheckBox1, 3 is CheckBox2, and so on in
// list order. A position below 2 or past kRoleRightsLength gives nullptr.
QCheckBox* TEditRoleForm::RightBox(int position) const
{
    QCheckBox* const boxes[] = {
        ui_->CheckBox1, ui_->CheckBox2,      ui_->CheckBox3, ui_->CheckBox4,  ui_->chk1,
        ui_->chk2,      ui_->chk5,           ui_->chk4,      ui_->chk3,       ui_->chk6,
        ui_->ChkEnroll, ui_->chkSmstemplate, ui_->chk7,      ui_->chkCarInfo, ui_->chkHotelInfo,
    };
    if (position < 2 || position > kRoleRightsLength)
        return nullptr;
    return boxes[position - 2];
}

void TEditRoleForm::showEvent(QShowEvent* event)
{
    Execute = false;
    // A new role starts with a placeholder code and all rights off; the real code exists only
    // after Insert.
    if (mode == 1) {
        ui_->Edit1->setText(QStringLiteral("<待定>"));
        ui_->Edit2->clear();
        ui_->Edit3->clear();
        Rights = QString(kRoleRightsLength, QLatin1Char('0'));
    } else {
        ui_->Edit1->setText(RoleId);
        ui_->Edit2->setText(RoleName);
        ui_->Edit3->setText(RoleNote);
    }
    for (int position = 2; position <= kRoleRightsLength; ++position)
        RightBox(position)->setChecked(position <= Rights.size() &&
                                       Rights.at(position - 1) == QLatin1Char('1'));
    QDialog::showEvent(event);
}

void TEditRoleForm::BitBtn1Click()
{
    const QString name = ui_->Edit2->text().trimmed();
    const QString note = ui_->Edit3->text().trimmed();
    if (name.isEmpty() || note.isEmpty()) {
        ShowMessage(QStringLiteral("对不起，角色信息输入不完整，请重新输入！"), kTipCaption);
        return;
    }
    // The list refuses the same roles, but this dialog checks again because mode 2 can be set with
    // any RoleId.
    if (mode == 2 && !RoleIsChangeable(RoleId.toStdString())) {
        ShowMessage(QStringLiteral("对不起，编号01为系统管理员角色，不能修改！"), kTipCaption);
        return;
    }
    // Built from the boxes alone, so position 1 is always '0' in the saved string.
    QString rights(kRoleRightsLength, QLatin1Char('0'));
    for (int position = 2; position <= kRoleRightsLength; ++position)
        if (RightBox(position)->isChecked())
            rights[position - 1] = QLatin1Char('1');
    if (!rights.contains(QLatin1Char('1'))) {
        ShowMessage(QStringLiteral("对不起，未指定角色权限，请至少设置一项权限！"), kTipCaption);
        return;
    }
    // Set before the write because Insert and Update read Rights. A failed write leaves the new
    // string here while Execute stays false.
    Rights = rights;
    if (!(mode == 1 ? Insert(name, note) : Update(name, note)))
        return;
    RoleName = name;
    RoleNote = note;
    Execute = true;
    accept();
}

bool TEditRoleForm::Insert(const QString& name, const QString& note)
{
    TDBAccessor& dba = app_.DBA;
    std::string code;
    if (unsettled_) {
        // A save again after a write of unknown fate goes with that write's code, never a new one.
        code = unsettled_->code;
    } else if (!dba.GenerateId("Role", "RoleId", {}, "XX", {}, code)) {
        Log().Error(dba.LastError(), kTag);
        ShowMessage(QStringLiteral("对不起，确定角色编号时出现异常，请稍后再试！"), kErrorCaption,
                    MessageIcon::Error);
        return false;
    }
    std::string sql;
    try {
        sql = "INSERT INTO role(roleid,rolename,rolenote,rights) VALUES(" + SqlQuote(code) + "," +
              SqlQuote(name.toStdString()) + "," + SqlQuote(note.toStdString()) + "," +
              SqlQuote(Rights.toStdString()) + ")";
    } catch (const ESqlTextError& e) {
        Log().Error(e.what(), kTag);
        // A code kept from an unsettled write is not freed, because that write may still have used
        // it.
        if (!unsettled_)
            dba.FreeUnusedId("Role", "RoleId", {}, code);
        ShowMessage(kWriteFailed, kErrorCaption, MessageIcon::Error);
        return false;
    }
    // Starts as NotWritten so that, with nothing kept, the batch below is sent.
    TBatchWrite write{.Fate = TBatchFate::NotWritten};
    if (unsettled_) {
        // The kept write is settled first: written, the role is in and nothing is sent.
        write.Fence = unsettled_->fence;
        // A NotKnown result keeps the accessor's error code and text for the log and the message.
        write.Fate = SettleLostBatch(dba, write.Fence);
        if (write.Fate == TBatchFate::NotKnown)
            dba.GetLastError(write.Code, write.Text);
    }
    // The batch is sent when nothing was kept, or when the kept write is known not to have landed.
    // A Written or NotKnown settlement sends nothing.
    if (!unsettled_ || write.Fate == TBatchFate::NotWritten)
        write = WriteBatch(dba, {sql});
    // Cleared before the outcome is judged; a fresh NotKnown sets it again below.
    unsettled_.reset();
    if (write.Fate == TBatchFate::Written) {
        // RoleId takes the generated code only once the row is known to be written, so the list
        // shows the real code.
        RoleId = ToQ(code);
        return true;
    }
    Log().Error(write.Code + "-" + write.Text, kTag);
    // The code goes back only when the role can never be written.
    if (write.Fate == TBatchFate::NotKnown)
        unsettled_ = TUnsettledRole{code, write.Fence};
    else
        dba.FreeUnusedId("Role", "RoleId", {}, code);
    // The warning icon marks the unknown case, where saving again settles the kept write.
    ShowMessage(QString::fromStdString(BatchWriteText(
                    write, {.Failed = kWriteFailed.toStdString(),
                            .NotWritten = "角色没有添加，请再次保存",
                            .NotKnown = "不能确定角色是否已经添加，服务器恢复后请再次保存"})),
                kErrorCaption,
                write.Fate == TBatchFate::NotKnown ? MessageIcon::Warning : MessageIcon::Error);
    return false;
}

bool TEditRoleForm::Update(const QString& name, const QString& note)
{
    // The role and the rights of its operators change in one commit, or neither does.
    TDBAccessor& dba = app_.DBA;
    const std::string code = RoleId.toStdString();
    Trole role;
    role.f_roleid(code);
    role.f_rolename(name.toStdString());
    role.f_rolenote(note.toStdString());
    role.f_rights(Rights.toStdString());
    try {
        // Everything queued between Begin and Commit goes in one commit; any throw below aborts
        // the whole set.
        dba.BeginMergeTasks();
        if (!role.UpdateToDB2(dba, TSqlCondition::Eq("roleid", code)))
            throw EDBAccessorError("the role record cannot be built");
        // Each operator holding this role gets the new rights string, so the rights stored with
        // operators follow the role.
        if (!dba.ExecuteCommand("UPDATE operator SET rights=" + SqlQuote(Rights.toStdString()) +
                                " WHERE roleid=" + SqlQuote(code)))
            throw EDBAccessorError("the rights update cannot be queued");
        dba.CommitMergeTasks();
    } catch (const std::exception& e) {
        dba.AbortMergeTasks();
        Log().Error(e.what(), kTag);
        ShowMessage(kWriteFailed, kErrorCaption, MessageIcon::Error);
        return false;
    }
    return true;
}

void TEditRoleForm::BitBtn2Click()
{
    Execute = false;
    reject();
}

}  // namespace marlox
