#include "meetings/idcard/IdCardReader.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <memory>
#include <optional>

#include "shell/log/LogWriter.h"

namespace marlox {
namespace {

/// The poll's prompt in the status line.
const QString kCardPrompt = QStringLiteral("请放身份证......");
/// The reader's text of a card read.
const QString kCardReadText = QStringLiteral("读卡成功！");
/// The status line's property that holds when the window put its message there.
constexpr const char* kShownAtProperty = "marloxShownAt";
/// How long the message of a card that could not be read stands before the prompt.
constexpr qint64 kUnreadableHoldMs = 5000;

bool Readable(const TCardRecord& card)
{
    return !QString::fromStdString(card.IdNo).trimmed().isEmpty() &&
           !QString::fromStdString(card.Name).trimmed().isEmpty();
}

}  // namespace

TIdCardReader::TIdCardReader(QString libraryFile, StatusFn status, CardFn card, QObject* parent,
                             UnreadableFn unreadable)
    : QObject(parent), libraryFile_(std::move(libraryFile)), status_(std::move(status)),
      card_(std::move(card)), unreadable_(std::move(unreadable))
{
    tmr1.setObjectName(QStringLiteral("tmr1"));
    tmr1.setInterval(1000);
    connect(&tmr1, &QTimer::timeout, this, &TIdCardReader::tmr1Timer);
}

TIdCardReader::~TIdCardReader() = default;

void TIdCardReader::InitReadCard()
{
    tmr1.stop();
    std::string why;
    api_ = LoadSynIDCardAPI(libraryFile_.toStdString(), &why);
    if (!api_) {
        Log().Error("card reader library not usable: " + why, "idcard");
        port_ = 0;
        status_(QStringLiteral(" 没有找到读卡器！"));
        return;
    }
    port_ = api_->Syn_FindUSBReader();
    if (port_ == 0) {
        status_(QStringLiteral(" 没有找到读卡器！"));
        return;
    }
    QApplication::beep();
    if (port_ > kUsbPortBase)
        status_(QStringLiteral(" 读卡器连接在USB ") + QString::number(port_) +
                QStringLiteral(" 上"));
    if (api_->Syn_OpenPort(port_) != 0) {
        status_(QStringLiteral("打开端口失败，请重启阅读器！"));
        return;
    }
    open_ = true;
    api_->Syn_SetMaxRFByte(port_, 80, 0);
    api_->Syn_SetSexType(1);
    api_->Syn_SetNationType(1);
    char photoPath[1] = {0};
    api_->Syn_SetPhotoPath(1, photoPath);
    api_->Syn_SetPhotoType(1);
    tmr1.start();
}

void TIdCardReader::Resume()
{
    if (open_)
        tmr1.start();
}

bool TIdCardReader::Stop()
{
    tmr1.stop();
    if (open_ && api_->Syn_ClosePort(port_) == -1)
        return false;
    open_ = false;
    // No prompt of a closed reader is shown any more, nor one still waiting for its turn.
    status_(QString());
    return true;
}

void TIdCardReader::tmr1Timer()
{
    if (!open_) {
        tmr1.stop();
        return;
    }
    if (!unreadableShown_.isValid() || unreadableShown_.hasExpired(kUnreadableHoldMs))
        status_(kCardPrompt);
    unsigned char found[4] = {};
    unsigned char selected[8] = {};
    api_->Syn_StartFindIDCard(port_, found, 0);
    api_->Syn_SelectIDCard(port_, selected, 0);
    if (api_->Syn_ReadMsg(port_, 0, &CardMsg) != 0)
        return;
    tmr1.stop();
    // The card's address and photo serve this one read: the record forgets them at once.
    const auto card = CardFromRecord(CardMsg);
    ClearCardAfterLookup(CardMsg);
    if (!card || !Readable(*card)) {
        // Said as such, never as a success: the guest takes the card again.
        Log().Error(card ? "card without name or identity number; card ignored"
                         : "card record with text that is not GBK; card ignored",
                    "idcard");
        status_(QString::fromUtf8(kUnreadableCardText));
        unreadableShown_.start();
        if (unreadable_)
            unreadable_();
        Resume();
        return;
    }
    unreadableShown_.invalidate();
    status_(kCardReadText);
    card_(*card);
}

}  // namespace marlox

namespace marlox {

void ShowStationText(QLabel* line, const QString& text)
{
    line->setText(text);
    line->setProperty(
        kShownAtProperty,
        QVariant::fromValue<qint64>(std::chrono::steady_clock::now().time_since_epoch().count()));
}

namespace {

/// What a status line shows of the reader and of its window.
struct TStatusLine {
    QPointer<QLabel> label;
    QString own;    ///< the reader's last text
    QString other;  ///< the window's message seen there, when it was put there, and since when
    qint64 stamp = 0;
    std::chrono::steady_clock::time_point since;
    std::optional<QString> waiting;  ///< the reader's latest text that waits for the message
    QPointer<QTimer> timer;          ///< shows the waiting text when the message's time is up
};

/// How long the window's message now in the line still stands; zero when there is none (an
/// empty line, or the reader's own text). A message is counted from when the window put it
/// there, or else from when the reader first saw it; put there again, it is counted anew.
std::chrono::milliseconds HeldFor(TStatusLine& line, std::chrono::milliseconds hold)
{
    using namespace std::chrono;
    const QString shown = line.label->text();
    if (shown.isEmpty() || shown == line.own)
        return milliseconds::zero();
    const qint64 stamp = line.label->property(kShownAtProperty).toLongLong();
    if (shown != line.other || stamp != line.stamp) {
        line.other = shown;
        line.stamp = stamp;
        line.since = stamp != 0 ? steady_clock::time_point(steady_clock::duration(stamp))
                                : steady_clock::now();
    }
    const auto left = hold - duration_cast<milliseconds>(steady_clock::now() - line.since);
    return std::max(left, milliseconds::zero());
}

void ShowOwn(TStatusLine& line, const QString& text)
{
    line.waiting.reset();
    if (line.timer)
        line.timer->stop();
    line.own = text;
    line.label->setText(text);
}

/// Shows the waiting text once the window's message has had its time.
void ShowWaiting(const std::shared_ptr<TStatusLine>& line, std::chrono::milliseconds hold)
{
    if (!line->label || !line->waiting)
        return;
    if (const auto left = HeldFor(*line, hold); left > std::chrono::milliseconds::zero()) {
        if (!line->timer) {
            line->timer = new QTimer(line->label);
            line->timer->setSingleShot(true);
            // The timer goes with the label, and the state with the timer's connection.
            QObject::connect(line->timer, &QTimer::timeout, line->timer,
                             [weak = std::weak_ptr<TStatusLine>(line), hold] {
                                 if (const auto held = weak.lock())
                                     ShowWaiting(held, hold);
                             });
        }
        line->timer->start(left);
        return;
    }
    ShowOwn(*line, *line->waiting);
}

}  // namespace

TIdCardReader::StatusFn ReaderStatusLine(QLabel* line, std::chrono::milliseconds hold)
{
    auto state = std::make_shared<TStatusLine>();
    state->label = line;
    return [state, hold](const QString& text) {
        if (!state->label)
            return;
        // A card read is told at once; the reader's other texts (its set-up, its prompt) wait
        // until the window's message has stood for the hold, the latest of them then shown.
        if (text == kCardReadText || text == QString::fromUtf8(kUnreadableCardText)) {
            ShowOwn(*state, text);
            return;
        }
        if (text.isEmpty()) {
            // The reader closed: its text waiting goes, and its text shown is cleared.
            state->waiting.reset();
            if (state->timer)
                state->timer->stop();
            if (state->label->text() == state->own)
                state->label->clear();
            state->own.clear();
            return;
        }
        state->waiting = text;
        ShowWaiting(state, hold);
    };
}

QString IdCardLibraryFile(const QString& appPath, const std::string& setting)
{
    const QString name = QString::fromStdString(setting);
    return name.startsWith('/') ? name : appPath + name;
}

}  // namespace marlox
