#pragma once
// The logged-in operator changes the own password. The server checks the old password and keeps
// the new one (the account task of the server accounts); the connection then carries the new one.
#include <QDialog>

#include <memory>

namespace Ui {
class TPasswordForm;
}

namespace marlox {

class TUserConnection;
class TUserManage;

class TPasswordForm : public QDialog {
    Q_OBJECT
public:
    /// `operatorId` is the logged-in operator's account; `accounts` is bound to `connection`.
    TPasswordForm(TUserConnection& connection, TUserManage& accounts, QString operatorId,
                  QWidget* parent = nullptr);
    ~TPasswordForm() override;

public slots:
    void BitBtn1Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    TUserConnection& connection_;
    TUserManage& accounts_;
    QString operatorId_;
    std::unique_ptr<Ui::TPasswordForm> ui_;
};

}  // namespace marlox
