/*
 * Checks the typed old password against the one the connection holds, then checks the new password
 * against its repeat and rejects an empty one. It then asks the account service to make the
 * change. Only after the server agrees is the connection given the new password. A server refusal
 * of the old password keeps the dialog open; other failures close it as rejected.
 */
#include "shell/login/TPasswordForm.h"

#include "link/connection/UserConnection.h"
#include "services/accounts/UserManage.h"
#include "shell/ui/ShellUi.h"
#include "ui_TPasswordForm.h"

namespace marlox {
namespace {

const QString kTipCaption = QStringLiteral("操作提示");

/// The server's answer to a wrong old password ends in this step.
bool OldPasswordRefused(const std::string& code)
{
    // Any seven-character code ending in "61" counts as a refused old password. Every other code
    // is treated as a general failure.
    return code.size() == 7 && code.ends_with("61");
}

}  // namespace

TPasswordForm::TPasswordForm(TUserConnection& connection, TUserManage& accounts, QString operatorId,
                             QWidget* parent)
    : QDialog(parent), connection_(connection), accounts_(accounts),
      operatorId_(std::move(operatorId)), ui_(std::make_unique<Ui::TPasswordForm>())
{
    ui_->setupUi(this);
    setFixedSize(size());
    connect(ui_->BitBtn1, &QPushButton::clicked, this, &TPasswordForm::BitBtn1Click);
    connect(ui_->BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
}

TPasswordForm::~TPasswordForm() = default;

void TPasswordForm::showEvent(QShowEvent* event)
{
    // The fields are cleared on every show, so a reused dialog never shows passwords typed
    // earlier.
    ui_->Edit1->clear();
    ui_->Edit2->clear();
    ui_->Edit3->clear();
    QDialog::showEvent(event);
}

void TPasswordForm::BitBtn1Click()
{
    const QString oldPassword = ui_->Edit1->text().trimmed();
    const QString newPassword = ui_->Edit2->text().trimmed();
    // The old password first: the session logged in with it (the server checks it again).
    if (oldPassword.toStdString() != connection_.UserPassword()) {
        ShowMessage(QStringLiteral("原有密码不正确，拒绝修改！"), kTipCaption);
        return;
    }
    if (newPassword != ui_->Edit3->text().trimmed()) {
        ShowMessage(QStringLiteral("两次输入的新密码不符，拒绝修改！"), kTipCaption);
        return;
    }
    // The server keeps no account without a password.
    if (newPassword.isEmpty()) {
        ShowMessage(QStringLiteral("新密码不能为空，拒绝修改！"), kTipCaption);
        return;
    }
    bool changed = false;
    {
        BusyScope busy;
        changed = accounts_.ChangeUserPassword(operatorId_.toStdString(), oldPassword.toStdString(),
                                               newPassword.toStdString());
    }
    if (!changed) {
        std::string code, text;
        accounts_.GetLastError(code, text);
        if (OldPasswordRefused(code)) {
            ShowMessage(QStringLiteral("原有密码不正确，拒绝修改！"), kTipCaption);
            return;
        }
        ShowMessage(QStringLiteral("写入数据库时发生异常，更改密码失败！"),
                    QStringLiteral("错误信息"), MessageIcon::Error);
        // The dialog closes, and the connection keeps the old password, since RenewUserPassword is
        // not reached.
        reject();
        return;
    }
    // Later requests and the heartbeat carry the new password.
    connection_.RenewUserPassword(newPassword.toStdString());
    ShowMessage(QStringLiteral("修改密码成功，请记住并在以后使用新密码！"),
                QStringLiteral("修改成功"));
    accept();
}

}  // namespace marlox
