/*
 * Fills the home page on every show: the organisation's name, telephone and address from the
 * domain record, the program title in two labels and the picture from the program folder. The
 * announcements are set only once, at construction.
 */
#include "shell/home/TfrmWelcome.h"

#include <QPixmap>

#include "shell/app/AppContext.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/util/QtText.h"
#include "ui_TfrmWelcome.h"

namespace marlox {
namespace {

/// The announcements, newest first.
const QString kAnnouncement = QStringLiteral("2026-12-12 V3.0\n"
                                             "· 操作员即服务器账号，登录密码由服务器校验；\n"
                                             "· 人员类别改名时人员与下级类别一并迁移；\n"
                                             "· 删除人员类别时一并删除该类人员及其参会记录。\n\n"
                                             "2026-10-01 V2.8\n"
                                             "· 支持身份证、扫码与手工签到；\n"
                                             "· 支持短信与邮件邀请。");

}  // namespace

TfrmWelcome::TfrmWelcome(AppContext& app, QWidget* parent)
    : QWidget(parent), app_(app), ui_(std::make_unique<Ui::TfrmWelcome>())
{
    ui_->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    ui_->lbl1->setText(kAnnouncement);
}

TfrmWelcome::~TfrmWelcome() = default;

void TfrmWelcome::showEvent(QShowEvent* event)
{
    FormShow();
    QWidget::showEvent(event);
}

void TfrmWelcome::FormShow()
{
    // Without a domain record, the three organisation labels keep whatever text they had before.
    if (app_.a_Domain) {
        ui_->lblShpName->setText(ToQ(app_.a_Domain->ff_domainname));
        ui_->lblShpTel->setText(ToQ(app_.a_Domain->ff_telephone));
        ui_->lblShpAdd->setText(ToQ(app_.a_Domain->ff_address));
    }
    ui_->lbl9->setText(ToQ(kSoftName));
    ui_->lbl10->setText(ToQ(kSoftName));
    // gAppPath is joined by plain concatenation, so it needs a trailing separator. A missing or
    // unreadable file gives a null pixmap, and the image widget is then hidden.
    const QPixmap picture(app_.gAppPath + QStringLiteral("welcome.png"));
    ui_->img1->setPixmap(picture);
    ui_->img1->setVisible(!picture.isNull());
}

}  // namespace marlox
