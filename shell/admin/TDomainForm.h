#pragma once
// The organisation profile dialog: edits the profile held by the application object and saves
// it to the profile's own row. A failed save leaves the profile in memory as it was. The SMS and
// mail secrets are shown to, and changed by, administrators only.
#include <QDialog>

#include <memory>

namespace Ui {
class TDomainForm;
}

namespace marlox {

class AppContext;

class TDomainForm : public QDialog {
    Q_OBJECT
public:
    explicit TDomainForm(AppContext& app, QWidget* parent = nullptr);
    ~TDomainForm() override;

    /// True once the profile was saved.
    bool execute = false;

public slots:
    void btn1Click();
    void btn2Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    bool ShowsSecrets() const;

    AppContext& app_;
    std::unique_ptr<Ui::TDomainForm> ui_;
};

}  // namespace marlox
