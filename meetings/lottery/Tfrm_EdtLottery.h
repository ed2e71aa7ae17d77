#pragma once
// The prize editor: name, number of winners and the "默认中奖" text of one prize. The caller sets
// `mode` (and for a change the three values), runs it, and reads `execute` and the values back.

#include <QDialog>
#include <QString>

#include <cstdint>
#include <memory>

namespace Ui {
class Tfrm_EdtLottery;
}

namespace marlox {

class Tfrm_EdtLottery : public QDialog {
    Q_OBJECT
public:
    explicit Tfrm_EdtLottery(QWidget* parent = nullptr);
    ~Tfrm_EdtLottery() override;

    int mode = 0;  ///< 0 new, 1 change
    QString awardname;
    std::int32_t num = 0;
    QString defaultemp;
    bool execute = false;  ///< true once "保 存" accepted the values

    void FormShow();
    /// "保 存": checks the name and the number, takes the values over and closes.
    void btn1Click();
    /// "取消".
    void btn2Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::Tfrm_EdtLottery> ui;
    bool shown_ = false;
};

}  // namespace marlox
