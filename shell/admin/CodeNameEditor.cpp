/*
 * Shared logic for code-and-name tables and their editors: the code condition, the code count, the
 * list fill and the save flow. showEvent fills the boxes according to mode. Save trims the boxes,
 * then runs Insert for mode 1, or the subclass's MayUpdate and Update for mode 2. After exec, the
 * caller reads Execute to learn whether the row was written. Accessor failures are logged under
 * the table's tag and shown in a message box.
 */
#include "shell/admin/CodeNameEditor.h"

#include <QLineEdit>
#include <QTreeWidget>

#include "link/dataset/ClientDataSet.h"
#include "services/accessor/DBAccessor.h"
#include "shell/admin/AdminSupport.h"
#include "shell/app/AppContext.h"
#include "shell/log/LogWriter.h"
#include "shell/ui/ShellUi.h"

namespace marlox {

using namespace admin;

const QString TCodeNameEditor::kAccessFailed =
    QStringLiteral("对不起，访问数据库失败，请稍后再试！");

TSqlCondition TCodeNameTable::CodeIs(const QString& code) const
{
    return TSqlCondition::Eq(codeColumn, code.toStdString());
}

std::int64_t TCodeNameTable::CodeCount(TDBAccessor& dba, const QString& code) const
{
    std::int64_t count = 0;
    if (!ReadCount(dba,
                   "SELECT COUNT(*) FROM " + std::string(table) + " WHERE " + CodeIs(code).Text(),
                   count)) {
        Log().Error(dba.LastError(), logTag);
        // -1 keeps an unreadable count apart from 0, so callers show the access-failure message
        // rather than claiming the code exists.
        return -1;
    }
    return count;
}

bool TCodeNameTable::ShowList(TDBAccessor& dba, QTreeWidget& view) const
{
    view.clear();
    TClientDataSet cds;
    if (!dba.ReadDataset("SELECT " + std::string(codeColumn) + "," + std::string(nameColumn) +
                             " FROM " + std::string(table) + " ORDER BY " + std::string(codeColumn),
                         cds)) {
        Log().Error(dba.LastError(), logTag);
        ShowMessage(QStringLiteral("对不起，从服务器读") + listWord +
                        QStringLiteral("失败，请稍后再试！"),
                    kErrorCaption, MessageIcon::Error);
        return false;
    }
    // Both columns are trimmed for display, so values padded by the database show without their
    // trailing blanks.
    for (cds.First(); !cds.Eof(); cds.Next())
        AddRow(view, {ToQ(cds.FieldByName(codeColumn).AsString()).trimmed(),
                      ToQ(cds.FieldByName(nameColumn).AsString()).trimmed()});
    return true;
}

TCodeNameEditor::TCodeNameEditor(AppContext& app, const TCodeNameTable& table, QWidget* parent)
    : QDialog(parent), app_(app), table_(table)
{}

void TCodeNameEditor::SetEdits(QLineEdit& code, QLineEdit& name)
{
    code_ = &code;
    name_ = &name;
}

void TCodeNameEditor::showEvent(QShowEvent* event)
{
    // Execute is reset on every show, so a dialog shown again does not report an earlier save.
    Execute = false;
    if (mode == 1) {
        code_->clear();
        name_->clear();
    } else {
        code_->setText(DepartId);
        name_->setText(DepartName);
        // OldDepartId keeps the code the row was read under; Update finds the row by it even after
        // the operator types a new code.
        OldDepartId = DepartId;
    }
    QDialog::showEvent(event);
}

void TCodeNameEditor::Save()
{
    DepartId = code_->text().trimmed();
    DepartName = name_->text().trimmed();
    if (DepartId.isEmpty()) {
        ShowMessage(QStringLiteral("必须输入合适的") + table_.codeWord +
                        QStringLiteral("（两位字符），请重新输入！"),
                    kTipCaption);
        return;
    }
    // MayUpdate runs before any write, so a subclass can refuse a row (the built-in department,
    // for one) without touching the database.
    if (mode == 2 && !MayUpdate())
        return;
    if (!(mode == 1 ? Insert() : Update()))
        return;
    Execute = true;
    accept();
}

void TCodeNameEditor::Cancel()
{
    Execute = false;
    reject();
}

bool TCodeNameEditor::Insert()
{
    TDBAccessor& dba = app_.DBA;
    const QString exists = QStringLiteral("对不起，指定的") + table_.codeWord +
                           QStringLiteral("已经存在，请重新输入！");
    const std::int64_t count = table_.CodeCount(dba, DepartId);
    // Any nonzero count stops the insert: a positive count means the code is taken, and -1 means
    // the check could not be made.
    if (count != 0) {
        ShowMessage(count < 0 ? kAccessFailed : exists, kErrorCaption, MessageIcon::Error);
        return false;
    }
    if (!InsertRecord()) {
        // Another editor may have added the code since the count: the unique key refused it.
        Log().Error(dba.LastError(), table_.logTag);
        // Recounting after the refused insert chooses the message: a count above 0 means the
        // unique key refused a code added meanwhile, while 0 or -1 shows the generic access
        // failure.
        ShowMessage(table_.CodeCount(dba, DepartId) > 0 ? exists : kAccessFailed, kErrorCaption,
                    MessageIcon::Error);
        return false;
    }
    return true;
}

void TCodeNameEditor::TellVanished() const
{
    ShowMessage(QStringLiteral("对不起，正在编辑的记录被其他操作员删除，无法保存！"),
                kConflictCaption, MessageIcon::Error);
}

bool TCodeNameEditor::NewCodeIsFree() const
{
    // An unchanged code belongs to the row itself, so only a changed code has to be unused.
    if (OldDepartId == DepartId)
        return true;
    const std::int64_t count = table_.CodeCount(app_.DBA, DepartId);
    if (count == 0)
        return true;
    ShowMessage(count < 0 ? kAccessFailed
                          : QStringLiteral("对不起，重新指定的") + table_.codeWord +
                                QStringLiteral("已经存在，请重新输入！"),
                kErrorCaption, MessageIcon::Error);
    return false;
}

}  // namespace marlox
