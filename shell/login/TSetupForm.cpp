/*
 * Shows the application object's network settings: node address, server IP, message, task and web
 * ports, and node, database and province ids. On OK it checks that they are filled and that the
 * ports are valid. It then stores them back in the application object and writes its system
 * section to the settings file. execute becomes true only after the file is saved, which tells the
 * caller to apply them.
 */
#include "shell/login/TSetupForm.h"

#include <filesystem>
#include <optional>

#include "link/core/IniFile.h"
#include "shell/app/AppContext.h"
#include "shell/settings/ConnectionSettings.h"
#include "shell/settings/SettingsLocation.h"
#include "shell/ui/ShellUi.h"
#include "ui_TSetupForm.h"

namespace marlox {
namespace {

const QString kTipCaption = QStringLiteral("操作提示");

/// A port from 1 to 65535, or nothing for any other text.
std::optional<int> Port(const QString& text)
{
    bool ok = false;
    // For example, "8080" gives 8080, while " 0 ", "70000" and "80a" each give nothing.
    const int port = text.trimmed().toInt(&ok);
    if (!ok || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

}  // namespace

TSetupForm::TSetupForm(AppContext& app, QWidget* parent)
    : QDialog(parent), app_(app), ui_(std::make_unique<Ui::TSetupForm>())
{
    ui_->setupUi(this);
    setFixedSize(size());
    connect(ui_->BitBtn1, &QPushButton::clicked, this, &TSetupForm::BitBtn1Click);
    connect(ui_->BitBtn2, &QPushButton::clicked, this, &TSetupForm::BitBtn2Click);
}

TSetupForm::~TSetupForm() = default;

void TSetupForm::showEvent(QShowEvent* event)
{
    ui_->Edit1->setText(QString::fromStdString(app_.s_NodeAddress));
    ui_->edtServerIp->setText(QString::fromStdString(app_.S_ServerIp));
    ui_->Edit2->setText(QString::number(app_.s_MsgPort));
    ui_->Edit3->setText(QString::number(app_.s_TaskPort));
    ui_->Edit4->setText(QString::fromStdString(app_.s_NodeId));
    ui_->Edit5->setText(QString::fromStdString(app_.s_DatabaseId));
    ui_->Edit6->setText(QString::fromStdString(app_.s_ProvinceId));
    ui_->Edit7->setText(QString::number(app_.s_WebPort));
    QDialog::showEvent(event);
}

void TSetupForm::BitBtn1Click()
{
    // The server IP field is not in this list, so it may be left blank; each listed field needs
    // non-blank text.
    for (const QLineEdit* edit :
         {ui_->Edit1, ui_->Edit2, ui_->Edit3, ui_->Edit4, ui_->Edit6, ui_->Edit7, ui_->Edit5}) {
        if (edit->text().trimmed().isEmpty()) {
            ShowMessage(QStringLiteral("对不起，参数填写不完整，请重新输入！"), kTipCaption);
            return;
        }
    }
    const std::optional<int> msgPort = Port(ui_->Edit2->text());
    if (!msgPort) {
        ShowMessage(QStringLiteral("对不起，消息端口号无效，请重新输入！"), kTipCaption);
        return;
    }
    const std::optional<int> taskPort = Port(ui_->Edit3->text());
    if (!taskPort) {
        ShowMessage(QStringLiteral("对不起，任务端口号无效，请重新输入！"), kTipCaption);
        return;
    }
    const std::optional<int> webPort = Port(ui_->Edit7->text());
    if (!webPort) {
        ShowMessage(QStringLiteral("对不起，Web端口号无效，请重新输入！"), kTipCaption);
        return;
    }

    // The application object is changed before the file is written. So if the save fails, the new
    // values stay in memory while execute stays false.
    app_.s_NodeAddress = ui_->Edit1->text().trimmed().toStdString();
    app_.s_MsgPort = *msgPort;
    app_.s_TaskPort = *taskPort;
    app_.s_WebPort = *webPort;
    app_.s_NodeId = ui_->Edit4->text().trimmed().toStdString();
    app_.s_DatabaseId = ui_->Edit5->text().trimmed().toStdString();
    app_.s_ProvinceId = ui_->Edit6->text().trimmed().toStdString();
    app_.S_ServerIp = ui_->edtServerIp->text().trimmed().toStdString();

    IniFile ini;
    const auto file = SettingsFilePath(app_.gAppPath.toStdString());
    std::string error;
    // The existing file is loaded first, so that only the system section is replaced when it is
    // saved again.
    ini.Load(file);
    std::error_code made;
    // A failure to create the folder is not shown here; a save that then fails reports its own
    // error.
    std::filesystem::create_directories(file.parent_path(), made);
    if (!WriteSystemSection(ini, app_.Addressing(), &error) || !ini.SaveAs(file, &error)) {
        ShowMessage(QString::fromStdString(error), QStringLiteral("错误信息"), MessageIcon::Error);
        return;
    }
    execute = true;
    accept();
}

void TSetupForm::BitBtn2Click()
{
    execute = false;
    reject();
}

}  // namespace marlox
