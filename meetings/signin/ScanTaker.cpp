#include "meetings/signin/ScanTaker.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QTextEdit>

#include <algorithm>
#include <chrono>
#include <utility>

#include "shell/log/LogWriter.h"

namespace marlox {

namespace {

/// How long keys held wait for the next one before they are handed to their box.
constexpr int kHeldKeysWaitMs = 100;

}  // namespace

TScanTaker::TScanTaker(QWidget& point, QLineEdit& input, TScanHooks hooks, const char* logSource)
    : QObject(&point), point_(point), input_(input), hooks_(std::move(hooks)), logSource_(logSource)
{
    heldTimer_.setSingleShot(true);
    heldTimer_.setInterval(kHeldKeysWaitMs);
    connect(&heldTimer_, &QTimer::timeout, this, &TScanTaker::HeldKeysTimedOut);
    keyClock_ = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    qApp->installEventFilter(this);
}

TScanTaker::~TScanTaker()
{
    qApp->removeEventFilter(this);
    LogHeldScansNotLookedUp();  // when the window goes before its held scans were taken
}

bool TScanTaker::TakesText(const QWidget& widget)
{
    if (const auto* edit = qobject_cast<const QLineEdit*>(&widget))
        return !edit->isReadOnly();
    if (const auto* edit = qobject_cast<const QPlainTextEdit*>(&widget))
        return !edit->isReadOnly();
    if (const auto* edit = qobject_cast<const QTextEdit*>(&widget))
        return !edit->isReadOnly();
    if (qobject_cast<const QAbstractSpinBox*>(&widget))
        return true;
    const auto* box = qobject_cast<const QComboBox*>(&widget);
    return box && box->isEditable();
}

void TScanTaker::ClosePopup(QWidget& popup)
{
    if (auto* box = qobject_cast<QComboBox*>(popup.parentWidget()))
        box->hidePopup();
    else
        popup.close();
}

bool TScanTaker::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
        if (auto* widget = qobject_cast<QWidget*>(watched);
            widget && !replaying_ &&
            FilterKey(*widget, *static_cast<QKeyEvent*>(event),
                      event->type() == QEvent::KeyPress)) {
            event->accept();
            return true;
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // What was typed comes before the click.
        ReleaseHeldKeys();
        break;
    case QEvent::Show:
        // A window that opens over the shown point asks the operator something: a dialog, or
        // any window that blocks the others.
        if (auto* window = qobject_cast<QWidget*>(watched);
            window && window != &point_ && window->isWindow() && point_.isVisible() &&
            window->windowType() != Qt::Popup && window->windowType() != Qt::ToolTip &&
            (qobject_cast<QDialog*>(window) || window->isModal())) {
            std::erase_if(overPoint_, [window](const QPointer<QWidget>& open) {
                return !open || open == window;
            });
            overPoint_.emplace_back(window);
        }
        break;
    case QEvent::Hide:
        // A window closed: the scans held while it was open may be served now.
        if (!heldScans_.isEmpty() && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow())
            ScheduleHeldScans();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

bool TScanTaker::FilterKey(QWidget& widget, const QKeyEvent& key, bool press)
{
    if (!point_.isVisible())
        return false;
    // Only the key's first receiver is looked at, not the parents it travels up to: the focus of
    // the window that has the keyboard, or of a drop-down list or menu open in any window (it
    // holds the keyboard). A list or menu belongs to the window it was opened from.
    QWidget* popup = QApplication::activePopupWidget();
    QWidget* popupOwner = popup ? popup->parentWidget() : nullptr;
    QWidget* window = popup ? popup : widget.window();
    // A key sent to a window over the point itself is its window's too; the point's keys that
    // its boxes pass on to it were looked at already.
    if (&widget != (window->focusWidget() ? window->focusWidget() : window) &&
        (&widget != window || window == &point_))
        return false;
    const QWidget* typedIn = popupOwner ? popupOwner->window() : window;
    const bool onPoint = typedIn == &point_;
    const bool command =
        (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0;
    const QString text = key.text();
    // A scanner ends its code with Enter, or with a line feed where it is set up so.
    const bool lineFeed = !command && text == QStringLiteral("\n");
    const bool enter =
        !command && (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter || lineFeed);
    // While a guest is served the input box is no free place either: what comes into it then
    // is held like a key typed anywhere else, or the lookup under way would clear it unread.
    if (&widget == &input_ && !(hooks_.Busy && hooks_.Busy())) {
        // The input box takes every key as it comes; a line feed is its Enter.
        ReleaseHeldKeys();
        if (!press || !lineFeed)
            return false;
        QKeyEvent pressed(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QCoreApplication::sendEvent(&input_, &pressed);
        return true;
    }
    const bool printable =
        !command && !enter && !text.isEmpty() &&
        std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
    const QWidget& target = popupOwner ? *popupOwner : widget;
    // A key is offered as a shortcut before it is pressed; an open list takes Enter there and
    // chooses its item, a dialog presses its default button. The Enter of a scan, or of a code
    // sent on to the input box, is no one's shortcut: the press that follows is the point's.
    const qint64 now = key.timestamp() != 0 ? static_cast<qint64>(key.timestamp()) : keyClock_();
    const bool scanEnds = enter && !held_.keys.empty() && held_.target == &widget &&
                          now >= held_.last && now - held_.last <= kScanKeyGapMs &&
                          static_cast<int>(held_.keys.size()) >= kScanMinLength;
    const bool forward = onPoint && hooks_.RunOn && hooks_.RunOn() && !TakesText(target);
    if (!press)
        return (enter || printable) && (forward || scanEnds);
    if (forward) {
        // During a run a code typed or scanned on a button, a list or a box of the point that
        // has the focus after a click, or into a list or menu of the point left open, goes to the
        // input box as it comes: there Enter would press the button again or choose from the
        // list. Shortcuts and navigation (Tab, arrows, Escape) stay where they are aimed.
        if (!printable && !enter)
            return false;
        ReleaseHeldKeys();
        if (popup)
            ClosePopup(*popup);
        input_.setFocus();
        QKeyEvent forwarded(QEvent::KeyPress, key.key(), key.modifiers(), key.text(),
                            key.isAutoRepeat(), key.count());
        QCoreApplication::sendEvent(&input_, &forwarded);
        return true;
    }
    // A text box of the point, any window over it, or with no run on anything of the point: the
    // keys wait until it is known who typed them.
    switch (key.key()) {
    case Qt::Key_Shift:  // a scanner's capital letter comes with Shift
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return false;
    default:
        break;
    }
    if (scanEnds) {
        QString code;
        for (const THeldKey& held : held_.keys)
            code += held.text;
        held_.keys.clear();
        held_.target = nullptr;
        ++held_.serial;
        heldTimer_.stop();
        // A list or menu open where it was scanned closes unchosen.
        if (popup)
            ClosePopup(*popup);
        ServeScan(code);
        return true;
    }
    if (!held_.keys.empty() &&
        (held_.target != &widget || now < held_.last || now - held_.last > kScanKeyGapMs))
        ReleaseHeldKeys();
    if (printable && !key.isAutoRepeat()) {
        held_.target = &widget;
        held_.keys.push_back({key.key(), key.modifiers(), text});
        held_.last = now;
        ++held_.serial;
        heldTimer_.start();
        return true;
    }
    // Typed by hand (a key held down repeats, a scanner's keys do not): what came before goes
    // first, then this key to where it is aimed.
    ReleaseHeldKeys();
    return false;
}

void TScanTaker::ReleaseHeldKeys()
{
    heldTimer_.stop();
    if (held_.keys.empty())
        return;
    const std::vector<THeldKey> keys = std::move(held_.keys);
    held_.keys.clear();
    const QPointer<QWidget> target = held_.target;
    held_.target = nullptr;
    ++held_.serial;
    const auto handedOn = qScopeGuard([this] { emit HeldKeysHandedOn(); });
    // A box that chooses what the point runs on takes no typed characters: no broken scan
    // chooses anything there.
    if (hooks_.TakesNoTyping && hooks_.TakesNoTyping(target))
        return;
    replaying_ = true;
    const auto replayed = qScopeGuard([this] { replaying_ = false; });
    for (const THeldKey& held : keys) {
        if (!target)
            break;
        QKeyEvent press(QEvent::KeyPress, held.key, held.modifiers, held.text);
        QCoreApplication::sendEvent(target, &press);
    }
}

void TScanTaker::HeldKeysTimedOut()
{
    // A busy moment may have kept the rest of a scan back: those keys come in first.
    const unsigned serial = held_.serial;
    QCoreApplication::processEvents();
    if (held_.serial == serial)
        ReleaseHeldKeys();
}

bool TScanTaker::WindowOverPoint() const
{
    return std::any_of(overPoint_.begin(), overPoint_.end(), [](const QPointer<QWidget>& window) {
        return window && window->isVisible();
    });
}

void TScanTaker::ServeScan(const QString& code)
{
    // Held while the point is busy or a window over it is open, and behind the scans held
    // before: served in the order scanned.
    if ((hooks_.Busy && hooks_.Busy()) || WindowOverPoint() || !heldScans_.isEmpty()) {
        Log().Info("a code scanned while the point was not free is held: " + code.toStdString(),
                   logSource_);
        heldScans_ << code;
        ScheduleHeldScans();
        return;
    }
    hooks_.Serve(code);
}

void TScanTaker::ScheduleHeldScans()
{
    if (heldScans_.isEmpty() || heldScheduled_)
        return;
    heldScheduled_ = true;
    QTimer::singleShot(0, this, &TScanTaker::ServeHeldScans);
}

void TScanTaker::LogHeldScansNotLookedUp()
{
    for (const QString& code : std::exchange(heldScans_, {}))
        Log().Log(TLogType::Warning,
                  "a code scanned while the sign-in window closed was not looked up: " +
                      code.toStdString(),
                  logSource_);
}

void TScanTaker::ServeHeldScans()
{
    heldScheduled_ = false;
    if (heldScans_.isEmpty())
        return;
    if (!point_.isVisible()) {
        LogHeldScansNotLookedUp();
        return;
    }
    // Served once the point is free and the windows over it have closed.
    if ((hooks_.Busy && hooks_.Busy()) || WindowOverPoint())
        return;
    hooks_.Serve(heldScans_.takeFirst());
    ScheduleHeldScans();
}

}  // namespace marlox
