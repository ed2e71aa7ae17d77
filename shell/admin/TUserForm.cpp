/*
 * Lists every operator from the operator table, ordered by OperatorId, and opens the operator
 * editor to add or modify one. Each row keeps its department and role codes in hidden data on the
 * first column, so modify can hand them to the editor. The table is read on the first show only,
 * and rows are updated in place from the editor after a save. Modify and delete refuse the
 * built-in operator, and delete goes through RemoveOperator with usrmng1. Closing with the fourth
 * button drops the operator list read at show time.
 */
#include "shell/admin/TUserForm.h"

#include <QTreeWidget>

#include "shell/admin/AdminSupport.h"
#include "shell/admin/TEditUserForm.h"
#include "shell/admin/OperatorAccounts.h"
#include "shell/app/AppContext.h"
#include "shell/entities/Rights.h"
#include "shell/ui/ShellUi.h"
#include "ui_TUserForm.h"

namespace marlox {
namespace {

using namespace admin;

/// The row's department and role codes (no column shows them).
constexpr int kDepartIdRole = Qt::UserRole;
// Two different data keys on the same column keep the two codes apart.
constexpr int kRoleIdRole = Qt::UserRole + 1;

// Used after both add and modify, so the row matches what the editor saved.
void FillRow(QTreeWidgetItem& row, const TEditUserForm& editor)
{
    row.setText(0, editor.OperatorId);
    row.setText(1, editor.OperatorName);
    row.setText(2, editor.DepartName);
    row.setText(3, editor.roleName);
    row.setData(0, kDepartIdRole, editor.DepartId);
    row.setData(0, kRoleIdRole, editor.RoleId);
}

}  // namespace

TUserForm::TUserForm(AppContext& app, QWidget* parent)
    : QDialog(parent), app_(app), ui_(std::make_unique<Ui::TUserForm>())
{
    ui_->setupUi(this);
    SetupListView(*ui_->ListView1, {{QStringLiteral("操作员帐号"), 120},
                                    {QStringLiteral("操作员姓名"), 140},
                                    {QStringLiteral("所属部门"), 160},
                                    {QStringLiteral("岗位角色"), 140}});
    connect(ui_->RzButton1, &QPushButton::clicked, this, &TUserForm::RzButton1Click);
    connect(ui_->RzButton2, &QPushButton::clicked, this, &TUserForm::RzButton2Click);
    connect(ui_->RzButton3, &QPushButton::clicked, this, &TUserForm::RzButton3Click);
    connect(ui_->RzButton4, &QPushButton::clicked, this, &TUserForm::RzButton4Click);
}

TUserForm::~TUserForm() = default;

void TUserForm::showEvent(QShowEvent* event)
{
    // exchange sets the flag and returns its old value, so only the first show reads the table.
    if (!std::exchange(loaded_, true))
        FormShow();
    QDialog::showEvent(event);
}

void TUserForm::FormShow()
{
    ui_->ListView1->clear();
    // The read takes no condition, so every operator is listed; a failed read leaves the list
    // empty.
    OperatorList = ToperatorList::ReadFromDB(app_.DBA, {}, "OperatorId");
    if (!OperatorList) {
        ShowMessage(QStringLiteral("对不起，读取用户列表失败，请稍后再试！"), kErrorCaption,
                    MessageIcon::Error);
        return;
    }
    for (int i = 0; i < OperatorList->Count(); ++i) {
        const Toperator& item = *OperatorList->Get(i);
        auto* row = AddRow(*ui_->ListView1, {ToQ(item.ff_operatorid), ToQ(item.ff_operatorname),
                                             ToQ(item.ff_departname), ToQ(item.ff_rolename)});
        row->setData(0, kDepartIdRole, ToQ(item.ff_departid));
        row->setData(0, kRoleIdRole, ToQ(item.ff_roleid));
    }
}

void TUserForm::RzButton1Click()
{
    TEditUserForm editor(app_, this);
    editor.mode = 1;
    CurrentShellUi()->ExecDialog(editor);
    if (!editor.Execute)
        return;
    // The new row is appended and becomes the selection.
    auto* row = AddRow(*ui_->ListView1, {});
    FillRow(*row, editor);
    ui_->ListView1->setCurrentItem(row);
}

void TUserForm::RzButton2Click()
{
    QTreeWidgetItem* row = SelectedRow(*ui_->ListView1);
    if (!row) {
        ShowMessage(QStringLiteral("对不起，请先选中需要修改的人员记录！"), kTipCaption);
        return;
    }
    // Refused before the editor opens; the editor checks the same rule again on save.
    if (IsBuiltInOperator(row->text(0).toStdString())) {
        ShowMessage(QStringLiteral("对不起，选中的人员为内置的超级管理员记录，不用修改！"),
                    kTipCaption);
        return;
    }
    TEditUserForm editor(app_, this);
    editor.mode = 2;
    editor.OperatorId = row->text(0);
    editor.OperatorName = row->text(1);
    // Names come from the visible columns and codes from the hidden data.
    editor.DepartName = row->text(2);
    editor.roleName = row->text(3);
    editor.DepartId = row->data(0, kDepartIdRole).toString();
    editor.RoleId = row->data(0, kRoleIdRole).toString();
    CurrentShellUi()->ExecDialog(editor);
    if (editor.Execute)
        FillRow(*row, editor);
}

void TUserForm::RzButton3Click()
{
    QTreeWidgetItem* row = SelectedRow(*ui_->ListView1);
    if (!row) {
        ShowMessage(QStringLiteral("对不起，请先选中需要删除的人员记录！"), kTipCaption);
        return;
    }
    const std::string id = row->text(0).toStdString();
    if (IsBuiltInOperator(id)) {
        ShowMessage(QStringLiteral("对不起，选中的人员为内置的超级管理员记录，不能删除！"),
                    kTipCaption);
        return;
    }
    if (ShowMessage(QStringLiteral("是否确认删除当前选中的人员记录？"), kDeleteCaption,
                    MessageIcon::Question, MessageButtons::OkCancel) != MessageAnswer::Ok)
        return;
    const TOperatorChange change = RemoveOperator(app_.DBA, app_.usrmng1, id);
    // Vanished counts as success because the operator is already gone, so its row is removed too.
    if (change != TOperatorChange::Done && change != TOperatorChange::Vanished) {
        ShowMessage(QStringLiteral("对不起，从数据库删除人员记录时出现异常，请稍后再试！"),
                    kErrorCaption, MessageIcon::Error);
        return;
    }
    delete row;
}

void TUserForm::RzButton4Click()
{
    // Releases the operator list read at show time before the dialog closes.
    OperatorList.reset();
    reject();
}

}  // namespace marlox
