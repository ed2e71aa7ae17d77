#pragma once
// The scanner's input of a sign-in point (the desk, the kiosk). A scanner types like a keyboard,
// only faster than a person: a run of at least kScanMinLength characters ending in Enter, each
// key within kScanKeyGapMs of the one before, is a scan. While the point is shown it sees every
// key of the program first, in whatever window has the keyboard: the point, a window opened over
// it (the badge window, the camera window, the person editor, a message box, a picker) and a
// drop-down list or menu open in any of them. A scan is taken out of that window: it is served
// at once where nothing asks the operator, or held and served in the order scanned as soon as
// the point is free and the windows opened over it are closed. During a run, keys typed on the
// point's buttons, lists and menus go to its input box as they come; the keys aimed at a text
// box, at anything outside the point (or, with no run on, at anything but the input box) wait
// until it is known who typed them, and typed by hand they reach the box they were typed in.

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <vector>

class QKeyEvent;
class QLineEdit;
class QWidget;

namespace marlox {

/// What the sign-in point does with the scans it is given.
struct TScanHooks {
    /// Serves a scanned code: looks it up and signs the guest in (or says why not).
    std::function<void(const QString& code)> Serve;
    /// Whether a sign-in run is on: then the keys typed on the point's buttons, lists and menus
    /// go to its input box as they come.
    std::function<bool()> RunOn;
    /// Whether the point serves a guest or runs a command that may open windows over it: the
    /// scans that come meanwhile are held.
    std::function<bool()> Busy;
    /// Whether `widget` is a box that never takes typed characters (it chooses what the point
    /// runs on): the keys held for it are dropped. Unset: none.
    std::function<bool(const QWidget* widget)> TakesNoTyping;
};

class TScanTaker : public QObject {
    Q_OBJECT
public:
    /// The longest pause between two keys of a scan, and the fewest characters a scan has.
    static constexpr qint64 kScanKeyGapMs = 50;
    static constexpr int kScanMinLength = 4;
    /// The time of a key, in milliseconds.
    using TKeyClock = std::function<qint64()>;

    /// Sees the keys of the program while `point` is shown (a child of it, found by its class); `input` is its input box, which takes
    /// every key as it comes. `logSource` names the point in the log.
    TScanTaker(QWidget& point, QLineEdit& input, TScanHooks hooks, const char* logSource);
    ~TScanTaker() override;
    TScanTaker(const TScanTaker&) = delete;
    TScanTaker& operator=(const TScanTaker&) = delete;

    /// The clock of keys that carry no time of their own (keys a program makes); the window
    /// system's keys carry the time they were typed.
    void SetKeyClock(TKeyClock clock) { keyClock_ = std::move(clock); }
    /// Hands the keys held to the box they were typed in: a person typed them.
    void ReleaseHeldKeys();
    /// Serves the scans held, in order, as soon as the point is free (call it when it becomes so).
    void ScheduleHeldScans();
    /// Whether `widget` is one the operator types text into (a text box, an editable drop-down).
    static bool TakesText(const QWidget& widget);

signals:
    /// The keys held have gone to the box they were typed in, or were dropped there.
    void HeldKeysHandedOn();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool FilterKey(QWidget& widget, const QKeyEvent& key, bool press);
    void HeldKeysTimedOut();
    bool WindowOverPoint() const;
    void ServeScan(const QString& code);
    void ServeHeldScans();
    /// Logs each held scan as not looked up and forgets it.
    void LogHeldScansNotLookedUp();
    /// Closes the drop-down list or menu open now, unchosen.
    static void ClosePopup(QWidget& popup);

    QWidget& point_;
    QLineEdit& input_;
    TScanHooks hooks_;
    const char* logSource_;
    /// The keys held while it is not known whether a person or a scanner typed them.
    struct THeldKey {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
    };
    struct THeldKeys {
        QPointer<QWidget> target;  ///< where they were typed
        std::vector<THeldKey> keys;
        qint64 last = 0;      ///< the time of the last one
        unsigned serial = 0;  ///< counts the keys held and the scans taken
    };
    THeldKeys held_;
    QTimer heldTimer_;        ///< hands the held keys on when no key follows them
    bool replaying_ = false;  ///< the held keys are being handed on
    /// The windows opened over the point since it was shown that ask the operator something.
    std::vector<QPointer<QWidget>> overPoint_;
    QStringList heldScans_;       ///< the codes scanned while the point was not free, in order
    bool heldScheduled_ = false;  ///< ServeHeldScans is due
    TKeyClock keyClock_;
};

}  // namespace marlox
