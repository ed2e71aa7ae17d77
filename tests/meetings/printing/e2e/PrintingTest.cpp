// Badge and ticket printing against the server: the badge window prints (to PDF) and marks the
// person printed, the desk prints each signed-in person's own badge and ticket without a dialog,
// a print that cannot happen is reported while the sign-in stands, the kiosk tells its failure,
// and the photo window crops fed camera frames into "video.jpg" at exactly the selected size.
// With MARLOX_SCREENSHOT_DIR set (under Xvfb), the badge preview is saved there as a picture.
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "link/core/MemoryStream.h"
#include "link/parcel/VelParcel.h"
#include "meetings/desk/DeskCompanions.h"
#include "meetings/desk/TfrmIdCardSign.h"
#include "meetings/kiosk/KioskPages.h"
#include "meetings/kiosk/TfrmSelfSignIn.h"
#include "meetings/printing/LiveView.h"
#include "meetings/printing/PrintingPages.h"
#include "meetings/printing/TfrmAddPhoto.h"
#include "meetings/printing/TfrmPrintCard.h"
#include "shell/util/PersonQrCode.h"
#include "shell/settings/ProgramSettings.h"
#include "tests/meetings/support/DeskTestSupport.h"
#include "tests/meetings/support/PdfPrinters.h"
#include "tests/support/Patience.h"
#include "tests/support/client/ReadOnlyProgram.h"

using namespace marlox;

namespace {

/// Camera frames fed by the test.
class FedFrames : public TFrameSource {
public:
    QStringList Inputs() const override { return {"摄像头A", "摄像头B"}; }
    bool Start(int index) override
    {
        started = index;
        running = !refuse;
        return running;
    }
    void Stop() override { running = false; }
    bool Running() const override { return running; }
    void Feed(const QImage& frame) { emit FrameArrived(frame); }

    int started = -1;
    bool running = false;
    bool refuse = false;  ///< no camera starts
};

QImage Filled(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

/// A frame of four coloured quadrants, so a crop shows where it was taken.
QImage Quadrants()
{
    QImage frame = Filled(640, 480, Qt::red);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            if (x >= 320 || y >= 240)
                frame.setPixelColor(x, y, x >= 320 && y >= 240 ? Qt::blue : Qt::green);
    return frame;
}

}  // namespace

class PrintingTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        fixture_ = test::ClientFixture::Start(error);
        QVERIFY2(fixture_, qPrintable(error));
        QVERIFY(folder_.isValid());
        app().gAppPath = folder_.path() + "/";
        QDir(folder_.path()).mkdir("photo");
        for (const char* name : {"PrintCard.fr3", "PrintTicket.fr3"})
            QVERIFY(QFile::copy(QStringLiteral(MARLOX_SOURCE_DIR "/meetings/printing/templates/") +
                                    name,
                                folder_.filePath(name)));
        settings_.gPaperWidth = 85;
        settings_.gPaperHeight = 100;
        settings_.gPrintNum = 1;
        settings_.gCardPrinter = 0;
        settings_.gPrintType = 1;
        settings_.gC1Caption = "是否缴费";
        printers_ = std::make_shared<test::PdfPrinters>(
            QStringList{folder_.filePath("card.pdf"), folder_.filePath("ticket.pdf")});
        printing_ = std::make_unique<TBadgePrinting>(
            app(), settings_, printers_, (folder_.path() + "/marlox.ini").toStdString(), [this] {
                auto source = std::make_unique<FedFrames>();
                source->refuse = noCamera_;
                frames_ = source.get();
                return source;
            });
        meeting_ = test::MakeMeeting(*fixture_, "胸卡打印测试", 30);
    }
    void cleanupTestCase()
    {
        printing_.reset();
        fixture_.reset();
    }
    void init() { settings_.gCardPrinter = 0; }

    // Mode 1: "打 印" prints the shown person's badge, marks the person printed and closes the
    // window as signed; the badge data hold that person with the number as "Number".
    void badgeWindowPrintsMarksAndSigns()
    {
        const auto p = person(3);
        storePhoto(p.EmpNo, Filled(120, 160, QColor(200, 20, 20)));
        fixture_->Sql().Query(
            "UPDATE employee SET IsPrint=0, Company='打印测试公司' WHERE EmpNo='" + p.EmpNo + "'");
        const QString pdf = printTo("mode1.pdf");
        TfrmPrintCard window(*printing_);
        window.EmpNo = p.EmpNo;
        window.mode = 1;
        window.show();
        QVERIFY(!button(window, "btn6")->isHidden());
        QCOMPARE(label(window, "lblName"), QString::fromStdString(p.Name));
        QCOMPARE(label(window, "lblC1Caption"), QStringLiteral("是否缴费"));
        button(window, "btn7")->click();

        QVERIFY(window.execute);
        QCOMPARE(window.result(), int(QDialog::Accepted));
        QCOMPARE(
            test::Value(*fixture_, "SELECT IsPrint FROM employee WHERE EmpNo='" + p.EmpNo + "'"),
            std::string("1"));
        const QString text = test::PdfText(pdf);
        QVERIFY2(text.contains(QString::fromStdString(p.Name)) && text.contains("打印测试公司") &&
                     text.contains(QString::fromStdString("编号：" + p.EmpNo)) &&
                     !text.contains(QStringLiteral("签到序号")),
                 qPrintable(text));
        QCOMPARE(app().cdsEmpInfo.FieldByName("Number").AsString(), p.EmpNo);
        QVERIFY(photoBoxShare(pdf, QColor(200, 20, 20)) > 0.9);
    }

    // A program folder that cannot be written: the PDF printer's folder "pdf" lies in the
    // program's data folder, where the badge window's print writes its file and says so, as the
    // person list's batch print does.
    void badgeWindowPrintsToPdfInTheDataFolderOfAReadOnlyProgram()
    {
        test::ReadOnlyProgram readOnly(app(), folder_.filePath("user-data"));
        // The designer saved the badge template there as well.
        QVERIFY(QDir().mkpath(readOnly.DataFolder()));
        QVERIFY(QFile::copy(folder_.filePath("PrintCard.fr3"),
                            readOnly.DataFolder() + "/PrintCard.fr3"));
        const auto restore =
            qScopeGuard([this, old = settings_.gPdfFolder] { settings_.gPdfFolder = old; });
        settings_.gPdfFolder = "pdf";
        TBadgePrinting printing(app(), settings_,
                                std::make_shared<TPrintersWithPdf>(
                                    std::make_shared<test::PdfPrinters>(QStringList{}),
                                    [this] { return PdfPrinterFolder(app(), settings_); }),
                                (folder_.path() + "/marlox.ini").toStdString(),
                                [] { return std::make_unique<FedFrames>(); });
        const auto p = person(21);
        TfrmPrintCard window(printing);
        window.EmpNo = p.EmpNo;
        window.mode = 0;
        window.show();
        button(window, "btn7")->click();

        const QDir folder(readOnly.DataFolder() + "/pdf");
        const QStringList files = folder.entryList({"*.pdf"}, QDir::Files);
        QCOMPARE(files.size(), qsizetype{1});
        const QString file = folder.filePath(files[0]);
        QVERIFY(test::PdfText(file).contains(QString::fromStdString(p.Name)));
        QCOMPARE(lastMessage(), QStringLiteral("胸卡已打印为PDF文件。\n文件保存在：") + file);
        QCOMPARE(fixture_->Ui().Opened().back(), file);

        // The desk's silent print says in its status line where the file went.
        const auto quiet = qScopeGuard([this] {
            desk_.reset();  // it prints through `printing`
            settings_.gAutoPrintCard = false;
            settings_.gPrintCard = false;
        });
        settings_.gAutoPrintCard = true;
        settings_.gPrintCard = true;
        startDesk(&printing);
        const auto q = person(20);
        enter(q.EmpNo);
        const QStringList both = QDir(folder.path()).entryList({"*.pdf"}, QDir::Files);
        QCOMPARE(both.size(), qsizetype{2});
        const QString deskFile = folder.filePath(both[0] == files[0] ? both[1] : both[0]);
        QVERIFY(test::PdfText(deskFile).contains(QString::fromStdString(q.Name)));
        QCOMPARE(label(*desk_, "lblStation"),
                 QString::fromStdString(q.Name + "（" + q.EmpNo + "）：") +
                     QStringLiteral("胸卡已打印为PDF文件，文件保存在：") + deskFile);
        QVERIFY(!QFileInfo::exists(app().gAppPath));
    }

    // A badge template larger than the paper: after the sign-in the desk's status line holds the
    // warning and the print's result together, each on its own line, and no box opens.
    void thePaperWarningAndThePrintLineAreBothShown()
    {
        const auto restore =
            qScopeGuard([this, width = settings_.gPaperWidth, height = settings_.gPaperHeight] {
                desk_.reset();  // it prints through `printing`
                settings_.gPaperWidth = width;
                settings_.gPaperHeight = height;
                settings_.gAutoPrintCard = false;
                settings_.gPrintCard = false;
            });
        settings_.gPaperWidth = 30;
        settings_.gPaperHeight = 30;
        settings_.gAutoPrintCard = true;
        settings_.gPrintCard = true;
        QTemporaryDir out;
        TBadgePrinting printing(
            app(), settings_,
            std::make_shared<TPrintersWithPdf>(std::make_shared<test::PdfPrinters>(QStringList{}),
                                               [&out] { return out.path(); }),
            (folder_.path() + "/marlox.ini").toStdString(),
            [] { return std::make_unique<FedFrames>(); });
        startDesk(&printing);
        const auto p = person(23);
        const auto messages = fixture_->Ui().Messages().size();
        enter(p.EmpNo);

        const QStringList files = QDir(out.path()).entryList({"*.pdf"}, QDir::Files);
        QCOMPARE(files.size(), qsizetype{1});
        const QStringList lines = label(*desk_, "lblStation").split('\n');
        QCOMPARE(lines.size(), qsizetype{2});
        QVERIFY2(lines[0].startsWith(QStringLiteral("模板 ")) &&
                     lines[0].contains(QStringLiteral("大于纸张（30 × 30 毫米）")),
                 qPrintable(lines[0]));
        QCOMPARE(lines[1], QString::fromStdString(p.Name + "（" + p.EmpNo + "）：") +
                               QStringLiteral("胸卡已打印为PDF文件，文件保存在：") +
                               QDir::toNativeSeparators(QDir(out.path()).filePath(files[0])));
        QCOMPARE(fixture_->Ui().Messages().size(), messages);
        QVERIFY(label(*desk_, "lblInfomation").endsWith("签到成功！"));
        // The line grows to show both, and the result line stays beneath it.
        auto* line = desk_->findChild<QLabel*>("lblStation");
        QTRY_VERIFY_WITH_TIMEOUT(line->height() >= line->heightForWidth(line->width()),
                                 test::kPatienceMs);
        QVERIFY(line->geometry().bottom() <
                desk_->findChild<QLabel*>("lblInfomation")->geometry().top());
        if (const QByteArray shots = qgetenv("MARLOX_SCREENSHOT_DIR"); !shots.isEmpty())
            desk_->grab().save(QString::fromLocal8Bit(shots) + "/desk-paper-warning.png");
    }

    // An imported guest has no QR picture: the badge printed from the badge window and from the
    // person list's road (no picture given) carries the code of the person number, made at that
    // print and stored with the person, so the next print reads it back.
    void aPersonWithoutAQrPicturePrintsTheCodeOfTheNumber()
    {
        const auto p = person(7);
        fixture_->Sql().Query("UPDATE employee SET QrCodeImg=NULL WHERE EmpNo='" + p.EmpNo + "'");
        const QString pdf = printTo("noqr.pdf");
        TfrmPrintCard window(*printing_);
        window.EmpNo = p.EmpNo;
        window.show();
        button(window, "btn7")->click();
        QCOMPARE(qrTexts(pdf), QStringList{QString::fromStdString(p.EmpNo)});
        const auto stored =
            fixture_->Sql().Query("SELECT QrCodeImg FROM employee WHERE EmpNo='" + p.EmpNo + "'");
        QVERIFY(!stored.rows.empty() && stored.rows[0][0]);
        const QByteArray jpeg = QByteArray::fromStdString(*stored.rows[0][0]);
        QCOMPARE(jpeg, PersonQrJpeg(QString::fromStdString(p.EmpNo)));

        // Another person's stored picture is the one printed, not one made anew.
        const auto q = person(8);
        storePhoto(q.EmpNo, PersonQrImage(QStringLiteral("STORED-QR"), 4), "QrCodeImg");
        const QString second = printTo("storedqr.pdf");
        const TPrintResult printed = printing_->PrintCard(q.EmpNo, {});
        QVERIFY2(printed.Ok, qPrintable(printed.Error));
        QCOMPARE(qrTexts(second), QStringList{QStringLiteral("STORED-QR")});
    }

    // Mode 0 hides "签 到"; "关 闭" leaves execute false and marks nothing.
    void badgeWindowCloseIsNoPrint()
    {
        const auto p = person(4);
        fixture_->Sql().Query("UPDATE employee SET IsPrint=0 WHERE EmpNo='" + p.EmpNo + "'");
        TfrmPrintCard window(*printing_);
        window.EmpNo = p.EmpNo;
        window.show();
        QVERIFY(button(window, "btn6")->isHidden());
        button(window, "btn5")->click();
        QVERIFY(!window.execute);
        QCOMPARE(
            test::Value(*fixture_, "SELECT IsPrint FROM employee WHERE EmpNo='" + p.EmpNo + "'"),
            std::string("0"));
    }

    // The desk prints silently after each sign-in: two people one after the other each get a
    // badge with their own name, photo and QR code, and the ticket carries the same person.
    void deskPrintsEachPersonsOwnBadge()
    {
        settings_.gAutoPrintCard = true;
        settings_.gPrintCard = true;
        settings_.gPrintTicket = true;
        const auto a = person(5);
        const auto b = person(6);
        QVERIFY(Filled(90, 120, QColor(200, 20, 20)).save(photoFile(a.EmpNo), "JPEG"));
        QVERIFY(Filled(90, 120, QColor(20, 20, 200)).save(photoFile(b.EmpNo), "JPEG"));
        startDesk();
        const auto messages = fixture_->Ui().Messages().size();  // an earlier test's stay
        struct Case {
            PersonRow who;
            QColor colour;
        };
        for (const Case& c : {Case{a, QColor(200, 20, 20)}, Case{b, QColor(20, 20, 200)}}) {
            const QString card = printTo(QString::fromStdString(c.who.EmpNo) + ".pdf");
            const QString ticket =
                folder_.filePath(QString::fromStdString(c.who.EmpNo) + "-ticket.pdf");
            printers_->SetFile(1, ticket);
            enter(c.who.EmpNo);
            QVERIFY2(QFile::exists(card), qPrintable(lastMessage()));
            QVERIFY(test::PdfText(card).contains(QString::fromStdString(c.who.Name)));
            QVERIFY(photoBoxShare(card, c.colour) > 0.9);
            QCOMPARE(qrTexts(card), QStringList{QString::fromStdString(c.who.EmpNo)});
            QVERIFY(test::PdfText(ticket).contains(QString::fromStdString(c.who.Name)));
        }
        QCOMPARE(fixture_->Ui().Messages().size(), messages);
        settings_.gPrintTicket = false;
    }

    // A ticket printed after a numbered sign-in carries the ordinal that sign-in stored, not the
    // one the lookup read before it.
    void aTicketAfterASignInCarriesItsOrdinal()
    {
        settings_.gIsSignNumber = true;
        settings_.gPrintTicket = true;
        startDesk();
        for (const int id : {14, 15}) {
            const auto p = person(id);
            const QString ticket =
                folder_.filePath(QString::fromStdString(p.EmpNo) + "-numbered.pdf");
            printers_->SetFile(1, ticket);
            enter(p.EmpNo);
            const std::string number = test::Value(
                *fixture_, "SELECT number FROM participants WHERE MeetingId=" +
                               std::to_string(meeting_) + " AND EmpNo='" + p.EmpNo + "'");
            QVERIFY(std::stoi(number) > 0);
            const QString text = test::PdfText(ticket);
            QVERIFY2(text.contains(QString::fromStdString("签到序号：" + number)),
                     qPrintable(text));
        }
        settings_.gPrintTicket = false;
        settings_.gIsSignNumber = false;
    }

    // A template that is missing or a printer the list does not hold: the desk says why in the
    // status line, with the guest, and in the log; the sign-in stands, and no box is left to
    // take the next guest's scan, which signs in.
    void printFailuresLeaveTheSignIn_data()
    {
        QTest::addColumn<int>("employee");
        QTest::addColumn<bool>("withTemplate");
        QTest::addColumn<int>("printer");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing template") << 7 << false << 0 << "找不到模板文件";
        QTest::newRow("printer index out of range")
            << 8 << true << 5 << "设置的打印机序号 5 不在已安装的 2 台打印机之中";
    }
    void printFailuresLeaveTheSignIn()
    {
        QFETCH(int, employee);
        QFETCH(bool, withTemplate);
        QFETCH(int, printer);
        QFETCH(QString, reason);
        settings_.gAutoPrintCard = true;
        settings_.gPrintCard = true;
        settings_.gCardPrinter = printer;
        const QString card = folder_.filePath("PrintCard.fr3");
        if (!withTemplate)
            QVERIFY(QFile::rename(card, card + ".away"));
        const auto restore = qScopeGuard([&] {
            if (!withTemplate)
                QFile::rename(card + ".away", card);
        });
        const auto p = person(employee);
        const auto next = person(employee + 10);
        const auto signedIn = [&](const std::string& empNo) {
            return test::Value(*fixture_, "SELECT IsSign FROM participants WHERE MeetingId=" +
                                              std::to_string(meeting_) + " AND EmpNo='" + empNo +
                                              "'");
        };
        startDesk();
        const auto before = fixture_->Ui().Messages().size();
        enter(p.EmpNo);
        QCOMPARE(fixture_->Ui().Messages().size(), before);
        const QString status = label(*desk_, "lblStation");
        QVERIFY2(status.startsWith(QString::fromStdString(p.Name + "（" + p.EmpNo + "）：") +
                                   "print error:") &&
                     status.contains(reason),
                 qPrintable(status));
        QVERIFY(test::LoggedText("idcardsign_print")
                    .contains(QString::fromStdString(p.EmpNo) + ": print error:" + reason));
        QCOMPARE(signedIn(p.EmpNo), std::string("1"));
        QVERIFY(label(*desk_, "lblInfomation").endsWith("签到成功！"));

        enter(next.EmpNo);
        QCOMPARE(signedIn(next.EmpNo), std::string("1"));
        QCOMPARE(label(*desk_, "lblInfomation"),
                 QString::fromStdString(next.Name + "（" + next.EmpNo + "）签到成功！"));
        QCOMPARE(fixture_->Ui().Messages().size(), before);
    }

    // Without AutoPrintCard the desk opens the badge window; closing it is a failed print
    // without a message, and "签 到" a done one.
    void deskOpensTheBadgeWindowWithoutAutoPrint()
    {
        settings_.gAutoPrintCard = false;
        settings_.gPrintCard = true;
        startDesk();
        const auto before = fixture_->Ui().Messages().size();
        QString shown;
        fixture_->Ui().ScriptDialog([&](QDialog& dialog) {
            shown = dialog.objectName() + "|" + label(dialog, "lblEmpNo");
            button(dialog, "btn6")->click();
            return dialog.result();
        });
        const auto p = person(9);
        enter(p.EmpNo);
        QCOMPARE(shown, QString::fromStdString("TfrmPrintCard|" + p.EmpNo));
        QCOMPARE(fixture_->Ui().Messages().size(), before);
    }

    // With badges printed through the badge window at sign-in, a code scanned while that window
    // is open, or the camera window opened from it, is taken out of the window, which stays open
    // and unchanged; once the badge window closes the guest is signed in, and the badge window
    // opens for that guest.
    void aScanWhileTheBadgeWindowIsOpenIsSignedInAfterIt_data()
    {
        QTest::addColumn<bool>("camera");
        QTest::addColumn<int>("first");
        QTest::newRow("badge window") << false << 25;
        QTest::newRow("camera window over it") << true << 27;
    }
    void aScanWhileTheBadgeWindowIsOpenIsSignedInAfterIt()
    {
        QFETCH(bool, camera);
        QFETCH(int, first);
        const bool autoPrint = settings_.gAutoPrintCard;
        const bool print = settings_.gPrintCard;
        const auto restore = qScopeGuard([&] {
            settings_.gAutoPrintCard = autoPrint;
            settings_.gPrintCard = print;
        });
        settings_.gAutoPrintCard = false;
        settings_.gPrintCard = true;
        const auto p = person(first);
        const auto next = person(first + 1);
        const std::string meeting = std::to_string(meeting_);
        const auto signedIn = [this, meeting](const std::string& empNo) {
            return test::Value(*fixture_, "SELECT IsSign FROM participants WHERE MeetingId=" +
                                              meeting + " AND EmpNo='" + empNo + "'");
        };
        fixture_->Sql().Query("UPDATE participants SET IsSign=0, SignTime=NULL WHERE MeetingId=" +
                              meeting + " AND EmpNo IN ('" + p.EmpNo + "','" + next.EmpNo + "')");
        startDesk();
        desk_->SetKeyClock([] { return qint64(0); });  // every key at a scanner's pace
        // Kept by the scripts, which may outlive the test when it fails.
        struct Seen {
            QStringList badges;  ///< the guests the badge window opened for
            std::string meanwhile;
            bool stayed = false;
        };
        auto seen = std::make_shared<Seen>();
        const auto scan = [seen, signedIn, code = next.EmpNo](QDialog& window) {
            QApplication::setActiveWindow(&window);
            QWidget* keys = window.focusWidget() ? window.focusWidget() : &window;
            QTest::keyClicks(keys, QString::fromStdString(code));
            QTest::keyClick(keys, Qt::Key_Return);
            seen->stayed = window.isVisible();
            seen->meanwhile = signedIn(code);
        };
        fixture_->Ui().ScriptDialog([seen, scan, camera](QDialog& dialog) {
            seen->badges << label(dialog, "lblEmpNo");
            if (camera)
                button(dialog, "btn1")->click();  // 拍 照
            else
                scan(dialog);
            return int(QDialog::Rejected);
        });
        if (camera)
            fixture_->Ui().ScriptDialog([scan](QDialog& dialog) {
                scan(dialog);
                return int(QDialog::Rejected);
            });
        fixture_->Ui().ScriptDialog([seen](QDialog& dialog) {
            seen->badges << label(dialog, "lblEmpNo");
            return int(QDialog::Rejected);
        });
        enter(p.EmpNo);
        QCOMPARE(signedIn(p.EmpNo), std::string("1"));
        QVERIFY(seen->stayed);
        QCOMPARE(seen->meanwhile, std::string("0"));
        QTRY_COMPARE_WITH_TIMEOUT(signedIn(next.EmpNo), std::string("1"), test::kPatienceMs);
        QCOMPARE(seen->badges, QStringList({QString::fromStdString(p.EmpNo),
                                            QString::fromStdString(next.EmpNo)}));
        QCOMPARE(label(*desk_, "lblInfomation"),
                 QString::fromStdString(next.Name + "（" + next.EmpNo + "）签到成功！"));
    }

    // The kiosk takes a scan out of every window the same way: a code scanned into its badge
    // window, or the camera window opened from it, is signed in once the badge window closes,
    // which then opens for that guest; a code scanned into its open exit menu is signed in and
    // the kiosk stays open.
    void aScanIntoAKioskWindowIsSignedIn_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<int>("first");
        QTest::newRow("badge window") << "badge" << 13;
        QTest::newRow("camera window over it") << "camera" << 15;
        QTest::newRow("exit menu") << "menu" << 17;
    }
    void aScanIntoAKioskWindowIsSignedIn()
    {
        QFETCH(QString, window);
        QFETCH(int, first);
        const bool autoPrint = settings_.gAutoPrintCard;
        const bool print = settings_.gPrintCard;
        const auto restore = qScopeGuard([&] {
            settings_.gAutoPrintCard = autoPrint;
            settings_.gPrintCard = print;
        });
        settings_.gAutoPrintCard = false;
        settings_.gPrintCard = true;
        const auto p = person(first);
        const auto next = person(first + 1);
        const std::string meeting = std::to_string(meeting_);
        const auto signedIn = [this, meeting](const std::string& empNo) {
            return test::Value(*fixture_, "SELECT IsSign FROM participants WHERE MeetingId=" +
                                              meeting + " AND EmpNo='" + empNo + "'");
        };
        fixture_->Sql().Query("UPDATE participants SET IsSign=0, SignTime=NULL WHERE MeetingId=" +
                              meeting + " AND EmpNo IN ('" + p.EmpNo + "','" + next.EmpNo + "')");
        desk_.reset();  // the kiosk opens instead of the desk
        app().gMeetingId = meeting_;
        TfrmSelfSignIn kiosk(app(), settings_, "admin");
        AttachKioskPrinting(kiosk, *printing_);
        kiosk.SetKeyClock([] { return qint64(0); });  // every key at a scanner's pace
        kiosk.show();
        // Kept by the scripts, which may outlive the test when it fails.
        struct Seen {
            QStringList badges;  ///< the guests the badge window opened for
            std::string meanwhile;
            bool stayed = false;
        };
        auto seen = std::make_shared<Seen>();
        const auto scanDialog = [seen, signedIn, code = next.EmpNo](QDialog& dialog) {
            QApplication::setActiveWindow(&dialog);
            QWidget* keys = dialog.focusWidget() ? dialog.focusWidget() : &dialog;
            QTest::keyClicks(keys, QString::fromStdString(code));
            QTest::keyClick(keys, Qt::Key_Return);
            seen->stayed = dialog.isVisible();
            seen->meanwhile = signedIn(code);
        };
        const auto badge = [seen](QDialog& dialog) {
            seen->badges << label(dialog, "lblEmpNo");
            return int(QDialog::Rejected);
        };
        if (window == "menu") {
            fixture_->Ui().ScriptDialog(badge);
            QApplication::setActiveWindow(&kiosk);
            auto* menu = kiosk.findChild<QMenu*>("pmExit");
            menu->popup(kiosk.mapToGlobal(QPoint(20, 20)));
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget() == menu, test::kPatienceMs);
            // Each key goes where the keyboard is at the moment: the menu while it is open.
            const auto code = QString::fromStdString(next.EmpNo);
            for (const QChar c : code + QChar('\r')) {
                QWidget* keys = QApplication::activePopupWidget();
                keys = keys ? keys : QApplication::focusWidget();
                QVERIFY(keys);
                if (c == QChar('\r'))
                    QTest::keyClick(keys, Qt::Key_Return);
                else
                    QTest::keyClicks(keys, QString(c));
            }
            seen->stayed = kiosk.isVisible();
            seen->meanwhile = signedIn(next.EmpNo);
            QVERIFY(!menu->isVisible());
            QCOMPARE(seen->meanwhile, std::string("1"));
        } else {
            fixture_->Ui().ScriptDialog([seen, scanDialog, window](QDialog& dialog) {
                seen->badges << label(dialog, "lblEmpNo");
                if (window == "camera")
                    button(dialog, "btn1")->click();  // 拍 照
                else
                    scanDialog(dialog);
                return int(QDialog::Rejected);
            });
            if (window == "camera")
                fixture_->Ui().ScriptDialog([scanDialog](QDialog& dialog) {
                    scanDialog(dialog);
                    return int(QDialog::Rejected);
                });
            fixture_->Ui().ScriptDialog(badge);
            auto* box = kiosk.findChild<QLineEdit*>("edtCardNo");
            box->setText(QString::fromStdString(p.EmpNo));
            kiosk.edtCardNoKeyPress();
            QCOMPARE(signedIn(p.EmpNo), std::string("1"));
            QCOMPARE(seen->meanwhile, std::string("0"));
        }
        QVERIFY(seen->stayed);
        QTRY_COMPARE_WITH_TIMEOUT(signedIn(next.EmpNo), std::string("1"), test::kPatienceMs);
        QTRY_COMPARE_WITH_TIMEOUT(seen->badges.size(), window == "menu" ? 1 : 2, test::kPatienceMs);
        QCOMPARE(seen->badges.back(), QString::fromStdString(next.EmpNo));
        QVERIFY(kiosk.isVisible());
        QCOMPARE(kiosk.findChild<QLabel*>("lblResult")->text(),
                 QString::fromStdString(next.Name + "签到成功！"));
        kiosk.close();
    }

    // The kiosk tells a failed print in its status line, with the reason.
    void kioskShowsThePrintError()
    {
        settings_.gAutoPrintCard = true;
        settings_.gPrintCard = true;
        settings_.gCardPrinter = 9;
        app().gMeetingId = meeting_;
        TfrmSelfSignIn kiosk(app(), settings_, "admin");
        AttachKioskPrinting(kiosk, *printing_);
        kiosk.show();
        const auto p = person(10);
        auto* box = kiosk.findChild<QLineEdit*>("edtCardNo");
        box->setText(QString::fromStdString(p.EmpNo));
        kiosk.edtCardNoKeyPress();
        QVERIFY2(label(kiosk, "lblStation").startsWith("print error:设置的打印机序号 9"),
                 qPrintable(label(kiosk, "lblStation")));
        QCOMPARE(test::Value(*fixture_, "SELECT IsSign FROM participants WHERE MeetingId=" +
                                            std::to_string(meeting_) + " AND EmpNo='" + p.EmpNo +
                                            "'"),
                 std::string("1"));
        kiosk.close();
    }

    // Without any system printer the PDF printer is the only entry: a batch of 20 badges becomes
    // 20 files, one a badge, or one file of 20 pages when the setting asks for one file.
    void batchPrintsToThePdfPrinterWithoutASystemPrinter()
    {
        QTemporaryDir out;
        QString folder = out.filePath("badges");
        auto printers = std::make_shared<TPrintersWithPdf>(
            std::make_shared<test::PdfPrinters>(QStringList{}), [&folder] { return folder; });
        QCOMPARE(printers->Names(), QStringList{kPdfPrinterName});
        TBadgePrinting printing(app(), settings_, printers,
                                (folder_.path() + "/marlox.ini").toStdString(),
                                [] { return std::make_unique<FedFrames>(); });
        std::vector<TBadgeOrder> orders;
        for (int i = 1; i <= 20; ++i) {
            const QString number = QStringLiteral("B%1").arg(i, 3, 10, QLatin1Char('0'));
            orders.push_back(
                {number.toStdString(),
                 BadgeRow({{"EmpNo", number}, {"Name", QStringLiteral("嘉宾%1").arg(i)}}),
                 {Filled(120, 160, Qt::red), {}}});
        }
        orders[4].EmpNo = "../B005";  // no way out of the folder
        orders[4].Row["empno"] = "../B005";
        settings_.gPdfOneFile = false;
        TPrintResult result = printing.PrintCards(orders);
        QVERIFY2(result.Ok, qPrintable(result.Error));
        QStringList files = QDir(folder).entryList({"*.pdf"}, QDir::Files, QDir::Name);
        QCOMPARE(files.size(), qsizetype{20});
        QVERIFY2(files[0].startsWith("badge-B001-") && files.filter("badge-___B005-").size() == 1,
                 qPrintable(files.join(',')));
        const QString first = QDir(folder).filePath(files[0]);
        QCOMPARE(test::PdfPages(first), 1);
        QVERIFY(test::PdfText(first).contains("嘉宾1"));
        QVERIFY(photoBoxShare(first, Qt::red) > 0.95);

        folder = out.filePath("batch");
        settings_.gPdfOneFile = true;
        result = printing.PrintCards(orders);
        settings_.gPdfOneFile = false;
        QVERIFY2(result.Ok, qPrintable(result.Error));
        files = QDir(folder).entryList({"*.pdf"}, QDir::Files);
        QCOMPARE(files.size(), qsizetype{1});
        const QString batch = QDir(folder).filePath(files[0]);
        QCOMPARE(test::PdfPages(batch), 20);
        const QString text = test::PdfText(batch);
        QVERIFY(text.contains("嘉宾1") && text.contains("嘉宾20"));

        // A folder that cannot be made is named in the message; an index past the PDF printer is
        // no printer.
        folder = "/proc/marlox-pdf";
        result = printing.PrintCards(orders);
        QVERIFY2(!result.Ok && result.Error.contains("/proc/marlox-pdf"), qPrintable(result.Error));
        settings_.gCardPrinter = 1;
        result = printing.PrintCards(orders);
        QVERIFY2(!result.Ok && result.Error.contains(PrinterIndexError(1, 1)),
                 qPrintable(result.Error));
    }

    // A template page larger than the paper prints on the paper the settings give, cut; the
    // operator is told once, the log every time.
    void pageLargerThanThePaperIsToldOnce()
    {
        desk_.reset();  // a desk shown would take the box into its status line
        const QString card = folder_.filePath("PrintCard.fr3");
        QFile file(card);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray original = file.readAll();
        file.close();
        QByteArray larger = original;
        larger.replace(R"(PaperWidth="85" PaperHeight="100")",
                       R"(PaperWidth="90" PaperHeight="130")");
        QVERIFY(larger != original);
        const auto write = [&card](const QByteArray& text) {
            QFile f(card);
            return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                   f.write(text) == text.size();
        };
        QVERIFY(write(larger));
        const auto before = fixture_->Ui().Messages().size();
        const QString pdf = printTo("larger.pdf");
        QVERIFY(printing_->PrintCard(person(4).EmpNo, {}).Ok);
        QVERIFY(printing_->PrintCard(person(5).EmpNo, {}).Ok);
        QVERIFY(write(original));
        const auto messages = fixture_->Ui().Messages();
        QCOMPARE(messages.size(), before + 1);
        QVERIFY2(messages.back().text.contains("90 × 130") &&
                     messages.back().text.contains("85 × 100"),
                 qPrintable(messages.back().text));
        const QSizeF size = test::PdfPageSizeMm(pdf);
        QVERIFY(qAbs(size.width() - 85) < 0.5 && qAbs(size.height() - 100) < 0.5);
        // The template as shipped fits its paper: nothing more is said.
        QVERIFY(printing_->PrintCard(person(4).EmpNo, {}).Ok);
        QCOMPARE(fixture_->Ui().Messages().size(), before + 1);
    }

    // At the desk the page that does not fit is told in the status line and the log, not in a
    // box that would take the next guest's scan: two guests scanned back to back are both
    // signed in and printed.
    void aLargerPageAtTheDeskOpensNoBox()
    {
        settings_.gAutoPrintCard = true;
        settings_.gPrintCard = true;
        const QString card = folder_.filePath("PrintCard.fr3");
        QFile file(card);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray original = file.readAll();
        file.close();
        const auto write = [&card](const QByteArray& text) {
            QFile f(card);
            return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                   f.write(text) == text.size();
        };
        QVERIFY(write(QByteArray(original).replace(R"(PaperWidth="85" PaperHeight="100")",
                                                   R"(PaperWidth="90" PaperHeight="130")")));
        const auto restore = qScopeGuard([&] { write(original); });
        // Printing of its own: the warning has not been told yet, whatever ran before.
        const TBadgePrinting printing(app(), settings_, printers_,
                                      (folder_.path() + "/marlox.ini").toStdString(),
                                      [] { return std::make_unique<FedFrames>(); });
        const auto first = person(21);
        const auto second = person(22);
        for (const auto& p : {first, second})
            fixture_->Sql().Query("UPDATE participants SET IsSign=0 WHERE MeetingId=" +
                                  std::to_string(meeting_) + " AND EmpNo='" + p.EmpNo + "'");
        printTo("at-desk.pdf");
        startDesk(&printing);
        const auto before = fixture_->Ui().Messages().size();
        enter(first.EmpNo);
        enter(second.EmpNo);
        QCOMPARE(fixture_->Ui().Messages().size(), before);
        for (const auto& p : {first, second})
            QCOMPARE(test::Value(*fixture_, "SELECT IsSign FROM participants WHERE MeetingId=" +
                                                std::to_string(meeting_) + " AND EmpNo='" +
                                                p.EmpNo + "'"),
                     std::string("1"));
        QCOMPARE(label(*desk_, "lblInfomation"),
                 QString::fromStdString(second.Name + "（" + second.EmpNo + "）签到成功！"));
        const QString status = label(*desk_, "lblStation");
        QVERIFY2(status.contains("90 × 130") && status.contains("85 × 100"), qPrintable(status));
        QVERIFY(test::LoggedText("idcardsign").contains(status));
        desk_.reset();
    }

    // The kiosk alike: the page that does not fit is told in its status line and the log, and
    // the next guest's scan signs in.
    void aLargerPageAtTheKioskOpensNoBox()
    {
        settings_.gAutoPrintCard = true;
        settings_.gPrintCard = true;
        const QString card = folder_.filePath("PrintCard.fr3");
        QFile file(card);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray original = file.readAll();
        file.close();
        const auto write = [&card](const QByteArray& text) {
            QFile f(card);
            return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                   f.write(text) == text.size();
        };
        QVERIFY(write(QByteArray(original).replace(R"(PaperWidth="85" PaperHeight="100")",
                                                   R"(PaperWidth="90" PaperHeight="130")")));
        const auto restore = qScopeGuard([&] { write(original); });
        const TBadgePrinting printing(app(), settings_, printers_,
                                      (folder_.path() + "/marlox.ini").toStdString(),
                                      [] { return std::make_unique<FedFrames>(); });
        const auto first = person(23);
        const auto second = person(24);
        const auto signedIn = [&](const std::string& empNo) {
            return test::Value(*fixture_, "SELECT IsSign FROM participants WHERE MeetingId=" +
                                              std::to_string(meeting_) + " AND EmpNo='" + empNo +
                                              "'");
        };
        for (const auto& p : {first, second})
            fixture_->Sql().Query("UPDATE participants SET IsSign=0 WHERE MeetingId=" +
                                  std::to_string(meeting_) + " AND EmpNo='" + p.EmpNo + "'");
        printTo("at-kiosk.pdf");
        desk_.reset();
        app().gMeetingId = meeting_;
        TfrmSelfSignIn kiosk(app(), settings_, "admin");
        AttachKioskPrinting(kiosk, printing);
        kiosk.show();
        auto* box = kiosk.findChild<QLineEdit*>("edtCardNo");
        const auto before = fixture_->Ui().Messages().size();
        const auto scan = [box](const std::string& code) {
            QTest::keyClicks(box, QString::fromStdString(code));
            QTest::keyClick(box, Qt::Key_Return);
        };
        scan(first.EmpNo);
        const QString status = label(kiosk, "lblStation");
        QVERIFY2(status.contains("90 × 130") && status.contains("85 × 100"), qPrintable(status));
        QVERIFY(test::LoggedText("selfsignin").contains(status));
        scan(second.EmpNo);
        QCOMPARE(fixture_->Ui().Messages().size(), before);
        QCOMPARE(signedIn(first.EmpNo), std::string("1"));
        QCOMPARE(signedIn(second.EmpNo), std::string("1"));
        kiosk.close();
        // Once the kiosk is gone a box is a box again.
        ShowMessage(QStringLiteral("x"), QStringLiteral("提示"));
        QCOMPARE(fixture_->Ui().Messages().size(), before + 1);
    }

    // The photo window: the selection starts centred at the set size; releasing the mouse crops
    // the fed frame; a dragged selection crops its own size; "保存头像" writes exactly that.
    void photoWindowCropsFedFrames()
    {
        settings_.gUsbCapture = 1;
        settings_.gEmpPhotoWidth = 200;
        settings_.gEmpPhotoHeight = 260;
        TfrmAddPhoto window(*printing_);
        window.resize(900, 560);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(frames_->started, 1);
        QCOMPARE(window.findChild<QComboBox*>("cbbCamera")->currentText(),
                 QStringLiteral("摄像头B"));
        QCOMPARE(window.findChild<QLineEdit*>("edtWidth")->text(), QStringLiteral("200"));
        frames_->Feed(Quadrants());
        auto* live = window.findChild<TLiveView*>("ievLive");
        QCOMPARE(live->Selection(), QRect(220, 110, 200, 260));
        QCOMPARE(live->Contrast(), 10);

        // A click in the selection crops it.
        const QPoint inside = live->ToWidget(QPoint(300, 200)).toPoint();
        QTest::mouseClick(live, Qt::LeftButton, {}, inside);
        QCOMPARE(window.Crop().size(), QSize(200, 260));
        button(window, "btnSave")->click();
        QCOMPARE(window.result(), int(QDialog::Accepted));
        QImage saved(folder_.filePath("video.jpg"));
        QCOMPARE(saved.size(), QSize(200, 260));

        // A dragged rectangle within the lower right quadrant crops to blue.
        TfrmAddPhoto again(*printing_);
        again.resize(900, 560);
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        frames_->Feed(Quadrants());
        live = again.findChild<TLiveView*>("ievLive");
        QTest::mousePress(live, Qt::LeftButton, {}, live->ToWidget(QPoint(400, 300)).toPoint());
        QTest::mouseMove(live, live->ToWidget(QPoint(500, 420)).toPoint());
        QTest::mouseRelease(live, Qt::LeftButton, {}, live->ToWidget(QPoint(500, 420)).toPoint());
        const QRect drawn = live->Selection();
        QVERIFY(QRect(380, 280, 140, 160).contains(drawn) && drawn.width() > 80);
        button(again, "btnSave")->click();
        saved = QImage(folder_.filePath("video.jpg"));
        QCOMPARE(saved.size(), drawn.size());
        QVERIFY(test::ShareOf(saved, saved.rect(), Qt::blue) > 0.95);
        QVERIFY(!frames_->running);  // closing stops the camera
    }

    // Without a camera that starts, the photo window says so instead of showing a dark view.
    void photoWindowWithoutACameraSaysSo()
    {
        noCamera_ = true;
        TfrmAddPhoto window(*printing_);
        window.show();
        noCamera_ = false;
        QVERIFY(!frames_->running);
        QCOMPARE(lastMessage(), QStringLiteral("没有找到可以使用的摄像头，请连接摄像头后再拍照！"));
        button(window, "btnCancel")->click();
    }

    // "设定" stores the camera and the crop size in the settings and the file; a box that is not
    // a number changes nothing.
    void photoWindowStoresItsSettings()
    {
        settings_.gEmpPhotoWidth = 200;
        settings_.gEmpPhotoHeight = 260;
        TfrmAddPhoto window(*printing_);
        window.show();
        window.findChild<QComboBox*>("cbbCamera")->setCurrentIndex(0);
        window.findChild<QLineEdit*>("edtWidth")->setText("300");
        window.findChild<QLineEdit*>("edtHeight")->setText("abc");
        button(window, "btnSet")->click();
        QCOMPARE(settings_.gEmpPhotoWidth, 200);
        QCOMPARE(fixture_->Ui().Messages().back().text,
                 QStringLiteral("头像宽度和高度必须是整数，请重新输入！"));
        window.findChild<QLineEdit*>("edtHeight")->setText("400");
        button(window, "btnSet")->click();
        QCOMPARE(settings_.gUsbCapture, 0);
        QCOMPARE(settings_.gEmpPhotoWidth, 300);
        QCOMPARE(settings_.gEmpPhotoHeight, 400);
        QFile ini(folder_.filePath("marlox.ini"));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(ini.readAll());
        QVERIFY2(text.contains("usbcapture=0") && text.contains("empphotowidth=300") &&
                     text.contains("empphotoheight=400"),
                 qPrintable(text));
        window.reject();
        settings_.gEmpPhotoWidth = 200;
        settings_.gEmpPhotoHeight = 260;
    }

    // "拍 照" takes the camera's crop into the badge window, "保 存" stores it as the person's
    // photo, "清 除" then "保 存" clears the stored photo.
    void badgeWindowTakesAndStoresThePhoto()
    {
        settings_.gUsbCapture = 1;
        settings_.gEmpPhotoWidth = 200;
        settings_.gEmpPhotoHeight = 260;
        const auto p = person(12);
        TfrmPrintCard window(*printing_);
        window.EmpNo = p.EmpNo;
        window.show();
        fixture_->Ui().ScriptDialog([this](QDialog& dialog) {
            dialog.show();
            frames_->Feed(Quadrants());
            auto* live = dialog.findChild<TLiveView*>("ievLive");
            QTest::mouseClick(live, Qt::LeftButton, {}, live->ToWidget(QPoint(300, 200)).toPoint());
            button(dialog, "btnSave")->click();
            return dialog.result();
        });
        button(window, "btn1")->click();
        QCOMPARE(window.ImageFile, folder_.filePath("video.jpg"));
        QCOMPARE(window.Pictures().Photo.size(), QSize(200, 260));
        button(window, "btn3")->click();
        QCOMPARE(fixture_->Ui().Messages().back().text, QStringLiteral("头像保存成功！"));
        QImage stored;
        QVERIFY(stored.loadFromData(photoBytes(p.EmpNo), "JPEG"));
        QCOMPARE(stored.size(), QSize(200, 260));
        button(window, "btn2")->click();
        button(window, "btn3")->click();
        QVERIFY(photoBytes(p.EmpNo).isEmpty());
    }

    // The preview shows the badge page; under Xvfb its picture is kept for a look.
    void previewShowsTheBadge()
    {
        const auto p = person(3);
        QImage photo = Filled(150, 200, QColor(90, 140, 200));
        QPainter(&photo).fillRect(45, 30, 60, 80, QColor(240, 200, 170));  // a face, roughly
        storePhoto(p.EmpNo, photo, "photo");
        storePhoto(p.EmpNo, PersonQrImage(QString::fromStdString(p.EmpNo), 4), "QrCodeImg");
        TfrmPrintCard window(*printing_);
        window.EmpNo = p.EmpNo;
        window.show();
        int pages = 0;
        fixture_->Ui().ScriptDialog([&pages](QDialog& dialog) {
            dialog.resize(900, 800);
            dialog.show();
            auto* preview = dialog.findChild<QPrintPreviewWidget*>();
            (void)QTest::qWaitFor([&] { return preview && preview->pageCount() > 0; },
                                  test::kPatienceMs);
            pages = preview ? preview->pageCount() : -1;
            const QString folder = qEnvironmentVariable("MARLOX_SCREENSHOT_DIR");
            if (!folder.isEmpty())
                dialog.grab().save(folder + "/badge-preview.png");
            return int(QDialog::Rejected);
        });
        button(window, "btn4")->click();
        QCOMPARE(pages, 1);
        if (!qEnvironmentVariableIsEmpty("MARLOX_SCREENSHOT_DIR"))
            window.grab().save(qEnvironmentVariable("MARLOX_SCREENSHOT_DIR") + "/badge-window.png");
    }

    // The settings dialog's template preview, opened by name with the ticket template.
    void templatePreviewOpensByName()
    {
        RegisterPrintingPages(app(), *printing_);
        int pages = 0;
        fixture_->Ui().ScriptDialog([&pages](QDialog& dialog) {
            auto* preview = dialog.findChild<QPrintPreviewWidget*>();
            (void)QTest::qWaitFor([&] { return preview && preview->pageCount() > 0; },
                                  test::kPatienceMs);
            pages = preview ? preview->pageCount() : -1;
            return int(QDialog::Rejected);
        });
        app().Pages().ShowModal(kTemplatePreviewPage, [this](QDialog& dialog) {
            dialog.setProperty("templateFile", folder_.filePath("PrintTicket.fr3"));
        });
        QCOMPARE(fixture_->Ui().Dialogs().back(), kTemplatePreviewPage);
        QCOMPARE(pages, 1);
    }

    // With no person looked up, the badge template's preview shows where each field goes.
    void templatePreviewNamesTheFieldsWithoutAPerson()
    {
        RegisterPrintingPages(app(), *printing_);
        app().cdsEmpInfo.Close();
        const QString pdf = folder_.filePath("template-preview.pdf");
        fixture_->Ui().ScriptDialog([&pdf](QDialog& dialog) {
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            emit static_cast<QPrintPreviewDialog&>(dialog).paintRequested(&printer);
            return int(QDialog::Rejected);
        });
        app().Pages().ShowModal(kTemplatePreviewPage);
        const QString text = test::PdfText(pdf);
        for (const char* field : {"[Name]", "[Company]", "[EmpNo]", "[GroupNo]"})
            QVERIFY2(text.contains(QLatin1String(field)), qPrintable(field + (": " + text)));
    }

    // The template preview tells a page larger than the paper once, however often it repaints,
    // and not again when the window opens a second time; a page that fits says nothing.
    void templatePreviewTellsALargerPageOnce()
    {
        RegisterPrintingPages(app(), *printing_);
        const QString larger = folder_.filePath("larger.fr3");
        {
            QFile in(folder_.filePath("PrintCard.fr3"));
            QVERIFY(in.open(QIODevice::ReadOnly));
            QByteArray text = in.readAll();
            QVERIFY(text.contains(R"(PaperWidth="85" PaperHeight="100")"));
            text.replace(R"(PaperWidth="85" PaperHeight="100")",
                         R"(PaperWidth="90" PaperHeight="130")");
            QFile out(larger);
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write(text) == text.size());
        }
        const auto preview = [this](const QString& file, int repaints) {
            fixture_->Ui().ScriptDialog([repaints](QDialog& dialog) {
                for (int i = 0; i < repaints; ++i) {
                    QPrinter printer(QPrinter::HighResolution);
                    printer.setOutputFormat(QPrinter::PdfFormat);
                    printer.setOutputFileName(QDir::temp().filePath("marlox-preview-paint.pdf"));
                    emit static_cast<QPrintPreviewDialog&>(dialog).paintRequested(&printer);
                }
                return int(QDialog::Rejected);
            });
            app().Pages().ShowModal(kTemplatePreviewPage, [&file](QDialog& dialog) {
                dialog.setProperty("templateFile", file);
                dialog.setProperty("paperWidth", 85);
                dialog.setProperty("paperHeight", 100);
            });
            QTest::qWait(50);
        };
        const auto before = fixture_->Ui().Messages().size();
        preview(larger, 3);
        QTRY_COMPARE_WITH_TIMEOUT(fixture_->Ui().Messages().size(), before + 1, test::kPatienceMs);
        const QString text = fixture_->Ui().Messages().back().text;
        QVERIFY2(text.contains("90 × 130") && text.contains("85 × 100") && text.contains(larger),
                 qPrintable(text));
        preview(larger, 2);
        preview(folder_.filePath("PrintCard.fr3"), 2);
        // A call queued now runs after every message the previews queued.
        bool drained = false;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&drained] { drained = true; }, Qt::QueuedConnection);
        QVERIFY(QTest::qWaitFor([&] { return drained; }, test::kPatienceMs));
        QCOMPARE(fixture_->Ui().Messages().size(), before + 1);
    }

private:
    AppContext& app() { return fixture_->App(); }
    static QPushButton* button(QWidget& w, const char* name)
    {
        return w.findChild<QPushButton*>(name);
    }
    static QString label(QWidget& w, const char* name)
    {
        return w.findChild<QLabel*>(name)->text();
    }
    QString lastMessage() const
    {
        const auto m = fixture_->Ui().Messages();
        return m.empty() ? QString() : m.back().text;
    }

    struct PersonRow {
        std::string EmpNo, Name;
    };
    PersonRow person(int employeeId)
    {
        const auto r = fixture_->Sql().Query("SELECT EmpNo, Name FROM employee WHERE employeeid=" +
                                             std::to_string(employeeId));
        return {*r.rows.at(0)[0], *r.rows.at(0)[1]};
    }
    QString photoFile(const std::string& empNo) const
    {
        return folder_.filePath(QString::fromStdString("photo/" + empNo + ".jpg"));
    }
    void storePhoto(const std::string& empNo, const QImage& photo, const char* column = "photo")
    {
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        photo.save(&buffer, "JPEG");
        TVelParcel record;
        record.PutStreamGoods(column,
                              TMemoryStream(std::vector<std::uint8_t>(jpeg.begin(), jpeg.end())));
        QVERIFY(app().DBA.UpdateRecord("Employee", "EmpNo='" + empNo + "'", record));
    }
    QByteArray photoBytes(const std::string& empNo)
    {
        const auto r =
            fixture_->Sql().Query("SELECT Photo FROM employee WHERE EmpNo='" + empNo + "'");
        if (r.rows.empty() || !r.rows[0][0])
            return {};
        return QByteArray::fromStdString(*r.rows[0][0]);
    }
    QString printTo(const QString& name)
    {
        const QString file = folder_.filePath(name);
        QFile::remove(file);
        printers_->SetFile(0, file);
        return file;
    }
    // At 96 dpi a pixel is a template unit: the photo box of the default badge.
    double photoBoxShare(const QString& pdf, QColor colour)
    {
        return test::ShareOf(test::PdfPageImage(pdf, 1, 96), QRect(125, 75, 70, 95), colour);
    }
    QStringList qrTexts(const QString& pdf)
    {
        return test::QrTexts(test::PdfPageImage(pdf, 1, 288).copy(QRect(50, 770, 300, 300)),
                             folder_.filePath("qr.png"));
    }
    /// A desk on the test's meeting that prints through `printing` (the test's printers when
    /// none is given).
    void startDesk(const TBadgePrinting* printing = nullptr)
    {
        desk_.reset();
        Toperator op;
        op.f_operatorid("admin");
        op.f_roleid("00");
        desk_ = std::make_unique<TfrmIdCardSign>(app(), settings_, op);
        AttachDeskCompanions(*desk_, app(), settings_, printing ? printing : printing_.get());
        desk_->show();
        auto* box = desk_->findChild<QComboBox*>("cbbMeeting");
        box->setCurrentIndex(box->findData(meeting_));
        button(*desk_, "btn1")->click();
        QCOMPARE(desk_->MeetingId, meeting_);
    }
    void enter(const std::string& text)
    {
        auto* box = desk_->findChild<QLineEdit*>("edtCardNo");
        box->setText(QString::fromStdString(text));
        QTest::keyClick(box, Qt::Key_Return);
    }

    std::unique_ptr<test::ClientFixture> fixture_;
    QTemporaryDir folder_;
    TProgramSettings settings_;
    std::shared_ptr<test::PdfPrinters> printers_;
    std::unique_ptr<TBadgePrinting> printing_;
    FedFrames* frames_ = nullptr;  ///< the source of the photo window open last
    bool noCamera_ = false;        ///< the next photo window finds no camera that starts
    std::unique_ptr<TfrmIdCardSign> desk_;
    int meeting_ = 0;
};

QTEST_MAIN(PrintingTest)
#include "PrintingTest.moc"
