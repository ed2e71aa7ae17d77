// The meeting pages: the three addresses of the meeting selected in the list, with and without
// the web port; the QR-image upload of a folder into the server's web folder with its progress,
// and an abort that is reported only once the transfer has stopped.
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>

#include "meetings/meeting/MeetingPages.h"
#include "meetings/meeting/TfrmGetMetingUrl.h"
#include "meetings/meeting/TfrmMeeting.h"
#include "meetings/meeting/TfrmTransQrCodeImg.h"
#include "shell/settings/ProgramSettings.h"
#include "tests/meetings/support/MeetingTestSupport.h"

using namespace marlox;
using test::Click;
using test::W;

namespace {

// Writes exactly `bytes` bytes whose values follow i*13 % 241 (byte 20 is 260 % 241 = 19); the 'q'
// fill is overwritten. If the file cannot be opened, the whole run stops through qFatal.
void WriteFile(const QString& path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray data(bytes, 'q');
    for (qint64 i = 0; i < bytes; ++i)
        data[i] = static_cast<char>(i * 13 % 241);
    file.write(data);
}

}  // namespace

// The slots share one fixture whose domain is in manage mode "1", and one room whose QR folder and
// hosted host are set before the pages are registered.
class MeetingPagesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        fixture_ = test::ClientFixture::Start(error);
        QVERIFY2(fixture_, qPrintable(error));
        QVERIFY(folder_.isValid());
        test::SetOperator(*fixture_, "00", "00", "");
        // Manage mode "1" is the run mode in which the page offers the upload command btn12.
        auto domain = std::make_unique<Tdomain>();
        domain->f_managemode("1");
        fixture_->App().a_Domain = std::move(domain);
        room_.QrImageFolder = folder_.filePath("wximage");
        room_.HostedPageHost = "https://hosted.example";
        // Registers the meeting pages with the application before any page is built.
        RegisterMeetingPages(fixture_->App(), room_);
    }
    void cleanupTestCase() { fixture_.reset(); }

    // Port 80 is left out of the address and 1880 is written as ":1880". The database id is
    // percent-encoded ("db 1" becomes "db%201"), depid is 10 in every address, and OpenidUrl is
    // built on the hosted host, not on the site.
    void addressesWithAndWithoutThePort()
    {
        const TMeetingAddresses plain =
            MeetingAddresses("site.example", 80, "marlox", 7, "https://h.example");
        QCOMPARE(plain.PostUrl,
                 QString("http://site.example/qua/post.qua?data=marlox&meetingid=7&depid=10"));
        QCOMPARE(plain.MyTicket, QString("http://site.example/qua/myticket.qua?data=marlox&mid=7"));
        QCOMPARE(plain.OpenidUrl,
                 QString("https://h.example/wx/post.qua?data=marlox&p=post&mid=7&depid=10"));
        const TMeetingAddresses port =
            MeetingAddresses("10.0.0.5", 1880, "db 1", 12, "https://h.example");
        QCOMPARE(port.PostUrl,
                 QString("http://10.0.0.5:1880/qua/post.qua?data=db%201&meetingid=12&depid=10"));
        QCOMPARE(port.MyTicket,
                 QString("http://10.0.0.5:1880/qua/myticket.qua?data=db%201&mid=12"));
    }

    void addressWindowShowsTheSelectedMeeting()
    {
        const int id = test::MakeMeeting(*fixture_, "网址会议", 0);
        fixture_->App().s_NodeAddress = "web.example";
        fixture_->App().s_WebPort = 1880;
        TfrmMeeting page(fixture_->App(), room_);
        page.show();
        QVERIFY(test::ClickRow(*W<QTreeWidget>(page, "lv1"), QString::number(id)));
        // The address window must use the selected meeting even though the current meeting is 1 at
        // this point.
        fixture_->App().gMeetingId = 1;  // changed elsewhere; the command takes the selected row
        QString shown;
        // The script reads the post address and accepts the window.
        fixture_->Ui().ScriptDialog([&shown](QDialog& window) {
            shown = W<QLineEdit>(window, "edtPostUrl")->text();
            return int(QDialog::Accepted);
        });
        Click(page, "btn6");
        // Dialogs() records the class name of each dialog opened.
        QCOMPARE(fixture_->Ui().Dialogs().back(), QString("TfrmGetMetingUrl"));
        QCOMPARE(shown,
                 QString("http://web.example:1880/qua/post.qua?data=%1&meetingid=%2&depid=10")
                     .arg(QString::fromStdString(fixture_->App().s_DatabaseId))
                     .arg(id));
        // The address command also makes the selected meeting the current one.
        QCOMPARE(fixture_->App().gMeetingId, id);
        // The upload command is offered in run mode 1.
        QVERIFY(W<QPushButton>(page, "btn12")->isVisibleTo(&page));
    }

    // Three files of 20000 bytes each are uploaded; every file must arrive whole somewhere below
    // the server's files/homepage/erweima folder.
    void uploadsAFolderOfQrImages()
    {
        const QString local = folder_.filePath("three");
        QVERIFY(QDir().mkpath(local));
        for (const char* name : {"A01.jpg", "A02.jpg", "A03.jpg"})
            WriteFile(local + "/" + name, 20000);
        TfrmTransQrCodeImg window(fixture_->App(), room_.QrImageFolder);
        window.show();
        // The window opens with the folder it was given, in native separators, and edt3 is then
        // pointed at the local folder.
        QCOMPARE(W<QLineEdit>(window, "edt3")->text(),
                 QDir::toNativeSeparators(room_.QrImageFolder));
        W<QLineEdit>(window, "edt3")->setText(local);
        Click(window, "btn1");
        QCOMPARE(test::LastMessage(*fixture_).text, QString("上传二维码成功！"));
        // Progress ends at its maximum, and edt1 shows the count of files sent.
        QCOMPARE(W<QProgressBar>(window, "pb1")->value(),
                 W<QProgressBar>(window, "pb1")->maximum());
        QCOMPARE(W<QLineEdit>(window, "edt1")->text(), QString("3"));
        int found = 0;
        const auto root = fixture_->Folder() / "files" / "homepage" / "erweima";
        // The search is recursive, because the files may sit in a subfolder of erweima.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            if (entry.is_regular_file() && entry.path().filename().string().starts_with("A0")) {
                QCOMPARE(entry.file_size(), std::uintmax_t(20000));
                ++found;
            }
        QCOMPARE(found, 3);
    }

    // 40 files of 400000 bytes keep btn1's upload running long enough for the 30 ms timer to fire
    // during the click. btn3 aborts the upload, and the abort message must not be shown yet when
    // btn3's click returns.
    void abortIsToldOnceTheTransferHasStopped()
    {
        const QString local = folder_.filePath("many");
        QVERIFY(QDir().mkpath(local));
        for (int i = 0; i < 40; ++i)
            WriteFile(local + QString("/B%1.jpg").arg(i, 2, 10, QChar('0')), 400000);
        TfrmTransQrCodeImg window(fixture_->App(), local);
        window.show();
        // runningWhenAsked starts false and toldTooEarly starts true, so the test also fails if
        // the timer never fires.
        bool runningWhenAsked = false;
        bool toldTooEarly = true;
        QTimer::singleShot(30, &window, [&] {
            runningWhenAsked = window.Uploading();
            Click(window, "btn3");
            const auto messages = fixture_->Ui().Messages();
            toldTooEarly = !messages.empty() && messages.back().text == QString("上传中断成功！");
        });
        Click(window, "btn1");
        QVERIFY(runningWhenAsked);
        QVERIFY(!toldTooEarly);
        QVERIFY(!window.Uploading());
        // The abort message shows only after btn1's click has returned and the upload has stopped.
        QCOMPARE(test::LastMessage(*fixture_).text, QString("上传中断成功！"));
        int uploaded = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(
                 fixture_->Folder() / "files" / "homepage" / "erweima"))
            uploaded += entry.path().filename().string().starts_with("B");
        // Fewer than 40 files arrived, and btn1 is enabled again for a new upload.
        QVERIFY(uploaded < 40);
        QVERIFY(W<QPushButton>(window, "btn1")->isEnabled());
    }

private:
    std::unique_ptr<test::ClientFixture> fixture_;
    QTemporaryDir folder_;
    TProgramSettings settings_;
    TMeetingRoom room_{settings_, nullptr, {}};
};

QTEST_MAIN(MeetingPagesTest)
#include "MeetingPagesTest.moc"
