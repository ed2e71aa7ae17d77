/*
 * Maintains the user-defined person fields: the grid lists the customfield definitions read at
 * first show, and one set of edit boxes serves both adding (mode 0) and changing (mode 1). Adding
 * checks the new field name against the loaded list, the identifier rule and the columns of
 * Employee and its joined tables. It then adds the Employee column and writes the definition, and
 * drops the column again when the definition cannot be written. Changing rewrites the name, type
 * and content of the definition matched by field name and leaves the column alone. Deleting
 * removes the definition first, then drops the column, and writes the saved definition back if the
 * drop fails. btn2Click returns the boxes to add mode at show and after every save.
 */
#include "meetings/persons/TfrmCustomField.h"

#include <QTableWidgetItem>

#include <array>
#include <string_view>

#include "link/core/SqlQuote.h"
#include "link/dataset/ClientDataSet.h"
#include "shell/app/AppContext.h"
#include "shell/log/LogWriter.h"
#include "shell/ui/ShellUi.h"
#include "shell/util/QtText.h"
#include "ui_TfrmCustomField.h"

namespace marlox {

namespace {

// toStdString encodes as UTF-8, which is the form handed to the SQL helpers and entity setters.
std::string S(const QString& text)
{
    return text.toStdString();
}

// The codes match the cbb1 indexes: 0 text, 1 choice, 2 date. Any other code shows as empty text,
// which btn3Click maps back to index 0.
QString TypeText(int type)
{
    switch (type) {
    case 0:
        return QStringLiteral("文本");
    case 1:
        return QStringLiteral("选择项");
    case 2:
        return QStringLiteral("日期");
    default:
        return {};
    }
}

const QString kCaption = QStringLiteral("提示");

// Employee and the tables that the program's statements join with it: a user-defined column
// must not share a name with any of their columns.
constexpr std::array<std::string_view, 7> kJoinedTables = {
    "employee", "participants", "department", "meeting", "signlog", "code", "replysms"};

// Builds the quoted, comma-separated list for an IN clause: the first name gives "'employee'", and
// each following name appends a comma and its quoted form, such as ",'participants'".
std::string JoinedTableList()
{
    std::string list;
    for (std::string_view table : kJoinedTables)
        list += (list.empty() ? "'" : ",'") + std::string(table) + "'";
    return list;
}

}  // namespace

// Both rules must hold. A 21-character name fails on length even when every character is allowed.
bool IsCustomFieldName(std::string_view name) noexcept
{
    return IsSqlIdentifier(name) && name.size() <= static_cast<std::size_t>(kMaxCustomFieldName);
}

TfrmCustomField::TfrmCustomField(AppContext& app, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfrmCustomField>()), app_(app)
{
    ui->setupUi(this);
    connect(ui->btn1, &QPushButton::clicked, this, &TfrmCustomField::btn1Click);
    connect(ui->btn2, &QPushButton::clicked, this, &TfrmCustomField::btn2Click);
    connect(ui->btn3, &QPushButton::clicked, this, &TfrmCustomField::btn3Click);
    connect(ui->btn4, &QPushButton::clicked, this, &TfrmCustomField::btn4Click);
    // A combo change re-evaluates whether the content box is usable.
    connect(ui->cbb1, &QComboBox::currentIndexChanged, this, &TfrmCustomField::cbb1Change);
}

TfrmCustomField::~TfrmCustomField() = default;

void TfrmCustomField::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // FormShow runs on the first show only, so reopening the same dialog object does not read the
    // definitions again.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TfrmCustomField::FormShow()
{
    auto& grid = *ui->ListGrid;
    grid.setHorizontalHeaderLabels({QStringLiteral("会员属性名称"), QStringLiteral("字段名称"),
                                    QStringLiteral("字段类型"), QStringLiteral("字段内容")});
    FieldList = TcustomfieldList::ReadFromDB(app_.DBA, {}, "ID");
    // After a failed read the list is replaced by an empty one, so the grid, the duplicate check
    // in btn1Click and the row choice after adding still have a list to use.
    if (!FieldList) {
        ShowMessage(QStringLiteral("对不起，读取自定义字段记录失败，请稍后再试！"), kCaption);
        FieldList = std::make_unique<TcustomfieldList>();
    }
    // At least one row is kept. An empty list shows one blank row, and btn1Click, btn3Click and
    // btn4Click treat a blank column 1 as no field.
    grid.setRowCount(std::max(1, FieldList->Count()));
    for (int i = 0; i < FieldList->Count(); ++i)
        SetRow(i, *FieldList->Get(i));
    // The dialog opens in add mode with the boxes reset.
    btn2Click();
}

void TfrmCustomField::SetRow(int row, const Tcustomfield& field)
{
    const QString cells[] = {ToQ(field.f_fieldname()), ToQ(field.f_field()),
                             TypeText(field.f_fieldtype()), ToQ(field.f_info())};
    for (int c = 0; c < 4; ++c)
        ui->ListGrid->setItem(row, c, new QTableWidgetItem(cells[c]));
}

QString TfrmCustomField::Cell(int row, int column) const
{
    // A negative row, as currentRow gives when nothing is current, returns empty text without
    // asking the grid.
    const QTableWidgetItem* item = row >= 0 ? ui->ListGrid->item(row, column) : nullptr;
    return item ? item->text() : QString();
}

void TfrmCustomField::btn2Click()
{
    ui->edt1->clear();
    // The field name box starts with the "C_" prefix for a new field.
    ui->edt2->setText(QStringLiteral("C_"));
    ui->edt2->setEnabled(true);
    ui->cbb1->setCurrentIndex(0);
    ui->edt4->clear();
    cbb1Change();
    ui->edt1->setFocus();
    mode = 0;
}

void TfrmCustomField::cbb1Change()
{
    // The content box is usable only for the choice type, index 1.
    ui->edt4->setEnabled(ui->cbb1->currentIndex() == 1);
}

void TfrmCustomField::btn1Click()
{
    const QString name = ui->edt1->text().trimmed();
    const QString fieldName = ui->edt2->text().trimmed();
    // Both names are checked after trimming, so names made only of spaces count as empty.
    if (name.isEmpty() || fieldName.isEmpty()) {
        ShowMessage(QStringLiteral("属性名称和字段名称不能为空，请重新输入！"), kCaption);
        return;
    }
    auto field = std::make_unique<Tcustomfield>();
    field->f_fieldname(S(name));
    field->f_field(S(fieldName));
    field->f_fieldtype(ui->cbb1->currentIndex());
    field->f_info(S(ui->edt4->text().trimmed()));
    field->f_length(150);

    // In change mode the definition is found by its field name from the locked name box, and only
    // the definition row is updated; the Employee column keeps its type.
    if (mode == 1) {
        bool saved = false;
        try {
            saved = field->UpdateToDB2(app_.DBA, TSqlCondition::Eq("Field", S(fieldName)));
        } catch (const ESqlTextError&) {
            saved = false;
        }
        if (!saved) {
            ShowMessage(QStringLiteral("对不起，保存数据库时发生异常，未能正确写入，请稍候再试！"),
                        kCaption);
            return;
        }
        // Unlocks the field name box that btn3Click locked.
        ui->edt2->setEnabled(true);
        const int row = ui->ListGrid->currentRow();
        if (row >= 0) {
            // Column 1 is not rewritten because the field name cannot change in this mode.
            ui->ListGrid->setItem(row, 0, new QTableWidgetItem(name));
            ui->ListGrid->setItem(row, 2, new QTableWidgetItem(TypeText(field->f_fieldtype())));
            ui->ListGrid->setItem(row, 3, new QTableWidgetItem(ToQ(field->f_info())));
        }
        ShowMessage(QStringLiteral("自定义字段保存成功！"), kCaption);
        btn2Click();
        return;
    }

    // This is an exact, case-sensitive comparison with the definitions loaded at show or added
    // since; AddField then checks the database columns.
    for (int i = 0; i < FieldList->Count(); ++i) {
        if (ToQ(FieldList->Get(i)->f_field()) == fieldName) {
            ShowMessage(QStringLiteral("字段名称已经存在，不能重复，请重新输入！"), kCaption);
            return;
        }
    }
    if (!IsCustomFieldName(S(fieldName))) {
        ShowMessage(QStringLiteral("字段名称只能由英文字母、数字和下划线组成，以字母开头，不超过20"
                                   "个字符，请重新输入！"),
                    kCaption);
        return;
    }
    // AddField has already shown its own message when it fails.
    if (!AddField(*field))
        return;
    // An empty list whose row 0 is still the blank placeholder reuses row 0, otherwise a row is
    // appended. For example, an empty list with one blank row writes to row 0 and keeps one row;
    // three fields in three rows write to row 3 and grow the grid to four.
    const int row = FieldList->Count() == 0 && Cell(0, 1).isEmpty() ? 0 : ui->ListGrid->rowCount();
    if (row == ui->ListGrid->rowCount())
        ui->ListGrid->setRowCount(row + 1);
    SetRow(row, *field);
    // The field is moved into the list only after SetRow has read it.
    FieldList->add(std::move(field));
    ShowMessage(QStringLiteral("自定义字段保存成功！"), kCaption);
    btn2Click();
}

bool TfrmCustomField::AddField(Tcustomfield& field)
{
    const QString failed =
        QStringLiteral("对不起，写入数据库时发生异常，未能正确写入，请稍候再试！");
    const std::string& column = field.f_field();
    // A name that is already a column of Employee (in any case) is refused like a known field;
    // one that is a column of a table joined with Employee would make the joined statements of
    // the desk, the lists and the statistics ambiguous.
    TClientDataSet owners;
    // The query looks only in the current schema. Its ORDER BY sorts rows where the owner is
    // employee first, because the comparison is false (0) for them, so the first row decides which
    // message is shown.
    if (!app_.DBA.ReadDataset("SELECT LOWER(TABLE_NAME) AS owner FROM information_schema.COLUMNS "
                              "WHERE TABLE_SCHEMA=DATABASE() AND LOWER(TABLE_NAME) IN (" +
                                  JoinedTableList() + ") AND COLUMN_NAME=" + SqlQuote(column) +
                                  " ORDER BY LOWER(TABLE_NAME)<>'employee'",
                              owners)) {
        Log().Error(app_.DBA.LastError(), "customfield_add");
        ShowMessage(failed, kCaption);
        return false;
    }
    if (!owners.IsEmpty()) {
        owners.First();
        ShowMessage(owners.FieldByName("owner").AsString() == "employee"
                        ? QStringLiteral("字段名称已经存在，不能重复，请重新输入！")
                        : QStringLiteral("字段名称与签到使用的数据表字段重名，请重新输入！"),
                    kCaption);
        return false;
    }
    // Date fields become datetime columns defaulting to the current time; text and choice fields
    // become Varchar(50).
    const std::string type =
        field.f_fieldtype() == 2 ? " datetime default current_timestamp" : " Varchar(50)";
    if (!app_.DBA.ExecuteCommand("Alter Table Employee Add " + SqlIdentifier(column) + type)) {
        Log().Error(app_.DBA.LastError(), "customfield_add");
        ShowMessage(failed, kCaption);
        return false;
    }
    // The definition is written only once the column exists.
    if (field.InsertToDB(app_.DBA))
        return true;
    Log().Error(app_.DBA.LastError(), "customfield_add");
    // Undoes the column. If the drop fails as well, the column stays without a definition, and
    // that is logged separately.
    if (!app_.DBA.ExecuteCommand("Alter Table Employee Drop Column " + SqlIdentifier(column)))
        Log().Error("column " + column + " left without its definition: " + app_.DBA.LastError(),
                    "customfield_add");
    ShowMessage(failed, kCaption);
    return false;
}

void TfrmCustomField::btn3Click()
{
    const int row = ui->ListGrid->currentRow();
    // With no current row, Cell receives -1 and returns empty, so both no selection and the blank
    // placeholder are refused.
    if (Cell(row, 1).isEmpty()) {
        ShowMessage(QStringLiteral("请先选择一个自定义字段，再点击修改！"), kCaption);
        return;
    }
    mode = 1;
    ui->edt1->setText(Cell(row, 0));
    ui->edt2->setText(Cell(row, 1));
    // Locking the name box keeps the key that btn1Click uses for the update equal to the selected
    // field.
    ui->edt2->setEnabled(false);
    const QString type = Cell(row, 2);
    // Maps the shown type text back to its combo index; any unknown text selects 0 (text).
    ui->cbb1->setCurrentIndex(type == QStringLiteral("日期")     ? 2
                              : type == QStringLiteral("选择项") ? 1
                                                                 : 0);
    ui->edt4->setText(Cell(row, 3));
    cbb1Change();
}

void TfrmCustomField::btn4Click()
{
    const int row = ui->ListGrid->currentRow();
    const std::string column = S(Cell(row, 1));
    if (column.empty()) {
        ShowMessage(QStringLiteral("请先选择一个自定义字段，再点击删除！"), kCaption);
        return;
    }
    if (ShowMessage(QStringLiteral("您确定删除该自定义字段吗？该字段保存的数据将一起删除！"),
                    QStringLiteral("是否删除？"), MessageIcon::Question,
                    MessageButtons::YesNo) != MessageAnswer::Yes)
        return;
    const QString failed = QStringLiteral("删除自定义字段失败，请稍候再试！");
    // The definition goes first; when the column cannot be dropped it is written back.
    TClientDataSet saved;
    bool removed = false;
    try {
        // The chain stops at the first failure. A grid value that is not a valid field name
        // deletes nothing, and the definition is read into saved before it is deleted so it can be
        // written back.
        removed =
            IsCustomFieldName(column) &&
            app_.DBA.ReadDataset("select * from CustomField where Field=" + SqlQuote(column),
                                 saved) &&
            app_.DBA.ExecuteCommand("delete from CustomField  where Field=" + SqlQuote(column));
    } catch (const ESqlTextError&) {
        removed = false;
    }
    if (!removed) {
        ShowMessage(failed, kCaption);
        return;
    }
    // IF EXISTS lets the drop succeed when the column is already gone.
    if (!app_.DBA.ExecuteCommand("Alter Table Employee Drop Column IF EXISTS " +
                                 SqlIdentifier(column))) {
        Log().Error(app_.DBA.LastError(), "customfield_delete");
        // Writes back every saved definition row and stops at the first insert that fails; a
        // failure here leaves the column without a definition, which is logged.
        auto definitions = TcustomfieldList::ReadFromCDS(saved);
        bool restored = definitions != nullptr;
        for (int i = 0; restored && i < definitions->Count(); ++i) {
            Tcustomfield& definition = *definitions->Get(i);
            restored = definition.InsertToDB(app_.DBA);
        }
        if (!restored)
            Log().Error("definition of column " + column + " lost: " + app_.DBA.LastError(),
                        "customfield_delete");
        ShowMessage(failed, kCaption);
        return;
    }
    ShowMessage(QStringLiteral("删除自定义字段成功！"), kCaption);
    // The grid row is removed only after both steps succeed, and the blank placeholder comes back
    // when the last row goes.
    ui->ListGrid->removeRow(row);
    if (ui->ListGrid->rowCount() == 0)
        ui->ListGrid->setRowCount(1);
}

}  // namespace marlox
