// The person editor against the application server: a new person read back whole, a change that
// keeps or clears the photo, a messenger id shown whole, failed saves that write nothing and give the id back, the desk's
// add-person road through the page registry, and the identity-card read.
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "meetings/persons/PersonPages.h"
#include "meetings/persons/TfrmAddEmp.h"
#include "shell/settings/ProgramSettings.h"
#include "tests/meetings/support/DeskTestSupport.h"
#include "tests/meetings/support/SimReader.h"

using namespace marlox;

// The cases share one fixture and one database and run in the order declared, so later cases read
// what earlier ones stored; changeKeepsThePhotoUnlessCleared edits the person that
// newPersonIsStoredWhole saves.
class AddEmpTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ClientFixture> fixture_;
    // Every window gets this same object, so a value set here stays set for all later cases: the
    // C1 caption from initTestCase and the card-reader library from identityCardFillsTheBoxes.
    TProgramSettings settings_;
    // Serves as the application path, so the photo cache and the camera's video file live here and
    // go away with the test object.
    QTemporaryDir folder_;

    // Looks the child up by object name and gives null when no child of that type has that name.
    template <class W>
    static W* Find(QWidget& window, const char* name)
    {
        return window.findChild<W*>(QString::fromLatin1(name));
    }
    static void Click(QWidget& window, const char* name)
    {
        QTest::mouseClick(Find<QPushButton>(window, name), Qt::LeftButton);
    }
    std::string Value(const std::string& sql) { return test::Value(*fixture_, sql); }
    // Gives an empty string when nothing has been shown yet, so a comparison fails instead of
    // reading past an empty list.
    QString LastMessage() const
    {
        const auto messages = fixture_->Ui().Messages();
        return messages.empty() ? QString() : messages.back().text;
    }
    // Asks the server for the next id and frees it at once, so the id is seen but not used up;
    // failedSaveWritesNothingAndGivesTheIdBack calls this before and after a failed save to check
    // that the same id comes back.
    std::string NextEmployeeId()
    {
        std::string id;
        fixture_->Accessor().GenerateId("Employee", "employeeid", "", "I", "", id);
        fixture_->Accessor().FreeUnusedId("Employee", "employeeid", "", id);
        return id;
    }
    // A JPEG file of a plain picture; its bytes.
    QByteArray WriteJpeg(const QString& path, Qt::GlobalColor colour)
    {
        // The bytes are read back from the saved file because JPEG is lossy, so the later checks
        // compare against what was actually written, not against the QImage.
        QImage image(160, 200, QImage::Format_RGB32);
        image.fill(colour);
        image.save(path, "JPEG");
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

private slots:
    void initTestCase()
    {
        QString error;
        fixture_ = test::ClientFixture::Start(error);
        QVERIFY2(fixture_, qPrintable(error));
        AppContext& app = fixture_->App();
        // The trailing slash lets the code join file names straight onto the path, giving paths
        // such as folder/photo/<EmpNo>.jpg, which newPersonIsStoredWhole expects.
        app.gAppPath = folder_.path() + QLatin1Char('/');
        // Later cases expect op7 as the signing operator and 02 as a new person's DepartId.
        app.a_Operator = std::make_unique<Toperator>();
        app.a_Operator->f_operatorid("op7");
        app.a_Operator->f_departid("02");
        app.a_Operator->f_roleid("00");
        settings_.gC1Caption = "是否缴费";
        RegisterPersonPages(app, settings_, nullptr);
        auto& sql = fixture_->Sql();
        // The customfield rows describe these two columns: C_note is field type 0 and gets a line
        // edit, and C_arrive is type 2 and gets a date-time edit. C_none is type 7 and has no
        // column, and the editor is expected to give it a label and no widget.
        sql.Query("ALTER TABLE employee ADD COLUMN C_note VARCHAR(50) NULL");
        sql.Query("ALTER TABLE employee ADD COLUMN C_arrive DATETIME DEFAULT CURRENT_TIMESTAMP");
        sql.Query("INSERT INTO customfield (fieldname, field, fieldtype, info, length) VALUES "
                  "('备注二','C_note',0,'',150),('到达时间','C_arrive',2,'',150),"
                  "('无控件','C_none',7,'',150)");
    }
    void cleanupTestCase() { fixture_.reset(); }

    void newPersonIsStoredWhole()
    {
        const QByteArray photo = WriteJpeg(folder_.path() + "/face.jpg", Qt::darkCyan);
        TfrmAddEmp window(fixture_->App(), settings_);
        window.show();
        QCOMPARE(window.windowTitle(), QStringLiteral("学员信息编辑"));
        auto* category = Find<QComboBox>(window, "cbbDepName");
        QVERIFY(category->count() >= 5);
        // Level-2 codes are indented below their parents; the saved text has no indent.
        const int vip = category->findData(QStringLiteral("0101-贵宾"));
        QVERIFY(vip >= 0);
        QVERIFY(category->itemText(vip).startsWith(QChar(0x3000)));
        category->setCurrentIndex(vip);
        // The label takes its text from settings_.gC1Caption, which initTestCase set.
        QCOMPARE(Find<QLabel>(window, "lblC1")->text(), QStringLiteral("是否缴费"));
        QCOMPARE(Find<QComboBox>(window, "cbbInvitePeople")->currentText(),
                 QStringLiteral("Marlox"));

        Find<QLineEdit>(window, "edtName")->setText("林新人");
        Find<QLineEdit>(window, "edtMobile")->setText("13900001111");
        // btn9 copies the mobile number into the messenger id box.
        Click(window, "btn9");
        QCOMPARE(Find<QLineEdit>(window, "edtWeiXinId")->text(), QStringLiteral("13900001111"));
        Find<QLineEdit>(window, "edtc1")->setText("已缴");
        Find<QLineEdit>(window, "C_note")->setText("靠窗");
        Find<QComboBox>(window, "C_diet")->setCurrentIndex(2);
        Find<QDateTimeEdit>(window, "C_arrive")
            ->setDateTime(QDateTime(QDate(2026, 5, 4), QTime(9, 30)));
        QVERIFY(Find<QLabel>(window, "lblC_none"));
        QVERIFY(!Find<QWidget>(window, "C_none"));
        // The queued answer stands in for the file picker, so btn2 loads face.jpg without showing
        // a dialog.
        fixture_->Ui().AnswerPickers({folder_.path() + "/face.jpg"});
        Click(window, "btn2");
        QVERIFY(!window.Photo().isNull());

        Click(window, "btn12");
        QCOMPARE(LastMessage(), QStringLiteral("添加人员信息成功！"));
        // A successful save sets execute and accepts the dialog.
        QVERIFY(window.execute);
        QCOMPARE(window.result(), int(QDialog::Accepted));

        const std::string empNo = Value("SELECT EmpNo FROM employee WHERE Name='林新人'");
        QVERIFY(!empNo.empty());
        const std::string row =
            Value("SELECT CONCAT_WS('|',DepId,DepName,DepartId,Mobile,WeiXinId,InvitePeople,Sex,c1,"
                  "C_note,C_diet,C_arrive,employeeid) FROM employee WHERE EmpNo='" +
                  empNo + "'");
        const std::string id = Value("SELECT employeeid FROM employee WHERE EmpNo='" + empNo + "'");
        // Combo index 2 of C_diet is saved as its text 素食, the untouched sex box saves 男, DepartId
        // comes from the operator's department 02, and C_arrive keeps its seconds.
        QCOMPARE(QString::fromStdString(row),
                 QString("0101|贵宾|02|13900001111|13900001111|Marlox|男|已缴|靠窗|素食|"
                         "2026-05-04 09:30:00|") +
                     QString::fromStdString(id));
        // The number: two random digits, the id with leading zeros to five digits, three more.
        QCOMPARE(empNo.size(), std::size_t(10));
        // Example: if id is 42, EmpNo looks like "xx00042yyy", and substr(2,5) gives "00042",
        // which is 42.
        QCOMPARE(std::stoi(empNo.substr(2, 5)), std::stoi(id));
        // Comparing the hex of the whole column shows that the picked file's bytes are stored as
        // they are, not encoded again.
        QCOMPARE(QByteArray::fromStdString(
                     Value("SELECT HEX(Photo) FROM employee WHERE EmpNo='" + empNo + "'")),
                 photo.toHex().toUpper());
        QImage qr;
        // A QR code image is stored alongside the person and must decode as JPEG.
        QVERIFY(qr.loadFromData(
            QByteArray::fromHex(QByteArray::fromStdString(
                Value("SELECT HEX(QrCodeImg) FROM employee WHERE EmpNo='" + empNo + "'"))),
            "JPEG"));
        // The save also caches the photo under the application path, named by EmpNo.
        QFile cache(folder_.path() + "/photo/" + QString::fromStdString(empNo) + ".jpg");
        QVERIFY(cache.open(QIODevice::ReadOnly));
        QCOMPARE(cache.readAll(), photo);
    }

    void changeKeepsThePhotoUnlessCleared()
    {
        // This case depends on the person stored by newPersonIsStoredWhole.
        const std::string empNo = Value("SELECT EmpNo FROM employee WHERE Name='林新人'");
        const std::string photo =
            Value("SELECT MD5(Photo) FROM employee WHERE EmpNo='" + empNo + "'");
        {
            TfrmAddEmp window(fixture_->App(), settings_);
            // mode 1 edits an existing person. mode and empno are set before show(), because the
            // tests expect the record to be read when the window is shown.
            window.mode = 1;
            window.empno = empNo;
            window.show();
            QCOMPARE(Find<QLineEdit>(window, "edtCardId")->text(), QString::fromStdString(empNo));
            QCOMPARE(Find<QComboBox>(window, "cbbDepName")->currentData().toString(),
                     QStringLiteral("0101-贵宾"));
            QCOMPARE(Find<QLineEdit>(window, "C_note")->text(), QStringLiteral("靠窗"));
            QCOMPARE(Find<QComboBox>(window, "C_diet")->currentText(), QStringLiteral("素食"));
            QCOMPARE(Find<QDateTimeEdit>(window, "C_arrive")->date(), QDate(2026, 5, 4));
            QVERIFY(!window.Photo().isNull());
            QVERIFY(!Find<QLabel>(window, "img3")->pixmap().isNull());
            Find<QLineEdit>(window, "edtMobile")->setText("13900002222");
            Click(window, "btn12");
            QCOMPARE(LastMessage(), QStringLiteral("修改人员信息成功！"));
        }
        QCOMPARE(Value("SELECT Mobile FROM employee WHERE EmpNo='" + empNo + "'"),
                 std::string("13900002222"));
        // An unchanged MD5 shows that saving an edit without touching the photo leaves its bytes
        // as they were.
        QCOMPARE(Value("SELECT MD5(Photo) FROM employee WHERE EmpNo='" + empNo + "'"), photo);
        {
            TfrmAddEmp window(fixture_->App(), settings_);
            window.mode = 1;
            window.empno = empNo;
            window.show();
            // btn3 clears the photo. IFNULL(LENGTH(...),0) below accepts either NULL or an empty
            // value as cleared.
            Click(window, "btn3");
            QCOMPARE(Find<QLabel>(window, "pnlPhoto")->text(), QStringLiteral("无照片"));
            Click(window, "btn12");
        }
        QCOMPARE(Value("SELECT IFNULL(LENGTH(Photo),0) FROM employee WHERE EmpNo='" + empNo + "'"),
                 std::string("0"));
    }

    // A demo person's messenger id, as long as a mobile number, is shown whole beside its button.
    void messengerIdIsShownWhole()
    {
        TfrmAddEmp window(fixture_->App(), settings_);
        window.mode = 1;
        window.empno = "3700001101";
        window.show();
        // Waiting for exposure lets the layout give the box its real width before it is measured.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* id = Find<QLineEdit>(window, "edtWeiXinId");
        QCOMPARE(id->text(), QStringLiteral("wx_00007919"));
        QVERIFY(id->width() > id->fontMetrics().horizontalAdvance(id->text()));
    }

    void cameraPhotoComesFromTheVideoFile()
    {
        WriteJpeg(folder_.path() + "/video.jpg", Qt::darkRed);
        TfrmAddEmp window(fixture_->App(), settings_);
        window.show();
        // The scripted answer accepts the TfrmAddPhoto dialog at once, and the window then takes
        // video.jpg from the application path.
        fixture_->Ui().ScriptDialog([](QDialog&) { return int(QDialog::Accepted); });
        Click(window, "btn1");
        QCOMPARE(fixture_->Ui().Dialogs().back(), QStringLiteral("TfrmAddPhoto"));
        QCOMPARE(window.ImageFile, folder_.path() + "/video.jpg");
        const QColor colour = window.Photo().pixelColor(5, 5);
        // Qt::darkRed is (128,0,0), and the bounds leave room for the colour shift that JPEG
        // brings.
        QVERIFY(colour.red() > 100 && colour.green() < 40 && colour.blue() < 40);
    }

    void missingPersonCannotBeSavedOver()
    {
        TfrmAddEmp window(fixture_->App(), settings_);
        window.mode = 1;
        window.empno = "no-such-person";
        window.show();
        QCOMPARE(LastMessage(), QStringLiteral("对不起，读取人员记录失败，请关闭本窗口稍后再试！"));
        // After the read fails, the save button is disabled, so nothing can be written over
        // another record.
        QVERIFY(!Find<QPushButton>(window, "btn12")->isEnabled());
    }

    void emptyNameWritesNothing()
    {
        const std::string before = Value("SELECT COUNT(*) FROM employee");
        TfrmAddEmp window(fixture_->App(), settings_);
        window.show();
        // A name made only of spaces counts as empty.
        Find<QLineEdit>(window, "edtName")->setText("  ");
        Click(window, "btn12");
        QCOMPARE(LastMessage(), QStringLiteral("对不起，编号号和姓名不能为空，请重新填写完整！"));
        QCOMPARE(Value("SELECT COUNT(*) FROM employee"), before);
    }

    void deskAddsAndSignsInThePerson()
    {
        const int meeting = test::MakeMeeting(*fixture_, "现场录入", 10);
        // Ten participants, three of them marked as signed in, all with number 1.
        fixture_->Sql().Query("UPDATE participants SET IsSign=1, number=1 WHERE MeetingId=" +
                              std::to_string(meeting) + " LIMIT 3");
        // The script runs while ShowModal shows the dialog: it fills the name, saves, and returns
        // the dialog's own result.
        fixture_->Ui().ScriptDialog([](QDialog& dialog) {
            Find<QLineEdit>(dialog, "edtName")->setText("现场新人");
            Click(dialog, "btn12");
            return dialog.result();
        });
        const int result =
            fixture_->App().Pages().ShowModal(kAddEmpPage, [meeting](QDialog& dialog) {
                dialog.setProperty("mode", 3);
                dialog.setProperty("MeetingId", meeting);
            });
        QCOMPARE(result, int(QDialog::Accepted));
        // The new person is signed in with number 4, which is the three signed-in rows plus one;
        // taking the highest number plus one would give 2. The operator is op7, and a sign-in time
        // is set.
        QCOMPARE(
            Value("SELECT CONCAT_WS('|',p.IsSign,p.number,p.operatorid,p.SignTime IS NOT NULL) "
                  "FROM participants p JOIN employee e ON e.EmpNo=p.EmpNo WHERE e.Name='现场新人' "
                  "AND p.MeetingId=" +
                  std::to_string(meeting)),
            std::string("1|4|op7|1"));

        // Without the meeting of a running sign-in (the desk had no run) the save adds nobody
        // and signs nobody in, into no meeting.
        const std::string persons = Value("SELECT COUNT(*) FROM employee");
        TfrmAddEmp window(fixture_->App(), settings_);
        // mode 3 with MeetingId left unset.
        window.mode = 3;
        window.show();
        Find<QLineEdit>(window, "edtName")->setText("无会议录入");
        Click(window, "btn12");
        QCOMPARE(LastMessage(), QStringLiteral("请先选择会议并点击“开始签到”！"));
        QVERIFY(!window.execute);
        QCOMPARE(Value("SELECT COUNT(*) FROM employee"), persons);
        QCOMPARE(Value("SELECT COUNT(*) FROM participants WHERE MeetingId<=0"), std::string("0"));
    }

    // A definition whose column is missing makes the server refuse the whole record.
    void failedSaveWritesNothingAndGivesTheIdBack_data()
    {
        // mode 0 saves only the person. mode 3 also signs the person into the meeting.
        QTest::addColumn<int>("mode");
        QTest::newRow("new person") << 0;
        QTest::newRow("added at the desk") << 3;
    }
    void failedSaveWritesNothingAndGivesTheIdBack()
    {
        QFETCH(int, mode);
        // The name includes the mode, so each data row gets its own meeting.
        const int meeting = test::MakeMeeting(*fixture_, "失败录入" + std::to_string(mode), 2);
        // No C_gone column exists, so the save must fail.
        fixture_->Sql().Query("INSERT INTO customfield (fieldname, field, fieldtype, info, length) "
                              "VALUES ('缺列','C_gone',0,'',150)");
        const std::string persons = Value("SELECT COUNT(*) FROM employee");
        const std::string participants = Value("SELECT COUNT(*) FROM participants");
        // The server takes an id back only when the table's last change (kept to the second)
        // lies in a second before the hand-out.
        for (const std::string changed = Value("SELECT NOW()"); Value("SELECT NOW()") == changed;)
            QTest::qWait(20);
        const std::string id = NextEmployeeId();
        {
            TfrmAddEmp window(fixture_->App(), settings_);
            window.mode = mode;
            window.MeetingId = meeting;
            window.show();
            Find<QLineEdit>(window, "edtName")->setText("写不进去");
            Click(window, "btn12");
            QCOMPARE(LastMessage(), QStringLiteral("对不起，更新到数据库失败，请稍候再试！"));
            QVERIFY(!window.execute);
            // The window stays open with the typed name still in it, so the user can try again.
            QVERIFY(window.isVisible());
            QCOMPARE(Find<QLineEdit>(window, "edtName")->text(), QStringLiteral("写不进去"));
        }
        // The definition is removed before the checks, so later rows and cases can save again.
        fixture_->Sql().Query("DELETE FROM customfield WHERE field='C_gone'");
        QCOMPARE(Value("SELECT COUNT(*) FROM employee"), persons);
        QCOMPARE(Value("SELECT COUNT(*) FROM participants"), participants);
        QCOMPARE(NextEmployeeId(), id);
    }

    void identityCardFillsTheBoxes()
    {
        test::SimReader reader;
        // The library is set before the window is built. settings_ is shared, so the setting stays
        // for any case that follows.
        settings_.gIdCardLibrary = MARLOX_SIMIDCARD_LIB;
        TfrmAddEmp window(fixture_->App(), settings_);
        window.show();
        // Port 0 makes the simulated reader look absent.
        reader.SetPort(0);
        Click(window, "btn4");
        QCOMPARE(LastMessage(), QStringLiteral("没有找到身份证阅读器！"));
        reader.SetPort(1001);
        reader.Place("赵读卡", "女", "110101199003071234", "北京市东城区");
        Click(window, "btn4");
        QCOMPARE(Find<QLineEdit>(window, "edtName")->text(), QStringLiteral("赵读卡"));
        QCOMPARE(Find<QLineEdit>(window, "edtIdNO")->text(), QStringLiteral("110101199003071234"));
        QCOMPARE(Find<QLineEdit>(window, "edtaddress")->text(), QStringLiteral("北京市东城区"));
        QCOMPARE(Find<QComboBox>(window, "cbbsex")->currentText(), QStringLiteral("女"));
        // The port is closed again after a successful read.
        QVERIFY(reader.Calls().find("Syn_ClosePort(1001)") != std::string::npos);
        Click(window, "btn4");  // no card on the reader any more
        QCOMPARE(LastMessage(), QStringLiteral("对不起，读取身份证信息错误！"));
    }
};

QTEST_MAIN(AddEmpTest)
#include "AddEmpTest.moc"
