#pragma once
// The about box: the maker's lines and the organisation the program is licensed to.
#include <QDialog>
#include <QLabel>

#include <memory>

namespace Ui {
class TAboutForm;
}

namespace marlox {

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    /// `programFolder` holds "login.png" (with a trailing separator).
    explicit TAboutForm(QString programFolder, QWidget* parent = nullptr);
    ~TAboutForm() override;

    /// The organisation line; the caller sets it before showing the box.
    QLabel* Label1() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString programFolder_;
    std::unique_ptr<Ui::TAboutForm> ui_;
};

}  // namespace marlox
