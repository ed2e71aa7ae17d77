#pragma once
// The home page embedded in the main window: the organisation's name, telephone and address,
// the program title, the announcements and the picture "welcome.png" of the program folder
// (shown without it when the file is missing or unreadable).
#include <QWidget>

#include <memory>

namespace Ui {
class TfrmWelcome;
}

namespace marlox {

class AppContext;

class TfrmWelcome : public QWidget {
    Q_OBJECT
public:
    explicit TfrmWelcome(AppContext& app, QWidget* parent = nullptr);
    ~TfrmWelcome() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();

    AppContext& app_;
    std::unique_ptr<Ui::TfrmWelcome> ui_;
};

}  // namespace marlox
