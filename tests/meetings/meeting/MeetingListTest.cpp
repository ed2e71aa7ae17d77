// The meeting list page driven by its object names against the application server: new and
// changed meetings through the editor, the rights that guard them, lists that show their values
// whole, 401 participants on 3 pages,
// the reset, clear and remove commands acting only on the meeting selected in the page while the
// desk changes the current meeting, the QR export as JPEG files, and the approval SMS in batches
// of 50 to the loopback gateway with its records written.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "client/ApprovalSmsSender.h"
#include "meetings/meeting/MeetingPages.h"
#include "meetings/meeting/TfrmMeeting.h"
#include "shell/settings/ProgramSettings.h"
#include "tests/meetings/support/MeetingTestSupport.h"
#include "tests/meetings/support/QrDecode.h"
#include "tests/support/SmsServicePeer.h"

using namespace marlox;
using test::Click;
using test::TypeText;
using test::W;

namespace {

// Both loopback peers and the sender's settings are given the same account, password and link
// token, so the peers can mark the sender's calls as authorised.
constexpr const char* kAccount = "mtg-account";
constexpr const char* kPassword = "mtg-password";
constexpr const char* kLinkToken = "f00dcafe42";

}  // namespace

// The slots share one fixture, temporary folder and meeting room, and rows added by one slot stay
// in the server for the next. That is why each slot adds its persons under its own number prefix
// and base, and why counts are taken with prefix filters.
class MeetingListTest : public QObject {
    Q_OBJECT
private slots:
    // Starts the server-backed fixture once for all slots; if it fails, the error text becomes the
    // failure message.
    void initTestCase()
    {
        QString error;
        fixture_ = test::ClientFixture::Start(error);
        QVERIFY2(fixture_, qPrintable(error));
        QVERIFY(folder_.isValid());
        // Later slots that switch to another operator set this one back, so each slot starts as
        // this operator.
        test::SetOperator(*fixture_, "00", "00", "");
        // The QR image folder sits inside the temporary folder, so exported files are looked for
        // there and go away with it.
        room_.QrImageFolder = folder_.filePath("qr");
        // One loopback certificate serves the SMS gateway peer and, through its file, the sender's
        // CA bundle.
        cert_ = test::MakeLoopbackCertificate(folder_.filePath("cert").toStdString());
    }
    // Stops the fixture at the end of the run.
    void cleanupTestCase() { fixture_.reset(); }

    // Each editor script is registered before the click that opens the editor, and it returns the
    // editor's result as that dialog's outcome.
    void createsAndChangesMeetings()
    {
        TfrmMeeting page(fixture_->App(), room_);
        page.show();
        // "lv1" holds the meetings, column 0 the id and column 1 the title; "lv2" holds the
        // participants of the selected meeting.
        auto* meetings = W<QTreeWidget>(page, "lv1");
        const int before = meetings->topLevelItemCount();
        QVERIFY(before >= 3);  // the demo meetings

        // New: the editor's meeting is written and the list shows it first.
        fixture_->Ui().ScriptDialog([](QDialog& editor) {
            // btn3 is the editor's OK and btn4 its Cancel.
            TypeText(W<QLineEdit>(editor, "edtTitle"), "列表里的新会议");
            Click(editor, "btn3");
            return editor.result();
        });
        // btn8 makes a new meeting: the list grows by one and shows it at row 0.
        Click(page, "btn8");
        QCOMPARE(meetings->topLevelItemCount(), before + 1);
        QCOMPARE(meetings->topLevelItem(0)->text(1), QString("列表里的新会议"));
        // The id is kept as text so it can both find the row and go into the SQL checks.
        const QString id = meetings->topLevelItem(0)->text(0);

        // Change: the edited copy is written; Cancel writes nothing and keeps the list's record.
        QVERIFY(test::ClickRow(*meetings, id));
        fixture_->Ui().ScriptDialog([](QDialog& editor) {
            TypeText(W<QPlainTextEdit>(editor, "mmoRemark"), "改过的备注");
            Click(editor, "btn3");
            return editor.result();
        });
        // The remark read back from the meeting table shows that the edited copy was written.
        Click(page, "btn9");
        QCOMPARE(test::Value(*fixture_, "SELECT remark FROM meeting WHERE id=" + id.toStdString()),
                 std::string("改过的备注"));
        // After a cancelled edit, both the list's in-memory record and the table must still hold
        // the first title, so the typed title must not leak into the list's record.
        QVERIFY(test::ClickRow(*meetings, id));
        fixture_->Ui().ScriptDialog([](QDialog& editor) {
            TypeText(W<QLineEdit>(editor, "edtTitle"), "不保存的主题");
            Click(editor, "btn4");
            return editor.result();
        });
        Click(page, "btn9");
        // Get(0) is the record behind row 0 of the list.
        QCOMPARE(page.MeetingList->Get(0)->f_title(), std::string("列表里的新会议"));
        QCOMPARE(test::Value(*fixture_, "SELECT title FROM meeting WHERE id=" + id.toStdString()),
                 std::string("列表里的新会议"));

        // Nothing selected, and rights refused.
        meetings->setCurrentItem(nullptr);
        // With no current item the change command only shows the "select a record first" message.
        Click(page, "btn9");
        QCOMPARE(test::LastMessage(*fixture_).text, QString("对不起，请先选中需要修改的记录！"));
        // Under operator "01" with this rights string, a fresh page is built and each of btn8,
        // btn9 and btn6 must answer with the insufficient-rights message.
        test::SetOperator(*fixture_, "01", "00", "111111111111111111111000000");
        TfrmMeeting refused(fixture_->App(), room_);
        refused.show();
        // The dialog count taken here must not grow, which shows that none of the refused commands
        // opened an editor or window.
        const auto dialogs = fixture_->Ui().Dialogs().size();
        for (const char* button : {"btn8", "btn9", "btn6"}) {
            Click(refused, button);
            QCOMPARE(test::LastMessage(*fixture_).text,
                     QString("对不起，您的账号操作权限不足，请联系系统管理员！"));
        }
        QCOMPARE(fixture_->Ui().Dialogs().size(), dialogs);
        // Sets the full-rights operator back for the later slots.
        test::SetOperator(*fixture_, "00", "00", "");
    }

    // The demo meeting's title, times, person numbers and companies are shown whole.
    void listsShowWholeValues()
    {
        TfrmMeeting page(fixture_->App(), room_);
        // The whole-value check holds for this window size, 1155 by 700; CutColumn must report -1
        // for both lists.
        page.resize(1155, 700);
        page.show();
        auto* meetings = W<QTreeWidget>(page, "lv1");
        auto* persons = W<QTreeWidget>(page, "lv2");
        QVERIFY(test::ClickRow(*meetings, "1"));
        QVERIFY(persons->topLevelItemCount() > 0);
        // Selecting demo meeting "1" first fills the participant list, so both lists are checked
        // with rows in them.
        QCOMPARE(test::CutColumn(*meetings), -1);
        QCOMPARE(test::CutColumn(*persons), -1);
    }

    // With 200 persons to a page, 401 persons make 3 pages: 200, 200 and 1. So page 3 holds only
    // PG0401, and page 2 starts with PG0201.
    void pagesOf401Participants()
    {
        // Adds 401 persons, PG0001 to PG0401.
        test::AddPersons(*fixture_, "PG", 401, 20000);
        const int id = test::MakeMeetingOf(*fixture_, "四百零一人", "PG");
        TfrmMeeting page(fixture_->App(), room_);
        page.show();
        auto* persons = W<QTreeWidget>(page, "lv2");
        QVERIFY(test::ClickRow(*W<QTreeWidget>(page, "lv1"), QString::number(id)));
        // Selecting a meeting row also makes it the application's current meeting.
        QCOMPARE(fixture_->App().gMeetingId, id);
        QCOMPARE(W<QLineEdit>(page, "AllPagesedt")->text(), QString("3"));
        QCOMPARE(W<QLineEdit>(page, "CurrentPageedt")->text(), QString("1"));
        QCOMPARE(persons->topLevelItemCount(), 200);
        QCOMPARE(persons->topLevelItem(0)->text(0), QString("PG0001"));
        // The desk changes the current meeting: paging stays with the meeting shown.
        fixture_->App().gMeetingId = 1;
        // After gMeetingId is set to 1, btn15 goes to the last page, page 3, and it must still
        // page through the PG meeting shown, not meeting 1.
        Click(page, "btn15");
        QCOMPARE(W<QLineEdit>(page, "CurrentPageedt")->text(), QString("3"));
        QCOMPARE(persons->topLevelItemCount(), 1);
        QCOMPARE(persons->topLevelItem(0)->text(0), QString("PG0401"));
        // btn17 steps back from page 3 to page 2.
        Click(page, "btn17");
        QCOMPARE(persons->topLevelItemCount(), 200);
        QCOMPARE(persons->topLevelItem(0)->text(0), QString("PG0201"));
        // btn14 jumps to the page typed in edtPageNo; 4 is beyond the 3 pages, so the invalid-page
        // message shows and the page stays at 2.
        W<QLineEdit>(page, "edtPageNo")->setText("4");
        Click(page, "btn14");
        QCOMPARE(test::LastMessage(*fixture_).text, QString("输入页码无效，请重新输入！"));
        QCOMPARE(W<QLineEdit>(page, "CurrentPageedt")->text(), QString("2"));
        W<QLineEdit>(page, "edtPageNo")->setText("1");
        Click(page, "btn14");
        QCOMPARE(persons->topLevelItem(0)->text(0), QString("PG0001"));
    }

    // Meeting A has 6 participants and meeting B has 4; all are signed in, seated and logged. A is
    // selected while the current meeting is set to B, so any command that used the current meeting
    // would show up as changes to B.
    void commandsActOnTheSelectedMeeting()
    {
        test::AddPersons(*fixture_, "RA", 6, 30000);
        test::AddPersons(*fixture_, "RB", 4, 30100);
        const int a = test::MakeMeetingOf(*fixture_, "重置会议甲", "RA");
        const int b = test::MakeMeetingOf(*fixture_, "重置会议乙", "RB");
        auto& sql = fixture_->Sql();
        // Sets every sign-in field that the reset must clear, for both meetings.
        sql.Query("UPDATE participants SET IsSign=1, SignTime=NOW(), operatorid='admin', "
                  "number=1, SeatNo='A1', DeskId=3 WHERE MeetingId IN (" +
                  std::to_string(a) + "," + std::to_string(b) + ")");
        // A GroupNo of '座位' stands for a seat on the employee row; the reset must clear it for RA
        // persons only.
        sql.Query("UPDATE employee SET GroupNo='座位' WHERE EmpNo LIKE 'RA%' OR EmpNo LIKE 'RB%'");
        sql.Query(
            "INSERT INTO signlog (EmpNo, MeetingId) SELECT EmpNo, MeetingId FROM participants "
            "WHERE MeetingId IN (" +
            std::to_string(a) + "," + std::to_string(b) + ")");
        // Counts the rows of the given table and WHERE tail.
        const auto count = [&](const std::string& where) {
            return std::stoi(test::Value(*fixture_, "SELECT COUNT(*) FROM " + where));
        };
        const std::string inA = " WHERE MeetingId=" + std::to_string(a);
        const std::string inB = " WHERE MeetingId=" + std::to_string(b);

        // Other employees' seats must survive the reset; the count has to be above zero for that
        // check to mean anything.
        const int otherSeats = count("employee WHERE EmpNo NOT LIKE 'R%' AND GroupNo<>''");
        QVERIFY(otherSeats > 0);
        // A room of its own with automatic seat assignment on and no SMS sender, so room_ stays
        // unchanged for the other slots.
        TProgramSettings settings;
        settings.gIsAutoAssignSeat = true;
        TMeetingRoom room{settings, nullptr, room_.QrImageFolder};
        TfrmMeeting page(fixture_->App(), room);
        page.show();
        auto* meetings = W<QTreeWidget>(page, "lv1");
        auto* persons = W<QTreeWidget>(page, "lv2");
        QVERIFY(test::ClickRow(*meetings, QString::number(a)));
        // From here on, B is the current meeting while A stays selected in the list.
        fixture_->App().gMeetingId = b;  // the desk picks the other meeting meanwhile

        // Reset of sign-ins: Cancel does nothing, OK resets meeting A and A's seats only.
        fixture_->Ui().AnswerMessages({MessageAnswer::Cancel});
        // The queued Cancel answers the reset confirmation, so all 6 of A's participants stay
        // signed in.
        Click(page, "btn7");
        QCOMPARE(count("participants" + inA + " AND IsSign=1"), 6);
        fixture_->Ui().AnswerMessages({MessageAnswer::Ok});
        Click(page, "btn7");
        QCOMPARE(test::LastMessage(*fixture_).text, QString("撤销成功！"));
        // OK resets every sign-in field of all 6 of A's rows, while B's 4 stay signed and seated.
        QCOMPARE(count("participants" + inA +
                       " AND IsSign=0 AND SignTime IS NULL AND "
                       "operatorid='' AND number=0 AND SeatNo='' AND DeskId=0"),
                 6);
        QCOMPARE(count("participants" + inB + " AND IsSign=1"), 4);
        QCOMPARE(count("employee WHERE EmpNo LIKE 'RA%' AND GroupNo=''"), 6);
        QCOMPARE(count("employee WHERE EmpNo LIKE 'RB%' AND GroupNo='座位'"), 4);
        QCOMPARE(count("employee WHERE EmpNo NOT LIKE 'R%' AND GroupNo<>''"), otherSeats);

        // Reset of sign-in counts.
        fixture_->Ui().AnswerMessages({MessageAnswer::Ok});
        // btn13 removes A's 6 signlog rows and leaves B's 4.
        Click(page, "btn13");
        QCOMPARE(test::LastMessage(*fixture_).text, QString("撤销此次会议签到次数成功！"));
        QCOMPARE(count("signlog" + inA), 0);
        QCOMPARE(count("signlog" + inB), 4);

        // Remove: nothing ticked sends nothing; two ticked go after a confirmation naming A.
        QCOMPARE(persons->topLevelItemCount(), 6);
        // btn2 with no ticked participant only shows the "tick first" message and deletes nothing.
        Click(page, "btn2");
        QCOMPARE(test::LastMessage(*fixture_).text,
                 QString("对不起，请先勾选需要删除的参会人员！"));
        QCOMPARE(count("participants" + inA), 6);
        // Ticks the first two rows, RA0001 and RA0002.
        test::TickRows(*persons, 2);
        // The first OK answers the confirmation and the second the message after it; the
        // confirmation is then the second-last message recorded and the success message the last.
        fixture_->Ui().AnswerMessages({MessageAnswer::Ok, MessageAnswer::Ok});
        Click(page, "btn2");
        const auto messages = fixture_->Ui().Messages();
        QCOMPARE(messages[messages.size() - 2].caption, QString("删除确认"));
        QVERIFY(messages[messages.size() - 2].text.contains("重置会议甲"));
        QCOMPARE(messages.back().text, QString("删除成功！"));
        QCOMPARE(count("participants" + inA), 4);
        QCOMPARE(count("participants" + inA + " AND EmpNo IN ('RA0001','RA0002')"), 0);
        QCOMPARE(persons->topLevelItemCount(), 4);
        QCOMPARE(count("participants" + inB), 4);

        // Clear: the confirmation names A; only A's participants go.
        fixture_->Ui().AnswerMessages({MessageAnswer::Ok});
        // The N2 action clears the whole participant list of A after a confirmation that names A.
        W<QAction>(page, "N2")->trigger();
        QVERIFY(fixture_->Ui().Messages()[fixture_->Ui().Messages().size() - 2].text.contains(
            "重置会议甲"));
        QCOMPARE(test::LastMessage(*fixture_).text, QString("该会议参会人员列表清空完成！"));
        // Only A's rows go, and the shown list empties as well.
        QCOMPARE(count("participants" + inA), 0);
        QCOMPARE(count("participants" + inB), 4);
        QCOMPARE(persons->topLevelItemCount(), 0);
    }

    // Of 4 persons, 3 are ticked, so the folder must end up with QR0001 to QR0003 and without
    // QR0004.
    void exportsQrCodesAsJpegFiles()
    {
        test::AddPersons(*fixture_, "QR", 4, 31000);
        const int id = test::MakeMeetingOf(*fixture_, "二维码会议", "QR");
        TfrmMeeting page(fixture_->App(), room_);
        page.show();
        QVERIFY(test::ClickRow(*W<QTreeWidget>(page, "lv1"), QString::number(id)));
        const QDir folder(room_.QrImageFolder);
        // Nothing ticked: refused, not reported as an export.
        Click(page, "btn3");
        // With nothing ticked, the refusal message shows and no file is written.
        QCOMPARE(test::LastMessage(*fixture_).text,
                 QString("对不起，请先勾选需要导出二维码的参会人员！"));
        QVERIFY(!folder.exists("QR0001.jpg"));
        test::TickRows(*W<QTreeWidget>(page, "lv2"), 3);
        Click(page, "btn3");
        QVERIFY(test::LastMessage(*fixture_).text.startsWith("导出人员二维码成功！"));
        for (const char* empNo : {"QR0001", "QR0002", "QR0003"}) {
            QFile file(folder.filePath(QString(empNo) + ".jpg"));
            QVERIFY(file.open(QIODevice::ReadOnly));
            // FF D8 FF is the start of every JPEG file.
            QCOMPARE(file.read(3), QByteArray("\xFF\xD8\xFF", 3));  // a JPEG, not a bitmap
            file.close();
            // The file is also read as JPEG by Qt and must be 150 by 150 pixels.
            QImageReader reader(file.fileName());
            QCOMPARE(reader.format(), QByteArray("jpeg"));
            QCOMPARE(reader.size(), QSize(150, 150));
            // The number alone, as the desk and the person list's export write it.
            QCOMPARE(test::DecodeQrFile(file.fileName()), std::string(empNo));
        }
        // The unticked fourth person gets no file.
        QVERIFY(!folder.exists("QR0004.jpg"));
    }

    // Of 122 persons, 2 get numbers that are not mobile numbers, which leaves 120 to send. These
    // go out as batches of 50, 50 and 20, so there are 3 gateway calls, 120 short links and 120
    // smslog rows.
    void approvalSmsGoesOutInBatchesOf50()
    {
        test::AddPersons(*fixture_, "SM", 122, 32000);
        const int id = test::MakeMeetingOf(*fixture_, "审核短信会议", "SM");
        auto& sql = fixture_->Sql();
        // The template's {name}, {CARDID} and {Url} are each filled in per person.
        sql.Query(
            "UPDATE meeting SET isreviewsms='{name}您好，编号{CARDID}，二维码：{Url}' WHERE id=" +
            std::to_string(id));
        // Two numbers that are no mobile numbers: no SMS, no record, not counted.
        sql.Query("UPDATE employee SET Mobile='1390000001' WHERE EmpNo='SM0010'");
        // One number has 10 digits and the other has 11 digits but starts with 12.
        sql.Query("UPDATE employee SET Mobile='12900000001' WHERE EmpNo='SM0020'");

        // The batch gateway peer uses the loopback certificate; the short-link peer is built
        // without one.
        test::SmsServicePeer gateway(kAccount, kPassword, kLinkToken, &cert_);
        test::SmsServicePeer links(kAccount, kPassword, kLinkToken);
        TProgramSettings settings;
        settings.gSmsSerialNumber = kAccount;
        settings.gSmsPassword = kPassword;
        // The sender reaches the gateway through AccountHost with the certificate as CA bundle,
        // and the short-link service through ShortLinkHost and its token.
        TMessagingContext messaging{settings, {}, {}, {}};
        messaging.Services.AccountHost = gateway.BaseUrl();
        messaging.Services.CaBundle = cert_.CertFile.string();
        messaging.Services.ShortLinkHost = links.BaseUrl();
        messaging.Services.ShortLinkToken = kLinkToken;
        TApprovalSmsGateway sender(messaging);
        // Unlike room_, this room has the sender, which btn11 uses.
        TMeetingRoom room{settings, &sender, room_.QrImageFolder};

        // The node address and web port make up the host part of the short-link target.
        fixture_->App().s_NodeAddress = "web.example";
        fixture_->App().s_WebPort = 1880;
        TfrmMeeting page(fixture_->App(), room);
        page.show();
        QVERIFY(test::ClickRow(*W<QTreeWidget>(page, "lv1"), QString::number(id)));
        // The meeting id in each link must be that of the selected meeting, not meeting 1.
        fixture_->App().gMeetingId = 1;  // the desk picks another meeting meanwhile
        // Nothing ticked: refused, not reported as submitted.
        Click(page, "btn11");
        // With nothing ticked, the refusal shows and the gateway gets no call.
        QCOMPARE(test::LastMessage(*fixture_).text,
                 QString("对不起，请先勾选需要审核通过的参会人员！"));
        QCOMPARE(gateway.Calls(test::kBatchIdentityPath).size(), std::size_t(0));
        // Ticks all 122 rows, the 2 bad numbers among them.
        test::TickRows(*W<QTreeWidget>(page, "lv2"), 122);
        Click(page, "btn11");
        QCOMPARE(test::LastMessage(*fixture_).text, QString("短信提交成功，请查询短信发送记录！"));

        // Calls are recorded in order, so calls[2] is the last batch of 20.
        const auto calls = gateway.Calls(test::kBatchIdentityPath);
        QCOMPARE(calls.size(), std::size_t(3));
        // Splits a batch's comma-separated mobile field into its numbers.
        const auto numbers = [](const test::PeerCall& call) {
            return QString::fromStdString(call.Fields.at("mobile")).split(',');
        };
        QCOMPARE(numbers(calls[0]).size(), 50);
        QCOMPARE(numbers(calls[1]).size(), 50);
        QCOMPARE(numbers(calls[2]).size(), 20);
        for (const auto& call : calls)
            QVERIFY(call.Authorised);
        QVERIFY(!numbers(calls[0]).contains("1390000001"));
        // A batch's texts are joined with "※", one per number, in the same order.
        const QStringList texts = QString::fromStdString(calls[0].Fields.at("content")).split("※");
        QCOMPARE(texts.size(), 50);
        // The first text is SM0001's template with every placeholder filled.
        QVERIFY2(texts[0].startsWith("SM-1您好，编号SM0001，二维码："), qPrintable(texts[0]));
        QVERIFY(!texts[0].contains("{"));
        // The short link is that of the person's page on the meeting shown.
        const auto linkCalls = links.Calls(test::kShortLinkPath);
        // One short link is asked for each of the 120 sent numbers.
        QCOMPARE(linkCalls.size(), std::size_t(120));
        QCOMPARE(QString::fromStdString(linkCalls[0].Fields.at("url")),
                 QString("http://web.example:1880/qua/showerweima.qua?data=%1&mid=%2&empno=SM0001")
                     .arg(QString::fromStdString(fixture_->App().s_DatabaseId))
                     .arg(id));

        // One smslog row for each of the 120 sent numbers.
        QCOMPARE(test::Value(*fixture_, "SELECT COUNT(*) FROM smslog WHERE CardId LIKE 'SM%'"),
                 std::string("120"));
        // The row of SM0011 holds its name, mobile number and Num joined by slashes.
        QCOMPARE(test::Value(*fixture_, "SELECT CONCAT(Name,'/',Mobile,'/',Num) FROM smslog WHERE "
                                        "CardId='SM0011'"),
                 std::string("SM-11/13900032011/11"));
        // The 2 bad numbers leave no record.
        QCOMPARE(test::Value(*fixture_,
                             "SELECT COUNT(*) FROM smslog WHERE CardId IN ('SM0010','SM0020')"),
                 std::string("0"));
        // Neither the send marks nor the approval marks change.
        QCOMPARE(test::Value(*fixture_, "SELECT COUNT(*) FROM participants WHERE MeetingId=" +
                                            std::to_string(id) + " AND (IsSend=1 OR isreview=1)"),
                 std::string("0"));

        // A request that gets no answer stops the run without the closing message.
        gateway.Queue(test::kBatchIdentityPath, test::PeerAction::Dropped());
        // The next batch call gets no answer: the run ends with the send-error message, and the
        // fourth call shows that no later batch was tried.
        Click(page, "btn11");
        QCOMPARE(test::LastMessage(*fixture_).text, QString("发送错误，请稍后再试！"));
        QCOMPARE(gateway.Calls(test::kBatchIdentityPath).size(), std::size_t(4));
    }

private:
    std::unique_ptr<test::ClientFixture> fixture_;
    QTemporaryDir folder_;
    TProgramSettings settings_;
    // room_ starts with no sender and an empty folder, which initTestCase sets; settings_ must
    // stay declared before room_, because members are initialised in declaration order.
    TMeetingRoom room_{settings_, nullptr, {}};
    test::PeerCertificate cert_;
};

// QTEST_MAIN builds the test program's main; the moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_MAIN(MeetingListTest)
#include "MeetingListTest.moc"
