/*
 * Edits one operator: in mode 1 a new account, in mode 2 the operator handed over in the public
 * fields. Each show reloads the department and role lists as "code-name" items, and stops filling
 * the form when either table has no row. Saving splits the selected items back into codes and
 * names, reads the chosen role's rights, and counts rows to check that the account is new (mode 1)
 * or still there (mode 2). It then hands the record and the password to AddOperator or
 * UpdateOperator together with usrmng1. The password field is cleared after a save and on every
 * show.
 */
#include "shell/admin/TEditUserForm.h"

#include "link/dataset/ClientDataSet.h"
#include "shell/admin/AdminSupport.h"
#include "shell/admin/OperatorAccounts.h"
#include "shell/app/AppContext.h"
#include "shell/entities/Rights.h"
#include "shell/log/LogWriter.h"
#include "shell/ui/ShellUi.h"
#include "ui_TEditUserForm.h"

namespace marlox {
namespace {

using namespace admin;

constexpr std::string_view kTag = "EditUser";
const QString kWriteFailed = QStringLiteral("对不起，写入到服务器时出现异常，请稍后再试！");

/// Splits "code-name" at its first "-".
void SplitItem(const QString& text, QString& code, QString& name)
{
    const QString trimmed = text.trimmed();
    // Example: "07-Sales" gives code "07" and name "Sales". Text with no dash becomes all code
    // with an empty name, and "a-b-c" gives code "a" and name "b-c".
    const qsizetype dash = trimmed.indexOf(QLatin1Char('-'));
    code = dash < 0 ? trimmed : trimmed.left(dash);
    name = dash < 0 ? QString() : trimmed.mid(dash + 1);
}

/// Selects the item whose code is `code`, else item 0.
void SelectCode(QComboBox& list, const QString& code)
{
    int index = 0;
    for (int i = 0; i < list.count(); ++i)
        if (list.itemText(i).section(QLatin1Char('-'), 0, 0) == code) {
            index = i;
            break;
        }
    // An empty list gets -1, meaning no selection.
    list.setCurrentIndex(list.count() > 0 ? index : -1);
}

}  // namespace

TEditUserForm::TEditUserForm(AppContext& app, QWidget* parent)
    : QDialog(parent), app_(app), ui_(std::make_unique<Ui::TEditUserForm>())
{
    ui_->setupUi(this);
    connect(ui_->BitBtn1, &QPushButton::clicked, this, &TEditUserForm::BitBtn1Click);
    connect(ui_->BitBtn2, &QPushButton::clicked, this, &TEditUserForm::BitBtn2Click);
}

TEditUserForm::~TEditUserForm() = default;

bool TEditUserForm::FillList(const char* sql, const char* codeField, const char* nameField,
                             bool role)
{
    QComboBox& list = role ? *ui_->ComboBox2 : *ui_->ComboBox1;
    // Cleared first, so each show rebuilds the list from the current table.
    list.clear();
    TClientDataSet cds;
    if (!app_.DBA.ReadDataset(sql, cds)) {
        Log().Error(app_.DBA.LastError(), kTag);
        return true;  // a failed read adds nothing and says nothing
    }
    // An empty table stops the show, because a new operator needs a department and a role to
    // choose.
    if (cds.RecordCount() == 0) {
        ShowMessage(role ? QStringLiteral("对不起，请先添加角色！")
                         : QStringLiteral("对不起，请先添加部门！"),
                    QString());
        return false;
    }
    for (cds.First(); !cds.Eof(); cds.Next())
        list.addItem(ToQ(cds.FieldByName(codeField).AsString()).trimmed() + QLatin1Char('-') +
                     ToQ(cds.FieldByName(nameField).AsString()).trimmed());
    return true;
}

void TEditUserForm::showEvent(QShowEvent* event)
{
    Execute = false;
    QDialog::showEvent(event);
    // The role list is read only when the department list filled; when either table is empty, the
    // rest of the form is left as it stood.
    if (!FillList("SELECT * FROM operatorclass ORDER BY departid", "departid", "departname",
                  false) ||
        !FillList("SELECT * FROM role ORDER BY roleid", "roleid", "rolename", true))
        return;
    // Both modes start with an empty password.
    ui_->Edit3->clear();
    if (mode == 1) {
        ui_->Edit1->clear();
        // In mode 1 the account is typed freely; mode 2 makes it read-only with a tinted look.
        ui_->Edit1->setReadOnly(false);
        ui_->Edit1->setStyleSheet(QString());
        ui_->Edit4->clear();
        ui_->ComboBox1->setCurrentIndex(0);
        ui_->ComboBox2->setCurrentIndex(0);
        return;
    }
    ui_->Edit1->setText(OperatorId);
    ui_->Edit1->setReadOnly(true);
    ui_->Edit1->setStyleSheet(QStringLiteral("color: blue; background: palette(button);"));
    ui_->Edit4->setText(OperatorName);
    // Only codes come from the caller here; at save the names are taken back from the selected
    // items.
    SelectCode(*ui_->ComboBox1, DepartId);
    SelectCode(*ui_->ComboBox2, RoleId);
    // The account cannot change here: typing starts in the password.
    ui_->Edit3->setFocus();
}

void TEditUserForm::BitBtn1Click()
{
    const QString id = ui_->Edit1->text().trimmed();
    const QString password = ui_->Edit3->text().trimmed();
    const QString name = ui_->Edit4->text().trimmed();
    // In mode 2 the password may be empty.
    if (id.isEmpty() || name.isEmpty() || (mode == 1 && password.isEmpty())) {
        ShowMessage(QStringLiteral("对不起，操作员信息输入不完整，请重新输入！"), kTipCaption);
        return;
    }
    // The list refuses the same operator, but this dialog checks again because mode 2 may carry
    // any id.
    if (mode == 2 && IsBuiltInOperator(id.toStdString())) {
        ShowMessage(QStringLiteral("对不起，选中的人员为内置的超级管理员记录，不用修改！"),
                    kTipCaption);
        return;
    }
    // Set before Save because Save reads these fields. A failed save leaves them changed while
    // Execute stays false.
    OperatorId = id;
    OperatorName = name;
    SplitItem(ui_->ComboBox1->currentText(), DepartId, DepartName);
    SplitItem(ui_->ComboBox2->currentText(), RoleId, roleName);
    if (!Save(password))
        return;
    ui_->Edit3->clear();
    Execute = true;
    accept();
}

bool TEditUserForm::Save(const QString& password)
{
    TDBAccessor& dba = app_.DBA;
    const std::string id = OperatorId.toStdString();
    // The rights come from the role row at save time, so the operator gets the role's current
    // rights string.
    const auto role = Trole::ReadFromDB(dba, TSqlCondition::Eq("roleid", RoleId.toStdString()));
    if (!role) {
        ShowMessage(QStringLiteral("对不起，从数据库中获取权限控制串失败，请稍后再试！"),
                    kTipCaption, MessageIcon::Error);
        return false;
    }
    std::int64_t count = 0;
    // A failed count read stops the save before anything is written.
    if (!ReadCount(dba,
                   "SELECT COUNT(*) FROM operator WHERE " +
                       TSqlCondition::Eq("operatorid", id).Text(),
                   count)) {
        Log().Error(dba.LastError(), kTag);
        ShowMessage(QStringLiteral("对不起，提交信息到服务器时出现异常，请稍后再试！"),
                    kErrorCaption, MessageIcon::Error);
        return false;
    }
    const QString exists = QStringLiteral("对不起，指定的人员编号已经存在，不能重复！");
    const QString vanished = QStringLiteral("对不起，当前编辑的人员记录已经不存在，无法保存！");
    if (mode == 1 && count > 0) {
        ShowMessage(exists, kErrorCaption, MessageIcon::Error);
        return false;
    }
    if (mode == 2 && count <= 0) {
        ShowMessage(vanished, kConflictCaption, MessageIcon::Error);
        return false;
    }

    Toperator record;
    record.f_operatorid(id);
    record.f_operatorname(OperatorName.toStdString());
    record.f_departid(DepartId.toStdString());
    record.f_departname(DepartName.toStdString());
    record.f_roleid(RoleId.toStdString());
    record.f_rolename(roleName.toStdString());
    record.f_rights(role->ff_rights);
    // The account text is the trimmed "code-name" items exactly as the lists show them.
    const TAccountText text{Trimmed(ui_->ComboBox1->currentText()),
                            Trimmed(ui_->ComboBox2->currentText())};
    const std::string secret = password.toStdString();
    const TOperatorChange change = mode == 1
                                       ? AddOperator(dba, app_.usrmng1, record, secret, text)
                                       : UpdateOperator(dba, app_.usrmng1, record, secret, text);
    switch (change) {
    case TOperatorChange::Done:
        return true;
    case TOperatorChange::Exists:
        ShowMessage(exists, kErrorCaption, MessageIcon::Error);
        return false;
    case TOperatorChange::Vanished:
        ShowMessage(vanished, kConflictCaption, MessageIcon::Error);
        return false;
    // Failed and UndoFailed both end in the general write message below.
    case TOperatorChange::Failed:
    case TOperatorChange::UndoFailed:
        break;
    }
    ShowMessage(kWriteFailed, kErrorCaption, MessageIcon::Error);
    return false;
}

void TEditUserForm::BitBtn2Click()
{
    Execute = false;
    reject();
}

}  // namespace marlox
