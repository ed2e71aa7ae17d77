#pragma once
// The role list: every role with its code, name and description; new, modify and delete through
// the role editor. Roles "00" and "01" are never changed, "00" to "04" never deleted.
#include <QDialog>

#include <memory>

namespace Ui {
class TRoleForm;
}

namespace marlox {

class AppContext;

class TRoleForm : public QDialog {
    Q_OBJECT
public:
    explicit TRoleForm(AppContext& app, QWidget* parent = nullptr);
    ~TRoleForm() override;

    /// Reads the roles into the list view.
    void ShowRoleList();

public slots:
    void BitBtn1Click();
    void BitBtn2Click();
    void BitBtn3Click();
    void BitBtn4Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    AppContext& app_;
    std::unique_ptr<Ui::TRoleForm> ui_;
    bool loaded_ = false;
};

}  // namespace marlox
