#pragma once
// The operator login shown during start-up. The typed id and password go to the application
// server with the login task, which checks the password; once the server accepted, the operator
// record is read. The operator table keeps no password.
#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

namespace Ui {
class TLoginForm;
}

namespace marlox {

class AppContext;

/// Code of the server's refusal of a login (wrong password or unknown account alike).
inline constexpr std::string_view kLoginRefusedCode = "90020";

/// Settings-file section and keys of the trial account that the dialog offers.
inline constexpr std::string_view kLoginSection = "Login";
inline constexpr std::string_view kTrialAccountKey = "Trial Account";
inline constexpr std::string_view kTrialPasswordKey = "Trial Password";
inline constexpr std::string_view kDefaultTrialAccount = "001";
inline constexpr std::string_view kDefaultTrialPassword = "123";

class TLoginForm : public QDialog {
    Q_OBJECT
public:
    /// On success the application object's a_Operator holds the operator and its connection is
    /// open.
    explicit TLoginForm(AppContext& app, QWidget* parent = nullptr);
    ~TLoginForm() override;

    /// The trimmed id of the last attempt.
    QString UserId;
    /// Read nowhere; kept for the windows that expect them.
    QString UserName;
    QString UserType;
    /// A login succeeded.
    bool executed = false;
    /// The connection was opened by this dialog.
    bool isconnected = false;

    /// Called once a login succeeded, before the dialog closes (binds the disconnect handler).
    std::function<void()> OnLoggedIn;

public slots:
    void BitBtn1Click();
    void BitBtn2Click();
    void BitBtn3Click();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    AppContext& app_;
    std::unique_ptr<Ui::TLoginForm> ui_;
};

}  // namespace marlox
