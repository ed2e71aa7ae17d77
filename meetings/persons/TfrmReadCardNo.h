#pragma once
// The card binding "读卡号/手环号": the card number a reader types (or the operator) followed by
// Enter is stored with the person; F3 closes without storing. Opened through the page registry
// it takes the dynamic properties "EmpNo" and "Name" and, when Accepted, hands the stored number
// back in "CardNo".

#include <QAction>
#include <QDialog>

#include <memory>

namespace Ui {
class TfrmReadCardNo;
}

namespace marlox {

class AppContext;

class TfrmReadCardNo : public QDialog {
    Q_OBJECT
public:
    explicit TfrmReadCardNo(AppContext& app, QWidget* parent = nullptr);
    ~TfrmReadCardNo() override;

    /// True when a number was stored.
    bool execute = false;

    /// The person shown (labels "编号：" and "姓名：").
    void SetPerson(const QString& empNo, const QString& name);
    /// The number in the input box.
    QString CardNo() const;

    /// Enter in the input box: stores the number and closes, or says what is missing.
    void edtCardNoKeyPress();
    /// F3: closes without storing.
    void actEscExitExecute();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TfrmReadCardNo> ui;
    AppContext& app_;
    QString empNo_;  ///< the person whose card number is read
    QAction actEscExit;
};

}  // namespace marlox
