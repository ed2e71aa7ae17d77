/*
 * The department list dialog and its editor for the operatorclass table. On its first show, the
 * list reads all rows into its tree view. It opens TEditDepartmentForm to add (mode 1) or modify
 * (mode 2) a row, and deletes the selected row after confirmation. When a modal editor returns
 * with Execute set, the list updates its own row from the editor's DepartId and DepartName instead
 * of rereading the table. Both the list and the editor's MayUpdate refuse to change the
 * organisation department.
 */
#include "shell/admin/TDepartmentListForm.h"

#include <QTreeWidget>

#include "link/dataset/ClientDataSet.h"
#include "shell/admin/AdminSupport.h"
#include "shell/app/AppContext.h"
#include "shell/entities/Rights.h"
#include "shell/log/LogWriter.h"
#include "shell/ui/ShellUi.h"
#include "ui_TDepartmentListForm.h"
#include "ui_TEditDepartmentForm.h"

namespace marlox {
namespace {

using namespace admin;

// Task timeout given to the list's own accessor in the constructor.
constexpr int kListTaskTimeout = 10;

const TCodeNameTable kDepartments{"operatorclass",
                                  "departid",
                                  "departname",
                                  QStringLiteral("部门代码"),
                                  QStringLiteral("部门代码列表"),
                                  "DepartmentList"};

// The code is compared as UTF-8 without trimming; the codes in the list rows are already trimmed
// by ShowList.
bool IsOrganisation(const QString& code)
{
    return code.toStdString() == kOrganisationDepartment;
}

}  // namespace

// ---- The list --------------------------------------------------------------------------------

TDepartmentListForm::TDepartmentListForm(AppContext& app, QWidget* parent)
    : QDialog(parent), app_(app), ui_(std::make_unique<Ui::TDepartmentListForm>())
{
    ui_->setupUi(this);
    DBA.SetTaskTimeout(kListTaskTimeout);
    DBA.SetEnableBCD(false);
    SetupListView(*ui_->ListView1,
                  {{QStringLiteral("部门代码"), 120}, {QStringLiteral("部门名称"), 200}});
    connect(ui_->BitBtn1, &QPushButton::clicked, this, &TDepartmentListForm::BitBtn1Click);
    connect(ui_->BitBtn2, &QPushButton::clicked, this, &TDepartmentListForm::BitBtn2Click);
    connect(ui_->BitBtn3, &QPushButton::clicked, this, &TDepartmentListForm::BitBtn3Click);
    connect(ui_->BitBtn4, &QPushButton::clicked, this, &TDepartmentListForm::BitBtn4Click);
}

TDepartmentListForm::~TDepartmentListForm()
{
    // Drops the pointer to the app's user connection, which ShowDepartmentList set, before the
    // accessor is destroyed with the form.
    DBA.SetUserConnection(nullptr);
}

void TDepartmentListForm::showEvent(QShowEvent* event)
{
    // exchange sets the flag and returns its old value, so the table is read on the first show
    // only; later shows keep the rows as edited since.
    if (!std::exchange(loaded_, true))
        ShowDepartmentList();
    QDialog::showEvent(event);
}

void TDepartmentListForm::ShowDepartmentList()
{
    // Node, database and user connection are taken from the app context just before the read, so
    // the list's accessor targets the app's server.
    DBA.SetTargetNodeId(app_.s_NodeId);
    DBA.SetTargetDatabaseId(app_.s_DatabaseId);
    DBA.SetUserConnection(&app_.userconn);
    kDepartments.ShowList(DBA, *ui_->ListView1);
}

void TDepartmentListForm::BitBtn1Click()
{
    TEditDepartmentForm editor(app_, this);
    editor.mode = 1;
    CurrentShellUi()->ExecDialog(editor);
    // The new row is appended at the end and made current; it is not placed by code as the ordered
    // first read placed the rows.
    if (editor.Execute)
        ui_->ListView1->setCurrentItem(
            AddRow(*ui_->ListView1, {editor.DepartId, editor.DepartName}));
}

void TDepartmentListForm::BitBtn2Click()
{
    QTreeWidgetItem* row = SelectedRow(*ui_->ListView1);
    if (!row) {
        ShowMessage(QStringLiteral("对不起，请先选中需要修改的部门记录！"), kTipCaption);
        return;
    }
    // The built-in organisation code is refused before the editor opens; the editor's MayUpdate
    // refuses it again.
    if (IsOrganisation(row->text(0))) {
        ShowMessage(QStringLiteral("对不起，单位本级为系统内置的部门代码，不用进行编辑！"),
                    kTipCaption);
        return;
    }
    TEditDepartmentForm editor(app_, this);
    editor.mode = 2;
    editor.DepartId = row->text(0);
    editor.DepartName = row->text(1);
    CurrentShellUi()->ExecDialog(editor);
    if (editor.Execute) {
        // Both columns are rewritten because the editor may change the code as well as the name.
        row->setText(0, editor.DepartId);
        row->setText(1, editor.DepartName);
    }
}

void TDepartmentListForm::BitBtn3Click()
{
    QTreeWidgetItem* row = SelectedRow(*ui_->ListView1);
    if (!row) {
        ShowMessage(QStringLiteral("对不起，请先选中需要删除的部门编码记录！"), kTipCaption);
        return;
    }
    if (IsOrganisation(row->text(0))) {
        ShowMessage(QStringLiteral("对不起，单位本级为系统内置的部门代码，不能删除！"),
                    kTipCaption);
        return;
    }
    if (ShowMessage(QStringLiteral("是否确认删除当前选中的部门编码记录？"), kDeleteCaption,
                    MessageIcon::Question, MessageButtons::OkCancel) != MessageAnswer::Ok)
        return;
    // The row is chosen by the code shown in the list, through the same condition the editor uses.
    if (!DBA.ExecuteCommand("DELETE FROM operatorclass WHERE " +
                            kDepartments.CodeIs(row->text(0)).Text())) {
        Log().Error(DBA.LastError(), kDepartments.logTag);
        ShowMessage(QStringLiteral("对不起，删除选中的部门记录失败！"), kErrorCaption,
                    MessageIcon::Error);
        return;
    }
    // Deleting the item removes it from the view; this happens only after the server delete
    // succeeded, so a failure leaves the row listed.
    delete row;
}

void TDepartmentListForm::BitBtn4Click()
{
    reject();
}

// ---- The editor ------------------------------------------------------------------------------

TEditDepartmentForm::TEditDepartmentForm(AppContext& app, QWidget* parent)
    : TCodeNameEditor(app, kDepartments, parent), ui_(std::make_unique<Ui::TEditDepartmentForm>())
{
    ui_->setupUi(this);
    SetEdits(*ui_->Edit1, *ui_->Edit2);
    connect(ui_->BitBtn1, &QPushButton::clicked, this, &TEditDepartmentForm::BitBtn1Click);
    connect(ui_->BitBtn2, &QPushButton::clicked, this, &TEditDepartmentForm::BitBtn2Click);
}

TEditDepartmentForm::~TEditDepartmentForm() = default;

void TEditDepartmentForm::BitBtn1Click()
{
    Save();
}

void TEditDepartmentForm::BitBtn2Click()
{
    Cancel();
}

bool TEditDepartmentForm::MayUpdate()
{
    // OldDepartId is the code the row was read under, so the built-in row is refused even when the
    // operator typed another code.
    if (!IsOrganisation(OldDepartId))
        return true;
    ShowMessage(QStringLiteral("对不起，单位本级为系统内置的部门代码，不用进行编辑！"),
                kTipCaption);
    return false;
}

bool TEditDepartmentForm::InsertRecord()
{
    Toperatorclass department;
    department.f_departid(DepartId.toStdString());
    department.f_departname(DepartName.toStdString());
    return department.InsertToDB(app_.DBA);
}

bool TEditDepartmentForm::Update()
{
    TDBAccessor& dba = app_.DBA;
    // Reading by the old code first tells a row that another operator deleted (TellVanished) apart
    // from a failed write.
    auto department = Toperatorclass::ReadFromDB(dba, kDepartments.CodeIs(OldDepartId));
    if (!department) {
        TellVanished();
        return false;
    }
    // Checked after the row is found, so a vanished row is reported before a code conflict.
    if (!NewCodeIsFree())
        return false;
    department->f_departid(DepartId.toStdString());
    department->f_departname(DepartName.toStdString());
    if (!department->UpdateToDB2(dba, kDepartments.CodeIs(OldDepartId))) {
        Log().Error(dba.LastError(), kDepartments.logTag);
        // With a changed code, a count above 0 after the failed write means the unique key refused
        // the new code; in every other case the generic update failure is shown.
        ShowMessage(OldDepartId != DepartId && kDepartments.CodeCount(dba, DepartId) > 0
                        ? QStringLiteral("对不起，重新指定的部门代码已经存在，请重新输入！")
                        : QStringLiteral("对不起，更新到数据库失败，请稍后再试！"),
                    kErrorCaption, MessageIcon::Error);
        return false;
    }
    return true;
}

}  // namespace marlox
