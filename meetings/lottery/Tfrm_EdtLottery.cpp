/*
 * The editor for one prize. FormShow fills the fields from awardname, num and defaultemp when mode
 * is 1 and clears them otherwise. "保 存" checks the input, copies it back into those members and
 * sets execute before it closes, so the caller reads the members only after execute is true.
 */
#include "meetings/lottery/Tfrm_EdtLottery.h"

#include "shell/ui/ShellUi.h"
#include "ui_Tfrm_EdtLottery.h"

namespace marlox {

Tfrm_EdtLottery::Tfrm_EdtLottery(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::Tfrm_EdtLottery>())
{
    ui->setupUi(this);
    connect(ui->btn1, &QPushButton::clicked, this, &Tfrm_EdtLottery::btn1Click);
    connect(ui->btn2, &QPushButton::clicked, this, &Tfrm_EdtLottery::btn2Click);
}

Tfrm_EdtLottery::~Tfrm_EdtLottery() = default;

void Tfrm_EdtLottery::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void Tfrm_EdtLottery::FormShow()
{
    // Any mode other than 1 is treated as a new prize.
    if (mode == 1) {
        ui->edtAwardName->setText(awardname);
        ui->edtNum->setText(QString::number(num));
        ui->mmoDefaultEmp->setPlainText(defaultemp);
    } else {
        ui->edtAwardName->clear();
        ui->edtNum->clear();
        ui->mmoDefaultEmp->clear();
    }
    ui->edtAwardName->setFocus();
}

void Tfrm_EdtLottery::btn1Click()
{
    if (ui->edtAwardName->text().trimmed().isEmpty()) {
        ShowMessage(QStringLiteral("奖项名称不能为空，请重新输入！"), QStringLiteral("操作提示"));
        return;
    }
    bool ok = false;
    // Text that is not a number becomes 0. Both that and a negative value fail the check below.
    const int value = ui->edtNum->text().trimmed().toInt(&ok);
    num = ok ? value : 0;
    if (num <= 0) {
        ShowMessage(QStringLiteral("对不起，中奖人数填写错误，请重新填写！"),
                    QStringLiteral("提示"));
        return;
    }
    // The name is checked in trimmed form but stored untrimmed.
    awardname = ui->edtAwardName->text();
    defaultemp = ui->mmoDefaultEmp->toPlainText();
    execute = true;
    done(QDialog::Accepted);
}

void Tfrm_EdtLottery::btn2Click()
{
    execute = false;
    done(QDialog::Rejected);
}

}  // namespace marlox
