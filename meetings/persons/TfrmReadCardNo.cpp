/*
 * Binds a card number to a person. The dialog shows a person number and name; on Enter in the
 * input box it writes the trimmed number into that person's employee row, closes Accepted and puts
 * the number in the "CardNo" property. F3 closes Rejected without writing. The person comes from
 * SetPerson or, when the dialog is shown, from the dynamic properties "EmpNo" and "Name", so those
 * must be set before showing.
 */
#include "meetings/persons/TfrmReadCardNo.h"

#include <QVariant>

#include "link/core/SqlQuote.h"
#include "shell/app/AppContext.h"
#include "shell/ui/ShellUi.h"
#include "ui_TfrmReadCardNo.h"

namespace marlox {

TfrmReadCardNo::TfrmReadCardNo(AppContext& app, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfrmReadCardNo>()), app_(app), actEscExit(this)
{
    ui->setupUi(this);
    actEscExit.setObjectName(QStringLiteral("actEscExit"));
    actEscExit.setShortcut(Qt::Key_F3);
    actEscExit.setShortcutContext(Qt::WindowShortcut);
    addAction(&actEscExit);
    connect(&actEscExit, &QAction::triggered, this, &TfrmReadCardNo::actEscExitExecute);
    connect(ui->edtCardNo, &QLineEdit::returnPressed, this, &TfrmReadCardNo::edtCardNoKeyPress);
}

TfrmReadCardNo::~TfrmReadCardNo() = default;

void TfrmReadCardNo::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The properties replace an earlier SetPerson only when "EmpNo" is set; without it the labels
    // and empNo_ keep what SetPerson gave.
    if (const QVariant empNo = property("EmpNo"); empNo.isValid())
        SetPerson(empNo.toString(), property("Name").toString());
    ui->edtCardNo->setFocus();
}

void TfrmReadCardNo::SetPerson(const QString& empNo, const QString& name)
{
    // The key used for the update is trimmed while the label shows the number as given, so " 12 "
    // is displayed with its spaces but updates the row of "12".
    empNo_ = empNo.trimmed();
    ui->lblEmpNo->setText(empNo);
    ui->lblName->setText(name);
}

QString TfrmReadCardNo::CardNo() const
{
    return ui->edtCardNo->text();
}

void TfrmReadCardNo::edtCardNoKeyPress()
{
    const QString empNo = empNo_;
    const QString cardNo = ui->edtCardNo->text().trimmed();
    if (empNo.isEmpty()) {
        ShowMessage(QStringLiteral("对不起，人员编号不能为空！"), QStringLiteral("提示"),
                    MessageIcon::Question);
        return;
    }
    if (cardNo.isEmpty()) {
        ShowMessage(QStringLiteral("对不起，卡号不能为空！"), QStringLiteral("提示"),
                    MessageIcon::Question);
        return;
    }
    bool stored = false;
    // A quoting error on the text counts as a failed store, so the dialog stays open and shows the
    // save error instead of throwing out of the key handler.
    try {
        stored =
            app_.DBA.ExecuteCommand("update employee set CardNo=" + SqlQuote(cardNo.toStdString()) +
                                    " where empNo=" + SqlQuote(empNo.toStdString()) + " ");
    } catch (const ESqlTextError&) {
        stored = false;
    }
    if (!stored) {
        ShowMessage(QStringLiteral("对不起，保存卡号失败，请稍后再试！"), QStringLiteral("提示"),
                    MessageIcon::Error);
        return;
    }
    execute = true;
    setProperty("CardNo", cardNo);
    done(QDialog::Accepted);
}

void TfrmReadCardNo::actEscExitExecute()
{
    execute = false;
    done(QDialog::Rejected);
}

}  // namespace marlox
