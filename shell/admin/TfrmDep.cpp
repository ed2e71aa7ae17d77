/*
 * Shows the person categories in a two-column list and edits them through TfrmEditDep, which gets
 * its save and cancel flow from TCodeNameEditor and supplies its own insert and update. The list
 * reads the categories only at its first show. After that, adding appends the editor's row,
 * modifying rereads the whole list, and deleting removes the row only once the batch is known to
 * be written. The editor's update queues the sub-category move, the category row and the persons'
 * codes as merge tasks on the accessor, commits them together, and aborts the merge on any failure
 * or exception.
 */
#include "shell/admin/TfrmDep.h"

#include <QTreeWidget>

#include "link/core/SqlQuote.h"
#include "link/dataset/ClientDataSet.h"
#include "shell/admin/AdminSupport.h"
#include "shell/app/AppContext.h"
#include "shell/entities/PersonRemoval.h"
#include "shell/log/LogWriter.h"
#include "shell/ui/ShellUi.h"
#include "shell/util/LostBatchText.h"
#include "ui_TfrmDep.h"
#include "ui_TfrmEditDep.h"

namespace marlox {
namespace {

using namespace admin;

// Names the department table with its depid and depname columns; the list, the editor's lookups
// (CodeIs) and every log line of this file (logTag) take it.
const TCodeNameTable kCategories{
    "department", "depid", "depname", QStringLiteral("分类编号"), QStringLiteral("分类列表"),
    "Dep"};

/// `column` := the new code followed by what the old code's descendants carry after it.
std::string MovedCode(std::string_view column, const std::string& oldCode,
                      const std::string& newCode)
{
    // The old code's length is counted in QString characters, not UTF-8 bytes, because SUBSTRING
    // counts characters. For example, with old "01" and new "05", the code "0103" becomes
    // CONCAT('05',SUBSTRING(depid,3)), which is "0503".
    const auto length = static_cast<std::int64_t>(QString::fromStdString(oldCode).size());
    // SQL string positions start at 1, so the kept tail starts at length + 1.
    return std::string(column) + "=CONCAT(" + SqlQuote(newCode) + ",SUBSTRING(" +
           std::string(column) + "," + SqlNumber(length + 1) + "))";
}

}  // namespace

// ---- The list --------------------------------------------------------------------------------

TfrmDep::TfrmDep(AppContext& app, QWidget* parent)
    : QDialog(parent), app_(app), ui_(std::make_unique<Ui::TfrmDep>())
{
    ui_->setupUi(this);
    // Column 0 holds the code and column 1 the name; btn2Click and btn3Click read them back by
    // these positions.
    SetupListView(*ui_->ListView1,
                  {{QStringLiteral("分类编号"), 120}, {QStringLiteral("分类名称"), 200}});
    connect(ui_->btn1, &QPushButton::clicked, this, &TfrmDep::btn1Click);
    connect(ui_->btn2, &QPushButton::clicked, this, &TfrmDep::btn2Click);
    connect(ui_->btn3, &QPushButton::clicked, this, &TfrmDep::btn3Click);
    connect(ui_->btn4, &QPushButton::clicked, this, &TfrmDep::btn4Click);
}

TfrmDep::~TfrmDep() = default;

void TfrmDep::showEvent(QShowEvent* event)
{
    // std::exchange sets loaded_ and returns its old value, so only the first show reads the list;
    // later shows keep the rows as the buttons left them.
    if (!std::exchange(loaded_, true))
        ShowDepartmentList();
    QDialog::showEvent(event);
}

void TfrmDep::ShowDepartmentList()
{
    kCategories.ShowList(app_.DBA, *ui_->ListView1);
}

void TfrmDep::btn1Click()
{
    TfrmEditDep editor(app_, this);
    // Mode 1 makes the editor insert. Only when it reports Execute is the new row appended and
    // selected, without rereading the list.
    editor.mode = 1;
    CurrentShellUi()->ExecDialog(editor);
    if (editor.Execute)
        ui_->ListView1->setCurrentItem(
            AddRow(*ui_->ListView1, {editor.DepartId, editor.DepartName}));
}

void TfrmDep::btn2Click()
{
    QTreeWidgetItem* row = SelectedRow(*ui_->ListView1);
    if (!row) {
        ShowMessage(QStringLiteral("对不起，请先选中需要修改的分类记录！"), kTipCaption);
        return;
    }
    TfrmEditDep editor(app_, this);
    // Mode 2 edits the selected row, starting from the code and name in its two columns.
    editor.mode = 2;
    editor.DepartId = row->text(0);
    editor.DepartName = row->text(1);
    CurrentShellUi()->ExecDialog(editor);
    if (!editor.Execute)
        return;
    // The sub-categories moved with their parent.
    ShowDepartmentList();
}

void TfrmDep::btn3Click()
{
    QTreeWidgetItem* row = SelectedRow(*ui_->ListView1);
    if (!row) {
        ShowMessage(QStringLiteral("对不起，请先选中需要删除的分类编号记录！"), kTipCaption);
        return;
    }
    if (ShowMessage(QStringLiteral("是否确认删除当前选中的分类记录及该分类下所有的人员信息吗？"),
                    kDeleteCaption, MessageIcon::Question,
                    MessageButtons::OkCancel) != MessageAnswer::Ok)
        return;
    // The fate starts as Refused and keeps that value when RemovePersonCategory throws
    // ESqlTextError; the exception's text then becomes the text that is logged and reported.
    TBatchWrite write{.Fate = TBatchFate::Refused};
    try {
        RemovePersonCategory(app_.DBA, row->text(0).toStdString(), &write);
    } catch (const ESqlTextError& e) {
        write.Text = e.what();  // the code holds a character no statement can carry
    }
    // Any write that was not completed at once is logged with its code and text, whatever its
    // later fate.
    if (!WrittenAtOnce(write))
        Log().Error(write.Code + "-" + write.Text, kCategories.logTag);
    // A deletion that may still commit is never called failed.
    const QString told = QString::fromStdString(BatchWriteText(
        write, {.Done = "删除人员分类成功！",
                .Failed = "删除该分类失败，请稍候再试！",
                .Written = "该分类已经删除",
                .NotWritten = "该分类没有删除，请再次删除",
                .NotKnown = "不能确定该分类是否已经删除，服务器恢复后请查看分类列表，"
                            "没有删除时再次删除"}));
    // Only a Written fate removes the row. With any other fate the row stays, so the operator can
    // delete again or check the list later, as the messages say.
    if (write.Fate == TBatchFate::Written)
        delete row;
    ShowMessage(told, kHintCaption);
}

void TfrmDep::btn4Click()
{
    reject();
}

// ---- The editor ------------------------------------------------------------------------------

TfrmEditDep::TfrmEditDep(AppContext& app, QWidget* parent)
    : TCodeNameEditor(app, kCategories, parent), ui_(std::make_unique<Ui::TfrmEditDep>())
{
    ui_->setupUi(this);
    SetEdits(*ui_->Edit1, *ui_->Edit2);
    connect(ui_->RzButton3, &QPushButton::clicked, this, &TfrmEditDep::RzButton3Click);
    connect(ui_->RzButton4, &QPushButton::clicked, this, &TfrmEditDep::RzButton4Click);
}

TfrmEditDep::~TfrmEditDep() = default;

void TfrmEditDep::RzButton3Click()
{
    Save();
}

void TfrmEditDep::RzButton4Click()
{
    Cancel();
}

// Builds a department row from the editor's code and name; InsertToDB's result is the editor's
// success.
bool TfrmEditDep::InsertRecord()
{
    Tdepartment category;
    category.f_depid(DepartId.toStdString());
    category.f_depname(DepartName.toStdString());
    return category.InsertToDB(app_.DBA);
}

bool TfrmEditDep::Update()
{
    TDBAccessor& dba = app_.DBA;
    // The row is read by the old code because DepartId may already hold the new one. A missing row
    // is told through TellVanished and fails the update.
    auto category = Tdepartment::ReadFromDB(dba, kCategories.CodeIs(OldDepartId));
    if (!category) {
        TellVanished();
        return false;
    }
    // The free-code check runs after the read, so a category that has vanished is reported before
    // a code clash.
    if (!NewCodeIsFree())
        return false;
    const bool renamed = OldDepartId != DepartId;
    const std::string oldCode = OldDepartId.toStdString();
    const std::string newCode = DepartId.toStdString();
    category->f_depid(newCode);
    category->f_depname(DepartName.toStdString());

    // One commit: the sub-categories (before their parent's code changes), the category, and
    // the persons of all of them.
    try {
        dba.BeginMergeTasks();
        if (renamed) {
            // Sub-categories are the codes that begin with the old code, excluding the old code
            // itself; for old "01", this matches "0101" and "0102" but not "01".
            const std::string below = "depid LIKE " + SqlQuoteLike(oldCode, TLikeMatch::Prefix) +
                                      " AND depid<>" + SqlQuote(oldCode);
            // If the parent were renamed first, say from "01" to "011", its new code would itself
            // match this prefix and become "0111".
            if (!dba.ExecuteCommand("UPDATE department SET " +
                                    MovedCode("depid", oldCode, newCode) + " WHERE " + below))
                throw EDBAccessorError("the sub-category move cannot be queued");
        }
        // The category is found by its old code, since the new code is what the update writes.
        if (!category->UpdateToDB2(dba, kCategories.CodeIs(OldDepartId))) {
            dba.AbortMergeTasks();
            ShowMessage(QStringLiteral("对不起，更新到数据库失败0，请稍后再试！") +
                            ToQ(dba.LastError()),
                        kErrorCaption, MessageIcon::Error);
            return false;
        }
        // After a rename, every person whose DepId begins with the old code moves, covering the
        // category's own persons and those of its sub-categories. Without a rename, only the exact
        // code matches.
        const std::string persons =
            renamed ? "UPDATE employee SET " + MovedCode("DepId", oldCode, newCode) +
                          " WHERE DepId LIKE " + SqlQuoteLike(oldCode, TLikeMatch::Prefix)
                    : "UPDATE employee SET DepId=" + SqlQuote(newCode) +
                          " WHERE DepId=" + SqlQuote(oldCode);
        if (!dba.ExecuteCommand(persons)) {
            // The queued tasks are dropped before the message, so nothing of this update commits.
            dba.AbortMergeTasks();
            ShowMessage(QStringLiteral("对不起，更新到数据库失败1，请稍后再试！") +
                            ToQ(dba.LastError()),
                        kErrorCaption, MessageIcon::Error);
            return false;
        }
        dba.CommitMergeTasks();
    } catch (const std::exception& e) {
        // This handler also catches the EDBAccessorError thrown when the sub-category move cannot
        // be queued; the merge is aborted and the text is logged.
        dba.AbortMergeTasks();
        Log().Error(e.what(), kCategories.logTag);
        ShowMessage(QStringLiteral("对不起，更新到数据库失败2，请稍后再试！") +
                        ToQ(dba.LastError()),
                    kErrorCaption, MessageIcon::Error);
        return false;
    }
    return true;
}

}  // namespace marlox
