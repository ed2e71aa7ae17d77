#pragma once
// The connection settings dialog: where the application server and the web site are. Its values
// are those of section "System" of the settings file, which it writes on OK.
#include <QDialog>

#include <memory>

namespace Ui {
class TSetupForm;
}

namespace marlox {

class AppContext;

class TSetupForm : public QDialog {
    Q_OBJECT
public:
    explicit TSetupForm(AppContext& app, QWidget* parent = nullptr);
    ~TSetupForm() override;

    /// The settings were saved.
    bool execute = false;

public slots:
    void BitBtn1Click();
    void BitBtn2Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    AppContext& app_;
    std::unique_ptr<Ui::TSetupForm> ui_;
};

}  // namespace marlox
