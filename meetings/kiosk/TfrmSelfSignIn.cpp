#include "meetings/kiosk/TfrmSelfSignIn.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "link/core/VelStrUtils.h"
#include "link/dataset/ClientDataSet.h"
#include "meetings/signin/PersonCard.h"
#include "meetings/signin/ScanTaker.h"
#include "meetings/signin/ServerWait.h"
#include "meetings/signin/SignPrompts.h"
#include "meetings/idcard/IdCardReader.h"
#include "shell/app/AppContext.h"
#include "shell/log/LogWriter.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/ui/ReportingUi.h"
#include "shell/ui/ShellUi.h"
#include "shell/util/QtText.h"
#include "ui_TfrmSelfSignIn.h"

namespace marlox {

TfrmSelfSignIn::TfrmSelfSignIn(AppContext& app, const TProgramSettings& settings,
                               std::string operatorId, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      ui(std::make_unique<Ui::TfrmSelfSignIn>()), app_(app), settings_(settings),
      operatorId_(std::move(operatorId))
{
    ui->setupUi(this);
    for (QLabel* label : std::initializer_list<QLabel*>{ui->lblEmpNo, ui->lblName, ui->lblMobile,
                                                        ui->lblCompany, ui->lblJob, ui->lblGroupNO,
                                                        ui->lblIdNo, ui->imgPhoto, ui->lblNum})
        label->setVisible(false);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        setScreen(screen);
        setGeometry(screen->geometry());
    }
    setWindowState(Qt::WindowFullScreen);

    pmExit = new QMenu(this);
    pmExit->setObjectName(QStringLiteral("pmExit"));
    QAction* exit = pmExit->addAction(QStringLiteral("退出"));
    exit->setObjectName(QStringLiteral("UI1"));
    connect(exit, &QAction::triggered, this, &TfrmSelfSignIn::UI1Click);
    connect(ui->img1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmExit->popup(ui->img1->mapToGlobal(at)); });
    connect(ui->edtCardNo, &QLineEdit::returnPressed, this, &TfrmSelfSignIn::edtCardNoKeyPress);
    // A scan into any window while the kiosk is shown (the badge window, the camera window, the
    // exit menu) is taken out of it and looked up here, once the guest before is served.
    scans_ = std::make_unique<TScanTaker>(
        *this, *ui->edtCardNo,
        TScanHooks{.Serve =
                       [this](const QString& code) {
                           ui->edtCardNo->setFocus();
                           ui->edtCardNo->setText(code);
                           edtCardNoKeyPress();
                       },
                   .RunOn = [this] { return TSignRun::Of(app_.gMeetingId).has_value(); },
                   .Busy = [this] { return serving_; }},
        "selfsignin");

    tmr2.setObjectName(QStringLiteral("tmr2"));
    tmr2.setInterval(1000);
    connect(&tmr2, &QTimer::timeout, this, &TfrmSelfSignIn::tmr2Timer);
    tmr2.start();

    if (settings_.gIsShowNameGroupNo)
        nameList_.CreateLabel(*this, settings_, app_.gAppPath);
    if (settings_.gEnableIdCard) {
        reader_ = new TIdCardReader(
            IdCardLibraryFile(app_.gAppPath, settings_.gIdCardLibrary),
            ReaderStatusLine(ui->lblStation), [this](const TCardRecord& card) { CardRead(card); },
            this, [this] { CardUnreadable(); });
        reader_->setObjectName(QStringLiteral("idCardReader"));
    }
}

TfrmSelfSignIn::~TfrmSelfSignIn()
{
    reporting_.reset();
    CloseReader();
}

void TfrmSelfSignIn::showEvent(QShowEvent* event)
{
    if (!reporting_)
        reporting_ = std::make_unique<ScopedReportingUi>(
            [this](const QString& text, const QString& caption, MessageIcon icon) {
                // A box may be asked off the user-interface thread; the line changes on it.
                QMetaObject::invokeMethod(this, [this, text, caption, icon] {
                    const TLogType level = icon == MessageIcon::Error     ? TLogType::Error
                                           : icon == MessageIcon::Warning ? TLogType::Warning
                                                                          : TLogType::Info;
                    Log().Log(level,
                              (caption.isEmpty() ? text : caption + QStringLiteral("：") + text)
                                  .toStdString(),
                              "selfsignin");
                    ShowStationText(ui->lblStation, QString(text).replace('\n', ' '));
                });
            });
    QDialog::showEvent(event);
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TfrmSelfSignIn::closeEvent(QCloseEvent* event)
{
    CloseReader();
    QDialog::closeEvent(event);
}

void TfrmSelfSignIn::hideEvent(QHideEvent* event)
{
    reporting_.reset();
    scans_->ReleaseHeldKeys();
    QDialog::hideEvent(event);
}

void TfrmSelfSignIn::CloseReader()
{
    // The reader goes with the kiosk: its poll stops and its port is closed.
    if (reader_)
        reader_->Stop();
}

void TfrmSelfSignIn::FormShow()
{
    ShowWelcomeLayout(*this, settings_, app_.gAppPath);
    ifreshtime = 0;
    if (settings_.gIsShowNameGroupNo &&
        !nameList_.ShowNameGroupNo(app_.DBA, app_.gMeetingId, settings_))
        ui->lblNotice->setText(QStringLiteral("读取签到人员信息失败，请稍后再试！"));
    ui->edtCardNo->setGeometry(-10, 0, 0, ui->edtCardNo->height());
    // The status line is read from where the guest stands: a footer across the bottom, large,
    // two lines, light on a dark ground of its own whatever the backdrop.
    const int wide = std::max(0, width() - 20);
    ui->lblStation->setGeometry(10, height() - 10 - ui->lblStation->height(), wide,
                                ui->lblStation->height());
    ui->lblResult->setGeometry(ResultPlace());
    ShowResult({}, "");
    ui->edtCardNo->setFocus();
    if (reader_)
        reader_->InitReadCard();
}

QRect TfrmSelfSignIn::ResultPlace() const
{
    // What the greeting may show: the notice, the photo's frame, and each field shown from its
    // place to the window's right edge, one line of its font high.
    std::vector<QRect> taken{ui->lblNotice->geometry()};
    if (settings_.gShowPhoto)
        taken.push_back(ui->imgPhoto->geometry());
    for (QLabel* field : {ui->lblEmpNo, ui->lblName, ui->lblMobile, ui->lblCompany, ui->lblJob,
                          ui->lblGroupNO, ui->lblIdNo})
        if (field->isVisibleTo(this))
            taken.emplace_back(field->pos(), QSize(std::max(0, width() - field->x()),
                                                   field->fontMetrics().height()));
    for (const auto& labels : {nameList_.Names(), nameList_.Seats()})
        for (const QPointer<QLabel>& label : labels)
            if (label)
                taken.push_back(label->geometry());
    // The guest's outcome goes at the top where it covers none of it, else right above the
    // status line.
    const int high = ui->lblResult->height();
    const int wide = std::max(0, width() - 20);
    const QRect top(10, 10, wide, high);
    const QRect bottom(10, ui->lblStation->y() - 8 - high, wide, high);
    for (const QRect& place : {top, bottom})
        if (std::none_of(taken.begin(), taken.end(),
                         [&place](const QRect& shown) { return shown.intersects(place); }))
            return place;
    return bottom;
}

void TfrmSelfSignIn::SetKeyClock(std::function<qint64()> clock)
{
    scans_->SetKeyClock(std::move(clock));
}

void TfrmSelfSignIn::CardRead(const TCardRecord& card)
{
    if (settings_.gSignWay == 0)
        ui->edtCardNo->setText(ToQ(card.IdNo));
    else if (settings_.gSignWay == 1)
        ui->edtCardNo->setText(ToQ(card.Name));
    CardMsg = card;
    edtCardNoKeyPress();
    CardMsg.reset();  // a later scanned code takes nothing of this card
}

void TfrmSelfSignIn::CardUnreadable()
{
    ClearWelcomeFields(*this);
    ShowResult(QString::fromUtf8(kUnreadableCardText), "failed");
    PlaySignSound(app_.prompter(), settings_, "qdsb.wav");
}

void TfrmSelfSignIn::ShowResult(const QString& text, const char* outcome)
{
    // Signed in, already signed in and refused each look different, seen from where the guest
    // stands, with or without sound.
    static constexpr std::pair<std::string_view, const char*> kStyles[] = {
        {"done", "color: white; background: #1a7f37;"},
        {"already", "color: #3d2b00; background: #f0b400;"},
        {"stranger", "color: white; background: #cf222e;"},
        {"failed", "color: #cf222e; background: #ffebe9;"},
        {"waiting", "color: #3d444d; background: #d8dee4;"},
    };
    QString style;
    for (const auto& [name, colours] : kStyles)
        if (name == outcome)
            style = QString::fromLatin1(colours) +
                    QStringLiteral(" font-size: 32px; font-weight: bold;");
    ui->lblResult->setStyleSheet(style);
    ui->lblResult->setProperty("outcome", QString::fromLatin1(outcome));
    ui->lblResult->setText(text);
    ui->lblResult->setVisible(!text.isEmpty());
    ui->lblResult->raise();
    if (!text.isEmpty() && !tmr2.isActive())
        tmr2.start();  // it goes with the guest's fields
}

void TfrmSelfSignIn::edtCardNoKeyPress()
{
    const std::string text = ui->edtCardNo->text().trimmed().toStdString();
    if (!text.empty() && !serving_) {
        // The guest sees at once that the kiosk waits for the server; every outcome below
        // replaces the waiting state.
        serving_ = true;
        ShowResult(QString::fromUtf8(kServerWaitText), "waiting");
        ui->lblStation->clear();  // an earlier guest's failure is not this guest's
        std::optional<TServerWait> wait(std::in_place, app_.DBA, settings_.gDeskTimeout,
                                        *ui->lblResult);
        QElapsedTimer request;
        request.start();
        if (IsChry(text)) {
            const std::string empNo = person_.EmpNo;
            const QString who = ToQ(person_.Name);
            request.start();
            switch (InSign(empNo)) {
            case TSignInResult::Signed:
                ShowResult(who + QStringLiteral("签到成功！"), "done");
                if (QString message;
                    settings_.gPrintCard && PrintCard && !PrintCard(empNo, message))
                    ShowStationText(ui->lblStation, message.isEmpty()
                                                        ? QStringLiteral("对不起，打印失败！")
                                                        : message);
                if (settings_.gPlaySound)
                    PlayVoince(app_.prompter(), settings_, person_.Name, person_.Mobile);
                break;
            case TSignInResult::AlreadySigned:
                ShowResult(who + QStringLiteral("已经签到，不要重复签到！"), "already");
                PlaySignSound(app_.prompter(), settings_, "yjqd.wav");
                break;
            case TSignInResult::Failed: {
                // Without an answer the sign-in may have been made: the next try tells.
                // A meeting deleted meanwhile is said as such: trying again cannot succeed.
                const QString failure =
                    NoServerAnswer(app_.DBA, settings_.gDeskTimeout, request)
                        ? QStringLiteral("签到未确认，服务器没有应答，请重新签到！")
                    : MeetingExists(app_.DBA, app_.gMeetingId) == false
                        ? QString::fromUtf8(kMeetingGoneText)
                        : QStringLiteral("签到失败，请重新签到！");
                ShowResult(who + failure, "failed");
                ShowStationText(ui->lblStation, failure);
                PlaySignSound(app_.prompter(), settings_, "qdsb.wav");
                break;
            }
            }
        } else if (lookupFailed_) {
            // Told on the screen, not in a box that the next guest's scan would close.
            ClearWelcomeFields(*this);
            ShowResult(QString::fromUtf8(NoServerAnswer(app_.DBA, settings_.gDeskTimeout, request)
                                             ? kNoAnswerText
                                             : kLookupFailedText),
                       "failed");
            PlaySignSound(app_.prompter(), settings_, "qdsb.wav");
        } else {
            // Nobody found: the screen shows no earlier guest as if this one were them.
            ClearWelcomeFields(*this);
            ShowResult(QStringLiteral("不是参会人员！"), "stranger");
            PlaySignSound(app_.prompter(), settings_, "bschry.wav");
            // Only a card read for this very lookup is added, never an older card's holder.
            if (settings_.gIsAddInfoIdCardSign && CardMsg)
                ShowStationText(ui->lblStation, AddIdCardInfo());
        }
        wait.reset();
        serving_ = false;
        ui->edtCardNo->clear();
        ui->edtCardNo->setFocus();
    }
    if (settings_.gEnableIdCard && reader_)
        reader_->Resume();
    scans_->ScheduleHeldScans();  // the guests scanned while this one was served come next
}

bool TfrmSelfSignIn::IsChry(const std::string& acardno)
{
    const auto person = FindPerson(app_, app_.gMeetingId, acardno, &lookupFailed_);
    if (!person)
        return false;
    person_ = *person;
    FillWelcomeFields(*this, person_,
                      ShownPhoto(app_, person_.EmpNo, CardMsg ? &*CardMsg : nullptr));
    ui->lblNum->setText(QString::number(person_.number));
    if (!tmr2.isActive())
        tmr2.start();  // the count runs on from where it is
    return true;
}

TSignInResult TfrmSelfSignIn::InSign(const std::string& acardno)
{
    // The kiosk signs into the meeting picked before it opened, and into none without one.
    const auto run = TSignRun::Of(app_.gMeetingId);
    if (!run)
        return TSignInResult::Failed;
    const auto result = SignIn(app_.DBA, *run, acardno, operatorId_, settings_.gIsSignNumber);
    // The ordinal written, for the badge; asked for only when sign-ins are numbered.
    if (result == TSignInResult::Signed && settings_.gIsSignNumber)
        if (const auto totals = CountSign(app_.DBA, app_.gMeetingId, acardno)) {
            ui->lblNum->setText(QString::number(std::max(0, totals->Number)));
            HoldSignOrdinal(app_, acardno, std::max(0, totals->Number));
        }
    return result;
}

QString TfrmSelfSignIn::AddIdCardInfo()
{
    QString notAdded = QStringLiteral("添加人员信息失败！");
    const auto run = TSignRun::Of(app_.gMeetingId);
    if (!run)
        return notAdded;
    const auto empNo = AddCardHolderPerson(app_, *run, *CardMsg, settings_.gDepId, &notAdded);
    if (!empNo)
        return notAdded;
    // The holder is added, not signed in (the next read of the card signs in): the screen
    // greets nobody, and the card's photo becomes the new person's.
    ClearWelcomeFields(*this);
    ShownPhoto(app_, *empNo, &*CardMsg);
    return QStringLiteral("添加人员信息成功！");
}

void TfrmSelfSignIn::Refresh()
{
    ClearWelcomeFields(*this);
    ShowResult({}, "");
    ifreshtime = 0;
    ui->lblStation->clear();
}

void TfrmSelfSignIn::tmr2Timer()
{
    if (++ifreshtime > settings_.gRefreshTime) {
        Refresh();
        tmr2.stop();
    }
}

void TfrmSelfSignIn::UI1Click()
{
    close();
}

}  // namespace marlox
