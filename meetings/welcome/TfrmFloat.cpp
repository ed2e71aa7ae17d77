/*
 * Builds the borderless welcome window, places it on its target screen and, on its first show,
 * lays it out through ShowWelcomeLayout. ShowScreenInfo fills the person's fields and starts a
 * one-second timer. Each tick raises ifreshtime; past gRefreshTime the window goes back to idle
 * and the timer stops. When gIsShowNameGroupNo is on, the list of signed-in names is read again on
 * the first show and after each person.
 */
#include "meetings/welcome/TfrmFloat.h"

#include <QGuiApplication>
#include <QScreen>

#include "shell/app/AppContext.h"
#include "shell/settings/ProgramSettings.h"
#include "ui_TfrmFloat.h"

namespace marlox {

TfrmFloat::TfrmFloat(AppContext& app, const TProgramSettings& settings)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), ui(std::make_unique<Ui::TfrmFloat>()),
      app_(app), settings_(settings)
{
    ui->setupUi(this);
    // The field labels and the photo stay hidden until ShowWelcomeLayout shows those whose setting
    // is on.
    for (QLabel* label :
         std::initializer_list<QLabel*>{ui->lblEmpNo, ui->lblName, ui->lblMobile, ui->lblCompany,
                                        ui->lblJob, ui->lblGroupNO, ui->lblIdNo, ui->imgPhoto})
        label->setVisible(false);
    tmr1.setObjectName(QStringLiteral("tmr1"));
    // One tick per second, so ifreshtime counts seconds.
    tmr1.setInterval(1000);
    connect(&tmr1, &QTimer::timeout, this, &TfrmFloat::tmr1Timer);
    if (settings_.gIsShowNameGroupNo)
        nameList_.CreateLabel(*this, settings_, app_.gAppPath);
    // With a single monitor the welcome screen shares it with the desk: it opens behind the desk
    // and leaves it the keyboard.
    if (QGuiApplication::screens().size() < 2)
        setAttribute(Qt::WA_ShowWithoutActivating);
    FormActivate();
}

TfrmFloat::~TfrmFloat() = default;

QScreen* TfrmFloat::TargetScreen()
{
    const auto screens = QGuiApplication::screens();
    // primaryScreen can return null, which is why FormActivate checks the result.
    return screens.size() > 1 ? screens.at(1) : QGuiApplication::primaryScreen();
}

void TfrmFloat::FormActivate()
{
    if (QScreen* screen = TargetScreen()) {
        setScreen(screen);
        setGeometry(screen->geometry());
    }
}

void TfrmFloat::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // On a single screen this keeps the desk window above the welcome window.
    if (testAttribute(Qt::WA_ShowWithoutActivating))
        lower();
    // The layout is built on the first show only; later shows keep it.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TfrmFloat::FormShow()
{
    ShowWelcomeLayout(*this, settings_, app_.gAppPath);
    Refresh();
    if (settings_.gIsShowNameGroupNo &&
        !nameList_.ShowNameGroupNo(app_.DBA, app_.gMeetingId, settings_))
        ui->lblNotice->setText(QStringLiteral("读取签到人员信息失败，请稍后再试！"));
}

void TfrmFloat::Refresh()
{
    ClearWelcomeFields(*this);
    ifreshtime = 0;
}

void TfrmFloat::ShowScreenInfo(const TLookupRow& person, const QImage& photo)
{
    FillWelcomeFields(*this, person, photo);
    tmr1.start();
    // QTimer::start restarts a running timer, and the count starts again from zero, so each new
    // person gets the full display time.
    ifreshtime = 0;
    if (settings_.gIsShowNameGroupNo &&
        !nameList_.ShowNameGroupNo(app_.DBA, app_.gMeetingId, settings_))
        ui->lblNotice->setText(QStringLiteral("读取签到人员信息失败，请稍后再试！"));
}

void TfrmFloat::tmr1Timer()
{
    // The pre-increment makes the window idle on the tick after gRefreshTime: with gRefreshTime 5,
    // ticks 1 to 5 keep the person and tick 6 clears it.
    if (++ifreshtime > settings_.gRefreshTime) {
        Refresh();
        tmr1.stop();
    }
}

}  // namespace marlox
