#include "meetings/lottery/TfrmLottery.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <utility>
#include <vector>

#include "shell/app/AppContext.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/ui/ShellUi.h"
#include "ui_TfrmLottery.h"

namespace marlox {

namespace {

constexpr int kTickMs = 50;

void Enable(std::initializer_list<QPushButton*> buttons, bool on)
{
    for (QPushButton* button : buttons)
        button->setEnabled(on);
}

}  // namespace

TTimerTicker::TTimerTicker(QObject& owner) : tmr1(new QTimer(&owner))
{
    tmr1->setObjectName(QStringLiteral("tmr1"));
    tmr1->setInterval(kTickMs);
    QObject::connect(tmr1, &QTimer::timeout, [this] {
        if (tick_)
            tick_();
    });
}

TTimerTicker::~TTimerTicker()
{
    if (tmr1) {
        tmr1->stop();
        QObject::disconnect(tmr1, nullptr, nullptr, nullptr);
    }
}

void TTimerTicker::Start(std::function<void()> tick)
{
    tick_ = std::move(tick);
    if (tmr1)
        tmr1->start();
}

void TTimerTicker::Stop()
{
    if (tmr1)
        tmr1->stop();
}

bool TTimerTicker::Active() const
{
    return tmr1 && tmr1->isActive();
}

TfrmLottery::TfrmLottery(AppContext& app, const TProgramSettings& settings,
                         std::shared_ptr<TDrawRandom> random, std::unique_ptr<TDrawTicker> ticker,
                         QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      ui(std::make_unique<Ui::TfrmLottery>()), app_(app), settings_(settings),
      random_(std::move(random)),
      ticker_(ticker ? std::move(ticker) : std::make_unique<TTimerTicker>(*this))
{
    ui->setupUi(this);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        setScreen(screen);
        setGeometry(screen->geometry());
    }
    setWindowState(Qt::WindowFullScreen);
    // Without the background picture the show has a dark red stage.
    setStyleSheet(QStringLiteral("QDialog#frmLottery { background-color: #7a0f12; }"
                                 "QPushButton { color: white; font-size: 16px; }"
                                 "QPushButton:disabled { color: #b08080; }"));
    font_.Font = QFont(font().family(), 28, QFont::Bold);
    font_.Color = QColor(0xFF, 0xD7, 0x00);

    connect(ui->btn1, &QPushButton::clicked, this, &TfrmLottery::btn1Click);
    connect(ui->btn2, &QPushButton::clicked, this, &TfrmLottery::btn2Click);
    connect(ui->btn3, &QPushButton::clicked, this, &TfrmLottery::btn3Click);
    connect(ui->btn6, &QPushButton::clicked, this, &TfrmLottery::btn6Click);
    connect(ui->btn7, &QPushButton::clicked, this, &TfrmLottery::btn7Click);
    connect(ui->btn4, &QPushButton::clicked, this, &TfrmLottery::btn4Click);
}

TfrmLottery::~TfrmLottery()
{
    ticker_->Stop();
}

void TfrmLottery::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!formShown_) {
        formShown_ = true;
        FormShow();
    }
}

void TfrmLottery::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    PlaceControls();
}

void TfrmLottery::PlaceControls()
{
    ui->img1->setGeometry(rect());
    ui->lbl2->setGeometry(0, std::max(0, settings_.gLotteryTop - 140), width(), 100);
    const QList<QPushButton*> buttons{ui->btn1, ui->btn7, ui->btn6, ui->btn2, ui->btn3, ui->btn4};
    const int w = 110;
    const int gap = 16;
    int left = (width() - int(buttons.size()) * (w + gap) + gap) / 2;
    for (QPushButton* button : buttons) {
        button->setGeometry(left, height() - 70, w, 40);
        left += w + gap;
    }
}

void TfrmLottery::FormShow()
{
    neiding = 0;
    QPixmap background(app_.gAppPath + QStringLiteral("1.jpg"));
    if (!background.isNull())
        ui->img1->setPixmap(background);
    PlaceControls();

    LotteryList = TlotteryList::ReadFromDB(app_.DBA, TSqlCondition::Eq("IsFinish", 0), "Id desc");

    ui->lbl2->clear();
    try {
        LoadFontFromFile(app_.FindFile(QStringLiteral("LotteryFont.fnt")), font_);
    } catch (const std::exception&) {
        // No font file: the built-in font of the show.
    }
    ui->lbl2->setFont(font_.Font);
    QPalette palette = ui->lbl2->palette();
    palette.setColor(QPalette::WindowText, font_.Color);
    ui->lbl2->setPalette(palette);
    Enable({ui->btn2, ui->btn3}, false);

    if (!LotteryList) {
        ShowMessage(QStringLiteral("对不起，读取奖项失败，请稍后再试！"), QString());
        LotteryList = std::make_unique<TlotteryList>();
        return;
    }
    if (LotteryList->Count() == 0)
        ShowMessage(QStringLiteral("奖项已经全部抽完，请重新设置奖项！"), QString());
}

bool TfrmLottery::ShowSignEmp()
{
    if (!LotteryList || neiding >= LotteryList->Count()) {
        ui->lbl2->setText(QStringLiteral("对不起，奖项已经全部抽完！"));
        ticker_->Stop();
        Enable({ui->btn2, ui->btn3}, false);
        return false;
    }
    const Tlottery& prize = CurrentPrize();
    if (prize.ff_num <= 0) {
        ShowMessage(QStringLiteral("对不起，该奖项的中奖人数设置错误，请重新设置奖项！"),
                    QStringLiteral("提示"), MessageIcon::Warning);
        return false;
    }
    // The layout puts gLotteryRowNum names in a row; without a positive number nothing rolls.
    if (settings_.gLotteryRowNum <= 0) {
        ShowMessage(QStringLiteral("对不起，每行显示的中奖人数设置错误，请重新设置！"),
                    QStringLiteral("提示"), MessageIcon::Warning);
        return false;
    }
    auto pool = ReadDrawPool(app_.DBA, app_.gMeetingId);
    if (!pool) {
        ShowMessage(QStringLiteral("读取签到人员资料失败，请稍后再试！"), QStringLiteral("提示"),
                    MessageIcon::Warning);
        return false;
    }
    if (pool->size() < std::size_t(prize.ff_num)) {
        ShowMessage(QStringLiteral("对不起，抽奖人数小于中奖人数！"), QString());
        return false;
    }
    if (!WinnersFit(*pool, std::size_t(prize.ff_num))) {
        ShowMessage(QStringLiteral("对不起，中奖名单超出可保存的长度，请减少该奖项的中奖人数！"),
                    QStringLiteral("提示"), MessageIcon::Warning);
        return false;
    }
    Cds = std::move(*pool);
    ui->lbl2->setText(QString::fromStdString(prize.ff_awardname) + QStringLiteral(":") +
                      QString::number(prize.ff_num) + QStringLiteral("名"));
    return true;
}

namespace {
/// How many of the longest names the font of a row is measured on.
constexpr std::size_t kMeasuredNames = 16;
}  // namespace

QFont TfrmLottery::RowFont(int count, int& perRow) const
{
    // A row of names wider than the screen would hide winners past its edges. The row first
    // takes fewer names (the others go to further rows, as long as these stay above the
    // buttons); only then does the font of the prize's names shrink until the longest name of
    // the pool fits, so that a small screen still shows names that read from afar.
    QFont font = font_.Font;
    perRow = std::min(count, settings_.gLotteryRowNum);
    if (perRow <= 0 || Cds.empty()) {
        perRow = settings_.gLotteryRowNum;
        return font;
    }
    // Only the names that can be the widest are measured, so that the time does not grow with
    // the pool: those of the most display columns (a CJK character takes two), a few of them.
    const auto columns = [](const QString& text) {
        int n = 0;
        for (const QChar c : text)
            n += c.unicode() < 0x1100 ? 1 : 2;
        return n;
    };
    std::vector<std::pair<int, QString>> texts;
    texts.reserve(Cds.size());
    for (const TDrawCandidate& candidate : Cds) {
        QString text = QString::fromStdString(NameLabelText(candidate));
        texts.emplace_back(columns(text), std::move(text));
    }
    const std::size_t keep = std::min<std::size_t>(texts.size(), kMeasuredNames);
    std::partial_sort(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(keep), texts.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
    texts.resize(keep);
    // Measured as a name label sizes itself, margins included.
    QLabel probe;
    const auto widest = [&] {
        probe.setFont(font);
        int w = 0;
        for (const auto& text : texts) {
            probe.setText(text.second);
            w = std::max(w, probe.sizeHint().width());
        }
        return w;
    };
    const auto fits = [this](int w, int names) {
        return w * names + (names - 1) * kLabelGap <= width();
    };
    int w = widest();
    const int lineHeight = probe.sizeHint().height();
    const int bottom = ui->btn1->y() > 0 ? ui->btn1->y() : height();
    while (perRow > 1 && !fits(w, perRow)) {
        const int fewer = perRow - 1;
        const int rows = (count + fewer - 1) / fewer;
        if (settings_.gLotteryTop + (rows - 1) * settings_.gLotteryRowSpacing + lineHeight > bottom)
            break;
        perRow = fewer;
    }
    const int room = width() - (perRow - 1) * kLabelGap;
    while (w > 0 && w * perRow > room && font.pointSizeF() > 6) {
        const double scale = std::max(0.5, double(room) / double(w * perRow) * 0.98);
        font.setPointSizeF(std::max(6.0, font.pointSizeF() * scale));
        w = widest();
    }
    return font;
}

void TfrmLottery::CreateImage()
{
    FreeLabels();
    const int count = CurrentPrize().ff_num;
    const QFont font = RowFont(count, rowNum_);
    for (int i = 0; i < count; ++i) {
        auto label = std::make_unique<QLabel>(this);
        label->setObjectName(QStringLiteral("lalbel") + QString::number(i));
        label->setFont(font);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, font_.Color);
        label->setPalette(palette);
        label->setAttribute(Qt::WA_TranslucentBackground);
        label->show();
        labels_.push_back(std::move(label));
    }
    shown_.clear();
}

void TfrmLottery::FreeLabels()
{
    labels_.clear();
    shown_.clear();
    drawId_.clear();
}

std::vector<QLabel*> TfrmLottery::Labels() const
{
    std::vector<QLabel*> labels;
    for (const auto& label : labels_)
        labels.push_back(label.get());
    return labels;
}

void TfrmLottery::btn1Click()
{
    if (!ShowSignEmp())
        return;
    CreateImage();
    tmr1Timer();
    ticker_->Start([this] { tmr1Timer(); });
    ui->btn1->setEnabled(false);
    ui->btn2->setEnabled(true);
    ui->btn3->setEnabled(false);
}

void TfrmLottery::tmr1Timer()
{
    if (labels_.empty())
        return;
    const auto picks = PickWinners(*random_, Cds.size(), labels_.size());
    if (picks.size() != labels_.size())
        return;
    shown_.clear();
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        const TDrawCandidate& candidate = Cds[picks[i]];
        shown_.push_back(candidate);
        labels_[i]->setText(QString::fromStdString(NameLabelText(candidate)));
        labels_[i]->setProperty("tag", candidate.Id);
        labels_[i]->adjustSize();
    }
    // Names are spaced by the widest of this tick, so a long name never runs into the next.
    int widest = 0;
    for (const auto& label : labels_)
        widest = std::max(widest, label->width());
    const auto places = LabelPlaces(width(), widest, int(labels_.size()), rowNum_,
                                    settings_.gLotteryTop, settings_.gLotteryRowSpacing);
    for (std::size_t i = 0; i < labels_.size() && i < places.size(); ++i) {
        labels_[i]->move(places[i].Left, places[i].Top);
        labels_[i]->raise();
    }
}

void TfrmLottery::btn2Click()
{
    if (!ticker_->Active())
        return;
    ticker_->Stop();
    ui->btn1->setEnabled(false);
    ui->btn2->setEnabled(false);
    ui->btn3->setEnabled(true);
    SetIsZj();
    Cds.clear();
}

bool TfrmLottery::SetIsZj()
{
    drawId_ = NewDrawId();
    const TBatchWrite write =
        shown_.empty() || !LotteryList || neiding >= LotteryList->Count()
            ? TBatchWrite{.Fate = TBatchFate::Refused}
            : RecordWinners(app_.DBA, app_.gMeetingId, CurrentPrize().ff_id, shown_, drawId_);
    const QString lost = QString::fromStdString(LostConnectionText(write.Code, write.Text));
    switch (write.Fate) {
    case TBatchFate::Written:
        if (!write.Code.empty() || !write.Text.empty())
            ShowMessage(lost + QStringLiteral("，恢复后已核对：本次中奖结果已经保存。"),
                        QStringLiteral("提示"));
        return true;
    case TBatchFate::NotWritten:
        // Nothing of this draw was recorded: "继  续" draws the same prize again.
        redraw_ = true;
        ShowMessage(lost + QString::fromStdString(NotWrittenJoint(write.Code)) +
                        QStringLiteral("本次中奖结果没有保存。请点“继  续”重新抽取本奖项。"),
                    QStringLiteral("提示"));
        return false;
    case TBatchFate::NotSent:
        // Not sent behind an earlier write of unknown fate: drawn again once that one is known.
        redraw_ = true;
        ShowMessage(lost + QStringLiteral("，之前一次写入的结果还不能确定，本次中奖结果没有保存。"
                                          "请稍候点“继  续”重新抽取本奖项。"),
                    QStringLiteral("提示"));
        return false;
    case TBatchFate::NotKnown:
        // Perhaps recorded: never drawn again here; an unrecorded prize comes back when the draw
        // is opened again.
        ShowMessage(
            lost + QStringLiteral("，不能确定本次中奖结果是否已经保存，本奖项不再重新抽取。"
                                  "服务器恢复后请重新打开抽奖核对：没有保存的奖项会再次列出。"),
            QStringLiteral("提示"));
        return false;
    case TBatchFate::Refused:
        break;
    }
    if (PrizeFinishedAlready(write)) {
        // Another set of winners is recorded for this prize: these are not, and "继  续" goes on.
        ShowMessage(QStringLiteral("对不起，本奖项已经保存过中奖结果，本次中奖结果没有保存！"),
                    QStringLiteral("提示"));
        return false;
    }
    if (WinnerTakenAlready(write)) {
        // Nothing of this draw was recorded: "继  续" draws the same prize again.
        redraw_ = true;
        ShowMessage(
            QStringLiteral("对不起，有中奖人员已经中过奖或者已经取消签到，本次中奖结果没有保存！"
                           "请点“继  续”重新抽取本奖项。"),
            QStringLiteral("提示"));
        return false;
    }
    ShowMessage(QStringLiteral("对不起，更新中奖数据库失败！"), QStringLiteral("提示"));
    return false;
}

void TfrmLottery::btn3Click()
{
    FreeLabels();
    // A prize whose winners were taken back is open again: it is drawn anew before the next.
    if (!std::exchange(redraw_, false))
        ++neiding;
    if (!ShowSignEmp())
        return;
    CreateImage();
    tmr1Timer();
    ticker_->Start([this] { tmr1Timer(); });
    ui->btn2->setEnabled(true);
    ui->btn3->setEnabled(false);
}

void TfrmLottery::btn6Click()
{
    for (const auto& label : labels_)
        label->clear();
}

void TfrmLottery::btn7Click()
{
    // Only winners that were recorded can be taken back: not while rolling, not without labels.
    if (ticker_->Active() || labels_.empty() || shown_.empty())
        return;
    SetNoIsZj();
}

bool TfrmLottery::SetNoIsZj()
{
    for (const auto& label : labels_)
        label->clear();
    const TBatchWrite write =
        CancelWinners(app_.DBA, app_.gMeetingId, CurrentPrize().ff_id, drawId_);
    const QString lost = QString::fromStdString(LostConnectionText(write.Code, write.Text));
    switch (write.Fate) {
    case TBatchFate::Written:
        break;
    case TBatchFate::NotWritten:
        // The winners stay known, so the cancel can be sent again.
        ShowMessage(lost + QString::fromStdString(NotWrittenJoint(write.Code)) +
                        QStringLiteral("本次中奖结果没有取消，请再次取消。"),
                    QStringLiteral("提示"));
        return false;
    case TBatchFate::NotSent:
        ShowMessage(lost + QStringLiteral("，之前一次写入的结果还不能确定，本次中奖结果没有取消，"
                                          "请稍候再次取消。"),
                    QStringLiteral("提示"));
        return false;
    case TBatchFate::NotKnown:
        // Sending the cancel again is harmless: a prize cancelled already stays so.
        ShowMessage(lost + QStringLiteral("，不能确定本次中奖结果是否已经取消，"
                                          "服务器恢复后请再次取消。"),
                    QStringLiteral("提示"));
        return false;
    case TBatchFate::Refused:
        if (PrizeHoldsOtherWinners(write)) {
            // The prize was drawn again since: its winners are not these, and stay.
            shown_.clear();
            drawId_.clear();
            ShowMessage(QStringLiteral("对不起，本奖项已经重新抽取过，本次中奖结果已经取消，"
                                       "现在的中奖结果不能在这里取消！"),
                        QStringLiteral("提示"));
            return false;
        }
        ShowMessage(QStringLiteral("对不起，取消本次中奖结果失败，请稍后再试！"),
                    QStringLiteral("提示"));
        return false;  // the winners stay known, so the cancel can be tried again
    }
    shown_.clear();
    drawId_.clear();
    redraw_ = true;
    ShowMessage(write.Code.empty() && write.Text.empty()
                    ? QStringLiteral("取消本次中奖结果成功，请继续抽奖！")
                    : lost + QStringLiteral("，恢复后已核对：本次中奖结果已经取消，请继续抽奖！"),
                QStringLiteral("提示"));
    return true;
}

void TfrmLottery::btn4Click()
{
    ticker_->Stop();
    done(QDialog::Accepted);
}

}  // namespace marlox
