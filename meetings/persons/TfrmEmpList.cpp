/*
 * Lists persons page by page: the category tree, the search box and the card reader each build a
 * SQL filter in condition and reset CurrentPage11 to 1 before calling showEmpList. showEmpList
 * reads one page of Employee joined with Department, limited to the operator's department unless
 * the role is administrator, and fills the 19-column grid by field name. The buttons open the add
 * and edit dialogs, delete the selected persons in one batch, open the custom field dialog, print
 * one or many badges, export photos and QR codes into data folders, and renumber employeeid; F1
 * reads a card number for the current person. Add, edit, delete, custom fields and single-card
 * printing first check an operator right position through Granted. The pager's callback reloads
 * the list for the page it selects.
 */
#include "meetings/persons/TfrmEmpList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QTreeWidgetItem>

#include <algorithm>
#include <array>
#include <map>

#include "link/core/SqlQuote.h"
#include "meetings/persons/CardRead.h"
#include "meetings/persons/PersonPages.h"
#include "meetings/persons/PersonSupport.h"
#include "meetings/persons/TfrmCustomField.h"
#include "meetings/persons/TfrmReadCardNo.h"
#include "meetings/idcard/IdCardReader.h"
#include "meetings/printing/BadgePrinting.h"
#include "meetings/printing/PrintingPages.h"
#include "meetings/records/CodeLevel.h"
#include "shell/app/AppContext.h"
#include "shell/entities/PersonRemoval.h"
#include "shell/entities/Rights.h"
#include "shell/log/LogWriter.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/ui/Pager.h"
#include "shell/ui/ShellUi.h"
#include "shell/util/ListWidths.h"
#include "shell/util/LostBatchText.h"
#include "shell/util/PageDataSet.h"
#include "shell/util/PersonQrCode.h"
#include "shell/util/PhotoCache.h"
#include "shell/util/QtText.h"
#include "shell/util/TWaitForm.h"
#include "ui_TfrmEmpList.h"

namespace marlox {

namespace {

// toStdString encodes as UTF-8.
std::string S(const QString& text)
{
    return text.toStdString();
}

// Returns an empty string both for a missing field and for a NULL value.
QString FieldString(TDataSetCore& ds, std::string_view name)
{
    auto field = ds.FindField(name);
    return field && !field->IsNull() ? ToQ(field->AsString()) : QString();
}

// The grid's columns: title, width, field of the list statement.
struct TGridColumn {
    // Null for the four spare columns, whose headers come from the program settings instead.
    const char* title;
    int width;
    // The name looked up in each record of the list statement.
    const char* field;
};
// The order of these entries is the grid's column order. btn15Click reads cells by these indexes,
// for example 14 to 17 for c1 to c4 and 18 for WeiXinId.
constexpr std::array<TGridColumn, 19> kColumns = {{
    {"编号", 100, "EmpNo"},
    {"人员类别", 64, "DEPNAME"},
    {"姓名", 64, "Name"},
    {"性别", 64, "sex"},
    {"手机号码", 90, "Mobile"},
    {"座位号", 64, "GroupNO"},
    {"卡号", 80, "CardNo"},
    {"身份证号", 120, "IdNo"},
    {"职务", 64, "Job"},
    {"单位", 200, "Company"},
    {"邮箱", 120, "Mailbox"},
    {"备注", 100, "Remark"},
    {"加入时间", 115, "CreateTime"},
    {"邀约人", 64, "invitepeople"},
    {nullptr, 64, "c1"},
    {nullptr, 64, "c2"},
    {nullptr, 64, "c3"},
    {nullptr, 64, "c4"},
    {"微信号", 64, "WeiXinId"},
}};
constexpr int kSexColumn = 3;
constexpr int kCardColumn = 6;
constexpr int kCreateTimeColumn = 12;

// The search items: caption and the column searched.
constexpr std::array<std::pair<const char*, const char*>, 6> kSearchItems = {{
    {"编号", "EmpNo"},
    {"所属类别", "Department.DepName"},
    {"人员姓名", "Name"},
    {"手机号码", "Mobile"},
    {"加入时间", "CreateTime"},
    {"单位名称", "Company"},
}};

// The grid reads fields by name, so this column order does not have to follow kColumns.
constexpr const char* kListColumns =
    "SELECT EmpNo,Name,Mobile,WeiXinId,Job,Company,Mailbox,Remark,GroupNO,invitepeople,"
    "Department.DEPNAME,CreateTime,IdNo,sex,c1,c2,c3,c4,CardNo FROM ";
// Employee first, its categories looked up by their code: with few categories the server would
// otherwise read Department first into a join buffer, then sort every person for each page.
// Read so, a page in person order stops after its rows.
constexpr const char* kListTable =
    "EMPLOYEE STRAIGHT_JOIN Department FORCE INDEX (department_code) "
    "on Employee.DepId=Department.DepID ";

// Whether a person number can name a file of its own in a folder: no separator, no "." or
// "..", no NUL.
bool SafeFileStem(const QString& name)
{
    // Rejects empty names, "." and "..", either slash and NUL, so a number written as a file name
    // stays inside the export folder.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QChar(0));
}

}  // namespace

TfrmEmpList::TfrmEmpList(AppContext& app, const TProgramSettings& settings,
                         const TBadgePrinting* printing, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TfrmEmpList>()), app_(app), settings_(settings),
      printing_(printing), actF1(this)
{
    ui->setupUi(this);
    actF1.setObjectName(QStringLiteral("actF1"));
    actF1.setShortcut(Qt::Key_F1);
    // With this shortcut context, F1 triggers only while focus is inside this page.
    actF1.setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(&actF1);
    connect(&actF1, &QAction::triggered, this, &TfrmEmpList::actF1Execute);
    // Each button is connected to its handler from this table.
    const std::pair<QPushButton*, void (TfrmEmpList::*)()> buttons[] = {
        {ui->btn1, &TfrmEmpList::btn1Click},   {ui->btn2, &TfrmEmpList::btn2Click},
        {ui->btn3, &TfrmEmpList::btn3Click},   {ui->btn4, &TfrmEmpList::btn4Click},
        {ui->btn11, &TfrmEmpList::btn11Click}, {ui->btn15, &TfrmEmpList::btn15Click},
        {ui->btn14, &TfrmEmpList::btn14Click}, {ui->btn13, &TfrmEmpList::btn13Click},
        {ui->btn16, &TfrmEmpList::btn16Click}, {ui->btn10, &TfrmEmpList::btn10Click},
        {ui->btn12, &TfrmEmpList::btn12Click},
    };
    for (const auto& [button, handler] : buttons)
        connect(button, &QPushButton::clicked, this, handler);
    connect(ui->tv1, &QTreeWidget::itemClicked, this, [this] { tv1Click(); });
    // Double-clicking a row opens it for editing, with the same right check as the edit button.
    connect(ui->ListGrid1, &QTableWidget::cellDoubleClicked, this, [this] { btn2Click(); });
    connect(ui->edt1, &QLineEdit::returnPressed, this, &TfrmEmpList::btn10Click);
    // The pager receives the navigation controls, both page fields, a reload callback and the
    // caption for its messages.
    pager_ = std::make_unique<TPager>(
        TPager::TControls{ui->btn5, ui->btn6, ui->btn7, ui->btn8, ui->btn9, ui->edtPageNo,
                          ui->edtCurrentPage, ui->edtAllPages},
        CurrentPage11, AllPages11, [this] { showEmpList(); }, QStringLiteral("提示"));
}

TfrmEmpList::~TfrmEmpList() = default;

void TfrmEmpList::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // FormShow runs on the first show only.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TfrmEmpList::FormShow()
{
    TreeviewShow();
    FillFieldCbb();
    auto& grid = *ui->ListGrid1;
    grid.setColumnCount(static_cast<int>(kColumns.size()));
    // Columns 14 to 17 carry the captions of the spare fields.
    const std::array<const std::string*, 4> captions = {
        &settings_.gC1Caption, &settings_.gC2Caption, &settings_.gC3Caption, &settings_.gC4Caption};
    QStringList titles;
    for (std::size_t c = 0; c < kColumns.size(); ++c) {
        // A column keeps its own title unless the title is null at index 14 or later. For example,
        // c = 15 takes captions[1], gC2Caption. The bounds test keeps the index inside the four
        // captions.
        titles << (kColumns[c].title || c < 14 || c - 14 >= captions.size()
                       ? QString::fromUtf8(kColumns[c].title)
                       : ToQ(*captions[c - 14]));
        grid.setColumnWidth(static_cast<int>(c), kColumns[c].width);
    }
    grid.setHorizontalHeaderLabels(titles);
    // With no operator signed in, the rights string is empty.
    const std::string rights = app_.a_Operator ? app_.a_Operator->f_rights() : std::string();
    // The sex column needs right 20 and the card column right 21; without the right, the column is
    // hidden.
    grid.setColumnHidden(kSexColumn, !RightGranted(rights, 20));
    grid.setColumnHidden(kCardColumn, !RightGranted(rights, 21));
    AllPages11 = 0;
    CurrentPage11 = 1;
    condition.clear();
    showEmpList();
}

bool TfrmEmpList::TreeviewShow()
{
    BusyScope busy;
    ui->tv1->clear();
    // The tree owns its items.
    auto rootItem = std::make_unique<QTreeWidgetItem>(QStringList(QStringLiteral("所有分类")));
    ui->tv1->addTopLevelItem(rootItem.get());
    QTreeWidgetItem* root = rootItem.release();
    TClientDataSet categories;
    // On a failed read the tree keeps only the root.
    if (!app_.DBA.ReadDataset("select DepId,DepName from Department order by DepId", categories)) {
        ShowMessage(QStringLiteral("对不起，读取分类信息失败，请稍后再试！"), QString());
        return false;
    }
    // The node most recently added at each level; the root is level 0.
    std::map<int, QTreeWidgetItem*> latest{{0, root}};
    for (categories.First(); !categories.Eof(); categories.Next()) {
        const QString code = FieldString(categories, "DepId").trimmed();
        // Categories whose code gives a level below 1 under the code rule are skipped. Parents
        // must arrive before their children, which the order by DepId is relied on to provide.
        const int level = GetCodeLevel(kCategoryCodeRule, code);
        if (level < 1)
            continue;
        // The parent is the latest node one level up. For levels 1, 2, 2, 1, 3 in that order, both
        // level-2 nodes go under the first level-1 node. The second level-1 node erases the
        // level-2 entry, so the level-3 node finds no parent and becomes a top-level item.
        const auto parent = latest.find(level - 1);
        const QString text = code + QLatin1Char('-') + FieldString(categories, "DepName").trimmed();
        auto* node = parent != latest.end() ? new QTreeWidgetItem(parent->second, QStringList(text))
                                            : new QTreeWidgetItem(ui->tv1, QStringList(text));
        latest[level] = node;
        // A deeper level's latest node belongs to another branch now.
        latest.erase(latest.upper_bound(level), latest.end());
    }
    ui->tv1->expandAll();
    return true;
}

void TfrmEmpList::FillFieldCbb()
{
    ui->cbb1->clear();
    for (const auto& [caption, column] : kSearchItems)
        ui->cbb1->addItem(QString::fromUtf8(caption), QString::fromLatin1(column));
    // Index 2 selects "人员姓名" (Name) as the default search column.
    ui->cbb1->setCurrentIndex(2);
}

bool TfrmEmpList::showEmpList()
{
    auto& grid = *ui->ListGrid1;
    grid.clearContents();
    grid.setRowCount(1);
    ui->edtAllPages->clear();
    ui->edtCurrentPage->clear();
    // The department limit and condition both start with "and" and extend the ON clause of the
    // inner join, so they filter the persons returned.
    std::string table = kListTable;
    try {
        if (app_.a_Operator && !IsAdministratorRole(app_.a_Operator->f_roleid()))
            table += "and employee.DepartId=" + SqlQuote(app_.a_Operator->f_departid()) + " ";
    } catch (const ESqlTextError&) {
        // A quoting error leaves the grid empty without a message.
        return false;
    }
    table += condition;
    // Ordering by employeeid means btn16Click's renumbering decides the list order.
    const std::string select = kListColumns + table + " order by Employee.employeeid";
    if (!ReadPageDataSet(app_.DBA, select, table, cds, Total, RowsPerPage11, CurrentPage11)) {
        ShowMessage(
            QStringLiteral("从服务器读取人员记录失败，请检查应用服务器是否正常，稍后再试！"),
            QStringLiteral("错误信息"), MessageIcon::Error);
        Log().Error(app_.DBA.LastError(), "emplist_showlist");
        return false;
    }
    // The total goes to the pager together with the page size.
    pager_->Loaded(Total, RowsPerPage11);
    ui->lblTotal->setText(QStringLiteral("合计：") + QString::number(Total) + QStringLiteral("个"));
    if (Total <= 0)
        return true;
    grid.setRowCount(cds.RecordCount());
    int row = 0;
    for (cds.First(); !cds.Eof(); cds.Next(), ++row) {
        for (std::size_t c = 0; c < kColumns.size(); ++c) {
            QString text;
            // CreateTime is formatted from its date-time value; every other column shows the
            // field's string.
            if (static_cast<int>(c) == kCreateTimeColumn) {
                if (auto field = cds.FindField("CreateTime"); field && !field->IsNull())
                    text = ToQDateTime(field->AsDateTime())
                               .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            } else {
                text = FieldString(cds, kColumns[c].field);
            }
            grid.setItem(row, static_cast<int>(c), new QTableWidgetItem(text));
        }
    }
    WidenColumnsToValues(grid);
    return true;
}

void TfrmEmpList::tv1Click()
{
    const QTreeWidgetItem* node = ui->tv1->currentItem();
    if (!node)
        return;
    condition.clear();
    // The first top-level node, "所有分类", clears the filter. Any other node, including a category
    // placed at top level because it had no parent, filters by the code before its "-". For
    // example, "0101-会员" gives code "0101" and a prefix match on DepId, so subcategories are
    // included.
    if (node->parent() || ui->tv1->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(node)) != 0) {
        const QString text = node->text(0).trimmed();
        const QString code = text.left(text.indexOf(QLatin1Char('-')));
        condition = " and Employee.DepId like " + SqlQuoteLike(S(code), TLikeMatch::Prefix) + " ";
    }
    // Every new filter returns to page one.
    CurrentPage11 = 1;
    showEmpList();
}

void TfrmEmpList::btn10Click()
{
    const QString text = ui->edt1->text().trimmed();
    const QString column = ui->cbb1->currentData().toString();
    try {
        // The creation-time search keeps persons whose CreateTime is on the same day as the typed
        // text. The other items use a contains match on the column from the combo's item data,
        // which comes from kSearchItems.
        if (column == QLatin1String("CreateTime"))
            condition = " and DATEDIFF(" + SqlQuote(S(text)) + ",CreateTime)=0 ";
        else
            condition =
                " and " + S(column) + " like " + SqlQuoteLike(S(text), TLikeMatch::Contains) + " ";
    } catch (const ESqlTextError&) {
        return;
    }
    CurrentPage11 = 1;
    showEmpList();
}

void TfrmEmpList::btn12Click()
{
    TCardFields card;
    // The card is read once. Each failure status shows its own message, and only a successful read
    // goes on to filter.
    switch (ReadCardOnce(IdCardLibraryFile(app_.gAppPath, settings_.gIdCardLibrary),
                         TCardReadKind::List, card, false)) {
    case TCardReadStatus::NoReader:
        ShowMessage(QStringLiteral("对不起，没有找到身份证读卡器！"), QStringLiteral("提示"));
        return;
    case TCardReadStatus::OpenFailed:
        ShowMessage(QStringLiteral("打开身份证读卡器端口失败！"), QStringLiteral("提示"));
        return;
    case TCardReadStatus::ReadFailed:
        ShowMessage(QStringLiteral("读取身份证信息错误，请重试！"), QStringLiteral("提示"));
        return;
    case TCardReadStatus::Read:
        break;
    }
    ui->edtIdNo->setText(ToQ(card.IdNo));
    // Replaces any earlier tree or search filter with an exact match on the ID number.
    condition = " and IdNo=" + SqlQuote(card.IdNo) + " ";
    CurrentPage11 = 1;
    showEmpList();
}

QString TfrmEmpList::RowNumber(int row) const
{
    // Column 0 holds EmpNo. A negative row or an empty cell gives empty text.
    const QTableWidgetItem* item = row >= 0 ? ui->ListGrid1->item(row, 0) : nullptr;
    return item ? item->text().trimmed() : QString();
}

std::pair<int, int> TfrmEmpList::SelectedRange() const
{
    // Only the first selected range counts. With no selection both ends are the current row; for
    // -1 the loops see one empty number and skip it.
    const auto ranges = ui->ListGrid1->selectedRanges();
    if (ranges.isEmpty())
        return {ui->ListGrid1->currentRow(), ui->ListGrid1->currentRow()};
    return {ranges.front().topRow(), ranges.front().bottomRow()};
}

bool TfrmEmpList::Granted(int position) const
{
    const std::string rights = app_.a_Operator ? app_.a_Operator->f_rights() : std::string();
    if (RightGranted(rights, position))
        return true;
    // Granted shows the refusal itself, so callers simply return.
    ShowMessage(ToQ(std::string(kRightRefusedText)), QString());
    return false;
}

void TfrmEmpList::btn1Click()
{
    if (!Granted(15))
        return;
    const int result =
        app_.Pages().ShowModal(kAddEmpPage, [](QDialog& dialog) { dialog.setProperty("mode", 0); });
    if (result == QDialog::Accepted)
        showEmpList();
}

void TfrmEmpList::btn2Click()
{
    if (!Granted(16))
        return;
    const int row = ui->ListGrid1->currentRow();
    const QString number = RowNumber(row);
    if (number.isEmpty()) {
        ShowMessage(QStringLiteral("对不起，请先选中需要修改的人员记录！"), QString());
        return;
    }
    // Mode 1 with EmpNo opens that person for editing. After the reload the same row position is
    // selected again when it still exists, whether or not the same person is now in it.
    const int result = app_.Pages().ShowModal(kAddEmpPage, [&number](QDialog& dialog) {
        dialog.setProperty("mode", 1);
        dialog.setProperty("EmpNo", number);
    });
    if (result == QDialog::Accepted && showEmpList() && row < ui->ListGrid1->rowCount())
        ui->ListGrid1->selectRow(row);
}

void TfrmEmpList::btn3Click()
{
    if (!Granted(17))
        return;
    if (RowNumber(ui->ListGrid1->currentRow()).isEmpty()) {
        ShowMessage(QStringLiteral("请先选中需要删除的人员记录！"), QStringLiteral("提示"));
        return;
    }
    if (ShowMessage(QStringLiteral("您确定删除选中的人员资料吗？"), QStringLiteral("提示"),
                    MessageIcon::Question, MessageButtons::OkCancel) != MessageAnswer::Ok)
        return;
    const auto [top, bottom] = SelectedRange();
    std::vector<std::string> persons;
    // Rows whose number is blank are skipped.
    for (int row = top; row <= bottom; ++row) {
        const QString number = RowNumber(row);
        if (!number.isEmpty())
            persons.push_back(S(number));
    }
    // The fate starts as Refused, so a text error thrown before anything is written reports as
    // refused with the error's text.
    TBatchWrite write{.Fate = TBatchFate::Refused};
    try {
        RemovePersons(app_.DBA, persons, &write);
    } catch (const ESqlTextError& e) {
        write.Text = e.what();
    }
    // Every outcome other than a write that succeeded at once is logged with its code and text.
    if (!WrittenAtOnce(write))
        Log().Error(write.Code + "-" + write.Text, "emplist_delete");
    // A deletion that may still commit is never called failed.
    ShowMessage(
        ToQ(BatchWriteText(write, {.Done = "删除人员信息资料成功！",
                                   .Failed = "删除该人员资料失败，请稍候再试！",
                                   .Written = "人员资料已经删除",
                                   .NotWritten = "人员资料没有删除，请再次删除",
                                   .NotKnown = "不能确定人员资料是否已经删除，服务器恢复后请查看"
                                               "人员列表，没有删除时再次删除"})),
        QStringLiteral("提示"));
    // The list reloads only when the persons are known to be deleted.
    if (write.Fate == TBatchFate::Written)
        showEmpList();
}

void TfrmEmpList::btn4Click()
{
    if (!Granted(18))
        return;
    // The custom field dialog runs modally; the list is not reloaded afterwards.
    TfrmCustomField window(app_, this);
    CurrentShellUi()->ExecDialog(window);
}

void TfrmEmpList::btn11Click()
{
    if (!Granted(19))
        return;
    const QString number = RowNumber(ui->ListGrid1->currentRow());
    if (number.isEmpty()) {
        ShowMessage(QStringLiteral("对不起，请先选中需要打印的人员记录！"), QString());
        return;
    }
    // The card printing page gets the person number and mode 0.
    app_.Pages().ShowModal(kPrintCardPage, [&number](QDialog& dialog) {
        dialog.setProperty("EmpNo", number);
        dialog.setProperty("mode", 0);
    });
}

void TfrmEmpList::btn15Click()
{
    // Batch badge printing has no right check and needs a current person row.
    if (RowNumber(ui->ListGrid1->currentRow()).isEmpty()) {
        ShowMessage(QStringLiteral("请先选中需要打印胸卡的人员记录！"), QStringLiteral("提示"));
        return;
    }
    const auto [top, bottom] = SelectedRange();
    const auto cell = [this](int row, int column) {
        const QTableWidgetItem* item = ui->ListGrid1->item(row, column);
        return item ? item->text() : QString();
    };
    // Without badge printing nothing is printed and a message is shown.
    if (!printing_) {
        ShowMessage(QStringLiteral("print error:badge printing is not available"), QString());
        return;
    }
    // One print job for the selection: one file on the PDF printer when it writes a batch so.
    std::vector<TBadgeOrder> orders;
    std::vector<std::pair<const char*, QString>> values;
    for (int row = top; row <= bottom; ++row) {
        // The values are rebuilt for each row from the grid cells at the kColumns indexes, so
        // after the loop they hold the last selected row.
        values = {{"EmpNo", cell(row, 0)},   {"DepName", cell(row, 1)}, {"Name", cell(row, 2)},
                  {"Mobile", cell(row, 4)},  {"GroupNo", cell(row, 5)}, {"WeiXinId", cell(row, 18)},
                  {"IdNo", cell(row, 7)},    {"Job", cell(row, 8)},     {"Company", cell(row, 9)},
                  {"Remark", cell(row, 11)}, {"c1", cell(row, 14)},     {"c2", cell(row, 15)},
                  {"c3", cell(row, 16)},     {"c4", cell(row, 17)}};
        // The trimmed number selects the person's cached photo.
        const std::string number = S(cell(row, 0).trimmed());
        orders.push_back(TBadgeOrder{number, BadgeRow(values), PersonPictures(number)});
    }
    // The badge data set holds the last person printed, as after printing one by one.
    SetBadgeRecord(app_.cdsEmpInfo, values);
    // On success TellPrintedFiles reports the files written; on failure the result's message is
    // shown.
    const TPrintResult result = printing_->PrintCards(orders);
    if (!result.Ok)
        ShowMessage(result.Message(), QString());
    else
        TellPrintedFiles(result);
}

TBadgePictures TfrmEmpList::PersonPictures(const std::string& acardid) const
{
    TBadgePictures pictures;
    // Only the photo is filled, taken from the cache under the data path.
    pictures.Photo = CachedPhoto(app_.DataPath(), acardid);
    return pictures;
}

bool TfrmEmpList::PrintCard(const std::string& acardid)
{
    if (!printing_) {
        ShowMessage(QStringLiteral("print error:badge printing is not available"), QString());
        return false;
    }
    // Prints one person's badge; the returned value tells whether printing succeeded, with any
    // failure already shown.
    const TPrintResult result = printing_->PrintCard(acardid, PersonPictures(acardid));
    if (!result.Ok)
        ShowMessage(result.Message(), QString());
    else
        TellPrintedFiles(result);
    return result.Ok;
}

QString TfrmEmpList::FolderInProgram(const QString& name) const
{
    // The result ends in "/" so file names can be appended directly.
    return app_.DataPath() + name + QLatin1Char('/');
}

void TfrmEmpList::btn14Click()
{
    // The wait form is closed on both the failure path and the success path.
    BusyScope busy;
    ShowWaitForm(QStringLiteral("正在导出人员头像...请稍候..."), this);
    TClientDataSet photos;
    if (!app_.DBA.ReadDataset("select EmpNo,Photo from Employee order by EmpNo", photos)) {
        CloseWaitForm();
        ShowMessage(
            QStringLiteral("从服务器读取人员信息失败，请检查应用服务器是否正常，稍后再试！"),
            QStringLiteral("提示"), MessageIcon::Error);
        return;
    }
    const QString folder = FolderInProgram(QStringLiteral("photo"));
    QDir().mkpath(folder);
    int refused = 0;
    for (photos.First(); !photos.Eof(); photos.Next()) {
        // Persons with a NULL photo are skipped. Numbers that cannot be file names are counted and
        // logged once as a total.
        auto field = photos.FindField("Photo");
        if (!field || field->IsNull())
            continue;
        const QString number = FieldString(photos, "EmpNo");
        if (!SafeFileStem(number)) {
            ++refused;
            continue;
        }
        // The stored bytes are written as they are under a ".jpg" name, overwriting any earlier
        // export.
        const TBytes bytes = field->AsBytes();
        QFile file(folder + number + QStringLiteral(".jpg"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<qint64>(bytes.size()));
    }
    if (refused > 0)
        Log().Error(std::to_string(refused) + " person numbers cannot name a photo file",
                    "emplist_photo");
    CloseWaitForm();
    ShowMessage(QStringLiteral("导出人员头像成功！") +
                    InFolderText(FolderInProgram(QStringLiteral("photo"))),
                QStringLiteral("提示"));
}

void TfrmEmpList::btn13Click()
{
    BusyScope busy;
    ShowWaitForm(QStringLiteral("正在导出人员二维码...请稍候..."), this);
    TClientDataSet persons;
    if (!app_.DBA.ReadLargeDataset("select EmpNo,Name from Employee order by EmpNo", 100,
                                   persons)) {
        CloseWaitForm();
        ShowMessage(
            QStringLiteral("从服务器读取人员信息失败，请检查应用服务器是否正常，稍后再试！"),
            QStringLiteral("提示"), MessageIcon::Error);
        return;
    }
    const QString folder = FolderInProgram(QStringLiteral("wximg"));
    QDir().mkpath(folder);
    for (persons.First(); !persons.Eof(); persons.Next()) {
        // Lets the interface handle pending events between persons during a long export.
        CurrentShellUi()->ProcessMessages();
        const QString number = FieldString(persons, "EmpNo");
        // Numbers that cannot be file names are skipped here without being counted.
        if (!SafeFileStem(number))
            continue;
        // The number alone, as every other QR code of the program: a byte-order mark in front
        // would reach the desk as part of a scanned number.
        const QImage picture = QrPicture(number, QSize(150, 150));
        // A person whose QR picture could not be made gets no file.
        if (!picture.isNull())
            picture.save(folder + number + QStringLiteral(".jpg"), "JPEG");
    }
    CloseWaitForm();
    ShowMessage(QStringLiteral("导出人员二维码成功！") +
                    InFolderText(FolderInProgram(QStringLiteral("wximg"))),
                QStringLiteral("提示"));
}

void TfrmEmpList::btn16Click()
{
    TClientDataSet persons;
    // Persons are numbered 1, 2, 3 and so on in creation order, so the earliest person gets
    // employeeid 1.
    if (!app_.DBA.ReadDataset("select empno,employeeid from employee order by createtime",
                              persons)) {
        ShowMessage(QStringLiteral("对不起，读取人员列表失败，请稍后再试！"),
                    QStringLiteral("提示"), MessageIcon::Question);
        return;
    }
    std::vector<std::string> batch;
    int n = 0;
    // A text error for any person drops the whole batch, which then reports as refused.
    try {
        for (persons.First(); !persons.Eof(); persons.Next())
            batch.push_back("update employee set employeeid=" + SqlNumber(++n) +
                            " where empno=" + SqlQuote(S(FieldString(persons, "empno"))) + " ");
    } catch (const ESqlTextError&) {
        batch.clear();
    }
    const TBatchWrite write =
        batch.empty() ? TBatchWrite{.Fate = TBatchFate::Refused} : WriteBatch(app_.DBA, batch);
    // Numbering again gives every person the same number: repeating it does nothing twice.
    ShowMessage(ToQ(BatchWriteText(write, {.Done = "更新完成！",
                                           .Failed = "对不起，更新人员信息失败，请稍后再试！",
                                           .Written = "人员信息已经更新",
                                           .NotWritten = "人员信息没有更新，请再次更新",
                                           .NotKnown = "不能确定人员信息是否已经更新，"
                                                       "服务器恢复后请再次更新"})),
                QStringLiteral("提示"),
                WrittenAtOnce(write) ? MessageIcon::Information : MessageIcon::Question);
}

void TfrmEmpList::actF1Execute()
{
    // F1 does nothing unless card number reading is enabled in the settings.
    if (!settings_.gIsReadCardNo)
        return;
    const int row = ui->ListGrid1->currentRow();
    const QString number = RowNumber(row);
    if (number.isEmpty()) {
        ShowMessage(QStringLiteral("对不起，请先选中需要读卡的人员记录！"), QString());
        return;
    }
    const QTableWidgetItem* name = ui->ListGrid1->item(row, 2);
    TfrmReadCardNo window(app_, this);
    window.SetPerson(number, name ? name->text() : QString());
    CurrentShellUi()->ExecDialog(window);
    // After a confirmed read, only the card cell of that row is updated; the list is not reloaded.
    if (window.execute)
        ui->ListGrid1->setItem(row, kCardColumn, new QTableWidgetItem(window.CardNo()));
}

}  // namespace marlox
