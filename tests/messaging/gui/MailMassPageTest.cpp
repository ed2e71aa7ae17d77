// The e-mail page driven by its object names against marlox-appserver on the private MariaDB,
// with a real SMTP server (aiosmtpd, STARTTLS and AUTH) and a loopback HTTPS peer for the Direct
// Mail API: 230 sendable rows give 230 mails whose bodies (decoded by Python's email package)
// are the filled template with the attachment's Content-ID, and their marks are written 100,
// 100 and 30 at a time; a refused recipient gets its failure cell and keeps mark 0; an address
// with a line break never reaches the server; marks that cannot be written stop the run, name
// the persons who got the mail and are kept until they can be written, their persons counted as
// sent meanwhile; marks lost with the connection (a time-out, the server killed midway) are
// written once the server answers again, and the next run picks none of those persons; the
// operator can stop a run; the page keeps running while a request is under way; the page's
// default template goes out filled; a server gone midway ends the run with its counts; clearing
// marks asks first.
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <csignal>
#include <fstream>
#include <mutex>

#include "messaging/mail/TfrmMailMass.h"
#include "messaging/mail/MailPages.h"
#include "messaging/mass/SendRecords.h"
#include "shell/pages/PageRegistry.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/util/TWaitForm.h"
#include "tests/support/ProcessList.h"
#include "tests/support/ScriptedHttpPeer.h"
#include "tests/support/SmtpPeer.h"
#include "tests/support/client/ClientFixture.h"
#include "tests/support/client/ListColumns.h"
#include "tests/support/client/ServerCut.h"

using namespace marlox;
using namespace std::chrono_literals;
using test::PeerAction;

namespace {

// Sender mailbox, set as the domain's send mailbox and passed to the SMTP peer as its account; the
// API test expects it back as the request's AccountName.
constexpr const char* kSender = "invite@mail.example.com";
constexpr const char* kSmtpPassword = "smtp-pass-1";
// The SMTP peer is told to refuse this address, and mailboxOf gives it to row 50, so that row's
// mail fails and its mark stays 0.
constexpr const char* kRefused = "nobody@example.com";
// Listed rows for the meeting: 232 minus row 50 (refused) and row 60 (line break) gives the 230
// mails, 1 failure and 1 bad address the run reports.
constexpr int kRows = 232;
// Rows before 50 and 60 matter in the marks test: rows 0..101 are 102 rows, less these two, so
// exactly 100 mails have gone out by row 101.
constexpr int kRefusedRow = 50;
constexpr int kLineBreakRow = 60;
// Mixes {…} and %…% placeholders; for row 123 the expected body has 邮件123, A123, ML0123, 邮件123
// again, and the sign-in URL ending in empno=ML0123.
const QString kTemplate =
    QStringLiteral("尊敬的{Name}您好，座位{SeatNo}，编号{cardid}，%name%照旧。\n签到页：{url}");

// Zero-padded person number, e.g. 7 gives "ML0007"; the buffer easily holds every index used here,
// including 999.
std::string empNo(int i)
{
    char text[16];
    std::snprintf(text, sizeof text, "ML%04d", i);
    return text;
}

// Row 50 gets the refused address and row 60 an address with CR LF and a Bcc header, which must
// never reach the server; every other row gets p<i>@example.com.
std::string mailboxOf(int i)
{
    if (i == kRefusedRow)
        return kRefused;
    if (i == kLineBreakRow)
        return "guest60@example.com\r\nBcc: spy@example.com";
    return "p" + std::to_string(i) + "@example.com";
}

}  // namespace

// Slots run in declaration order against one meeting made once; init resets its marks before each
// slot, so each test starts from 0 marks.
class MailMassPageTest : public QObject {
    Q_OBJECT
private slots:
    // Builds the shared client fixture, the loopback TLS certificate, the attachment, the mail
    // context and the domain settings, then the meeting every test uses.
    void initTestCase()
    {
        QString error;
        fixture_ = test::ClientFixture::Start(error);
        QVERIFY2(fixture_, qPrintable(error));
        // Both peers present this certificate, and the context's CA bundles point at its file so
        // the page's TLS checks accept them.
        cert_ = test::MakeLoopbackCertificate(fixture_->Folder() / "tls");
        attachment_ = fixture_->Folder() / "agenda.pdf";
        // Plain text, so the Python reader can decode the attachment payload and the tests can
        // compare it to "PDF-BYTES".
        std::ofstream(attachment_) << "PDF-BYTES";
        // This caption becomes the list's header in column 6, which loadAll checks.
        settings_.gC1Caption = "是否缴费";
        context_ =
            std::make_unique<TMailContext>(TMailContext{settings_, {}, {}, "http://qr.test"});
        context_->Smtp.Host = "127.0.0.1";
        context_->Smtp.Password = kSmtpPassword;
        context_->Smtp.CaBundle = cert_.CertFile.string();
        // Generous: the peers answer at once, however loaded the machine.
        context_->Smtp.Timeouts = {10000ms, 30000ms};
        context_->Services.CaBundle = cert_.CertFile.string();
        context_->Services.Timeouts = {10000ms, 30000ms};
        // Kept marks live in a file inside the fixture folder; the context only borrows the
        // pointer, so kept_ must outlive every page using context_.
        keptFile_ = fixture_->Folder() / "kept-send-records.json";
        kept_ = std::make_unique<TKeptSendRecords>(keptFile_);
        context_->Kept = kept_.get();

        // Mail send way 0 gives the SMTP route (checked in the first test); the SendCloud test
        // switches it to 1 and back.
        auto domain = std::make_unique<Tdomain>();
        domain->f_mailsendway(0);
        domain->f_managemode("1");
        domain->f_showerweimafile("");
        domain->f_alisendmailbox(kSender);
        domain->f_aliaccessid("key-id-1");
        domain->f_aliaccesskey("key-secret-1");
        fixture_->App().a_Domain = std::move(domain);
        fixture_->App().s_NodeAddress = "web.test";
        fixture_->App().s_WebPort = 80;
        makeMeeting();
    }
    // context_ goes first because it holds a raw pointer to kept_, and the fixture last since both
    // were built from its folder.
    void cleanupTestCase()
    {
        context_.reset();
        kept_.reset();
        fixture_.reset();
    }
    void init()
    {
        // Clears every send mark of the meeting, including the participant without a mailbox, so
        // marks() starts at 0.
        fixture_->Sql().Query("update participants set IsSend=0 where MeetingId=" +
                              std::to_string(meetingId_));
    }

    void everySendableRowIsMailedAndMarkedInHundreds()
    {
        // Each test gets its own peer and folder, so readMails sees only this run's mails.
        auto peer = startSmtp("all");
        QWidget host;
        host.show();
        // The page registry opens pages into pnl1; it is cleared at the end because host is a
        // local widget.
        fixture_->App().pnl1 = &host;
        RegisterMailPages(fixture_->App(), *context_);
        auto* page =
            qobject_cast<TfrmMailMass*>(fixture_->App().Pages().OpenPage(PageName::kMailMass));
        QVERIFY(page);
        // The newest meeting is chosen and its list is shown at once.
        QCOMPARE(page->findChild<QComboBox*>("cbbMeeting")->currentData().toInt(), meetingId_);
        QCOMPARE(page->findChild<QLabel*>("lblCount")->text(), QString("%1个").arg(kRows));
        QVERIFY(page->findChild<QTreeWidget*>("lv1")->topLevelItemCount() > 0);
        QCOMPARE(page->Route(), TMailRoute::Smtp);
        QCOMPARE(page->findChild<QRadioButton*>("rg2Item0")->text(), QString("通过SMTP发送"));
        loadAll(*page);
        page->findChild<QPlainTextEdit*>("mmoContent2")->setPlainText(kTemplate);
        page->findChild<QLineEdit*>("edtSubject")->setText("邀请函");
        page->findChild<QLineEdit*>("edtName")->setText("会务组");
        page->findChild<QLineEdit*>("edtAttachments")->setText(QString::fromStdString(attachment_));
        // A path that does not exist: the expected attachment list below holds only agenda.pdf, so
        // this one adds no part and does not stop the run.
        page->findChild<QLineEdit*>("edtAttachments1")->setText("/no/such/file.doc");

        // The marks in the database each time a mail has gone out.
        std::vector<int> marksSeen;
        // Called as each row's cell is set; recording marks() on each success shows when the
        // database writes happen relative to the mails.
        page->RowSent = [&](int, const QString& cell) {
            if (cell == "发送成功")
                marksSeen.push_back(marks());
        };
        // Looked at once the first mail has gone out, while the run goes on.
        bool keptDuringRun = false;
        // The click below returns only when the run ends, so this 10 ms timer, fired by the event
        // loop the run keeps spinning, is the way to look at the page mid-run.
        QTimer during;
        connect(&during, &QTimer::timeout, page, [&] {
            if (marksSeen.empty())
                return;
            during.stop();
            // Reopening the page during a run must hand back the same page, and the meeting box
            // must be locked while it sends.
            keptDuringRun = fixture_->App().Pages().OpenPage(PageName::kMailMass) == page &&
                            !page->findChild<QComboBox*>("cbbMeeting")->isEnabled();
        });
        during.start(10);
        QTest::mouseClick(page->findChild<QPushButton*>("btn3"), Qt::LeftButton);
        during.stop();
        QVERIFY(keptDuringRun);
        QCOMPARE(lastMessage(),
                 QString("邮件提交发送完成！成功发送230封，失败1封，邮箱地址有误未发送1封。"));

        // Mail k (from 0) sees 100*(k/100) marks, e.g. mail 150 sees 100: marks go in after each
        // 100 mails, so 100, 100 and finally 30.
        QCOMPARE(marksSeen.size(), std::size_t(230));
        for (std::size_t k = 0; k < marksSeen.size(); ++k)
            QCOMPARE(marksSeen[k], int(100 * (k / 100)));
        QCOMPARE(marks(), 230);
        QCOMPARE(value("select IsSend from participants p where MeetingId=" +
                       std::to_string(meetingId_) + " and EmpNo='" + empNo(kRefusedRow) + "'"),
                 std::string("0"));

        auto* list = page->findChild<QTreeWidget*>("lv1");
        QCOMPARE(list->topLevelItem(0)->text(4), QString("发送成功"));
        QVERIFY2(list->topLevelItem(kRefusedRow)->text(4).startsWith("失败:[][send exception: ["),
                 qPrintable(list->topLevelItem(kRefusedRow)->text(4)));
        // The failure can be read: its column grows and the cell's tip tells it whole.
        QCOMPARE(list->topLevelItem(kRefusedRow)->toolTip(4),
                 list->topLevelItem(kRefusedRow)->text(4));
        QCOMPARE(test::CutColumn(*list), -1);
        // The line-break row keeps its unsent "0" cell, as it was never offered to the server.
        QCOMPARE(list->topLevelItem(kLineBreakRow)->text(4), QString("0"));

        const QJsonArray mails = readMails(peer.folder);
        QCOMPARE(mails.size(), qsizetype(230));
        for (const auto& entry : mails) {
            const QJsonObject mail = entry.toObject();
            const QString to = mail["to"].toString();
            QVERIFY2(!to.contains("spy") && !to.contains("guest60"), qPrintable(to));
            QVERIFY2(to != kRefused, qPrintable(to));
            const int i = to.mid(1, to.indexOf('@') - 1).toInt();
            QCOMPARE(mail["html"].toString(),
                     QString("尊敬的邮件%1您好，座位A%1，编号%2，邮件%1照旧。\n签到页："
                             "http://web.test:80/qua/showerweima2.qua?data=%3&mid=%4&empno=%2")
                         .arg(i)
                         .arg(QString::fromStdString(empNo(i)))
                         .arg(QString::fromStdString(fixture_->App().s_DatabaseId))
                         .arg(meetingId_));
            // The body is checked after the reader decodes it with this declared charset, so both
            // must match.
            QCOMPARE(mail["charset"].toString(), QString("gb2312"));
            QCOMPARE(mail["attachments"].toString(),
                     QString("<agenda.pdf@mail.example.com>=PDF-BYTES"));
            QCOMPARE(mail["authenticated"].toString(), QString("yes"));
        }
        // Closing all pages before host goes out of scope keeps the registry from holding a page
        // parented to a destroyed widget.
        fixture_->App().Pages().CloseAll();
        fixture_->App().pnl1 = nullptr;
    }

    // The database refuses the marks: the run stops and names who got the mail; the marks are
    // kept in the file, the persons count as sent in every list meanwhile, and the marks go in
    // once the database takes them.
    void marksThatCannotBeWrittenAreKeptUntilTheyCanBe()
    {
        auto peer = startSmtp("marks");
        auto owner = ownerSql();
        // Any update setting IsSend to 1 raises an error, so every mark write fails while the
        // trigger exists.
        owner->Query("CREATE TRIGGER t_refuse BEFORE UPDATE ON participants FOR EACH ROW IF "
                     "NEW.IsSend=1 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT='no marks'; "
                     "END IF");
        // Drops the trigger even if a check fails; it is dismissed later once the trigger is
        // dropped by hand.
        auto dropTrigger = qScopeGuard([&] { owner->Query("DROP TRIGGER IF EXISTS t_refuse"); });
        {
            TfrmMailMass page(fixture_->App(), *context_);
            page.show();
            loadAll(page);
            QTest::mouseClick(page.findChild<QPushButton*>("btn3"), Qt::LeftButton);
        }
        // The run stops at the first failed batch of marks, i.e. after 100 mails.
        QCOMPARE(peer.server->Messages().size(), std::size_t(100));
        const QString message = lastMessage();
        QVERIFY2(message.startsWith("邮件发送完成，发送记录保存失败！发送已停止"),
                 qPrintable(message));
        QVERIFY(message.contains("邮件0<p0@example.com>"));
        // Rows 50 and 60 are refused, so row 101 had the 100th mail.
        QVERIFY(message.contains("邮件101<p101@example.com>"));
        QVERIFY(!message.contains("邮件102<"));
        QVERIFY2(message.endsWith(
                     QString::fromUtf8(kRecordsKept.data(), qsizetype(kRecordsKept.size()))),
                 qPrintable(message));
        QCOMPARE(marks(), 0);
        const std::string place = RecordsPlace(fixture_->App());
        QCOMPARE(kept_->Count(place), std::size_t(1));
        // The file holds them for a program started later.
        QVERIFY(TKeptSendRecords(keptFile_).MarksSent(place, meetingId_, empNo(101)));

        // A new showing of the list cannot write them yet: their persons count as sent.
        TfrmMailMass page(fixture_->App(), *context_);
        page.show();
        // Nothing is ticked here; btn1 then ticks the unsent rows, which must leave the kept
        // persons (rows 3 and 101) unticked and tick row 150.
        loadAll(page, false);
        auto* list = page.findChild<QTreeWidget*>("lv1");
        QTest::mouseClick(page.findChild<QPushButton*>("btn1"), Qt::LeftButton);
        QCOMPARE(list->topLevelItem(3)->text(4), QString("已发送"));
        QCOMPARE(list->topLevelItem(3)->checkState(0), Qt::Unchecked);
        QCOMPARE(list->topLevelItem(101)->checkState(0), Qt::Unchecked);
        QCOMPARE(list->topLevelItem(150)->checkState(0), Qt::Checked);
        QCOMPARE(kept_->Count(place), std::size_t(1));

        // Dismissed first so the guard does not drop the trigger a second time after it is gone.
        dropTrigger.dismiss();
        owner->Query("DROP TRIGGER t_refuse");
        // Showing the list again now writes the kept marks: 100 in the database, none left in
        // memory or in the file.
        page.ShowEmpList();
        QCOMPARE(marks(), 100);
        QCOMPARE(kept_->Count(place), std::size_t(0));
        QCOMPARE(TKeptSendRecords(keptFile_).Count(place), std::size_t(0));
        QCOMPARE(list->topLevelItem(101)->text(4), QString("已发送"));
        // Row 102 got no mail in the stopped run, so it stays unsent.
        QCOMPARE(list->topLevelItem(102)->text(4), QString("0"));
    }

    // The marks cannot be written and the kept records file cannot be saved either: the run
    // names who got the mail and never says the marks are kept.
    void marksThatCannotBeKeptAreNeverToldKept()
    {
        auto peer = startSmtp("unkept");
        auto owner = ownerSql();
        owner->Query("CREATE TRIGGER t_refuse BEFORE UPDATE ON participants FOR EACH ROW IF "
                     "NEW.IsSend=1 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT='no marks'; "
                     "END IF");
        auto dropTrigger = qScopeGuard([&] { owner->Query("DROP TRIGGER IF EXISTS t_refuse"); });
        // A plain file where a folder is expected makes any path below it impossible to create, so
        // saving the kept records fails.
        const auto blocker = fixture_->Folder() / "not-a-folder";
        std::ofstream(blocker) << "x";
        TKeptSendRecords unsaved(blocker / "kept-send-records.json");
        context_->Kept = &unsaved;
        // Puts the shared kept store back for the later tests whatever happens here.
        auto restore = qScopeGuard([&] { context_->Kept = kept_.get(); });
        {
            TfrmMailMass page(fixture_->App(), *context_);
            page.show();
            loadAll(page);
            QTest::mouseClick(page.findChild<QPushButton*>("btn3"), Qt::LeftButton);
        }
        QCOMPARE(peer.server->Messages().size(), std::size_t(100));
        const QString message = lastMessage();
        QVERIFY2(message.startsWith("邮件发送完成，发送记录保存失败！发送已停止"),
                 qPrintable(message));
        // The message ends with the last person mailed, with no kept-records note after it.
        QVERIFY2(message.endsWith("邮件101<p101@example.com>"), qPrintable(message));
        QVERIFY2(!message.contains(
                     QString::fromUtf8(kRecordsKept.data(), qsizetype(kRecordsKept.size()))),
                 qPrintable(message));
        QCOMPARE(unsaved.Count(RecordsPlace(fixture_->App())), std::size_t(0));
        QCOMPARE(marks(), 0);
    }

    // The answer to the first marks' write comes too late (the database holds the first mark two
    // seconds, once): the run reads them back once the server answers again, finds them not
    // written, writes them and goes on.
    void marksLostOnTheWayAreWrittenOnceTheServerAnswers()
    {
        auto peer = startSmtp("lost");
        TfrmMailMass page(fixture_->App(), *context_);
        page.show();
        loadAll(page);
        auto owner = ownerSql();
        // A table without transactions keeps its row when the slowed write is rolled back.
        owner->Query("CREATE TABLE slowed_once (n INT) ENGINE=MyISAM");
        // Slows only the first update of ML0000: the inserted row makes later updates skip the
        // sleep.
        owner->Query("CREATE TRIGGER t_slow BEFORE UPDATE ON participants FOR EACH ROW IF "
                     "NEW.EmpNo='" +
                     empNo(0) +
                     "' AND NOT EXISTS (SELECT 1 FROM slowed_once) THEN INSERT INTO slowed_once "
                     "VALUES (1); DO SLEEP(2); END IF");
        const auto dropTrigger = qScopeGuard([&] {
            owner->Query("DROP TRIGGER IF EXISTS t_slow");
            owner->Query("DROP TABLE IF EXISTS slowed_once");
            fixture_->App().DBA.SetTaskTimeout(30);
        });
        // A one-second task time-out against the two-second sleep makes the first marks' answer
        // arrive too late; the guard restores 30.
        fixture_->App().DBA.SetTaskTimeout(1);
        QTest::mouseClick(page.findChild<QPushButton*>("btn3"), Qt::LeftButton);
        // Exactly one slowed write, so the marks were written again without a second delay.
        QCOMPARE(value("select count(*) from slowed_once"), std::string("1"));
        QCOMPARE(lastMessage(),
                 QString("邮件提交发送完成！成功发送230封，失败1封，邮箱地址有误未发送1封。"));
        QCOMPARE(marks(), 230);
        QCOMPARE(peer.server->Messages().size(), std::size_t(230));
    }

    // The server is killed while it writes the first hundred marks and comes back: the run
    // writes them once it answers, goes on to the end, and the next run of "勾选未发送" and
    // "马上发送" mails nobody again.
    void aRunCutOffMidwayMarksEveryMailOnceTheServerAnswers()
    {
        auto peer = startSmtp("cut");
        auto owner = ownerSql();
        owner->Query("CREATE TRIGGER t_cut BEFORE UPDATE ON participants FOR EACH ROW IF "
                     "NEW.EmpNo='" +
                     empNo(0) + "' THEN DO SLEEP(2); END IF");
        const auto dropTrigger = qScopeGuard([&] { owner->Query("DROP TRIGGER IF EXISTS t_cut"); });
        {
            // Kills the database server with SIGKILL once a query sleeping in the trigger is seen
            // running in the test schema, i.e. while the first marks are being written.
            test::ServerCut cut(*fixture_, SIGKILL, [&](DbConnection& admin) {
                return test::RunningOn(admin, fixture_->Database().schema, "%SLEEP(2)%") != 0;
            });
            TfrmMailMass page(fixture_->App(), *context_);
            page.show();
            loadAll(page);
            // The rows mailed after the cut see the run's wait window with its progress again.
            int afterCut = 0;
            int withProgress = 0;
            // Counts rows sent after the kill and how many of them see the wait window's progress
            // bar; all of them must.
            page.RowSent = [&](int, const QString&) {
                if (cut.Stopped()) {
                    ++afterCut;
                    withProgress += WaitProgressBar() ? 1 : 0;
                }
            };
            QTest::mouseClick(page.findChild<QPushButton*>("btn3"), Qt::LeftButton);
            cut.Finish();
            QVERIFY(cut.Stopped());
            QVERIFY(afterCut > 0);
            QCOMPARE(withProgress, afterCut);
        }
        QCOMPARE(lastMessage(),
                 QString("邮件提交发送完成！成功发送230封，失败1封，邮箱地址有误未发送1封。"));
        QCOMPARE(marks(), 230);
        QCOMPARE(peer.server->Messages().size(), std::size_t(230));
        // Nothing is left kept: every mark reached the database once the server answered.
        QCOMPARE(kept_->Count(RecordsPlace(fixture_->App())), std::size_t(0));

        TfrmMailMass page(fixture_->App(), *context_);
        page.show();
        loadAll(page, false);
        QTest::mouseClick(page.findChild<QPushButton*>("btn1"), Qt::LeftButton);
        // Second run on the unsent rows: only the refused and line-break rows are unsent, so no
        // new mail and the server still holds 230.
        QTest::mouseClick(page.findChild<QPushButton*>("btn3"), Qt::LeftButton);
        QCOMPARE(lastMessage(),
                 QString("邮件提交发送完成！成功发送0封，失败1封，邮箱地址有误未发送1封。"));
        QCOMPARE(peer.server->Messages().size(), std::size_t(230));
    }

    void theOperatorCanStopARun()
    {
        auto peer = startSmtp("stop");
        TfrmMailMass page(fixture_->App(), *context_);
        page.show();
        loadAll(page);
        // Stopping at row 2 leaves rows 0, 1 and 2 sent, so 3 mails and 3 marks.
        page.RowSent = [&](int row, const QString&) {
            if (row == 2)
                page.findChild<QPushButton*>("btnStop")->click();
        };
        QTest::mouseClick(page.findChild<QPushButton*>("btn3"), Qt::LeftButton);
        QCOMPARE(lastMessage(), QString("邮件发送已停止，成功发送3封，失败0封！"));
        QCOMPARE(peer.server->Messages().size(), std::size_t(3));
        // Marks of a stopped run are written even though the batch is under 100.
        QCOMPARE(marks(), 3);
        QVERIFY(!page.findChild<QPushButton*>("btnStop")->isEnabled());
        QVERIFY(page.findChild<QPushButton*>("btn3")->isEnabled());
    }

    void theApiRouteKeepsThePageRunningAndShowsItsErrors()
    {
        std::mutex mutex;
        std::vector<std::map<std::string, std::string>> requests;
        // The first request succeeds and every later one gets a 400 error body; requests are kept
        // under the mutex since the peer answers on another thread.
        test::ScriptedHttpPeer api(
            [&](const test::PeerRequest& request) {
                std::lock_guard lock(mutex);
                requests.push_back(test::DecodeForm(request.Body));
                PeerAction action =
                    requests.size() == 1
                        ? PeerAction::Reply(R"({"EnvId":"600","RequestId":"r1"})")
                        : PeerAction::Reply(R"({"Code":"InvalidMailAddress"})", 400);
                // Holding each answer 400 ms leaves time for the timer to see the page
                // mid-request.
                action.Delay = 400ms;
                return action;
            },
            &cert_);
        context_->Services.DirectMailHost = api.BaseUrl();
        TfrmMailMass page(fixture_->App(), *context_);
        page.show();
        loadAll(page, false);
        // Picking the second send option switches the page to the Direct Mail API route.
        page.findChild<QRadioButton*>("rg2Item1")->setChecked(true);
        QCOMPARE(page.Route(), TMailRoute::DirectMailApi);
        auto* list = page.findChild<QTreeWidget*>("lv1");
        // Only rows 1 and 2 are ticked, so exactly two requests are expected, the first for p1.
        list->topLevelItem(1)->setCheckState(0, Qt::Checked);
        list->topLevelItem(2)->setCheckState(0, Qt::Checked);

        // Timers fire while a request is under way, and only "停止发送" is open.
        // Looked at once the first request has reached the service (which holds its answer).
        bool responsive = false;
        QTimer during;
        connect(&during, &QTimer::timeout, &page, [&] {
            {
                std::lock_guard lock(mutex);
                if (requests.empty())
                    return;
            }
            during.stop();
            responsive = page.Running() && page.findChild<QPushButton*>("btnStop")->isEnabled() &&
                         !page.findChild<QPushButton*>("btn3")->isEnabled();
        });
        during.start(10);
        QTest::mouseClick(page.findChild<QPushButton*>("btn3"), Qt::LeftButton);
        during.stop();
        QVERIFY(responsive);
        QCOMPARE(requests.size(), std::size_t(2));
        QCOMPARE(requests[0].at("Action"), std::string("SingleSendMail"));
        QCOMPARE(requests[0].at("ToAddress"), std::string("p1@example.com"));
        QCOMPARE(requests[0].at("AccountName"), std::string(kSender));
        QCOMPARE(requests[0].at("AccessKeyId"), std::string("key-id-1"));
        QCOMPARE(list->topLevelItem(1)->text(4), QString("发送成功"));
        QCOMPARE(list->topLevelItem(2)->text(4),
                 QString(R"(失败:[{"Code":"InvalidMailAddress"}][])"));
        // Only row 1 succeeded, so one mark; the failed row keeps 0.
        QCOMPARE(marks(), 1);
    }

    void theSendCloudTemplateRouteNamesTheTemplateAndPassesTheVariables()
    {
        std::mutex mutex;
        std::vector<test::PeerRequest> requests;
        test::ScriptedHttpPeer api(
            [&](const test::PeerRequest& request) {
                std::lock_guard lock(mutex);
                requests.push_back(request);
                return PeerAction::Reply(R"({"result":true,"statusCode":200})");
            },
            &cert_);
        context_->Services.SendCloudHost = api.BaseUrl();
        Tdomain& domain = *fixture_->App().a_Domain;
        domain.f_mailsendway(1);
        domain.f_sendmailboxlabel("label-9");
        // Used as a scope guard: its deleter does not free the domain, it only sets the send way
        // back to 0.
        const std::unique_ptr<Tdomain, void (*)(Tdomain*)> restore(
            &domain, [](Tdomain* d) { d->f_mailsendway(0); });
        TfrmMailMass page(fixture_->App(), *context_);
        page.show();
        // Send way 1 selects the SendCloud template route, which relabels the content field and
        // starts with an empty subject.
        QCOMPARE(page.Route(), TMailRoute::SendCloudTemplate);
        QCOMPARE(page.findChild<QLabel*>("lbl13")->text(), QString("邮件发送模板"));
        QVERIFY(page.findChild<QLineEdit*>("edtSubject")->text().isEmpty());
        loadAll(page, false);
        page.findChild<QTreeWidget*>("lv1")->topLevelItem(4)->setCheckState(0, Qt::Checked);
        // On this route the subject field carries the template name sent in the request.
        page.findChild<QLineEdit*>("edtSubject")->setText("invite_tpl");
        QTest::mouseClick(page.findChild<QPushButton*>("btn3"), Qt::LeftButton);
        QCOMPARE(lastMessage(), QString("邮件提交发送完成！成功发送1封，失败0封。"));
        QCOMPARE(requests.size(), std::size_t(1));
        QCOMPARE(requests[0].Path, std::string("/apiv2/mail/sendtemplate"));
        const std::string& body = requests[0].Body;
        QVERIFY(body.find("invite_tpl") != std::string::npos);
        QVERIFY(body.find("label-9") != std::string::npos);
        QVERIFY2(body.find(R"("to":["p4@example.com"])") != std::string::npos, body.c_str());
        // The template variables are passed per recipient, here row 4's name.
        QVERIFY2(body.find(R"("%name%":["邮件4"])") != std::string::npos, body.c_str());
        QCOMPARE(marks(), 1);
    }

    void anEmptyTemplateOrNoTickedRowSendsNothing()
    {
        TfrmMailMass page(fixture_->App(), *context_);
        page.show();
        // Whitespace-only content counts as empty and is refused before any send.
        page.findChild<QPlainTextEdit*>("mmoContent2")->setPlainText(" \n ");
        QTest::mouseClick(page.findChild<QPushButton*>("btn3"), Qt::LeftButton);
        QCOMPARE(lastMessage(), QString("群发内容不能为空，请先输入发送内容！"));
        // No unsent row ticked: refused, not reported as a finished run.
        page.findChild<QPlainTextEdit*>("mmoContent2")->setPlainText("%name%");
        // Content is now valid but nothing is ticked, so the run is refused for lack of ticked
        // unsent rows.
        loadAll(page, false);
        QTest::mouseClick(page.findChild<QPushButton*>("btn3"), Qt::LeftButton);
        QCOMPARE(lastMessage(), QString("对不起，请先勾选未发送的参会人员！"));
        QCOMPARE(marks(), 0);
    }

    // The page's own default template goes out with every placeholder filled.
    void theDefaultTemplateIsFilled()
    {
        auto peer = startSmtp("default");
        TfrmMailMass page(fixture_->App(), *context_);
        page.show();
        loadAll(page, false);
        // The content box is left untouched, so the page's own default template is sent, to row 3
        // only.
        page.findChild<QTreeWidget*>("lv1")->topLevelItem(3)->setCheckState(0, Qt::Checked);
        QTest::mouseClick(page.findChild<QPushButton*>("btn3"), Qt::LeftButton);
        const QJsonArray mails = readMails(peer.folder);
        QCOMPARE(mails.size(), qsizetype(1));
        const QString html = mails[0].toObject()["html"].toString();
        QVERIFY2(html.startsWith("尊敬的邮件3您好，本公司将于"), qPrintable(html));
        QVERIFY2(html.endsWith("签到二维码http://web.test:80/qua/showerweima2.qua?data=" +
                               QString::fromStdString(fixture_->App().s_DatabaseId) +
                               QString("&mid=%1&empno=ML0003").arg(meetingId_)),
                 qPrintable(html));
        // Any '%' left would mean a %…% placeholder went unfilled.
        QVERIFY2(!html.contains('%'), qPrintable(html));
        QCOMPARE(mails[0].toObject()["replyTo"].toString(), QString("noreply@example.com"));
    }

    // The mail server goes away in the middle of a run: the rest fail, and the close says how
    // many went out and how many failed.
    void aServerStoppedMidwayEndsWithTheCounts()
    {
        auto peer = startSmtp("midway");
        TfrmMailMass page(fixture_->App(), *context_);
        page.show();
        loadAll(page, false);
        auto* list = page.findChild<QTreeWidget*>("lv1");
        for (int i = 0; i < 6; ++i)
            list->topLevelItem(i)->setCheckState(0, Qt::Checked);
        page.RowSent = [&](int row, const QString&) {
            if (row == 1)
                peer.server.reset();
        };
        QTest::mouseClick(page.findChild<QPushButton*>("btn3"), Qt::LeftButton);
        QCOMPARE(lastMessage(), QString("邮件提交发送完成！成功发送2封，失败4封。"));
        QCOMPARE(marks(), 2);
        QVERIFY(list->topLevelItem(2)->text(4).startsWith("失败:["));
    }

    // Clearing send marks asks first; a "no" changes nothing; nothing ticked asks for ticks.
    // A meeting chosen whose participants cannot be read: the list empties and says so.
    void aFailedReloadEmptiesTheList()
    {
        // A second meeting gives the combo box an index to switch to; the guard deletes it
        // afterwards.
        fixture_->Sql().Query("insert into meeting(title,begintime,endtime) values('另一场邮件会',"
                              "now(),date_add(now(),interval 10 day))");
        const auto drop = qScopeGuard(
            [this] { fixture_->Sql().Query("delete from meeting where title='另一场邮件会'"); });
        TfrmMailMass page(fixture_->App(), *context_);
        page.show();
        loadAll(page);
        auto* meetings = page.findChild<QComboBox*>("cbbMeeting");
        const int other = meetings->findText(QStringLiteral("另一场邮件会"));
        QVERIFY(other >= 0 && other != meetings->currentIndex());
        TDBAccessor& dba = fixture_->App().DBA;
        const std::string database = dba.TargetDatabaseId();
        // The bad target is set only for the switch, so the participant read behind it fails; it
        // is restored at once so later queries work.
        dba.SetTargetDatabaseId("no_such_database");
        meetings->setCurrentIndex(other);
        dba.SetTargetDatabaseId(database);
        QCOMPARE(lastMessage(), QString("对不起，读取参会人员资料失败，请稍后再试！"));
        QCOMPARE(page.findChild<QTreeWidget*>("lv1")->topLevelItemCount(), 0);
        QCOMPARE(page.findChild<QLabel*>("lblCount")->text(), QString("0个"));
    }

    void clearingMarksAsksFirst()
    {
        // Every participant is marked, including the one without a mailbox, which is why 233 marks
        // are expected.
        fixture_->Sql().Query("update participants set IsSend=1 where MeetingId=" +
                              std::to_string(meetingId_));
        TfrmMailMass page(fixture_->App(), *context_);
        page.show();
        loadAll(page, false);
        QTest::mouseClick(page.findChild<QPushButton*>("btn2"), Qt::LeftButton);
        QCOMPARE(lastMessage(), QString("对不起，请先勾选需要清空发送记录的参会人员！"));
        auto* list = page.findChild<QTreeWidget*>("lv1");
        list->topLevelItem(0)->setCheckState(0, Qt::Checked);
        list->topLevelItem(1)->setCheckState(0, Qt::Checked);
        // Queues the answer for the next question box, so the "no" path changes nothing.
        fixture_->Ui().AnswerMessages({MessageAnswer::No});
        QTest::mouseClick(page.findChild<QPushButton*>("btn2"), Qt::LeftButton);
        QVERIFY(lastMessage().startsWith("确定要清空勾选的2位参会人员的发送记录吗？"));
        QCOMPARE(marks(), kRows + 1);  // with the participant without a mailbox
        QCOMPARE(list->topLevelItem(0)->text(4), QString("已发送"));
        fixture_->Ui().AnswerMessages({MessageAnswer::Yes});
        QTest::mouseClick(page.findChild<QPushButton*>("btn2"), Qt::LeftButton);
        QCOMPARE(lastMessage(), QString("本次会议的发送记录已清空，可以重新开始发送！"));
        // Only the two ticked rows are cleared: 233 - 2 = 231.
        QCOMPARE(marks(), kRows + 1 - 2);
        QCOMPARE(list->topLevelItem(0)->text(4), QString("0"));
        QCOMPARE(list->topLevelItem(2)->text(4), QString("已发送"));
    }

private:
    // A test SMTP peer with the folder where it saves each mail; resetting server stops it.
    struct Smtp {
        std::filesystem::path folder;
        std::unique_ptr<test::SmtpPeer> server;
    };
    // Starts a peer that needs STARTTLS and AUTH with the test sender and password and refuses
    // kRefused, then points the context's port at it.
    Smtp startSmtp(const std::string& name)
    {
        Smtp smtp;
        smtp.folder = fixture_->Folder() / ("smtp-" + name);
        smtp.server = std::make_unique<test::SmtpPeer>(
            test::SmtpPeer::Options{cert_.CertFile, cert_.KeyFile, kSender, kSmtpPassword, kRefused,
                                    false},
            smtp.folder);
        // The peer's port is only known once it runs, so it is copied into the shared context
        // before any page sends.
        context_->Smtp.Port = smtp.server->Port();
        return smtp;
    }
    // Selects the test meeting, shows all rows and checks the list; tickAll clicks btn5, which the
    // full-run tests rely on to tick every row.
    void loadAll(TfrmMailMass& page, bool tickAll = true)
    {
        auto* meetings = page.findChild<QComboBox*>("cbbMeeting");
        const int index = meetings->findData(meetingId_);
        QVERIFY(index >= 0);
        // 300 rows per page is more than the 232 rows, so every row is on the one page the tests
        // index into.
        page.RowsPerPage11 = 300;
        // setCurrentIndex to the current index emits no change, so the list must then be shown
        // directly.
        if (meetings->currentIndex() == index)
            page.ShowEmpList();
        else
            meetings->setCurrentIndex(index);
        auto* list = page.findChild<QTreeWidget*>("lv1");
        QCOMPARE(list->topLevelItemCount(), kRows);
        QCOMPARE(page.findChild<QLabel*>("lblCount")->text(), QString("%1个").arg(kRows));
        QCOMPARE(list->topLevelItem(7)->text(2), QString("p7@example.com"));
        QCOMPARE(list->headerItem()->text(6), QString("是否缴费"));
        if (tickAll)
            QTest::mouseClick(page.findChild<QPushButton*>("btn5"), Qt::LeftButton);
    }
    // Inserts the meeting, 232 employees with participants, and one participant without a mailbox,
    // each in one statement.
    void makeMeeting()
    {
        auto& sql = fixture_->Sql();
        meetingId_ =
            int(sql.Query("insert into meeting(title,begintime,endtime) values('邮件测试会',"
                          "now(),date_add(now(),interval 10 day))")
                    .insertId);
        std::string persons = "insert into employee(employeeid,EmpNo,Name,Mailbox,GroupNo) values";
        std::string rows = "insert into participants(MeetingId,EmpNo) values";
        for (int i = 0; i < kRows; ++i) {
            std::string mailbox = mailboxOf(i);
            for (std::size_t at = 0; (at = mailbox.find('\r', at)) != std::string::npos;)
                mailbox.replace(at, 1, "', CHAR(13), '");
            for (std::size_t at = 0; (at = mailbox.find('\n', at)) != std::string::npos;)
                mailbox.replace(at, 1, "', CHAR(10), '");
            persons += std::string(i ? "," : "") + "(" + std::to_string(800000 + i) + ",'" +
                       empNo(i) + "','邮件" + std::to_string(i) + "',CONCAT('" + mailbox + "'),'A" +
                       std::to_string(i) + "')";
            rows += std::string(i ? "," : "") + "(" + std::to_string(meetingId_) + ",'" + empNo(i) +
                    "')";
        }
        // One more participant without a mailbox is not listed.
        persons += ",(800999,'ML0999','无邮箱',NULL,'B1')";
        // This participant is marked and counted by marks() but never listed, since it has no
        // mailbox.
        rows += "," + std::string("(") + std::to_string(meetingId_) + ",'ML0999')";
        sql.Query(persons);
        sql.Query(rows);
    }
    // Opens a separate connection with the server-side settings on the test schema, used for
    // triggers, tables and the kill probe.
    std::unique_ptr<DbConnection> ownerSql()
    {
        DatabaseSettings ownerSettings = fixture_->Database().ServerSide();
        ownerSettings.schema = fixture_->Database().schema;
        return DbConnection::Open(ownerSettings);
    }
    // COALESCE turns a SUM over no rows into 0, since value returns an empty string for NULL and
    // stoi would throw on it.
    int marks()
    {
        return std::stoi(value("select COALESCE(SUM(IsSend),0) from participants where MeetingId=" +
                               std::to_string(meetingId_)));
    }
    // Returns the first cell of the first row, or an empty string when there is no row or the cell
    // is NULL.
    std::string value(const std::string& sql)
    {
        const auto result = fixture_->Sql().Query(sql);
        return result.rows.empty() || !result.rows[0][0] ? std::string() : *result.rows[0][0];
    }
    // The text of the last message box the fixture's UI recorded, or an empty string if none was
    // shown.
    QString lastMessage() const
    {
        const auto messages = fixture_->Ui().Messages();
        return messages.empty() ? QString() : messages.back().text;
    }
    // Every saved mail as Python's email package reads it.
    static QJsonArray readMails(const std::filesystem::path& folder)
    {
        // Reads the leading X- header lines as the envelope, then parses each .eml with Python's
        // email package for the HTML body, its charset, Reply-To and each Content-ID part as
        // "id=payload".
        static const char* script = R"(
import email, glob, json, os, sys
out = []
for path in sorted(glob.glob(os.path.join(sys.argv[1], '*.eml'))):
    raw = open(path, 'rb').read()
    env = {}
    for line in raw.split(b'\r\n'):
        if not line.startswith(b'X-'):
            break
        k, v = line.decode().split(': ', 1)
        env[k] = v
    msg = email.message_from_bytes(raw)
    reply = msg.get('Reply-To', '')
    html, charset, files = '', '', []
    for part in msg.walk():
        if part.get_content_type() == 'text/html':
            charset = part.get_content_charset()
            html = part.get_payload(decode=True).decode(charset)
        elif part.get('Content-ID'):
            files.append(part['Content-ID'] + '=' + part.get_payload(decode=True).decode())
    out.append({'to': env.get('X-Envelope-To', ''), 'authenticated': env.get('X-Authenticated'),
                'replyTo': reply.strip('<>'),
                'html': html, 'charset': charset, 'attachments': ','.join(files)})
print(json.dumps(out))
)";
        QProcess python;
        python.start("/usr/bin/python3", {"-c", script, QString::fromStdString(folder.string())});
        // Python's errors are only logged; a failed run yields unparsable or empty output, so the
        // count check that follows fails.
        if (!python.waitForFinished(60000) || python.exitCode() != 0)
            qWarning() << python.readAllStandardError();
        // Output that is not a JSON array gives an empty array.
        return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    }

    std::unique_ptr<test::ClientFixture> fixture_;
    test::PeerCertificate cert_;
    std::filesystem::path attachment_;
    TProgramSettings settings_;
    std::filesystem::path keptFile_;
    std::unique_ptr<TKeptSendRecords> kept_;
    // Destroyed before kept_, which it points into, as members are destroyed in reverse order.
    std::unique_ptr<TMailContext> context_;
    int meetingId_ = 0;
};

// Qt Test's main builds the application and runs the private slots in order, calling init before
// each test.
QTEST_MAIN(MailMassPageTest)
#include "MailMassPageTest.moc"
