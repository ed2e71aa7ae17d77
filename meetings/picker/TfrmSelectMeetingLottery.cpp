/*
 * Lets the operator choose which current meeting becomes app_.gMeetingId. The first show reads the
 * meetings once and fills the combo box with their titles, each carrying the meeting id as item
 * data. The confirm button is enabled only when at least one meeting was read; a read failure or
 * an empty list only shows a message. A caller that sets kPickForSignInProperty before showing
 * gets sign-in wording in the label and in the empty-list message.
 */
#include "meetings/picker/TfrmSelectMeetingLottery.h"

#include "meetings/records/CurrentMeetings.h"
#include "shell/app/AppContext.h"
#include "shell/pages/PageRegistry.h"
#include "shell/ui/ShellUi.h"
#include "ui_TfrmSelectMeetingLottery.h"

namespace marlox {

TfrmSelectMeetingLottery::TfrmSelectMeetingLottery(AppContext& app, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfrmSelectMeetingLottery>()), app_(app)
{
    ui->setupUi(this);
    connect(ui->btn1, &QPushButton::clicked, this, &TfrmSelectMeetingLottery::btn1Click);
    connect(ui->btn2, &QPushButton::clicked, this, &TfrmSelectMeetingLottery::btn2Click);
}

TfrmSelectMeetingLottery::~TfrmSelectMeetingLottery() = default;

void TfrmSelectMeetingLottery::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // shown_ keeps a later show of the same dialog from re-reading the meetings or resetting the
    // selection.
    if (!shown_) {
        shown_ = true;
        // Picking the kiosk's meeting, the window speaks of a meeting to sign in to, as the
        // desk does, not of a draw.
        forSignIn_ = property(kPickForSignInProperty).toBool();
        if (forSignIn_)
            ui->lbl1->setText(QStringLiteral("选择会议："));
        FormShow();
    }
}

void TfrmSelectMeetingLottery::FormShow()
{
    switch (FillCbbMeeting()) {
    case Filled:
        ui->btn1->setEnabled(true);
        break;
    case ReadFailed:
        ShowMessage(QStringLiteral("对不起，读取活动主题失败，请稍后再试！"), QString());
        break;
    case NoMeeting:
        ShowMessage(forSignIn_ ? QStringLiteral("请先添加会议或者设置会议结束时间不要过期！")
                               : QStringLiteral("对不起，没有可以抽奖的活动主题，请设置活动信息！"),
                    QString());
        break;
    }
}

TfrmSelectMeetingLottery::TFillResult TfrmSelectMeetingLottery::FillCbbMeeting()
{
    const auto meetings = ReadCurrentMeetings(app_.DBA);
    if (!meetings)
        return ReadFailed;
    ui->cbbMeeting->clear();
    for (const TMeetingChoice& meeting : *meetings)
        ui->cbbMeeting->addItem(QString::fromStdString(meeting.Title), meeting.Id);
    // An empty list leaves no selection (-1), which btn1Click treats as nothing to confirm.
    ui->cbbMeeting->setCurrentIndex(meetings->empty() ? -1 : 0);
    return meetings->empty() ? NoMeeting : Filled;
}

void TfrmSelectMeetingLottery::btn1Click()
{
    // Without a selection the current meeting stays as it was and the window stays open.
    if (ui->cbbMeeting->currentIndex() < 0)
        return;
    // The item data is the meeting's Id from FillCbbMeeting.
    app_.gMeetingId = ui->cbbMeeting->currentData().toInt();
    done(QDialog::Accepted);
}

void TfrmSelectMeetingLottery::btn2Click()
{
    done(QDialog::Rejected);
}

}  // namespace marlox
