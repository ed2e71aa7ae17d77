#pragma once
// The meeting picker: makes one of the current meetings the program's current meeting before
// the kiosk or the prize draw opens. It hands the meeting back only when closed with "确认".

#include <QDialog>

#include <memory>

namespace Ui {
class TfrmSelectMeetingLottery;
}

namespace marlox {

class AppContext;

class TfrmSelectMeetingLottery : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSelectMeetingLottery(AppContext& app, QWidget* parent = nullptr);
    ~TfrmSelectMeetingLottery() override;

    /// Outcome of filling the meeting box.
    enum TFillResult : int {
        Filled = 0,
        ReadFailed = 1,
        NoMeeting = 2,
    };

    void FormShow();
    /// Fills the meeting box with the current meetings, newest first, the first selected.
    TFillResult FillCbbMeeting();
    /// "确认": the selected meeting becomes the current meeting; the window closes with OK.
    void btn1Click();
    /// "取消": the window closes; the current meeting stays.
    void btn2Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TfrmSelectMeetingLottery> ui;
    AppContext& app_;
    bool shown_ = false;
    bool forSignIn_ = false;  ///< It picks the kiosk's meeting (kPickForSignInProperty).
};

}  // namespace marlox
