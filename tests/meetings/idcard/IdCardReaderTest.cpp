// The identity-card reader: the card record's bytes, the calls the reader set-up and the poll
// make into the library, the status lines of a reader that cannot be found, opened or closed,
// and a card placed on the simulated reader signing its holder in at the desk (or adding an
// unknown holder from that card only).
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "meetings/desk/DeskCompanions.h"
#include "meetings/desk/TfrmIdCardSign.h"
#include "meetings/idcard/IdCardReader.h"
#include "shell/settings/ProgramSettings.h"
#include "tests/meetings/support/DeskTestSupport.h"
#include "tests/meetings/support/SimReader.h"

using namespace marlox;

namespace {

// A card record as a reader fills it, byte by byte: GBK text closed by zero bytes; the name
// padded with blanks to the full 32 bytes.
std::vector<unsigned char> GoldenRecord()
{
    std::vector<unsigned char> bytes(547, 0);
    const auto put = [&](std::size_t at, std::initializer_list<unsigned char> b) {
        std::copy(b.begin(), b.end(), bytes.begin() + static_cast<long>(at));
    };
    std::fill(bytes.begin(), bytes.begin() + 32, ' ');
    put(0, {0xD5, 0xC5, 0xC8, 0xFD});  // 张三
    put(32, {0xC4, 0xD0});             // 男
    put(38, {0xBA, 0xBA});             // 汉
    put(58, {'1', '9', '9', '0', '0', '3', '0', '7'});
    put(76, {0xB1, 0xB1, 0xBE, 0xA9, 0xCA, 0xD0, ' '});  // 北京市 and a blank
    put(148,
        {'1', '1', '0', '1', '0', '1', '1', '9', '9', '0', '0', '3', '0', '7', '1', '2', '3', 'X'});
    put(292, {'/', 't', 'm', 'p', '/', 'z', 'p', '.', 'b', 'm', 'p'});
    return bytes;
}

TIDCardData RecordOf(const std::vector<unsigned char>& bytes)
{
    TIDCardData card;
    std::memcpy(&card, bytes.data(), sizeof card);
    return card;
}

}  // namespace

class IdCardReaderTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        fixture_ = test::ClientFixture::Start(error);
        QVERIFY2(fixture_, qPrintable(error));
        QVERIFY(folder_.isValid());
        fixture_->App().gAppPath = folder_.path() + "/";
        sim_ = std::make_unique<test::SimReader>();
        settings_.gEnableIdCard = true;
        settings_.gIdCardLibrary = MARLOX_SIMIDCARD_LIB;
        settings_.gPlaySound = true;
        settings_.gDepId = "01";
        settings_.gColList = "1111111111111111111111111";
        meeting_ = test::MakeMeeting(*fixture_, "读卡签到测试", 40);
        photo_ = folder_.filePath("card-photo.png");
        QImage image(60, 80, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QVERIFY(image.save(photo_));
    }
    void cleanupTestCase()
    {
        desk_.reset();
        fixture_.reset();
    }
    void init() { sim_->Reset(); }

    void theRecordDecodesFromItsBytes()
    {
        const auto card = CardFromRecord(RecordOf(GoldenRecord()));
        QVERIFY(card);
        QCOMPARE(card->Name, std::string("张三"));
        QCOMPARE(card->Sex, std::string("男"));
        QCOMPARE(card->Address, std::string("北京市"));
        QCOMPARE(card->IdNo, std::string("11010119900307123X"));
        QCOMPARE(card->PhotoFileName, std::string("/tmp/zp.bmp"));

        // A field that fills its array has no closing zero: it ends at the array's end.
        auto full = GoldenRecord();
        std::fill(full.begin() + 148, full.begin() + 186, '7');
        QCOMPARE(CardFromRecord(RecordOf(full))->IdNo, std::string(38, '7'));

        // Bytes that are no GBK text give no card at all.
        auto broken = GoldenRecord();
        broken[0] = 0xFF;
        QVERIFY(!CardFromRecord(RecordOf(broken)));

        // After a lookup the address and the photo are gone, the rest stays.
        TIDCardData record = RecordOf(GoldenRecord());
        ClearCardAfterLookup(record);
        const auto after = CardFromRecord(record);
        QCOMPARE(after->Address, std::string());
        QCOMPARE(after->PhotoFileName, std::string());
        QCOMPARE(after->IdNo, std::string("11010119900307123X"));
        QVERIFY(std::all_of(record.address, record.address + 72, [](char c) { return c == 0; }));
    }

    void setUpAndPollCallTheLibraryInOrder()
    {
        QStringList status;
        std::vector<TCardRecord> cards;
        TIdCardReader reader(
            MARLOX_SIMIDCARD_LIB, [&](const QString& s) { status << s; },
            [&](const TCardRecord& c) { cards.push_back(c); });
        reader.InitReadCard();
        QCOMPARE(status, QStringList{" 读卡器连接在USB 1001 上"});
        QVERIFY(reader.IsPolling());
        QCOMPARE(sim_->Calls(), std::string("Syn_FindUSBReader()\n"
                                            "Syn_OpenPort(1001)\n"
                                            "Syn_SetMaxRFByte(1001,80,0)\n"
                                            "Syn_SetSexType(1)\n"
                                            "Syn_SetNationType(1)\n"
                                            "Syn_SetPhotoPath(1,\"\")\n"
                                            "Syn_SetPhotoType(1)\n"));
        const std::size_t setUp = sim_->Calls().size();
        reader.tmr1Timer();
        QCOMPARE(status.back(), QStringLiteral("请放身份证......"));
        QVERIFY(cards.empty());
        QCOMPARE(sim_->Calls().substr(setUp), std::string("Syn_StartFindIDCard(1001,buf,0)\n"
                                                          "Syn_SelectIDCard(1001,buf,0)\n"
                                                          "Syn_ReadMsg(1001,0)\n"));

        // One card placement gives one read; the poll waits for the lookup to resume it.
        sim_->Place("李四", "女", "110101198001010028", "上海市", photo_.toStdString());
        reader.tmr1Timer();
        QCOMPARE(status.back(), QStringLiteral("读卡成功！"));
        QCOMPARE(cards.size(), std::size_t(1));
        QCOMPARE(cards[0].Name, std::string("李四"));
        QVERIFY(QImage(QString::fromStdString(cards[0].PhotoFileName)).width() == 60);
        QVERIFY(!reader.IsPolling());
        reader.Resume();
        reader.tmr1Timer();
        QCOMPARE(cards.size(), std::size_t(1));

        // A serial port opens without the USB message.
        sim_->SetPort(3);
        status.clear();
        reader.InitReadCard();
        QCOMPARE(status, QStringList{});
        QVERIFY(reader.IsPolling());
    }

    // A person trying the desk by hand feeds the simulated reader through a control folder.
    void theControlFolderFeedsCardsAndFailures()
    {
        QTemporaryDir control;
        QVERIFY(control.isValid());
        qputenv("MARLOX_IDCARD_SIM_DIR", control.path().toUtf8());
        QStringList status;
        std::vector<TCardRecord> cards;
        TIdCardReader reader(
            MARLOX_SIMIDCARD_LIB, [&](const QString& s) { status << s; },
            [&](const TCardRecord& c) { cards.push_back(c); });
        QFile(control.filePath("fail-open")).open(QIODevice::WriteOnly);
        reader.InitReadCard();
        QCOMPARE(status.back(), QStringLiteral("打开端口失败，请重启阅读器！"));
        QFile::remove(control.filePath("fail-open"));
        reader.InitReadCard();
        QVERIFY(reader.IsPolling());

        QFile::copy(photo_, control.filePath("face.png"));
        QFile card(control.filePath("01.card"));
        QVERIFY(card.open(QIODevice::WriteOnly));
        card.write("name=王五\nsex=男\nidno=110101197001010011\naddress=天津市\nphoto=face.png\n");
        card.close();
        reader.tmr1Timer();
        QCOMPARE(cards.size(), std::size_t(1));
        QCOMPARE(cards[0].Name, std::string("王五"));
        QCOMPARE(cards[0].Address, std::string("天津市"));
        QVERIFY(!QImage(QString::fromStdString(cards[0].PhotoFileName)).isNull());
        QVERIFY(!QFile::exists(control.filePath("01.card")));
        QVERIFY(QFile::exists(control.filePath("01.card.read")));
        reader.Resume();
        reader.tmr1Timer();
        QCOMPARE(cards.size(), std::size_t(1));  // one read per card placed

        QFile(control.filePath("fail-close")).open(QIODevice::WriteOnly);
        QVERIFY(!reader.Stop());
        QFile log(control.filePath("calls.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().endsWith("Syn_ClosePort(1001)\n"));
        qunsetenv("MARLOX_IDCARD_SIM_DIR");
    }

    void aReaderThatFailsSaysSo_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("library");
        QTest::newRow("not found") << 1 << " 没有找到读卡器！" << MARLOX_SIMIDCARD_LIB;
        QTest::newRow("not opened") << 2 << "打开端口失败，请重启阅读器！" << MARLOX_SIMIDCARD_LIB;
        QTest::newRow("no library") << 0 << " 没有找到读卡器！"
                                    << "/nonexistent/libnothing.so";
        QTest::newRow("an entry point missing")
            << 0 << " 没有找到读卡器！" << MARLOX_SIMIDCARD_NOREAD_LIB;
    }
    void aReaderThatFailsSaysSo()
    {
        QFETCH(int, failure);
        QFETCH(QString, status);
        QFETCH(QString, library);
        sim_->SetFailures(failure);
        test::SimReader other(MARLOX_SIMIDCARD_NOREAD_LIB);
        QString shown;
        TIdCardReader reader(
            library, [&](const QString& s) { shown = s; }, [](const TCardRecord&) {});
        reader.InitReadCard();
        QCOMPARE(shown, status);
        QVERIFY(!reader.IsPolling());
        QVERIFY(reader.Stop());
        if (failure == 1)
            QCOMPARE(sim_->Calls(), std::string("Syn_FindUSBReader()\n"));
        if (failure == 0)  // a library that cannot be used is never called
            QCOMPARE(sim_->Calls() + other.Calls(), std::string());
    }

    void aCloseThatFailsKeepsTheRunOpen()
    {
        startDesk();
        sim_->SetFailures(4);
        const auto before = fixture_->Ui().Messages().size();
        desk_->findChild<QPushButton*>("btn2")->click();
        // Told in the status line: no box covers the desk while the run goes on.
        QCOMPARE(fixture_->Ui().Messages().size(), before);
        QCOMPARE(text("lblStation"), QStringLiteral("对不起，关闭阅读器端口失败！"));
        QVERIFY(desk_->findChild<QPushButton*>("btn2")->isEnabled());
        sim_->SetFailures(0);
        desk_->findChild<QPushButton*>("btn2")->click();
        QVERIFY(!desk_->findChild<QPushButton*>("btn2")->isEnabled());
        QCOMPARE(text("lblStation"), QStringLiteral("已结束签到！"));
        QVERIFY(sim_->Calls().find("Syn_ClosePort(1001)\nSyn_ClosePort(1001)\n") !=
                std::string::npos);
    }

    void aCardOnTheReaderSignsItsHolderInAtTheDesk()
    {
        startDesk();
        const auto row = fixture_->Sql()
                             .Query("SELECT EmpNo, Name, IdNo FROM employee WHERE employeeid=7")
                             .rows.at(0);
        const std::string empNo = *row[0], name = *row[1], idNo = *row[2];
        fixture_->Sql().Query("UPDATE employee SET Photo=NULL, Address='' WHERE EmpNo='" + empNo +
                              "'");
        sim_->Place(name, "男", idNo, "杭州市西湖区", photo_.toStdString());
        reader()->tmr1Timer();
        QCOMPARE(text("lblEmpNo"), QString::fromStdString(empNo));
        QCOMPARE(text("lblInfomation"),
                 QString::fromStdString(name + "（" + empNo + "）签到成功！"));
        QCOMPARE(test::Value(*fixture_, "SELECT IsSign FROM participants WHERE MeetingId=" +
                                            std::to_string(meeting_) + " AND EmpNo='" + empNo +
                                            "'"),
                 std::string("1"));
        // The card's photo and address completed the person; the poll runs again.
        QCOMPARE(test::Value(*fixture_, "SELECT CONCAT(Photo IS NOT NULL, '|', Address) FROM "
                                        "employee WHERE EmpNo='" +
                                            empNo + "'"),
                 std::string("1|杭州市西湖区"));
        QVERIFY(reader()->IsPolling());
        QVERIFY(desk_->findChild<QLineEdit*>("edtCardNo")->text().isEmpty());
    }

    void anUnknownCardHolderIsAddedFromThisCardOnly()
    {
        settings_.gIsAddInfoIdCardSign = true;
        startDesk();
        const std::string persons = test::Value(*fixture_, "SELECT COUNT(*) FROM employee");
        sim_->Place("读卡新人", "女", "330106199505051234", "杭州市上城区", photo_.toStdString());
        reader()->tmr1Timer();
        QCOMPARE(text("lblStation"), QStringLiteral("添加人员信息成功！"));
        QCOMPARE(text("lblName"), QStringLiteral("读卡新人"));
        const std::string empNo = text("lblEmpNo").toStdString();
        QCOMPARE(test::Value(*fixture_, "SELECT CONCAT(Name, '|', Sex, '|', IdNo, '|', Address, "
                                        "'|', Photo IS NOT NULL) FROM employee WHERE EmpNo='" +
                                            empNo + "'"),
                 std::string("读卡新人|女|330106199505051234|杭州市上城区|1"));

        // A text typed after the card adds nobody; the same card read again signs in.
        auto* box = desk_->findChild<QLineEdit*>("edtCardNo");
        box->setText(QStringLiteral("330106199505059999"));
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(test::Value(*fixture_, "SELECT COUNT(*) FROM employee"),
                 std::to_string(std::stoi(persons) + 1));
        sim_->Place("读卡新人", "女", "330106199505051234", "杭州市上城区");
        reader()->tmr1Timer();
        QCOMPARE(text("lblInfomation"),
                 QString::fromStdString("读卡新人（" + empNo + "）签到成功！"));
        settings_.gIsAddInfoIdCardSign = false;
    }

    // The poll's prompt leaves the operator's last result in the status line.
    void theResultOfTheLastActionOutlastsThePrompt()
    {
        startDesk();
        reader()->tmr1Timer();
        QCOMPARE(text("lblStation"), QStringLiteral("请放身份证......"));
        const std::string empNo =
            test::Value(*fixture_, "SELECT EmpNo FROM participants WHERE MeetingId=" +
                                       std::to_string(meeting_) + " ORDER BY EmpNo LIMIT 1");
        auto* box = desk_->findChild<QLineEdit*>("edtCardNo");
        box->setText(QString::fromStdString(empNo));
        QTest::keyClick(box, Qt::Key_Return);
        desk_->findChild<QLineEdit*>("edtGroupNo")->setText(QStringLiteral("A-12"));
        desk_->findChild<QPushButton*>("btn11")->click();
        QCOMPARE(text("lblStation"), QStringLiteral("保存座位号成功！"));
        for (int tick = 0; tick < 3; ++tick)
            reader()->tmr1Timer();
        QCOMPARE(text("lblStation"), QStringLiteral("保存座位号成功！"));
        // A card read is told at once.
        sim_->Place("读卡新人", "女", "330106199505051234", "杭州市上城区");
        reader()->tmr1Timer();
        QVERIFY(text("lblStation") != QStringLiteral("保存座位号成功！"));
    }

    // The welcome window asked for on a desk with a single monitor: the desk says that it did
    // not open, and the reader's set-up text and prompt wait until that message has stood.
    void theSingleScreenMessageStandsBeforeTheReader()
    {
        settings_.gIsShowScreen = true;
        const auto reset = qScopeGuard([this] { settings_.gIsShowScreen = false; });
        const QString single = QStringLiteral("只有一台显示器，欢迎屏幕未打开！");
        QElapsedTimer shown;
        shown.start();
        startDesk(single);
        reader()->tmr1Timer();
        if (shown.elapsed() < 4000)
            QCOMPARE(text("lblStation"), single);
        QTRY_COMPARE_WITH_TIMEOUT(text("lblStation"), QStringLiteral("请放身份证......"), 30000);
        QVERIFY(shown.elapsed() >= 5000);
    }

    // 结束签到 closes the reader: its prompt no longer shows, also not the one that waited
    // behind the desk's last message during the run.
    void noReaderPromptAfterTheRunEnds()
    {
        startDesk();
        desk_->TellStation(QStringLiteral("保存座位号成功！"));
        reader()->tmr1Timer();  // the prompt waits behind the message
        QCOMPARE(text("lblStation"), QStringLiteral("保存座位号成功！"));
        // The line's timer that would show the prompt once the message has stood its time.
        auto* line = desk_->findChild<QLabel*>("lblStation");
        const auto timerRuns = [line] {
            const auto timers = line->findChildren<QTimer*>();
            return std::any_of(timers.begin(), timers.end(),
                               [](const QTimer* timer) { return timer->isActive(); });
        };
        QVERIFY(timerRuns());
        desk_->findChild<QPushButton*>("btn2")->click();
        QCOMPARE(text("lblStation"), QStringLiteral("已结束签到！"));
        // A prompt still waiting would be shown when its timer fires, however late that is.
        QTRY_VERIFY_WITH_TIMEOUT(!timerRuns(), 120000);
        QCOMPARE(text("lblStation"), QStringLiteral("已结束签到！"));
    }

    // A message the window puts into the status line again, with the same text, is held anew:
    // the prompt waits for the whole hold after the second one, not after the first.
    void aRepeatedMessageIsHeldAnew()
    {
        // A hold no pause of a loaded machine outlasts; the first message is dated back so that
        // its hold ends at once.
        using namespace std::chrono;
        constexpr milliseconds kHold = minutes(1);
        QLabel line;
        const auto status = ReaderStatusLine(&line, kHold);
        const QString prompt = QStringLiteral("请放身份证......");
        const QString saved = QStringLiteral("保存座位号成功！");
        const auto putAt = [&](steady_clock::time_point when) {
            ShowStationText(&line, saved);
            // The time the window put it there, as ShowStationText keeps it.
            line.setProperty("marloxShownAt",
                             QVariant::fromValue<qint64>(when.time_since_epoch().count()));
        };
        putAt(steady_clock::now() - kHold + milliseconds(100));
        status(prompt);
        QCOMPARE(line.text(), saved);
        ShowStationText(&line, saved);
        status(prompt);
        QCOMPARE(line.text(), saved);
        QTest::qWait(1000);  // the first one's hold is over, the second one's is not
        status(prompt);
        QCOMPARE(line.text(), saved);
        // Once the second one has stood for the hold, the prompt follows.
        putAt(steady_clock::now() - kHold - seconds(1));
        status(prompt);
        QCOMPARE(line.text(), prompt);
    }

    // A card that cannot be read is said to be so, at the desk's result line and status line,
    // never "读卡成功！"; the card shows nobody, nobody is signed in, and the poll goes on.
    void anUnreadableCardSaysSo_data()
    {
        QTest::addColumn<bool>("gbk");
        QTest::newRow("no identity number") << true;
        QTest::newRow("text that is not GBK") << false;
    }
    void anUnreadableCardSaysSo()
    {
        QFETCH(bool, gbk);
        startDesk();
        const auto row = fixture_->Sql()
                             .Query("SELECT EmpNo, Name, IdNo FROM employee WHERE employeeid=8")
                             .rows.at(0);
        sim_->Place(*row[1], "男", *row[2], "杭州市");
        reader()->tmr1Timer();
        QCOMPARE(text("lblEmpNo"), QString::fromStdString(*row[0]));
        const std::string signedBefore =
            test::Value(*fixture_, "SELECT SUM(IsSign) FROM participants WHERE MeetingId=" +
                                       std::to_string(meeting_));
        if (gbk) {
            sim_->Place(*row[1], "男", "", "杭州市");
        } else {
            TIDCardData card{};
            std::memcpy(card.name, "\xFF\xFF\xFF", 3);
            std::memcpy(card.IDcardno, "110101199003071234", 18);
            sim_->PlaceRecord(card);
        }
        reader()->tmr1Timer();
        const QString said = QString::fromUtf8(kUnreadableCardText);
        QCOMPARE(text("lblStation"), said);
        QCOMPARE(text("lblInfomation"), said);
        QCOMPARE(desk_->findChild<QLabel*>("lblInfomation")->property("outcome").toString(),
                 QStringLiteral("failed"));
        QVERIFY(text("lblEmpNo").isEmpty());
        QVERIFY(reader()->IsPolling());
        // The next poll's prompt leaves it standing a while.
        reader()->tmr1Timer();
        QCOMPARE(text("lblStation"), said);
        QCOMPARE(test::Value(*fixture_, "SELECT SUM(IsSign) FROM participants WHERE MeetingId=" +
                                            std::to_string(meeting_)),
                 signedBefore);
    }

private:
    /// Starts a run; `station`: what the status line says right after the start.
    void startDesk(const QString& station = QStringLiteral(" 读卡器连接在USB 1001 上"))
    {
        desk_.reset();
        Toperator op;
        op.f_operatorid("admin");
        op.f_roleid("00");
        op.f_rights("1111111111111111111111");
        desk_ = std::make_unique<TfrmIdCardSign>(fixture_->App(), settings_, op);
        AttachDeskCompanions(*desk_, fixture_->App(), settings_);
        desk_->show();
        auto* box = desk_->findChild<QComboBox*>("cbbMeeting");
        box->setCurrentIndex(box->findData(meeting_));
        desk_->findChild<QPushButton*>("btn1")->click();
        QVERIFY(reader()->IsPolling());
        QCOMPARE(text("lblStation"), station);
    }
    TIdCardReader* reader() const { return desk_->findChild<TIdCardReader*>("idCardReader"); }
    QString text(const char* name) const
    {
        if (auto* label = desk_->findChild<QLabel*>(name))
            return label->text();
        return desk_->findChild<QLineEdit*>(name)->text();
    }

    std::unique_ptr<test::ClientFixture> fixture_;
    std::unique_ptr<test::SimReader> sim_;
    QTemporaryDir folder_;
    QString photo_;
    TProgramSettings settings_;
    std::unique_ptr<TfrmIdCardSign> desk_;
    int meeting_ = 0;
};

QTEST_MAIN(IdCardReaderTest)
#include "IdCardReaderTest.moc"
