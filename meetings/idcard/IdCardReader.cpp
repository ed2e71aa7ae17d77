#include "meetings/idcard/IdCardReader.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QVariant>

#include "shell/log/LogWriter.h"

namespace marlox {
namespace {

/// The poll's prompt in the status line.
const QString kCardPrompt = QStringLiteral("请放身份证......");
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
    if (!open_)
        return true;
    if (api_->Syn_ClosePort(port_) == -1)
        return false;
    open_ = false;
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
    status_(QStringLiteral("读卡成功！"));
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

TIdCardReader::StatusFn ReaderStatusLine(QLabel* line, std::chrono::milliseconds hold)
{
    struct Line {
        QPointer<QLabel> label;
        QString own;    // the reader's last text
        QString other;  // the window's message seen there, when it was put there, and since when
        qint64 stamp = 0;
        QElapsedTimer since;
    };
    auto state = std::make_shared<Line>();
    state->label = line;
    return [state, hold](const QString& text) {
        if (!state->label)
            return;
        const QString shown = state->label->text();
        if (text == kCardPrompt && !shown.isEmpty() && shown != state->own) {
            // A message put there again, even with the same text, is held anew.
            const qint64 stamp = state->label->property(kShownAtProperty).toLongLong();
            if (shown != state->other || stamp != state->stamp) {
                state->other = shown;
                state->stamp = stamp;
                state->since.start();
                return;
            }
            if (state->since.elapsed() < hold.count())
                return;
        }
        state->own = text;
        state->label->setText(text);
    };
}

QString IdCardLibraryFile(const QString& appPath, const std::string& setting)
{
    const QString name = QString::fromStdString(setting);
    return name.startsWith('/') ? name : appPath + name;
}

}  // namespace marlox
