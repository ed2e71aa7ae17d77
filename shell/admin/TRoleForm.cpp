/*
 * Lists every role from the role table and opens the role editor to add or modify one, updating
 * the row in place from the editor's public fields when it reports a save. Each row's rights
 * string is kept in the first column's user data, so modify hands it to the editor without a
 * second read. The table is read on the first show only; later shows keep the rows as edited.
 * Delete removes the role row, and frees its code for generation only when no operator still holds
 * it.
 */
#include "shell/admin/TRoleForm.h"

#include <QTreeWidget>

#include "link/core/SqlQuote.h"
#include "link/dataset/ClientDataSet.h"
#include "shell/admin/AdminSupport.h"
#include "shell/admin/TEditRoleForm.h"
#include "shell/app/AppContext.h"
#include "shell/entities/Rights.h"
#include "shell/log/LogWriter.h"
#include "shell/ui/ShellUi.h"
#include "ui_TRoleForm.h"

namespace marlox {
namespace {

using namespace admin;

constexpr std::string_view kTag = "RoleList";
/// The row's rights string (no column shows it).
constexpr int kRightsRole = Qt::UserRole;

// Used after both add and modify, so the row matches what the editor saved.
void FillRow(QTreeWidgetItem& row, const TEditRoleForm& editor)
{
    row.setText(0, editor.RoleId);
    row.setText(1, editor.RoleName);
    row.setText(2, editor.RoleNote);
    row.setData(0, kRightsRole, editor.Rights);
}

}  // namespace

TRoleForm::TRoleForm(AppContext& app, QWidget* parent)
    : QDialog(parent), app_(app), ui_(std::make_unique<Ui::TRoleForm>())
{
    ui_->setupUi(this);
    SetupListView(*ui_->ListView1, {{QStringLiteral("角色编码"), 100},
                                    {QStringLiteral("角色名称"), 160},
                                    {QStringLiteral("角色说明"), 240}});
    connect(ui_->BitBtn1, &QPushButton::clicked, this, &TRoleForm::BitBtn1Click);
    connect(ui_->BitBtn2, &QPushButton::clicked, this, &TRoleForm::BitBtn2Click);
    connect(ui_->BitBtn3, &QPushButton::clicked, this, &TRoleForm::BitBtn3Click);
    connect(ui_->BitBtn4, &QPushButton::clicked, this, &TRoleForm::BitBtn4Click);
}

TRoleForm::~TRoleForm() = default;

void TRoleForm::showEvent(QShowEvent* event)
{
    // exchange sets the flag and returns its old value, so only the first show reads the table.
    if (!std::exchange(loaded_, true))
        ShowRoleList();
    QDialog::showEvent(event);
}

void TRoleForm::ShowRoleList()
{
    // Cleared first, so a failed read leaves an empty list rather than the previous rows.
    ui_->ListView1->clear();
    TClientDataSet cds;
    if (!app_.DBA.ReadDataset("SELECT * FROM role ORDER BY roleid", cds)) {
        Log().Error(app_.DBA.LastError(), kTag);
        ShowMessage(QStringLiteral("对不起，从服务器读角色信息列表失败，请稍后再试！"),
                    kErrorCaption, MessageIcon::Error);
        return;
    }
    for (cds.First(); !cds.Eof(); cds.Next()) {
        auto* row =
            AddRow(*ui_->ListView1, {ToQ(cds.FieldByName("roleid").AsString()).trimmed(),
                                     ToQ(cds.FieldByName("rolename").AsString()).trimmed(),
                                     ToQ(cds.FieldByName("rolenote").AsString()).trimmed()});
        row->setData(0, kRightsRole, ToQ(cds.FieldByName("rights").AsString()).trimmed());
    }
}

void TRoleForm::BitBtn1Click()
{
    TEditRoleForm editor(app_, this);
    editor.mode = 1;
    CurrentShellUi()->ExecDialog(editor);
    if (!editor.Execute)
        return;
    // The new row goes at the end rather than in code order, and becomes the selection.
    auto* row = AddRow(*ui_->ListView1, {});
    FillRow(*row, editor);
    ui_->ListView1->setCurrentItem(row);
}

void TRoleForm::BitBtn2Click()
{
    QTreeWidgetItem* row = SelectedRow(*ui_->ListView1);
    if (!row) {
        ShowMessage(QStringLiteral("对不起，请先选中需要修改的角色记录！"), kTipCaption);
        return;
    }
    // Refused before the editor opens; the editor checks the same rule again on save.
    if (!RoleIsChangeable(row->text(0).toStdString())) {
        ShowMessage(QStringLiteral("对不起，编号01为系统管理员角色，不能修改！"), kTipCaption);
        return;
    }
    TEditRoleForm editor(app_, this);
    editor.mode = 2;
    editor.RoleId = row->text(0);
    editor.RoleName = row->text(1);
    editor.RoleNote = row->text(2);
    // The rights come from the row's hidden data rather than from a new read.
    editor.Rights = row->data(0, kRightsRole).toString();
    CurrentShellUi()->ExecDialog(editor);
    if (editor.Execute)
        FillRow(*row, editor);
}

void TRoleForm::BitBtn3Click()
{
    QTreeWidgetItem* row = SelectedRow(*ui_->ListView1);
    if (!row) {
        ShowMessage(QStringLiteral("对不起，请先选中需要删除的角色记录！"), kTipCaption);
        return;
    }
    const std::string code = row->text(0).toStdString();
    if (!RoleIsDeletable(code)) {
        ShowMessage(QStringLiteral("对不起，编号00-04为内置角色，不能删除！"), kTipCaption);
        return;
    }
    if (ShowMessage(QStringLiteral("是否确认删除当前选中的岗位角色记录？"), kDeleteCaption,
                    MessageIcon::Question, MessageButtons::OkCancel) != MessageAnswer::Ok)
        return;
    TDBAccessor& dba = app_.DBA;
    if (!dba.ExecuteCommand("DELETE FROM role WHERE roleid=" + SqlQuote(code))) {
        Log().Error(dba.LastError(), kTag);
        ShowMessage(QStringLiteral("对不起，删除选中的角色记录失败！"), kErrorCaption,
                    MessageIcon::Error);
        return;
    }
    // The code may be generated again, unless operators still hold it: a new role under their
    // code would hand them its rights.
    std::string holders;
    // If the count cannot be read, or any operator holds the code, the code stays taken.
    if (dba.ReadSimpleResult("SELECT COUNT(*) FROM operator WHERE roleid=" + SqlQuote(code),
                             holders) &&
        holders == "0")
        dba.FreeUnusedId("Role", "RoleId", {}, code);
    // Deleting the item also removes it from the tree widget.
    delete row;
}

void TRoleForm::BitBtn4Click()
{
    reject();
}

}  // namespace marlox
