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

constexpr std::string_view kTag = "DepartmentList";
constexpr int kListTaskTimeout = 10;
const QString kAccessFailed = QStringLiteral("对不起，访问数据库失败，请稍后再试！");

TSqlCondition DepartmentIs(const QString& code)
{
    return TSqlCondition::Eq("departid", code.toStdString());
}

/// How many departments carry the code; -1 when the count cannot be read.
std::int64_t CodeCount(TDBAccessor& dba, const QString& code)
{
    std::int64_t count = 0;
    if (!ReadCount(dba, "SELECT COUNT(*) FROM operatorclass WHERE " + DepartmentIs(code).Text(),
                   count)) {
        Log().Error(dba.LastError(), kTag);
        return -1;
    }
    return count;
}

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
    DBA.SetUserConnection(nullptr);
}

void TDepartmentListForm::showEvent(QShowEvent* event)
{
    if (!std::exchange(loaded_, true))
        ShowDepartmentList();
    QDialog::showEvent(event);
}

void TDepartmentListForm::ShowDepartmentList()
{
    ui_->ListView1->clear();
    DBA.SetTargetNodeId(app_.s_NodeId);
    DBA.SetTargetDatabaseId(app_.s_DatabaseId);
    DBA.SetUserConnection(&app_.userconn);
    TClientDataSet cds;
    if (!DBA.ReadDataset("SELECT * FROM operatorclass ORDER BY departid", cds)) {
        Log().Error(DBA.LastError(), kTag);
        ShowMessage(QStringLiteral("对不起，从服务器读部门代码列表失败，请稍后再试！"),
                    kErrorCaption, MessageIcon::Error);
        return;
    }
    for (cds.First(); !cds.Eof(); cds.Next())
        AddRow(*ui_->ListView1, {ToQ(cds.FieldByName("departid").AsString()).trimmed(),
                                 ToQ(cds.FieldByName("departname").AsString()).trimmed()});
}

void TDepartmentListForm::BitBtn1Click()
{
    TEditDepartmentForm editor(app_, this);
    editor.mode = 1;
    CurrentShellUi()->ExecDialog(editor);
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
    if (!DBA.ExecuteCommand("DELETE FROM operatorclass WHERE " +
                            DepartmentIs(row->text(0)).Text())) {
        Log().Error(DBA.LastError(), kTag);
        ShowMessage(QStringLiteral("对不起，删除选中的部门记录失败！"), kErrorCaption,
                    MessageIcon::Error);
        return;
    }
    delete row;
}

void TDepartmentListForm::BitBtn4Click()
{
    reject();
}

// ---- The editor ------------------------------------------------------------------------------

TEditDepartmentForm::TEditDepartmentForm(AppContext& app, QWidget* parent)
    : QDialog(parent), app_(app), ui_(std::make_unique<Ui::TEditDepartmentForm>())
{
    ui_->setupUi(this);
    connect(ui_->BitBtn1, &QPushButton::clicked, this, &TEditDepartmentForm::BitBtn1Click);
    connect(ui_->BitBtn2, &QPushButton::clicked, this, &TEditDepartmentForm::BitBtn2Click);
}

TEditDepartmentForm::~TEditDepartmentForm() = default;

void TEditDepartmentForm::showEvent(QShowEvent* event)
{
    Execute = false;
    if (mode == 1) {
        ui_->Edit1->clear();
        ui_->Edit2->clear();
    } else {
        ui_->Edit1->setText(DepartId);
        ui_->Edit2->setText(DepartName);
        OldDepartId = DepartId;
    }
    QDialog::showEvent(event);
}

void TEditDepartmentForm::BitBtn1Click()
{
    DepartId = ui_->Edit1->text().trimmed();
    DepartName = ui_->Edit2->text().trimmed();
    if (DepartId.isEmpty()) {
        ShowMessage(QStringLiteral("必须输入合适的部门代码（两位字符），请重新输入！"),
                    kTipCaption);
        return;
    }
    if (mode == 2 && IsOrganisation(OldDepartId)) {
        ShowMessage(QStringLiteral("对不起，单位本级为系统内置的部门代码，不用进行编辑！"),
                    kTipCaption);
        return;
    }
    if (!(mode == 1 ? Insert() : Update()))
        return;
    Execute = true;
    accept();
}

bool TEditDepartmentForm::Insert()
{
    TDBAccessor& dba = app_.DBA;
    const QString exists = QStringLiteral("对不起，指定的部门代码已经存在，请重新输入！");
    const std::int64_t count = CodeCount(dba, DepartId);
    if (count != 0) {
        ShowMessage(count < 0 ? kAccessFailed : exists, kErrorCaption, MessageIcon::Error);
        return false;
    }
    Toperatorclass department;
    department.f_departid(DepartId.toStdString());
    department.f_departname(DepartName.toStdString());
    if (!department.InsertToDB(dba)) {
        // Another editor may have added the code since the count: the unique key refused it.
        Log().Error(dba.LastError(), kTag);
        ShowMessage(CodeCount(dba, DepartId) > 0 ? exists : kAccessFailed, kErrorCaption,
                    MessageIcon::Error);
        return false;
    }
    return true;
}

bool TEditDepartmentForm::Update()
{
    TDBAccessor& dba = app_.DBA;
    auto department = Toperatorclass::ReadFromDB(dba, DepartmentIs(OldDepartId));
    if (!department) {
        ShowMessage(QStringLiteral("对不起，正在编辑的记录被其他操作员删除，无法保存！"),
                    kConflictCaption, MessageIcon::Error);
        return false;
    }
    const QString exists = QStringLiteral("对不起，重新指定的部门代码已经存在，请重新输入！");
    const bool renamed = OldDepartId != DepartId;
    if (renamed) {
        const std::int64_t count = CodeCount(dba, DepartId);
        if (count != 0) {
            ShowMessage(count < 0 ? kAccessFailed : exists, kErrorCaption, MessageIcon::Error);
            return false;
        }
    }
    department->f_departid(DepartId.toStdString());
    department->f_departname(DepartName.toStdString());
    if (!department->UpdateToDB2(dba, DepartmentIs(OldDepartId))) {
        Log().Error(dba.LastError(), kTag);
        ShowMessage(renamed && CodeCount(dba, DepartId) > 0
                        ? exists
                        : QStringLiteral("对不起，更新到数据库失败，请稍后再试！"),
                    kErrorCaption, MessageIcon::Error);
        return false;
    }
    return true;
}

void TEditDepartmentForm::BitBtn2Click()
{
    Execute = false;
    reject();
}

}  // namespace marlox
