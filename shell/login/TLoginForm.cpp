#include "shell/login/TLoginForm.h"

#include <QKeyEvent>
#include <QPixmap>

#include "link/core/IniFile.h"
#include "shell/app/AppContext.h"
#include "shell/entities/EntityTables.h"
#include "shell/login/TSetupForm.h"
#include "shell/records/KeptFences.h"
#include "shell/settings/SettingsLocation.h"
#include "shell/ui/ShellUi.h"
#include "shell/util/LostWrites.h"
#include "ui_TLoginForm.h"

namespace marlox {
namespace {

const QString kTipCaption = QStringLiteral("操作提示");

/// The text with every blank removed.
QString WithoutBlanks(QString text)
{
    text.remove(QLatin1Char(' '));
    text.remove(QLatin1Char('\t'));
    return text;
}

}  // namespace

TLoginForm::TLoginForm(AppContext& app, QWidget* parent)
    : QDialog(parent), app_(app), ui_(std::make_unique<Ui::TLoginForm>())
{
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(size());
    connect(ui_->BitBtn1, &QPushButton::clicked, this, &TLoginForm::BitBtn1Click);
    connect(ui_->BitBtn2, &QPushButton::clicked, this, &TLoginForm::BitBtn2Click);
    connect(ui_->BitBtn3, &QPushButton::clicked, this, &TLoginForm::BitBtn3Click);
    connect(ui_->Edit1, &QLineEdit::returnPressed, this, [this] { ui_->Edit2->setFocus(); });
    connect(ui_->Edit2, &QLineEdit::returnPressed, this, &TLoginForm::BitBtn1Click);
}

TLoginForm::~TLoginForm() = default;

void TLoginForm::showEvent(QShowEvent* event)
{
    executed = false;
    isconnected = false;
    // The trial account is the deployment's setting; without a trial password no hint shows.
    IniFile ini;
    ini.Load(SettingsFilePath(app_.gAppPath.toStdString()));
    const QString account = QString::fromStdString(
        ini.ReadString(kLoginSection, kTrialAccountKey, kDefaultTrialAccount));
    const QString password = QString::fromStdString(
        ini.ReadString(kLoginSection, kTrialPasswordKey, kDefaultTrialPassword));
    ui_->Edit1->setText(account);
    ui_->Edit2->setText(password);
    ui_->lbl1->setText(QStringLiteral("试用账号：%1 密码：%2").arg(account, password));
    ui_->lbl1->setVisible(!account.isEmpty() && !password.isEmpty());
    ui_->Image1->setPixmap(QPixmap(app_.gAppPath + QStringLiteral("login.png")));
    QDialog::showEvent(event);
}

void TLoginForm::keyPressEvent(QKeyEvent* event)
{
    // Escape is the cancel button's job, Enter the edits'; the dialog closes on neither itself.
    if (event->key() == Qt::Key_Escape) {
        BitBtn2Click();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return;
    QDialog::keyPressEvent(event);
}

void TLoginForm::BitBtn1Click()
{
    if (WithoutBlanks(ui_->Edit1->text()).isEmpty()) {
        ShowMessage(QStringLiteral("参数不全，请重新输入！"), kTipCaption,
                    MessageIcon::Information);
        return;
    }
    UserId = ui_->Edit1->text().trimmed();
    TUserConnection& conn = app_.userconn;
    // A retry logs in afresh, under the id and password typed now.
    if (conn.Connected()) {
        conn.SetOnDisconnect(nullptr);
        conn.Disconnect();
        isconnected = false;
    }
    conn.SetUserId(UserId.toStdString());
    conn.SetUserPassword(ui_->Edit2->text().trimmed().toStdString());

    bool connected = false;
    {
        BusyScope busy;
        connected = conn.Connect();
    }
    if (!connected) {
        std::string code, text;
        conn.GetLastError(code, text);
        conn.SetUserPassword({});
        if (code == kLoginRefusedCode)  // one answer for a wrong password and an unknown id
            ShowMessage(QStringLiteral("对不起，您输入的用户<密码>无效，请重新输入！"), kTipCaption,
                        MessageIcon::Error);
        else {
            // The message asks for the connection settings: their button is offered from now on.
            ui_->BitBtn3->setVisible(true);
            ShowMessage(QStringLiteral("对不起，连接服务器失败，请先配置联网参数后再试！"),
                        QStringLiteral("连接失败"), MessageIcon::Error);
        }
        return;
    }
    isconnected = true;

    // The operator record of the account the server accepted.
    app_.a_Operator =
        Toperator::ReadFromDB(app_.DBA, TSqlCondition::Eq("operatorid", UserId.toStdString()));
    if (!app_.a_Operator) {
        // A server account that is no operator of this organisation.
        conn.Disconnect();
        conn.SetUserPassword({});
        isconnected = false;
        ShowMessage(QStringLiteral("对不起，您输入的用户<帐号>无效，请重新输入！"), kTipCaption,
                    MessageIcon::Error);
        return;
    }
    // Before the operator's work starts: the fences of batches answered a week ago and more.
    ClearOldFences(app_.DBA);
    // The database's identity, read while the server answers, names what is kept for it later;
    // the tokens of batches of unknown fate become those kept for this database.
    UseKeptFences(app_);
    if (OnLoggedIn)
        OnLoggedIn();
    executed = true;
    accept();
}

void TLoginForm::BitBtn2Click()
{
    if (isconnected) {
        app_.userconn.SetOnDisconnect(nullptr);
        app_.userconn.Disconnect();
    }
    app_.userconn.SetUserPassword({});
    executed = false;
    reject();
}

void TLoginForm::BitBtn3Click()
{
    TSetupForm setup(app_);
    CurrentShellUi()->ExecDialog(setup);
    if (setup.execute)
        app_.ApplyAddressing();
}

}  // namespace marlox
