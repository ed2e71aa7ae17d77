#pragma once
// The operator list: account, name, department and role of every operator (never a password);
// new, modify and delete through the operator editor. The built-in account ADMIN (any case) is
// neither changed nor deleted here.
#include <QDialog>

#include <memory>

#include "shell/entities/EntityTables.h"

namespace Ui {
class TUserForm;
}

namespace marlox {

class AppContext;

class TUserForm : public QDialog {
    Q_OBJECT
public:
    explicit TUserForm(AppContext& app, QWidget* parent = nullptr);
    ~TUserForm() override;

    /// The operators read when the window was shown; null when the read failed.
    std::unique_ptr<ToperatorList> OperatorList;

public slots:
    void RzButton1Click();
    void RzButton2Click();
    void RzButton3Click();
    void RzButton4Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();

    AppContext& app_;
    std::unique_ptr<Ui::TUserForm> ui_;
    bool loaded_ = false;
};

}  // namespace marlox
