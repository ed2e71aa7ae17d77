/*
 * Shows the organisation profile held by the application object in the dialog's fields. On save it
 * copies the fields into a copy of that profile, writes the copy to the profile's row by its id,
 * and only then replaces the profile in memory. The show event clears the result flag and fills
 * the fields; the save button sets the flag and accepts, and the cancel button clears it and
 * rejects. The SMS password and access key are filled, enabled and written back only for an
 * operator whose role counts as administrator. For anyone else the fields show empty and the
 * stored values stay in the copy untouched.
 */
#include "shell/admin/TDomainForm.h"

#include "shell/admin/AdminSupport.h"
#include "shell/app/AppContext.h"
#include "shell/entities/Rights.h"
#include "shell/log/LogWriter.h"
#include "shell/ui/ShellUi.h"
#include "ui_TDomainForm.h"

namespace marlox {
namespace {

using namespace admin;

constexpr std::string_view kTag = "Domain";

}  // namespace

TDomainForm::TDomainForm(AppContext& app, QWidget* parent)
    : QDialog(parent), app_(app), ui_(std::make_unique<Ui::TDomainForm>())
{
    ui_->setupUi(this);
    connect(ui_->btn1, &QPushButton::clicked, this, &TDomainForm::btn1Click);
    connect(ui_->btn2, &QPushButton::clicked, this, &TDomainForm::btn2Click);
}

TDomainForm::~TDomainForm() = default;

// With no operator logged in this is false, so the secret fields stay empty and disabled.
bool TDomainForm::ShowsSecrets() const
{
    return app_.a_Operator && IsAdministratorRole(app_.a_Operator->ff_roleid);
}

void TDomainForm::showEvent(QShowEvent* event)
{
    // Cleared on each show, so a dialog shown again reports a save only if this showing made one.
    execute = false;
    FormShow();
    QDialog::showEvent(event);
}

void TDomainForm::FormShow()
{
    // With no profile loaded the fields keep whatever text they already had.
    if (!app_.a_Domain)
        return;
    const Tdomain& domain = *app_.a_Domain;
    ui_->Edit1->setText(ToQ(domain.ff_domaincode));
    ui_->Edit2->setText(ToQ(domain.ff_domainname));
    ui_->Edit4->setText(ToQ(domain.ff_address));
    ui_->Edit5->setText(ToQ(domain.ff_telephone));
    ui_->Edit6->setText(ToQ(domain.ff_contact));
    // A stored run mode that is no item shows none.
    bool number = false;
    // Example: with three items, a stored "2" selects item 2, while "7" or "x" gives index -1.
    const int mode = ToQ(domain.ff_managemode).toInt(&number);
    ui_->ComboBox1->setCurrentIndex(number && mode >= 0 && mode < ui_->ComboBox1->count() ? mode
                                                                                          : -1);
    ui_->edtSmsNo->setText(ToQ(domain.ff_smsno));
    ui_->edtaliAccessId->setText(ToQ(domain.ff_aliaccessid));
    ui_->edtAliSendMailbox->setText(ToQ(domain.ff_alisendmailbox));
    ui_->edtLabel->setText(ToQ(domain.ff_sendmailboxlabel));
    // A stored send way other than 0 or 1 leaves both radio buttons unchecked.
    ui_->rg1Item0->setChecked(domain.ff_mailsendway == 0);
    ui_->rg1Item1->setChecked(domain.ff_mailsendway == 1);

    const bool secrets = ShowsSecrets();
    // btn1Click writes these fields back only under the same test, so the empty text a
    // non-administrator sees never overwrites the stored secrets.
    ui_->edtSmsPassword->setText(secrets ? ToQ(domain.ff_smspassword) : QString());
    ui_->edtaliaccessKey->setText(secrets ? ToQ(domain.ff_aliaccesskey) : QString());
    ui_->edtSmsPassword->setEnabled(secrets);
    ui_->edtaliaccessKey->setEnabled(secrets);
}

void TDomainForm::btn1Click()
{
    // Only the name is required; the code and the other fields may be saved empty.
    if (ui_->Edit2->text().trimmed().isEmpty()) {
        ShowMessage(QStringLiteral("单位名称不能为空，请重新输入！"), kTipCaption);
        return;
    }
    if (!app_.a_Domain)
        return;
    // The edit is made on a copy: the profile in memory changes only once the row has.
    Tdomain domain = *app_.a_Domain;
    domain.f_domaincode(Trimmed(ui_->Edit1->text()));
    domain.f_domainname(Trimmed(ui_->Edit2->text()));
    domain.f_address(Trimmed(ui_->Edit4->text()));
    domain.f_telephone(Trimmed(ui_->Edit5->text()));
    domain.f_contact(Trimmed(ui_->Edit6->text()));
    domain.f_smsno(Trimmed(ui_->edtSmsNo->text()));
    if (ShowsSecrets())
        domain.f_smspassword(Trimmed(ui_->edtSmsPassword->text()));
    // With no mode selected the copy keeps the stored mode rather than taking -1.
    if (ui_->ComboBox1->currentIndex() >= 0)
        domain.f_managemode(std::to_string(ui_->ComboBox1->currentIndex()));
    domain.f_aliaccessid(Trimmed(ui_->edtaliAccessId->text()));
    if (ShowsSecrets())
        domain.f_aliaccesskey(Trimmed(ui_->edtaliaccessKey->text()));
    domain.f_alisendmailbox(Trimmed(ui_->edtAliSendMailbox->text()));
    // With neither button checked, which happens for a stored send way outside 0 and 1, the stored
    // value is kept.
    if (ui_->rg1Item0->isChecked() || ui_->rg1Item1->isChecked())
        domain.f_mailsendway(ui_->rg1Item1->isChecked() ? 1 : 0);
    domain.f_sendmailboxlabel(Trimmed(ui_->edtLabel->text()));

    // The profile's own row, not every row of the table.
    if (!domain.UpdateToDB2(app_.DBA, TSqlCondition::Eq("id", domain.ff_id))) {
        // The dialog stays open after a failed write, so the entries can be saved again.
        Log().Error(app_.DBA.LastError(), kTag);
        ShowMessage(QStringLiteral("对不起，修改单位信息到数据库失败，请稍候再试！"), kErrorCaption,
                    MessageIcon::Error);
        return;
    }
    *app_.a_Domain = std::move(domain);
    // The caller reads execute after the dialog closes to learn that the profile changed.
    execute = true;
    accept();
}

void TDomainForm::btn2Click()
{
    execute = false;
    reject();
}

}  // namespace marlox
