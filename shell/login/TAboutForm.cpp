/*
 * Shows the maker's name, address and telephone, and loads "login.png" from the program folder on
 * each show. The organisation line is left to the caller, through Label1.
 */
#include "shell/login/TAboutForm.h"

#include <QPixmap>

#include "shell/settings/ProgramSettings.h"
#include "ui_TAboutForm.h"

namespace marlox {

TAboutForm::TAboutForm(QString programFolder, QWidget* parent)
    : QDialog(parent), programFolder_(std::move(programFolder)),
      ui_(std::make_unique<Ui::TAboutForm>())
{
    ui_->setupUi(this);
    // The dialog is locked to its designed size.
    setFixedSize(size());
    ui_->lbl1->setText(QStringLiteral("开发商：%1\n地  址：%2\n电  话：%3")
                           .arg(QString::fromUtf8(gCompanyName.data(), gCompanyName.size()),
                                QString::fromUtf8(gCompanyAddress.data(), gCompanyAddress.size()),
                                QString::fromUtf8(gCompanyPhone.data(), gCompanyPhone.size())));
    connect(ui_->BitBtn2, &QPushButton::clicked, this, &QDialog::accept);
}

TAboutForm::~TAboutForm() = default;

QLabel* TAboutForm::Label1() const
{
    return ui_->Label1;
}

void TAboutForm::showEvent(QShowEvent* event)
{
    // A missing file leaves the image empty.
    ui_->Image1->setPixmap(QPixmap(programFolder_ + QStringLiteral("login.png")));
    QDialog::showEvent(event);
}

}  // namespace marlox
