// The SMS page driven by its object names against marlox-appserver on the private MariaDB, with
// the gateway (HTTPS, certificate made for the test) and the short-link service as loopback peers.
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <csignal>
#include <filesystem>
#include <set>

#include "messaging/mail/MailMassRun.h"
#include "messaging/mass/SendRecords.h"
#include "messaging/sms/MessagingContext.h"
#include "messaging/sms/MessagingPages.h"
#include "messaging/sms/TfrmSmsMass.h"
#include "shell/settings/ProgramSettings.h"
#include "tests/support/Patience.h"
#include "tests/support/ProcessList.h"
#include "tests/support/SmsServicePeer.h"
#include "tests/support/client/ClientFixture.h"
#include "tests/support/client/ServerCut.h"

using namespace marlox;
using test::PeerAction;

namespace {

constexpr const char* kAccount = "acct01";
constexpr const char* kPassword = "gw-pass-1";
constexpr const char* kToken = "0a1b2c3d4e";
constexpr const char* kMeetingTitle = "短信测试会";
constexpr int kEligible = 120;

// List positions (0-based) of the rows that are not sent: two already sent, two unticked, two
// with a number that fails the check. The other 120 rows go out.
const std::set<int> kMarked{5, 77};
const std::set<int> kUnticked{10, 111};
const std::set<int> kInvalid{20, 99};

std::string mobileOf(int i)
{
    return "139" + std::to_string(10000000 + i);
}

}  // namespace

class SmsMassPageTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        fixture_ = test::ClientFixture::Start(error);
        QVERIFY2(fixture_, qPrintable(error));
        cert_ = test::MakeLoopbackCertificate(fixture_->Folder() / "tls");
        gateway_ = std::make_unique<test::SmsServicePeer>(kAccount, kPassword, kToken, &cert_);
        web_ = std::make_unique<test::SmsServicePeer>(kAccount, kPassword, kToken);
        settings_.gSmsSerialNumber = kAccount;
        settings_.gSmsPassword = kPassword;
        settings_.gC1Caption = "是否缴费";
        context_ = std::make_unique<TMessagingContext>(TMessagingContext{settings_, {}, {}, {}});
        context_->SettingsFile = fixture_->Folder() / "marlox.ini";
        context_->Services.ApiHost = gateway_->BaseUrl();
        context_->Services.AccountHost = gateway_->BaseUrl();
        context_->Services.WebHost = web_->BaseUrl();
        context_->Services.IntlHost = web_->BaseUrl();
        context_->Services.ShortLinkHost = web_->BaseUrl();
        context_->Services.ShortLinkToken = kToken;
        // The peer answers at once; a loaded machine may still take seconds to get it there.
        context_->Services.ShortLinkWait = std::chrono::seconds(30);
        context_->Services.CaBundle = cert_.CertFile.string();
        kept_ = std::make_unique<TKeptSendRecords>(fixture_->Folder() / "kept-send-records.json");
        context_->Kept = kept_.get();
        makeMeeting();
    }
    void cleanupTestCase()
    {
        context_.reset();
        kept_.reset();
        fixture_.reset();
    }
    void init()
    {
        resetMarks();
        fixture_->Ui().Messages();
        baseCalls_ = gateway_->Calls(test::kZtBatchPath).size();
        intlCalls_ = web_->Calls(test::kIntlPath).size();
    }

    void batchSendGoesOutInGroupsOf50WithItsRecords()
    {
        gateway_->RejectMobile(mobileOf(125), "MK:0100", "号码'黑名单'\n请核对");
        // The first group's answer takes over a second: the next request needs a newer key.
        PeerAction slow = PeerAction::AsService();
        slow.Delay = std::chrono::milliseconds(1100);
        gateway_->Queue(test::kZtBatchPath, slow);
        QWidget host;
        host.show();
        fixture_->App().pnl1 = &host;
        RegisterMessagingPages(fixture_->App(), *context_);
        auto* page =
            qobject_cast<TfrmSmsMass*>(fixture_->App().Pages().OpenPage(PageName::kSmsMass));
        QVERIFY(page);
        // The newest meeting is chosen and its list is shown at once.
        QCOMPARE(page->findChild<QComboBox*>("cbbMeeting")->currentText(),
                 QString::fromUtf8(kMeetingTitle));
        QCOMPARE(page->findChild<QLabel*>("lblCount")->text(), QStringLiteral("126个"));
        QCOMPARE(page->findChild<QTreeWidget*>("lv1")->topLevelItemCount(), 126);
        loadAndTick(*page);

        // While the run is active the list cannot be reloaded and the page is not replaced.
        bool lockedDuringRun = false;
        bool keptDuringRun = false;
        QTimer::singleShot(300, page, [&] {
            lockedDuringRun = !page->findChild<QComboBox*>("cbbMeeting")->isEnabled() &&
                              !page->findChild<QPushButton*>("btn16")->isEnabled();
            keptDuringRun = fixture_->App().Pages().OpenPage(PageName::kSmsMass) == page;
        });
        const std::size_t messagesBefore = fixture_->Ui().Messages().size();
        QTest::mouseClick(page->findChild<QPushButton*>("btn3"), Qt::LeftButton);
        QVERIFY(lockedDuringRun);
        QVERIFY(keptDuringRun);
        QVERIFY(page->findChild<QComboBox*>("cbbMeeting")->isEnabled());
        QCOMPARE(settings_.SmsChannel, 1);

        const auto messages = fixture_->Ui().Messages();
        QCOMPARE(messages.size(), messagesBefore + 1);
        // The close says what happened: the rejected number counts as failed.
        QCOMPARE(messages.back().text,
                 QStringLiteral("短信提交成功，请查询短信发送记录！\n提交成功119条，失败1条，"
                                "2人已标记为已发送，未再发送。"));
        QCOMPARE(messages.back().caption, QStringLiteral("成功"));

        const auto calls = newCalls();
        QCOMPARE(calls.size(), std::size_t{3});
        QCOMPARE(calls[0].Records.size(), std::size_t{50});
        QCOMPARE(calls[1].Records.size(), std::size_t{50});
        QCOMPARE(calls[2].Records.size(), std::size_t{20});
        // Each request takes its own time key when it goes out; the records and the send
        // records carry the run's key.
        long long previous = 0;
        for (const auto& call : calls) {
            QVERIFY(call.Authorised);
            const long long tKey = std::atoll(call.Fields.at("tKey").c_str());
            QVERIFY(std::llabs(tKey - static_cast<long long>(std::time(nullptr))) < 120);
            QVERIFY(tKey >= previous);
            previous = tKey;
        }
        QVERIFY(std::atoll(calls[1].Fields.at("tKey").c_str()) >
                std::atoll(calls[0].Fields.at("tKey").c_str()));
        const test::PeerRecord& first = calls[0].Records[0];
        const std::string key = first.extend.substr(first.extend.rfind('|') + 1);
        QVERIFY(std::atoll(key.c_str()) <= std::atoll(calls[0].Fields.at("tKey").c_str()));
        QCOMPARE(first.mobile, mobileOf(0));
        QCOMPARE(first.extend, std::to_string(meetingId_) + "|SM0000|" + key);
        QCOMPARE(calls[2].Records[0].extend.substr(calls[2].Records[0].extend.rfind('|') + 1), key);
        QVERIFY2(first.content.find("尊敬的测试0您好") == 0, first.content.c_str());
        QVERIFY2(first.content.find("http://s.test/") != std::string::npos, first.content.c_str());

        // Each sent row's record carries its list position; the skipped rows have none.
        QCOMPARE(count("select count(*) from smslog"), kEligible);
        for (const int i : {0, 4, 6, 76, 78, 125}) {
            QCOMPARE(count("select Num from smslog where CardId='" + empNo(i) + "'"), i + 1);
        }
        for (const int i : {5, 10, 20, 77, 99, 111})
            QCOMPARE(count("select count(*) from smslog where CardId='" + empNo(i) + "'"), 0);
        QCOMPARE(count("select count(*) from smslog where tkey='" + key + "'"), kEligible);
        QCOMPARE(count("select count(*) from participants where IsSend=1 and MeetingId=" +
                       std::to_string(meetingId_)),
                 kEligible + 2);
        QCOMPARE(count("select count(*) from smsreport"), kEligible);
        std::string msg;
        QVERIFY(fixture_->Accessor().ReadSimpleResult(
            "select msg from smsreport where mobile='" + mobileOf(125) + "'", msg));
        QCOMPARE(QString::fromStdString(msg), QStringLiteral("号码'黑名单'\n请核对"));

        // The list was reloaded: every row read from the database shows its mark.
        auto* list = page->findChild<QTreeWidget*>("lv1");
        QCOMPARE(list->topLevelItem(0)->text(4), QStringLiteral("已发送"));
        QCOMPARE(list->topLevelItem(10)->text(4), QStringLiteral("0"));

        // The records page shows the run, newest first, 50 rows a page.
        fixture_->Sql().Query("delete from replysms");
        fixture_->Sql().Query(
            "insert into replysms(msgid,mobile,Content,Replytime,username) values "
            "('R1','" +
            mobileOf(3) +
            "','收到','2026-01-02 10:00:00','acct01'),"
            "('R2','13000000000','nobody','2026-01-02 10:01:00','acct01')");
        QWidget* records = fixture_->App().Pages().OpenPage(PageName::kSmsLog);
        QVERIFY(records);
        auto* sent = records->findChild<QTableWidget*>("ListGrid");
        QCOMPARE(sent->rowCount(), 50);
        QCOMPARE(sent->item(0, 0)->text(), QString::fromStdString(empNo(125)));
        QCOMPARE(sent->item(0, 5)->text(), QStringLiteral("126"));
        QCOMPARE(records->findChild<QLineEdit*>("AllPagesedt")->text(), QStringLiteral("3"));
        QCOMPARE(records->findChild<QLabel*>("lblTotal")->text(), QStringLiteral("记录共:120条"));
        auto* reports = records->findChild<QTableWidget*>("ListGrid2");
        QCOMPARE(records->findChild<QLabel*>("lblTotal2")->text(), QStringLiteral("记录共:120条"));
        QCOMPARE(reports->item(0, 2)->text(), QString());  // no report time yet
        auto* replies = records->findChild<QTableWidget*>("ListGrid1");
        QCOMPARE(replies->item(0, 1)->text(), QStringLiteral("测试3"));
        QCOMPARE(records->findChild<QLabel*>("lblTotal1")->text(), QStringLiteral("记录共:1条"));
        // After a batch send the failure filter is the main gateway's: only the rejected number.
        QTest::mouseClick(records->findChild<QPushButton*>("btn20"), Qt::LeftButton);
        QCOMPARE(records->findChild<QLabel*>("lblTotal2")->text(), QStringLiteral("记录共:1条"));
        QCOMPARE(reports->item(0, 3)->text(), QStringLiteral("MK:0100"));
        QTest::mouseClick(records->findChild<QPushButton*>("btn13"), Qt::LeftButton);
        QCOMPARE(records->findChild<QLabel*>("lblTotal2")->text(), QStringLiteral("记录共:120条"));
        // Each tab pages on its own: a reload of the one-page replies leaves the send records'
        // three pages to turn.
        QTest::mouseClick(records->findChild<QPushButton*>("btn11"), Qt::LeftButton);
        QVERIFY(!records->findChild<QPushButton*>("btn3")->isEnabled());  // replies: 下一页
        QTest::mouseClick(records->findChild<QPushButton*>("btn7"), Qt::LeftButton);
        QCOMPARE(records->findChild<QLineEdit*>("CurrentPageedt")->text(), QStringLiteral("2"));
        std::string second;
        QVERIFY(fixture_->Accessor().ReadSimpleResult(
            "select CardId from smslog order by Id desc limit 50,1", second));
        QCOMPARE(sent->item(0, 0)->text(), QString::fromStdString(second));
        QCOMPARE(records->findChild<QLineEdit*>("CurrentPageedt2")->text(), QStringLiteral("1"));
        fixture_->App().Pages().CloseAll();
        fixture_->App().pnl1 = nullptr;
    }

    void wrongPasswordOnTheSecondCallStopsAfter50()
    {
        TfrmSmsMass page(fixture_->App(), *context_);
        page.show();
        loadAndTick(page);
        page.findChild<QCheckBox*>("chk1")->setChecked(false);
        gateway_->Queue(test::kZtBatchPath, PeerAction::AsService());
        gateway_->Queue(test::kZtBatchPath, PeerAction::Reply(R"({"code":4009,"msg":"bad"})"));
        const std::size_t before = fixture_->Ui().Messages().size();
        QTest::mouseClick(page.findChild<QPushButton*>("btn3"), Qt::LeftButton);
        const auto messages = fixture_->Ui().Messages();
        QCOMPARE(messages.size(), before + 3);
        QCOMPARE(messages[before].text, QStringLiteral("密码错误！"));
        QCOMPARE(messages[before + 1].text, QStringLiteral("短信账号和密码错误！"));
        QCOMPARE(messages[before + 1].caption, QStringLiteral("错误"));
        QCOMPARE(
            messages[before + 2].text,
            QStringLiteral("短信发送未全部完成，请查询短信发送记录！\n"
                           "提交成功50条，失败0条，未发送70条，2人已标记为已发送，未再发送。"));
        QCOMPARE(newCalls().size(), std::size_t{2});
        QCOMPARE(count("select count(*) from smslog"), 50);
        QCOMPARE(count("select count(*) from participants where IsSend=1 and MeetingId=" +
                       std::to_string(meetingId_)),
                 50 + 2);
        auto* list = page.findChild<QTreeWidget*>("lv1");
        QCOMPARE(list->topLevelItem(0)->text(4), QStringLiteral("已发送"));
        QCOMPARE(list->topLevelItem(125)->text(4), QStringLiteral("0"));
        QVERIFY(page.findChild<QPushButton*>("btn3")->isEnabled());
    }

    // The gateway takes the second group in whole, then drops the connection or lets the time
    // run out without an answer: the failure is told, then what was sent. The second group's
    // texts may have gone out: told as not known and not offered for sending again, never as
    // not sent.
    void anUnansweredGroupIsToldAsNotKnown_data()
    {
        QTest::addColumn<bool>("dropped");
        QTest::newRow("connection dropped") << true;
        QTest::newRow("answer too late") << false;
    }
    void anUnansweredGroupIsToldAsNotKnown()
    {
        QFETCH(bool, dropped);
        const TSmsTimeouts timeouts = context_->Timeouts;
        const auto restore = qScopeGuard([&] { context_->Timeouts = timeouts; });
        // Time enough for the first group's answer on a loaded machine; the second never comes
        // within it.
        context_->Timeouts.PostJson.Total = std::chrono::seconds(10);
        TfrmSmsMass page(fixture_->App(), *context_);
        page.show();
        loadAndTick(page);
        page.findChild<QCheckBox*>("chk1")->setChecked(false);
        gateway_->Queue(test::kZtBatchPath, PeerAction::AsService());
        PeerAction unanswered = PeerAction::Dropped();
        if (!dropped) {
            unanswered = PeerAction::AsService();
            unanswered.Delay = std::chrono::minutes(3);  // cut short when the peer stops
        }
        gateway_->Queue(test::kZtBatchPath, unanswered);
        const std::size_t before = fixture_->Ui().Messages().size();
        QTest::mouseClick(page.findChild<QPushButton*>("btn3"), Qt::LeftButton);
        const auto messages = fixture_->Ui().Messages();
        QCOMPARE(messages.size(), before + 2);
        QVERIFY2(messages[before].text.startsWith(QStringLiteral("发送错误，请稍后再试！")),
                 qPrintable(messages[before].text));
        QVERIFY2(messages[before].text.contains(QStringLiteral("Commit exception")),
                 qPrintable(messages[before].text));
        QCOMPARE(messages.back().text,
                 QStringLiteral("短信发送未全部完成，请查询短信发送记录！\n"
                                "提交成功50条，失败0条，结果未知50条（可能已发出，请勿重复发送），"
                                "未发送20条，2人已标记为已发送，未再发送。"));
        QCOMPARE(newCalls().size(), std::size_t{2});
        QCOMPARE(count("select count(*) from smslog"), 50);
        // Rows 0..52 made the first group, 53..104 the second (less the marked 77 and the
        // invalid 99), the rest were not reached.
        auto* list = page.findChild<QTreeWidget*>("lv1");
        QCOMPARE(list->topLevelItem(52)->text(4), QStringLiteral("已发送"));
        QCOMPARE(list->topLevelItem(53)->text(4), QStringLiteral("结果未知"));
        QCOMPARE(list->topLevelItem(104)->text(4), QStringLiteral("结果未知"));
        QCOMPARE(list->topLevelItem(105)->text(4), QStringLiteral("0"));
        QCOMPARE(count("select count(*) from participants where IsSend=1 and MeetingId=" +
                       std::to_string(meetingId_)),
                 50 + 2);
    }

    // Nothing ticked: the send is refused and no request is made; clearing asks for ticks too.
    void nothingTickedIsRefusedWithNoRequest()
    {
        TfrmSmsMass page(fixture_->App(), *context_);
        page.show();
        loadAndTick(page);
        const std::size_t links = web_->Calls(test::kShortLinkPath).size();
        for (const bool international : {false, true}) {
            tickOnly(page, {5});  // a row sent before: nothing left to send
            page.findChild<QCheckBox*>("chkIsIntlSms")->setChecked(international);
            QTest::mouseClick(page.findChild<QPushButton*>("btn3"), Qt::LeftButton);
            QCOMPARE(fixture_->Ui().Messages().back().text,
                     QStringLiteral("对不起，请先勾选未发送的参会人员！\n"
                                    "1人已标记为已发送，未再发送。"));
        }
        tickOnly(page, {});
        QTest::mouseClick(page.findChild<QPushButton*>("btn2"), Qt::LeftButton);
        QCOMPARE(fixture_->Ui().Messages().back().text,
                 QStringLiteral("对不起，请先勾选需要清空发送记录的参会人员！"));
        QCOMPARE(newCalls().size(), std::size_t{0});
        QCOMPARE(web_->Calls(test::kIntlPath).size(), intlCalls_);
        QCOMPARE(web_->Calls(test::kShortLinkPath).size(), links);
        QCOMPARE(count("select count(*) from participants where IsSend=1 and MeetingId=" +
                       std::to_string(meetingId_)),
                 2);
    }

    // The e-mail page marks the guests it mailed with the same send mark: the SMS run leaves
    // them out, and its closing line and the list say so.
    void guestsMailedByTheMailPageAreCountedAsSkipped()
    {
        std::vector<TMailListRow> mailed;
        for (int i = 0; i < 7; ++i) {
            TMailListRow row;
            row.EmpNo = empNo(i);
            row.Name = "测试" + std::to_string(i);
            row.Mailbox = "guest" + std::to_string(i) + "@example.com";
            row.Ticked = true;
            mailed.push_back(row);
        }
        TMailRunOptions options;
        options.MeetingId = meetingId_;
        options.Template = "您好";
        TMailMassRun mailRun(fixture_->Accessor(),
                             [](const TMailJob&, const std::string&) {
                                 return TMailSendOutcome{true, {}, {}};
                             },
                             {});
        QCOMPARE(mailRun.Run(mailed, options).Sent, 7);

        TfrmSmsMass page(fixture_->App(), *context_);
        page.show();
        loadAndTick(page);
        tickOnly(page, {0, 1, 2, 3, 4, 5, 6, 7});
        page.findChild<QCheckBox*>("chk1")->setChecked(false);
        auto* list = page.findChild<QTreeWidget*>("lv1");
        QCOMPARE(list->topLevelItem(3)->text(4), QStringLiteral("已发送"));
        QVERIFY(list->topLevelItem(3)->toolTip(4).contains(QStringLiteral("邮件群发")));
        QVERIFY(list->topLevelItem(7)->toolTip(4).isEmpty());
        QTest::mouseClick(page.findChild<QPushButton*>("btn3"), Qt::LeftButton);
        QCOMPARE(fixture_->Ui().Messages().back().text,
                 QStringLiteral("短信提交成功，请查询短信发送记录！\n提交成功1条，失败0条，"
                                "7人已标记为已发送，未再发送。"));
        const auto calls = newCalls();
        QCOMPARE(calls.size(), std::size_t{1});
        QCOMPARE(calls[0].Records.size(), std::size_t{1});
        QCOMPARE(count("select count(*) from smslog"), 1);
    }

    void acceptedGroupWhoseRecordsFailStopsAndNamesTheSentRows()
    {
        TfrmSmsMass page(fixture_->App(), *context_);
        page.show();
        loadAndTick(page);
        page.findChild<QCheckBox*>("chk1")->setChecked(false);
        fixture_->Sql().Query("ALTER TABLE smsreport RENAME TO smsreport_away");
        auto renameBack = qScopeGuard(
            [&] { fixture_->Sql().Query("ALTER TABLE smsreport_away RENAME TO smsreport"); });
        const std::size_t before = fixture_->Ui().Messages().size();
        QTest::mouseClick(page.findChild<QPushButton*>("btn3"), Qt::LeftButton);
        const auto messages = fixture_->Ui().Messages();
        QCOMPARE(messages.size(), before + 3);
        QVERIFY(
            messages[before].text.startsWith(QStringLiteral("保存短信发送记录失败！错误信息：")));
        QVERIFY(messages[before + 1].text.contains(QStringLiteral("测试0(") +
                                                   QString::fromStdString(mobileOf(0))));
        QCOMPARE(newCalls().size(), std::size_t{1});
        QCOMPARE(count("select count(*) from smslog"), 0);
        // The rows the gateway took are marked in the list, so a second click skips them.
        auto* list = page.findChild<QTreeWidget*>("lv1");
        QCOMPARE(list->topLevelItem(0)->text(4), QStringLiteral("已发送"));
        QCOMPARE(list->topLevelItem(52)->text(4), QStringLiteral("已发送"));
        QCOMPARE(list->topLevelItem(53)->text(4), QStringLiteral("0"));
        QVERIFY(messages[before + 1].text.endsWith(
            QString::fromUtf8(kRecordsKept.data(), qsizetype(kRecordsKept.size()))));

        // The records are kept: a new showing of the list cannot write them yet and counts
        // their persons as sent; once the table is back they are written, once.
        const std::string place = RecordsPlace(fixture_->App());
        QCOMPARE(kept_->Count(place), std::size_t(1));
        page.ShowEmpList();
        QCOMPARE(list->topLevelItem(52)->text(4), QStringLiteral("已发送"));
        QCOMPARE(list->topLevelItem(53)->text(4), QStringLiteral("0"));
        QCOMPARE(kept_->Count(place), std::size_t(1));
        renameBack.dismiss();
        fixture_->Sql().Query("ALTER TABLE smsreport_away RENAME TO smsreport");
        page.ShowEmpList();
        QCOMPARE(kept_->Count(place), std::size_t(0));
        QCOMPARE(count("select count(*) from smslog"), 50);
        QCOMPARE(count("select count(*) from smsreport"), 50);
        page.ShowEmpList();
        QCOMPARE(count("select count(*) from smslog"), 50);
        QCOMPARE(list->topLevelItem(52)->text(4), QStringLiteral("已发送"));
    }

    // The answer to the first group's records comes too late (the database holds its first
    // insert two seconds, once): once the server answers again the run reads them back, finds
    // them not written, writes them once and goes on.
    void recordsLostOnTheWayAreWrittenOnceTheServerAnswers()
    {
        TfrmSmsMass page(fixture_->App(), *context_);
        page.show();
        loadAndTick(page);
        page.findChild<QCheckBox*>("chk1")->setChecked(false);
        auto owner = ownerSql();
        // A table without transactions keeps its row when the slowed write is rolled back.
        owner->Query("CREATE TABLE slowed_once (n INT) ENGINE=MyISAM");
        owner->Query("CREATE TRIGGER t_slow BEFORE INSERT ON smslog FOR EACH ROW IF NEW.Num=1 "
                     "AND NOT EXISTS (SELECT 1 FROM slowed_once) THEN INSERT INTO slowed_once "
                     "VALUES (1); DO SLEEP(2); END IF");
        const auto dropTrigger = qScopeGuard([&] {
            owner->Query("DROP TRIGGER IF EXISTS t_slow");
            owner->Query("DROP TABLE IF EXISTS slowed_once");
            fixture_->App().DBA.SetTaskTimeout(30);
        });
        fixture_->App().DBA.SetTaskTimeout(1);
        QTest::mouseClick(page.findChild<QPushButton*>("btn3"), Qt::LeftButton);
        QCOMPARE(count("select count(*) from slowed_once"), 1);
        const QString told = fixture_->Ui().Messages().back().text;
        QVERIFY2(told.startsWith(QStringLiteral("短信提交成功，请查询短信发送记录！")),
                 qPrintable(told));
        expectEveryTextRecordedOnce();
    }

    // The server is killed while it writes the first group's records and comes back: the run
    // writes them once it answers, goes on to the end, and the next run sends nobody again.
    void aRunCutOffMidwayRecordsEveryTextOnceTheServerAnswers()
    {
        auto owner = ownerSql();
        owner->Query("CREATE TRIGGER t_cut BEFORE INSERT ON smslog FOR EACH ROW IF NEW.Num=1 "
                     "THEN DO SLEEP(2); END IF");
        const auto dropTrigger = qScopeGuard([&] { owner->Query("DROP TRIGGER IF EXISTS t_cut"); });
        TfrmSmsMass page(fixture_->App(), *context_);
        page.show();
        loadAndTick(page);
        page.findChild<QCheckBox*>("chk1")->setChecked(false);
        {
            test::ServerCut cut(*fixture_, SIGKILL, [&](DbConnection& admin) {
                return test::RunningOn(admin, fixture_->Database().schema, "%SLEEP(2)%") != 0;
            });
            QTest::mouseClick(page.findChild<QPushButton*>("btn3"), Qt::LeftButton);
            cut.Finish();
            QVERIFY(cut.Stopped());
        }
        const QString told = fixture_->Ui().Messages().back().text;
        QVERIFY2(told.startsWith(QStringLiteral("短信提交成功，请查询短信发送记录！")),
                 qPrintable(told));
        expectEveryTextRecordedOnce();
        QCOMPARE(kept_->Count(RecordsPlace(fixture_->App())), std::size_t(0));

        loadAndTick(page);
        QTest::mouseClick(page.findChild<QPushButton*>("btn3"), Qt::LeftButton);
        QCOMPARE(newCalls().size(), std::size_t{3});
        QCOMPARE(count("select count(*) from smslog"), kEligible);
    }

    // Kept records whose read-back finds them in the database after all (the answer to their
    // write was lost, not the write) are dropped, never written a second time.
    void keptRecordsAlreadyWrittenAreNotWrittenAgain()
    {
        const std::string insert = "insert into SmsLog(CardId,Name,Mobile,Num,content,tkey) "
                                   "values('KP01','留存','13900000001',1,'文本','4242')";
        fixture_->Sql().Query(insert);
        const std::string place = RecordsPlace(fixture_->App());
        TKeptRecords records;
        records.Logs = {{"KP01", "留存", "13900000001", "文本", 1, "4242"}};
        QVERIFY(kept_->Keep(place, std::move(records)));
        TfrmSmsMass page(fixture_->App(), *context_);
        page.show();
        loadAndTick(page);
        QCOMPARE(kept_->Count(place), std::size_t(0));
        QCOMPARE(count("select count(*) from smslog where tkey='4242'"), 1);
    }

    void customSendOf250NumbersMakesThreeCalls()
    {
        TfrmSmsMass page(fixture_->App(), *context_);
        page.show();
        QStringList lines;
        for (int i = 0; i < 250; ++i) {
            lines << QString::fromStdString("137" + std::to_string(20000000 + i));
            if (i == 3)
                lines << QStringLiteral("13720000000") << QStringLiteral("not a number");
        }
        page.findChild<QPlainTextEdit*>("mmoMobilelist")->setPlainText(lines.join('\n'));
        page.findChild<QPlainTextEdit*>("mmoContent")
            ->setPlainText(QStringLiteral("会议 通知\n明天见"));
        const std::size_t before = fixture_->Ui().Messages().size();
        const std::size_t soapBefore = web_->Calls(test::kSoapPath).size();
        QTest::mouseClick(page.findChild<QPushButton*>("btn1"), Qt::LeftButton);
        const auto calls = web_->Calls(test::kSoapPath);
        QCOMPARE(calls.size(), soapBefore + 3);
        const auto numbers = [&](std::size_t k) {
            return QString::fromStdString(calls[soapBefore + k].Fields.at("arg2"))
                .split(',')
                .size();
        };
        QCOMPARE(numbers(0), 100);
        QCOMPARE(numbers(1), 100);
        QCOMPARE(numbers(2), 50);
        QVERIFY(calls[soapBefore].Authorised);
        QCOMPARE(calls[soapBefore].Fields.at("arg3"), std::string("会议通知明天见"));
        QCOMPARE(count("select count(*) from smslog where CardId='自定义群发'"), 250);
        QCOMPARE(fixture_->Ui().Messages().back().text,
                 QStringLiteral("短信提交成功，请查询短信发送记录！\n提交成功250条，失败0条。"));
        QCOMPARE(fixture_->Ui().Messages().size(), before + 1);
    }

    void emptyListRefusesBatchAndExport()
    {
        TfrmSmsMass page(fixture_->App(), *context_);
        page.show();
        page.findChild<QComboBox*>("cbbSign")->setCurrentIndex(1);  // nobody has signed in
        QCOMPARE(page.findChild<QTreeWidget*>("lv1")->topLevelItemCount(), 0);
        QTest::mouseClick(page.findChild<QPushButton*>("btn3"), Qt::LeftButton);
        QCOMPARE(fixture_->Ui().Messages().back().text,
                 QStringLiteral("群发手机号码不能为空，请先输入手机号码！"));
        QTest::mouseClick(page.findChild<QPushButton*>("btn4"), Qt::LeftButton);
        QCOMPARE(fixture_->Ui().Messages().back().text,
                 QStringLiteral("手机号码不能为空，请先输入手机号码！"));
        QCOMPARE(newCalls().size(), std::size_t{0});
    }

    // A meeting chosen whose participants cannot be read: the list empties and says so, so that
    // no row of the meeting before is sent, cleared or exported under the new meeting's id.
    void aFailedReloadEmptiesTheList()
    {
        fixture_->Sql().Query("insert into meeting(title,begintime,endtime) values('另一场短信会',"
                              "now(),date_add(now(),interval 10 day))");
        const auto drop = qScopeGuard(
            [this] { fixture_->Sql().Query("delete from meeting where title='另一场短信会'"); });
        TfrmSmsMass page(fixture_->App(), *context_);
        page.show();
        loadAndTick(page);
        auto* meetings = page.findChild<QComboBox*>("cbbMeeting");
        const int other = meetings->findText(QStringLiteral("另一场短信会"));
        QVERIFY(other >= 0 && other != meetings->currentIndex());
        TDBAccessor& dba = fixture_->App().DBA;
        const std::string database = dba.TargetDatabaseId();
        dba.SetTargetDatabaseId("no_such_database");
        meetings->setCurrentIndex(other);
        dba.SetTargetDatabaseId(database);
        QCOMPARE(fixture_->Ui().Messages().back().text,
                 QStringLiteral("对不起，读取参会人员资料失败，请稍后再试！"));
        QCOMPARE(page.findChild<QTreeWidget*>("lv1")->topLevelItemCount(), 0);
        QCOMPARE(page.findChild<QLabel*>("lblCount")->text(), QStringLiteral("0个"));
        QTest::mouseClick(page.findChild<QPushButton*>("btn3"), Qt::LeftButton);
        QCOMPARE(newCalls().size(), std::size_t{0});
    }

    // In the page area of a 1024 x 768 screen the tips are laid out whole, in a box that
    // scrolls when the page is short, never cut at both ends.
    void theTipsAreShownWholeOnASmallScreen()
    {
        TfrmSmsMass page(fixture_->App(), *context_);
        page.resize(1000, 560);
        page.show();
        auto* tips = page.findChild<QLabel*>("lbl3");
        QVERIFY(tips->text().startsWith(QStringLiteral("温馨提示：")));
        QTRY_VERIFY_WITH_TIMEOUT(tips->width() > 0, test::kPatienceMs);
        QTRY_VERIFY2_WITH_TIMEOUT(tips->height() >= tips->heightForWidth(tips->width()),
                                  qPrintable(QStringLiteral("%1 of %2")
                                                 .arg(tips->height())
                                                 .arg(tips->heightForWidth(tips->width()))),
                                  test::kPatienceMs);
        auto* box = page.findChild<QScrollArea*>("scbTips");
        QVERIFY(box && box->isAncestorOf(tips));
        QVERIFY(box->height() >= 60);
    }

    void internationalSendGoesRowByRowAndStopsOnItsCodes()
    {
        TfrmSmsMass page(fixture_->App(), *context_);
        page.show();
        loadAndTick(page);
        tickOnly(page, {0, 5, 20, 30, 31});
        page.findChild<QCheckBox*>("chkIsIntlSms")->setChecked(true);
        page.findChild<QComboBox*>("cbbCountry")->setCurrentIndex(1);
        web_->Queue(test::kIntlPath, PeerAction::AsService());
        web_->Queue(test::kIntlPath, PeerAction::Reply("30.1"));
        web_->Queue(test::kIntlPath, PeerAction::Reply("20"));
        const std::size_t before = fixture_->Ui().Messages().size();
        const std::size_t intlBefore = web_->Calls(test::kIntlPath).size();
        QTest::mouseClick(page.findChild<QPushButton*>("btn3"), Qt::LeftButton);
        const auto calls = web_->Calls(test::kIntlPath);
        QCOMPARE(calls.size(), intlBefore + 3);  // row 5 is marked, row 31 is never reached
        QCOMPARE(calls[intlBefore].Fields.at("mobile"), "853" + mobileOf(0));
        QVERIFY(calls[intlBefore].Authorised);
        const auto messages = fixture_->Ui().Messages();
        QCOMPARE(messages.size(), before + 3);
        QCOMPARE(messages[before].text,
                 QStringLiteral("测试20(") +
                     QString::fromStdString("1291234567" + std::to_string(0)) +
                     QStringLiteral(")无效号码"));
        QCOMPARE(messages[before + 1].text, QStringLiteral("账号短信余额不足"));
        QCOMPARE(messages[before + 2].text,
                 QStringLiteral("短信发送未全部完成，请查询短信发送记录！\n"
                                "提交成功1条，失败2条，未发送1条，1人已标记为已发送，未再发送。"));
        QCOMPARE(count("select count(*) from smslog"), 1);
        QCOMPARE(count("select Num from smslog where CardId='" + empNo(0) + "'"), 1);
        QCOMPARE(page.findChild<QTreeWidget*>("lv1")->topLevelItem(0)->text(4),
                 QStringLiteral("已发送"));
    }

    void exportWritesTheFilledTexts()
    {
        fixture_->App().gAppPath = QString::fromStdString(fixture_->Folder().string() + "/");
        TfrmSmsMass page(fixture_->App(), *context_);
        page.show();
        loadAndTick(page);
        tickOnly(page, {0, 5, 20, 1});
        page.findChild<QPlainTextEdit*>("mmoContent2")
            ->setPlainText(QStringLiteral("{Name} 座位{SeatNo}\n链接{url}"));
        QTest::mouseClick(page.findChild<QPushButton*>("btn4"), Qt::LeftButton);
        QFile file(fixture_->App().gAppPath + QStringLiteral("短信内容.txt"));
        QCOMPARE(fixture_->Ui().Messages().back().text,
                 QStringLiteral("导出成功！\n文件保存在：") + file.fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), 3);  // rows 0 and 1, then the empty rest
        QVERIFY2(lines[0].startsWith(QStringLiteral("测试0;") +
                                     QString::fromStdString(mobileOf(0)) +
                                     QStringLiteral(";测试0座位A0链接http://s.test/")),
                 qPrintable(lines[0]));
        QCOMPARE(count("select count(*) from smslog"), 0);
    }

    // A short-link service that takes requests and never answers holds each recipient no longer
    // than the bound: the run ends with the long addresses in the texts.
    void aSilentShortLinkServiceEndsWithinTheBound()
    {
        // The fixture's wait and a quiet service come back however this test ends, for the tests
        // after it.
        const auto restore = qScopeGuard([this, wait = context_->Services.ShortLinkWait] {
            context_->Services.ShortLinkWait = wait;
            web_->ClearQueue(test::kShortLinkPath);
        });
        context_->Services.ShortLinkWait = std::chrono::milliseconds(600);
        TfrmSmsMass page(fixture_->App(), *context_);
        page.show();
        loadAndTick(page);
        tickOnly(page, {0, 1, 2});
        // Each recipient's request held far longer than its bound on a loaded machine.
        PeerAction silent = PeerAction::AsService();
        silent.Delay = std::chrono::seconds(60);
        for (int i = 0; i < 3; ++i)
            web_->Queue(test::kShortLinkPath, silent);
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(page.findChild<QPushButton*>("btn3"), Qt::LeftButton);
        QVERIFY2(clock.elapsed() < 30'000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(fixture_->Ui().Messages().back().text,
                 QStringLiteral("短信提交成功，请查询短信发送记录！\n提交成功3条，失败0条。"));
        const auto calls = newCalls();
        QCOMPARE(calls.size(), std::size_t{1});
        QCOMPARE(calls[0].Records.size(), std::size_t{3});
        for (const auto& record : calls[0].Records)
            QVERIFY2(record.content.find("/showerweima.asq?cardid=SM000") != std::string::npos,
                     record.content.c_str());
    }

    // A gateway that took the first group in whole and does not answer: "停止发送" ends the run
    // at once; the group is not recorded and is told as not known (it may have gone out), never
    // as not sent, and the list does not offer it for sending again; the page is free again.
    void aSilentGatewayRunStopsOnRequest()
    {
        TfrmSmsMass page(fixture_->App(), *context_);
        page.show();
        loadAndTick(page);
        page.findChild<QCheckBox*>("chk1")->setChecked(false);
        // The gateway holds its answer, and the page would wait for it, far longer than a stop
        // may take: the run can end in time only on the stop.
        const auto timeouts = context_->Timeouts;
        const auto restore = qScopeGuard([&] { context_->Timeouts = timeouts; });
        context_->Timeouts.PostJson.Total = std::chrono::minutes(3);
        PeerAction silent = PeerAction::AsService();
        silent.Delay = std::chrono::minutes(3);
        gateway_->Queue(test::kZtBatchPath, silent);
        auto* stop = page.findChild<QPushButton*>("btnStop");
        QVERIFY(!stop->isVisible());
        // Once the first request is under way the stop button is offered, and clicked.
        const std::size_t sent = gateway_->Calls(test::kZtBatchPath).size();
        bool offered = false;
        QElapsedTimer sinceStop;
        QTimer watch;
        connect(&watch, &QTimer::timeout, &page, [&] {
            if (gateway_->Calls(test::kZtBatchPath).size() == sent)
                return;
            watch.stop();
            offered = stop->isVisible() && stop->isEnabled();
            sinceStop.start();
            stop->click();
        });
        watch.start(10);
        const std::size_t before = fixture_->Ui().Messages().size();
        QTest::mouseClick(page.findChild<QPushButton*>("btn3"), Qt::LeftButton);
        watch.stop();
        QVERIFY(offered);
        QVERIFY2(sinceStop.isValid() && sinceStop.elapsed() < 60'000,
                 qPrintable(QString::number(sinceStop.elapsed())));
        const auto messages = fixture_->Ui().Messages();
        QCOMPARE(messages.size(), before + 1);
        QCOMPARE(messages.back().text,
                 QStringLiteral("短信发送已停止，请查询短信发送记录！\n提交成功0条，失败0条，"
                                "结果未知50条（可能已发出，请勿重复发送），未发送70条，"
                                "2人已标记为已发送，未再发送。"));
        QCOMPARE(newCalls().size(), std::size_t{1});
        QCOMPARE(count("select count(*) from smslog"), 0);
        QVERIFY(!stop->isVisible());
        QVERIFY(page.findChild<QPushButton*>("btn3")->isEnabled());
        auto* list = page.findChild<QTreeWidget*>("lv1");
        QCOMPARE(list->topLevelItem(0)->text(4), QStringLiteral("结果未知"));
        QCOMPARE(list->topLevelItem(125)->text(4), QStringLiteral("0"));
    }

private:
    void tickOnly(TfrmSmsMass& page, std::initializer_list<int> rows)
    {
        auto* list = page.findChild<QTreeWidget*>("lv1");
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            list->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
        for (const int i : rows)
            list->topLevelItem(i)->setCheckState(0, Qt::Checked);
    }

    std::string empNo(int i) const
    {
        char text[16];
        std::snprintf(text, sizeof text, "SM%04d", i);
        return text;
    }

    int count(const std::string& sql)
    {
        std::string value;
        if (!fixture_->Accessor().ReadSimpleResult(sql, value))
            return -1;
        return value.empty() ? -1 : std::stoi(value);
    }

    // Three requests of the run, and each of their texts recorded and marked once.
    void expectEveryTextRecordedOnce()
    {
        QCOMPARE(newCalls().size(), std::size_t{3});
        QCOMPARE(count("select count(*) from smslog"), kEligible);
        QCOMPARE(count("select count(distinct CardId) from smslog"), kEligible);
        QCOMPARE(count("select count(*) from smsreport"), kEligible);
        QCOMPARE(count("select count(*) from participants where IsSend=1 and MeetingId=" +
                       std::to_string(meetingId_)),
                 kEligible + 2);
    }

    std::unique_ptr<DbConnection> ownerSql()
    {
        DatabaseSettings ownerSettings = fixture_->Database().ServerSide();
        ownerSettings.schema = fixture_->Database().schema;
        return DbConnection::Open(ownerSettings);
    }

    void makeMeeting()
    {
        fixture_->Sql().Query(std::string("insert into meeting(title,begintime,endtime) values('") +
                              kMeetingTitle + "',now(),date_add(now(),interval 10 day))");
        meetingId_ =
            count(std::string("select id from meeting where title='") + kMeetingTitle + "'");
        std::string persons =
            "insert into employee(employeeid,EmpNo,Name,Mobile,GroupNo,c1) values";
        std::string rows = "insert into participants(MeetingId,EmpNo,IsSend) values";
        for (int i = 0; i < 126; ++i) {
            const std::string mobile =
                kInvalid.count(i) ? "1291234567" + std::to_string(i % 10) : mobileOf(i);
            persons += std::string(i ? "," : "") + "(" + std::to_string(900000 + i) + ",'" +
                       empNo(i) + "','测试" + std::to_string(i) + "','" + mobile + "','A" +
                       std::to_string(i) + "','是')";
            rows += std::string(i ? "," : "") + "(" + std::to_string(meetingId_) + ",'" + empNo(i) +
                    "'," + (kMarked.count(i) ? "1" : "0") + ")";
        }
        fixture_->Sql().Query(persons);
        fixture_->Sql().Query(rows);
    }

    void resetMarks()
    {
        fixture_->Sql().Query("delete from smslog");
        fixture_->Sql().Query("delete from smsreport");
        fixture_->Sql().Query("update participants set IsSend=0 where MeetingId=" +
                              std::to_string(meetingId_));
        fixture_->Sql().Query(
            "update participants set IsSend=1 where MeetingId=" + std::to_string(meetingId_) +
            " and EmpNo in ('" + empNo(5) + "','" + empNo(77) + "')");
    }

    void loadAndTick(TfrmSmsMass& page)
    {
        auto* meetings = page.findChild<QComboBox*>("cbbMeeting");
        const int index = meetings->findText(QString::fromUtf8(kMeetingTitle));
        QVERIFY(index >= 0);
        if (meetings->currentIndex() == index)
            page.ShowEmpList();
        else
            meetings->setCurrentIndex(index);
        auto* list = page.findChild<QTreeWidget*>("lv1");
        QCOMPARE(list->topLevelItemCount(), 126);
        QCOMPARE(page.findChild<QLabel*>("lblCount")->text(), QStringLiteral("126个"));
        QTest::mouseClick(page.findChild<QPushButton*>("btn5"), Qt::LeftButton);
        for (const int i : kUnticked)
            list->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
        QCOMPARE(list->topLevelItem(5)->text(4), QStringLiteral("已发送"));
    }

    std::vector<test::PeerCall> newCalls() const
    {
        auto calls = gateway_->Calls(test::kZtBatchPath);
        calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(baseCalls_));
        return calls;
    }

    std::unique_ptr<test::ClientFixture> fixture_;
    test::PeerCertificate cert_;
    std::unique_ptr<test::SmsServicePeer> gateway_;
    std::unique_ptr<test::SmsServicePeer> web_;
    TProgramSettings settings_;
    std::unique_ptr<TKeptSendRecords> kept_;
    std::unique_ptr<TMessagingContext> context_;
    int meetingId_ = 0;
    std::size_t baseCalls_ = 0;
    std::size_t intlCalls_ = 0;
};

QTEST_MAIN(SmsMassPageTest)
#include "SmsMassPageTest.moc"
