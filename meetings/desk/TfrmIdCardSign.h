#pragma once
// The sign-in desk: the operator picks a running meeting, starts a run, and each text that
// arrives in the input box (typed, from a scanner that types, or from the card reader) is looked
// up among the meeting's participants and signed in or out; the card shows the person, the
// right-hand tabs keep totals, lists and charts current.
//
// The card reader, the welcome window and badge printing attach through TDeskHooks; the reader
// hands a card to CardRead, which runs the same road as a typed text.
//
// Every sign-in of the desk (a code, a card, the list's manual sign-in, 录入人员) goes into the
// meeting of the running sign-in, which the meeting box shows; with no run on nobody is signed
// in, and the status line says so.
//
// A scanner's input is taken by TScanTaker: while the desk is shown it takes every scan out of
// whatever window has the keyboard (the desk, a window opened over it, a list or menu open in any
// of them) and hands it to the input box, at once where nothing asks the operator, else once the
// desk is free and the windows opened over it are closed. The meeting box never takes typed
// characters: a meeting is chosen with the mouse or the arrow keys.
//
// While the desk is shown no message box covers it: a box would take the keyboard, and with it
// the next guest's scan. The boxes asked by the desk or by what it calls (printing, the card
// holder's person number, a failed action) are told in the status line and logged instead; only
// the operator's own questions (撤销签到's) and the dialogs the operator opens show as usual.

#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/core/UiServices.h"
#include "meetings/signin/ServerWait.h"
#include "meetings/signin/SignRoad.h"
#include "shell/entities/EntityTables.h"

class QChartView;
class QElapsedTimer;
class QKeyEvent;
class QMenu;
class QTableWidget;

class QPieSeries;
class QBarSeries;

namespace Ui {
class TfrmIdCardSign;
}

namespace marlox {

class AppContext;
class ScopedReportingUi;
class TScanTaker;
struct TProgramSettings;
class TSignNoticeSender;
class TSignNoticeQueue;
class TKeptSendRecords;

/// What the desk drives beside itself. Every member may be empty.
struct TDeskHooks {
    /// The card reader: set up and start polling at the start of a run; stop and close at its
    /// end (false: closing failed and the run stays open).
    std::function<void()> StartReader;
    std::function<bool()> StopReader;
    /// Polls the reader again after a lookup.
    std::function<void()> ResumeReader;
    /// The welcome window: opened at the start of a run, filled after each outcome, closed at
    /// the end of the run and when the desk closes.
    std::function<void()> OpenWelcome;
    std::function<void(const TLookupRow& person, const QImage& photo)> ShowWelcome;
    std::function<void()> CloseWelcome;
    /// Badge and ticket printing of the person held in the badge data set; false on failure.
    std::function<bool(const std::string& empNo)> PrintBadge;
    std::function<bool(const std::string& empNo)> PrintTicket;
};

class TfrmIdCardSign : public QDialog {
    Q_OBJECT
public:
    /// The time of a key, in milliseconds.
    using TKeyClock = std::function<qint64()>;

    /// `a_Operator`: the logged-in operator; `sender`: the notice sender (null: no notice).
    TfrmIdCardSign(AppContext& app, const TProgramSettings& settings, Toperator a_Operator,
                   TSignNoticeSender* sender = nullptr, QWidget* parent = nullptr);
    ~TfrmIdCardSign() override;

    void SetHooks(TDeskHooks hooks) { hooks_ = std::move(hooks); }
    /// The file where notice records the server did not take are kept until written (null: none
    /// are kept); shared with the messaging pages, it must outlive the desk.
    void SetKeptRecords(TKeptSendRecords* kept) { kept_ = kept; }

    /// Id of the meeting of the current run; 0 until the first start.
    int MeetingId = 0;
    /// The list filter appended to the participant list's query.
    std::string condition = " ";
    int RowsPerPage11 = 50;
    int AllPages11 = 0;
    int CurrentPage11 = 1;

    /// The card reader's entry: a card read now. Puts its identity number or name (by the
    /// setting SignWay) into the input box and runs the lookup; the card's address and photo
    /// serve this lookup only, and a person is added from this card only.
    void CardRead(const TCardRecord& card);
    /// The card reader's entry: a card lay on the reader but could not be read. The result line
    /// says so, and the card shows nobody.
    void CardUnreadable();

    /// Looks `acardno` up in the meeting of the run and shows the first row on the card; false
    /// when nobody is found or the read failed.
    bool IsChry(const std::string& acardno);
    /// Outcome of a sign-in of the person on the card.
    TSignInResult InSign(const std::string& acardno);
    TSignOutResult OutSign(const std::string& acardno);
    /// The person on the card (empty before the first find).
    const TLookupRow& Person() const { return person_; }
    /// The running sign-in; nothing before the first start and after its end.
    const std::optional<TSignRun>& Run() const { return run_; }

    /// Tells `text` in the status line. The messages of one action (a guest served, a badge
    /// reprinted, guests signed in by hand) stay together there, each on its own line: a warning
    /// of the badge print is read beside the print's result. Another action's message starts the
    /// line anew.
    void TellStation(const QString& text);

    /// The clock of keys that carry no time of their own (keys a program makes); the window
    /// system's keys carry the time they were typed.
    void SetKeyClock(TKeyClock clock);

    /// The views of the right-hand side; each is false when its read failed (and was told).
    bool ShowIsSign();
    bool ShowRecentEmpSignInfo();
    bool CountSign();
    bool ShowDepTotal();

    /// The pie and bar series (for checks).
    QPieSeries* PieSeries() const { return pie_; }
    QBarSeries* BarSeries() const { return bars_; }
    /// Sign-in notices sent or waiting whose answer has not been handled yet.
    int NoticesPending() const;

    // Handlers of the window's commands.
    void FormShow();
    /// False when the meetings could not be read or there are none.
    bool FillCbbMeeting();
    void btn1Click();
    void btn2Click();
    void btn9Click();
    void btn10Click();
    void btn11Click();
    void btn14Click();
    void btn3Click();
    void btn4Click();
    void btn12Click();
    void tmr2Timer();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    /// Closing (Escape, the close button, done) first finishes the sign-in notices taken.
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetupGrids();
    void SetupCharts();
    void SetupMenus();
    void FillDepName();
    void FillFieldCbb();
    /// The outcome of the last lookup in the result line.
    enum class TSignOutcome {
        None,
        Done,
        Already,
        Stranger,
        Failed,
        Waiting
    };
    void ShowOutcome(const QString& text, TSignOutcome outcome);
    /// The waiting state of a lookup and what follows it: the result line says that the desk
    /// waits for the server, the cursor turns busy, and the desk's requests get the desk's own
    /// time-out (`gDeskTimeout`) until EndServerWait.
    void BeginServerWait();
    void EndServerWait();
    /// Whether the request timed by `request`, which failed, got no answer from the server.
    bool NoAnswer(const QElapsedTimer& request) const;
    /// A failure of a view's read: the status line and the log.
    void TellViewFailure(const QString& text);
    /// A message box not shown: its text goes to the status line and the log.
    void ReportBox(const QString& text, const QString& caption, MessageIcon icon);
    /// A box the operator sees even while the desk is shown: a question of the operator's own
    /// command, or the last word of a desk that closes itself. A scan typed while it is open
    /// answers nothing and is looked up once the box is answered; an Enter typed by hand
    /// answers no.
    MessageAnswer ShowOwnBox(const QString& text, MessageIcon icon, MessageButtons buttons);
    /// Whether the lists' meeting is the one the meeting box shows; says so when not (after a
    /// run ended, another meeting chosen needs its own start).
    bool ListMeetingShown();
    /// The running sign-in when the meeting box shows its meeting; else nothing, and the status
    /// line asks for a start.
    std::optional<TSignRun> ShownRun();
    /// A command of the desk that may open windows over it (its own question, the person editor,
    /// the badge window), running for the object's life: the scans that come meanwhile are held
    /// and looked up once the last one ends and no window is left open over the desk.
    class TOwnDialog {
    public:
        explicit TOwnDialog(TfrmIdCardSign& desk);
        ~TOwnDialog();
        TOwnDialog(const TOwnDialog&) = delete;
        TOwnDialog& operator=(const TOwnDialog&) = delete;

    private:
        TfrmIdCardSign& desk_;
    };
    /// One action whose messages stay together on the status line (TellStation).
    class TStationAction {
    public:
        explicit TStationAction(TfrmIdCardSign& desk);
        ~TStationAction();
        TStationAction(const TStationAction&) = delete;
        TStationAction& operator=(const TStationAction&) = delete;

    private:
        TfrmIdCardSign& desk_;
    };
    void ShowPerson(const TLookupRow& row);
    /// The card shows nobody (after a text or card that found nobody, or a failed lookup).
    void ClearPerson();
    void ShowPhoto(const std::string& empNo);
    /// Whether a guest is on the card, whose fields an in-place edit may save; says so when not.
    bool GuestShown();
    void HandleSignIn();
    void HandleSignOut();
    void HandleNotFound();
    bool IsMobileNumber(const QString& num) const;
    void sendsyssms(const std::string& atel, const std::string& asmsnr, const std::string& acardid,
                    const std::string& aname, int meetingId);
    void ShowScreenInfo();
    /// Adds the holder of the card just read; what the station line says of it.
    QString AddIdCardInfo();
    void FillGrid(QTableWidget& grid, TDataSetCore& rows);
    void ResetGrid(QTableWidget& grid);
    std::string ListFrom() const;
    std::string ListColumns() const;
    std::string SelectedPerson(QTableWidget& grid) const;
    void UndoSign(QTableWidget& grid);
    void EditPerson(QTableWidget& grid);
    void ManualSign();
    void Reprint(QTableWidget& grid, bool badge);
    void GoToPage(int page);
    void SetFilter(std::string filter, bool firstPage);
    void CloseCompanions();
    /// Finishes or records every sign-in notice taken: waits for them in the notice window (with
    /// a way to stop, within a bound), stops the rest, waits for the one on its way and records
    /// its reply; what was not sent is logged and told in one box.
    void FinishNotices();
    /// Records the accepted notice of the guest `name` ("name（mobile）"); a record lost with the
    /// connection is kept in the kept records file and written once the server answers again.
    void RecordNotice(const TKeptRecords& notice, const QString& name);
    /// Writes the notice records kept since the desk lost them, now that the server is asked
    /// again; those written are no longer named.
    void WriteLostNotices();
    /// Whether `widget` is the meeting box or its list.
    bool InMeetingBox(const QWidget* widget) const;
    /// A scan: its code goes to the input box, which looks it up (or asks for a start).
    void TakeScan(const QString& code);
    /// The recent list with the totals, the participant list and the category counts; false
    /// when a read failed.
    bool RefreshTotalsAndRecent();

    std::unique_ptr<Ui::TfrmIdCardSign> ui;
    /// The boxes asked while the desk is shown go to ReportBox (from the show to the close).
    std::unique_ptr<ScopedReportingUi> reporting_;
    AppContext& app_;
    const TProgramSettings& settings_;
    Toperator a_Operator_;
    TSignNoticeSender* sender_;
    /// Sends the sign-in notices off the user-interface thread (none without a sender).
    std::unique_ptr<TSignNoticeQueue> noticeQueue_;
    /// The guests whose notice did not go through, by what became of it ("name（mobile）"; a
    /// failure with its reason), named in one box when the notices are finished.
    struct TUnsentNotices {
        QStringList Stopped;     ///< stopped before it went out: not sent
        QStringList Unknown;     ///< went out in whole, no answer: possibly sent
        QStringList Failed;      ///< refused or no readable answer
        QStringList Unrecorded;  ///< accepted, but its record could not be written
    };
    TUnsentNotices unsent_;
    TKeptSendRecords* kept_ = nullptr;
    /// An accepted notice whose record the connection lost, kept in the file until written.
    struct TLostNotice {
        int MeetingId = 0;
        std::string EmpNo;
        QString Name;  ///< "name（mobile）"
    };
    std::vector<TLostNotice> lostNotices_;
    TDeskHooks hooks_;
    std::optional<TCardRecord> CardMsg;  ///< The card of the lookup running now.
    TLookupRow person_;                  ///< The person on the card.
    bool lookupFailed_ = false;          ///< The last lookup could not read the database.
    bool serving_ = false;               ///< A guest's lookup and sign-in is running.
    std::optional<TServerWait> wait_;    ///< The waiting state of a guest's service.
    std::vector<std::string> strArr;     ///< Column expressions of the search box.
    QTimer tmr2;
    int tmr2Ticks_ = 0;
    bool shown_ = false;
    std::optional<TSignRun> run_;  ///< The running sign-in.
    int ownDialogs_ = 0;  ///< the desk's commands running that may open windows (TOwnDialog)
    /// Takes the scans out of every window while the desk is shown.
    std::unique_ptr<TScanTaker> scans_;
    /// The status line's messages of the current action.
    QStringList stationLines_;
    int actionDepth_ = 0;
    bool actionTold_ = false;
    bool stationByLookup_ = false;  ///< the status line shows what a guest's lookup told
    QChartView* cht1 = nullptr;
    QChartView* cht2 = nullptr;
    QPieSeries* pie_ = nullptr;
    QBarSeries* bars_ = nullptr;
    QMenu* pm1 = nullptr;
    QMenu* pm2 = nullptr;
};

}  // namespace marlox
