#pragma once
// The self sign-in kiosk: an unattended full-screen sign-in point on the primary screen for the
// current meeting (chosen in the meeting picker before it opens). A scanner that types like a
// keyboard, or the card reader, feeds its hidden input box; each text runs the desk's lookup
// and sign-in road, and the kiosk greets the person the way the welcome window does, then
// returns to its notice after the refresh time. Closing the kiosk closes its reader.
//
// While the kiosk is shown it takes every scan out of whatever window has the keyboard (see
// TScanTaker): a code scanned into the badge window, the camera window or the exit menu is looked
// up here, once the guest before is served and the windows opened over the kiosk are closed.
//
// While the kiosk is shown no message box covers it: a box would take the keyboard, and with it
// the next guest's scan. The boxes asked meanwhile (a badge page larger than the paper, a card
// holder's person number that could not be made) go to the status line and the log.

#include <QDialog>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "meetings/signin/SignRoad.h"
#include "meetings/welcome/WelcomeLayout.h"

class QMenu;

namespace Ui {
class TfrmSelfSignIn;
}

namespace marlox {

class AppContext;
class ScopedReportingUi;
class TIdCardReader;
class TScanTaker;
struct TProgramSettings;

class TfrmSelfSignIn : public QDialog {
    Q_OBJECT
public:
    /// `operatorId`: the operator written into each sign-in.
    TfrmSelfSignIn(AppContext& app, const TProgramSettings& settings, std::string operatorId,
                   QWidget* parent = nullptr);
    ~TfrmSelfSignIn() override;

    /// Badge printing of the person in the badge data set; false on failure, with the text for
    /// the status line in `message` when the print failed with an error (empty: none).
    std::function<bool(const std::string& empNo, QString& message)> PrintCard;

    /// The card reader's entry: puts the card's identity number or name (by the setting
    /// SignWay) into the hidden box and sends Enter; the card serves this lookup only.
    void CardRead(const TCardRecord& card);
    /// The card reader's entry: a card that could not be read. The screen says so and shows
    /// nobody.
    void CardUnreadable();
    /// The clock of keys that carry no time of their own (keys a program makes), in milliseconds.
    void SetKeyClock(std::function<qint64()> clock);

    /// Enter in the hidden box: look the text up and sign the person in.
    void edtCardNoKeyPress();
    /// Looks the text up in the current meeting and shows the first row; false when nobody is
    /// found or the read failed.
    bool IsChry(const std::string& acardno);
    TSignInResult InSign(const std::string& acardno);
    /// The person shown last (empty before the first find).
    const TLookupRow& Person() const { return person_; }
    /// Back to idle: fields empty, photo cleared, notice shown, status line empty.
    void Refresh();
    /// One second of display time.
    void tmr2Timer();
    /// "退出".
    void UI1Click();

    /// Seconds the current person has been shown.
    int ifreshtime = 0;
    bool IsCounting() const { return tmr2.isActive(); }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void FormShow();
    /// The outcome of the guest's scan or card in the result line `lblResult`, in a colour of its
    /// own ("done", "already", "stranger", "failed"); empty text: none.
    void ShowResult(const QString& text, const char* outcome);
    /// Adds the holder of the card just read; what the station line says of it.
    QString AddIdCardInfo();
    void CloseReader();
    /// Where the outcome line goes: where it covers nothing the greeting shows.
    QRect ResultPlace() const;

    std::unique_ptr<Ui::TfrmSelfSignIn> ui;
    /// The boxes asked while the kiosk is shown go to the status line (from the show to the hide).
    std::unique_ptr<ScopedReportingUi> reporting_;
    AppContext& app_;
    const TProgramSettings& settings_;
    std::string operatorId_;
    std::optional<TCardRecord> CardMsg;  ///< The card of the lookup running now.
    TLookupRow person_;                  ///< The person shown.
    bool lookupFailed_ = false;          ///< The last lookup could not read the database.
    bool serving_ = false;               ///< A guest's lookup and sign-in is running.
    TNameGroupNoList nameList_;
    TIdCardReader* reader_ = nullptr;
    QMenu* pmExit = nullptr;
    QTimer tmr2;
    bool shown_ = false;
    /// Takes the scans out of every window while the kiosk is shown.
    std::unique_ptr<TScanTaker> scans_;
};

}  // namespace marlox
