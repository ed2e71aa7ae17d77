/*
 * Runs the sign-in search dialog. On its first show it clears the boxes and fills the category and
 * meeting lists from the database. "搜索" turns each filled-in choice into one SQL clause ending in
 * " and ", stores the joined text in SearchCondition and closes with Accepted. When nothing is
 * chosen, the condition is empty.
 */
#include "meetings/meeting/Tfrm_Search.h"

#include <QShowEvent>

#include "link/core/SqlQuote.h"
#include "meetings/records/CodeLevel.h"
#include "shell/app/AppContext.h"
#include "shell/ui/ShellUi.h"
#include "shell/util/QtText.h"
#include "ui_Tfrm_Search.h"

namespace marlox {
namespace {

// Indexes of cbbIsQd: 0 adds no sign clause, 1 keeps signed rows, 2 keeps unsigned rows.
constexpr int kSigned = 1;
constexpr int kUnsigned = 2;

}  // namespace

Tfrm_Search::Tfrm_Search(AppContext& app, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::Tfrm_Search>()), app_(app)
{
    ui->setupUi(this);
    connect(ui->btn1, &QPushButton::clicked, this, &Tfrm_Search::btn1Click);
    connect(ui->btn2, &QPushButton::clicked, this, &Tfrm_Search::btn2Click);
}

Tfrm_Search::~Tfrm_Search() = default;

void Tfrm_Search::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // FormShow runs only on the first show, so the boxes are reset once per dialog object and not
    // on every show.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void Tfrm_Search::FormShow()
{
    SearchCondition.clear();
    ui->edtEmpNo->clear();
    ui->edtEmpName->clear();
    ui->edtMobile->clear();
    ui->cbbIsQd->setCurrentIndex(0);
    FillCbbDep();
    FillCbbMeeting();
}

void Tfrm_Search::FillCbbDep()
{
    TClientDataSet cds;
    if (!app_.DBA.ReadDataset("select DepId,DepName from Department order by DepId", cds)) {
        ShowMessage(QStringLiteral("对不起，读取分类信息失败，请稍后再试！"), QString());
        return;
    }
    ui->cbbDep->clear();
    ui->cbbDep->addItem(QStringLiteral("所有分类"));
    for (cds.First(); !cds.Eof(); cds.Next()) {
        const QString code = ToQ(cds.FieldByName("DepId").AsString()).trimmed();
        const QString name = ToQ(cds.FieldByName("DepName").AsString()).trimmed();
        const int level = GetCodeLevel(kCategoryCodeRule, code);
        // A code at level 3 gets (3-1)*4 = 8 leading spaces; levels 0 and 1 get none. The item's
        // data is the bare code, which btn1Click reads back.
        const QString indent(std::max(0, level - 1) * 4, QLatin1Char(' '));
        ui->cbbDep->addItem(indent + code + QLatin1Char('-') + name, code);
    }
    ui->cbbDep->setCurrentIndex(0);
}

void Tfrm_Search::FillCbbMeeting()
{
    TClientDataSet cds;
    if (!app_.DBA.ReadDataset("select ID,Title from Meeting order by Id desc", cds)) {
        ShowMessage(QStringLiteral("读取会议资料失败，请稍候再试！"), QStringLiteral("提示"));
        return;
    }
    ui->cbbMeeting->clear();
    for (cds.First(); !cds.Eof(); cds.Next())
        ui->cbbMeeting->addItem(ToQ(cds.FieldByName("Title").AsString()),
                                static_cast<qlonglong>(cds.FieldByName("ID").AsLargeInt()));
    // With no meetings the index is -1, so btn1Click adds no meeting clause.
    ui->cbbMeeting->setCurrentIndex(ui->cbbMeeting->count() > 0 ? 0 : -1);
}

void Tfrm_Search::btn1Click()
{
    std::string condition;
    // The meeting clause needs both a selected row and a non-blank title; the id comes from the
    // item's data, not from the text.
    if (ui->cbbMeeting->currentIndex() >= 0 && !ui->cbbMeeting->currentText().trimmed().isEmpty())
        condition +=
            " Participants.MeetingId=" + SqlNumber(ui->cbbMeeting->currentData().toLongLong()) +
            " and ";
    // Index 0 is "所有分类", which adds no clause. Any other index matches by prefix on the chosen
    // code, so its sub-categories are included.
    if (ui->cbbDep->currentIndex() > 0)
        condition +=
            " Employee.DepId like " +
            SqlQuoteLike(ui->cbbDep->currentData().toString().toStdString(), TLikeMatch::Prefix) +
            " and ";
    // A box that is blank after trimming adds nothing; a filled box must match its column exactly,
    // not as a pattern.
    const auto clause = [&condition](const char* column, const QLineEdit* edit) {
        const QString text = edit->text().trimmed();
        if (!text.isEmpty())
            condition += std::string(" ") + column + "=" + SqlQuote(text.toStdString()) + " and ";
    };
    clause("Participants.EmpNo", ui->edtEmpNo);
    clause("Employee.Mobile", ui->edtMobile);
    clause("Employee.Name", ui->edtEmpName);
    if (ui->cbbIsQd->currentIndex() == kSigned)
        condition += " Participants.IsSign=1 and ";
    else if (ui->cbbIsQd->currentIndex() == kUnsigned)
        condition += " Participants.IsSign=0 and ";
    // Replaces any earlier condition, including with an empty one when no filter was chosen.
    SearchCondition = condition;
    done(QDialog::Accepted);
}

void Tfrm_Search::btn2Click()
{
    done(QDialog::Rejected);
}

}  // namespace marlox
