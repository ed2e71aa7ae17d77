#pragma once
// The operator editor: account, password, name, department and role. Saving writes the
// operator's row with the role's rights and changes the operator's server account in the same
// step (OperatorAccounts.h). The password goes to the server only; no window keeps it.
#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class TEditUserForm;
}

namespace marlox {

class AppContext;

class TEditUserForm : public QDialog {
    Q_OBJECT
public:
    explicit TEditUserForm(AppContext& app, QWidget* parent = nullptr);
    ~TEditUserForm() override;

    /// 1 new, 2 modify (the account cannot change; an empty password keeps the current one).
    int mode = 1;
    QString OperatorId;
    QString OperatorName;
    QString DepartId;
    QString DepartName;
    QString RoleId;
    QString roleName;
    /// True once the save succeeded.
    bool Execute = false;

public slots:
    void BitBtn1Click();
    void BitBtn2Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    /// Fills a list from "code-name" rows; false when the read gave no row.
    bool FillList(const char* sql, const char* codeField, const char* nameField, bool role);
    bool Save(const QString& password);

    AppContext& app_;
    std::unique_ptr<Ui::TEditUserForm> ui_;
};

}  // namespace marlox
