// The meeting editor driven by its object names against the application server: a new meeting
// with its banner and, once it exists, three registration-form fields, read back whole; the
// banner's size limit and names that keep the banners of two new meetings apart; the title
// checks; Cancel and a refused save leaving the caller's meeting as it was; a bad room count;
// the form fields shown whole, changing and deleting a field.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <QTreeWidget>

#include <filesystem>

#include "meetings/meeting/MeetingTimes.h"
#include "meetings/meeting/Tfrm_EdtMeeting.h"
#include "tests/meetings/support/MeetingTestSupport.h"

using namespace marlox;
using test::Click;
using test::TypeText;
using test::W;

namespace {

// A file of `bytes` bytes; with `format` ("JPG", "PNG", "BMP", "GIF") it begins with a small picture
// in that format (the rest is left over after the picture's end, which readers pass over).
QString MakeFile(const QTemporaryDir& dir, const QString& name, qint64 bytes,
                 const char* format = nullptr)
{
    // The path lies inside the test's temporary folder, and opening write-only truncates any
    // earlier file of that name, so a data row that reuses a name gets fresh content; qFatal ends
    // the whole run, as a helper outside a test function has no check to fail.
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    // Stays empty when no format is given, so the file is filler only; the rows with no format
    // expect the editor to refuse such a file as a banner.
    QByteArray data;
    if (format && qstrcmp(format, "GIF") == 0) {
        // Qt writes no GIF: a 1x1 picture of the GIF89a form, byte by byte.
        data = QByteArray::fromHex("474946383961010001008000000000"
                                   "00ffffff21f90401000000002c"
                                   "00000000010001000002024401003b");
    } else if (format) {
        // The 4x4 picture is encoded into `data` in memory; its encoded size must not exceed
        // `bytes`, or the requested file size could not be met, so the helper aborts instead of
        // writing a longer file.
        QImage picture(4, 4, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        if (!picture.save(&buffer, format) || data.size() > bytes)
            qFatal("cannot make a %s picture of %lld bytes", format, bytes);
    }
    // Pads from the picture's end up to exactly `bytes`: byte at offset i is i*7 mod 251 (offset
    // 10 gives 70), so a 20000-byte request yields a 20000-byte file, the number ServerFileSize
    // later expects on the server.
    for (qint64 i = data.size(); i < bytes; ++i)
        data.append(static_cast<char>(i * 7 % 251));
    file.write(data);
    return path;
}

}  // namespace

// Each private slot is a Qt Test function, run in declaration order with init() before each; all
// of them share one fixture and one temporary folder, so meetings made by one test stay in the
// database for the later ones, which is why each test uses titles of its own.
class MeetingEditorTest : public QObject {
    Q_OBJECT
private slots:
    // Starts the client fixture once for the whole run; if this fails, Qt Test runs none of the
    // test functions, and the error text from Start is shown.
    void initTestCase()
    {
        QString error;
        fixture_ = test::ClientFixture::Start(error);
        QVERIFY2(fixture_, qPrintable(error));
        QVERIFY(folder_.isValid());
    }
    // Drops the fixture explicitly at the end of the run instead of when the test object is
    // destroyed.
    void cleanupTestCase() { fixture_.reset(); }
    // Fetches and drops the messages collected so far before each test function, so LastMessage in
    // a test reads only what that test caused.
    void init() { (void)fixture_->Ui().Messages(); }

    void newMeetingWithBannerAndFormIsReadBackWhole()
    {
        // 20000 bytes of JPG plus filler; the server copy is later compared against this exact
        // size.
        const QString banner = MakeFile(folder_, "banner.jpg", 20000, "JPG");
        // Read newest first; the editors below are given this list as MeetingList.
        auto list = ReadList();
        QVERIFY(list);

        // A new meeting with every control filled and its banner uploaded.
        Tfrm_EdtMeeting editor(fixture_->App());
        // Mode 1 is used for a meeting not yet in the database, Mode 0 with SetMeeting for one
        // that exists.
        editor.Mode = 1;
        editor.MeetingList = list.get();
        editor.show();
        // Typed with blanks on both sides; the stored title at the read-back has none, and the id
        // query below finds the row by the trimmed title.
        TypeText(W<QLineEdit>(editor, "edtTitle"), "  年度客户大会  ");
        // Begin, end and registration end are each split over a date control and a time control;
        // the read-back shows every pair joined into one value with seconds kept.
        W<QDateEdit>(editor, "dtpBeginTime")->setDate(QDate(2027, 3, 4));
        W<QTimeEdit>(editor, "dtp1")->setTime(QTime(9, 30, 15));
        W<QDateEdit>(editor, "dtpEndTime")->setDate(QDate(2027, 3, 6));
        W<QTimeEdit>(editor, "dtp2")->setTime(QTime(17, 0, 0));
        W<QDateEdit>(editor, "dtpRegDate")->setDate(QDate(2027, 3, 1));
        W<QTimeEdit>(editor, "dtpRegTime")->setTime(QTime(23, 59, 59));
        // Free text, stored as typed and independent of the begin time above.
        TypeText(W<QLineEdit>(editor, "edtMeetingTime"), "3月4日 9:30");
        TypeText(W<QLineEdit>(editor, "edtMeetingAdd"), "杭州国际博览中心");
        TypeText(W<QPlainTextEdit>(editor, "mmoRemark"), "内部会议");
        // The newline is stored as "<br />" plus newline and turned back into a plain newline when
        // the editor loads the meeting again.
        TypeText(W<QPlainTextEdit>(editor, "mmoContent"), "第一行\n第二行");
        // The checkbox for the post-save message is left untouched, so ispostsavesms is read back
        // as 0 even though that message's text is filled in.
        W<QCheckBox>(editor, "chkIsShowRoom")->setChecked(true);
        W<QCheckBox>(editor, "chkIsMobileCode")->setChecked(true);
        W<QCheckBox>(editor, "chkIsShowMeetingContent")->setChecked(true);
        W<QLineEdit>(editor, "edtBigBedNum")->setText("12");
        W<QLineEdit>(editor, "edtDoubleBedNum")->setText("8");
        W<QLineEdit>(editor, "edtLuxuryBigBedNum")->setText("3");
        W<QLineEdit>(editor, "edtLuxuryDoubleBedNum")->setText("1");
        TypeText(W<QPlainTextEdit>(editor, "mmoPostSaveSms"), "报名成功，谢谢！");
        // The scripted picker answers the next file dialog with the banner path; btn1 opens it and
        // puts the chosen path in edtBannerImg.
        fixture_->Ui().AnswerPickers({banner});
        Click(editor, "btn1");
        QCOMPARE(W<QLineEdit>(editor, "edtBannerImg")->text(), banner);
        // btn2 uploads the file named in edtBannerImg; on success the progress bar is hidden again
        // and the meeting held by the editor gets the server file name, which keeps the .jpg
        // suffix.
        Click(editor, "btn2");
        QCOMPARE(LastMessage().text, QString("上传主题图片成功！"));
        QCOMPARE(LastMessage().caption, QString("提示"));
        QVERIFY(W<QProgressBar>(editor, "pb1")->isHidden());
        const std::string bannerName = editor.Meeting().f_bannerimg();
        QVERIFY(QString::fromStdString(bannerName).endsWith(".jpg"));
        QCOMPARE(ServerFileSize(bannerName), 20000);
        // btn3 saves; a successful save sets Execute and hides the dialog.
        Click(editor, "btn3");
        QVERIFY(editor.Execute);
        QVERIFY(editor.isHidden());

        // Read back: every value the editor took and wrote.
        const std::string id =
            test::Value(*fixture_, "SELECT id FROM meeting WHERE title='年度客户大会'");
        // test::Value gives an empty string when the query finds no row.
        QVERIFY(!id.empty());
        // The record is read back through the accessor, so the comparisons check what the database
        // holds, not the editor's copy.
        auto stored =
            Tmeeting::ReadFromDB(fixture_->Accessor(), TSqlCondition::Eq("id", std::stoi(id)));
        QVERIFY(stored);
        QCOMPARE(stored->f_title(), std::string("年度客户大会"));
        QCOMPARE(MeetingTimeText(stored->f_begintime()), QString("2027-03-04 09:30:15"));
        QCOMPARE(MeetingTimeText(stored->f_endtime()), QString("2027-03-06 17:00:00"));
        QCOMPARE(MeetingTimeText(stored->f_regendtime()), QString("2027-03-01 23:59:59"));
        QCOMPARE(stored->f_postendtime(), std::string("2027-03-01 23:59:59"));
        QCOMPARE(stored->f_meetingtime(), std::string("3月4日 9:30"));
        QCOMPARE(stored->f_meetingadd(), std::string("杭州国际博览中心"));
        QCOMPARE(stored->f_remark(), std::string("内部会议"));
        QCOMPARE(stored->f_content(), std::string("第一行<br />\n第二行"));
        QCOMPARE(stored->f_isshowroom(), 1);
        QCOMPARE(stored->f_ismobilecode(), 1);
        QCOMPARE(stored->f_ispostsavesms(), 0);
        QCOMPARE(stored->f_isshowmeetingcontent(), 1);
        QCOMPARE(stored->f_bigbednum(), 12);
        QCOMPARE(stored->f_doublebednum(), 8);
        QCOMPARE(stored->f_luxurybigbednum(), 3);
        QCOMPARE(stored->f_luxurydoublebednum(), 1);
        // No control was filled for this value; it is the text a new meeting is written with by
        // default.
        QCOMPARE(stored->f_isreviewsms(),
                 std::string("{Name}恭喜您，成功通过审核，您的参会二维码为：{url}"));
        QCOMPARE(stored->f_postsavesms(), std::string("报名成功，谢谢！"));
        QCOMPARE(stored->f_bannerimg(), bannerName);

        // The meeting exists now: three registration-form fields, one with a quote in its hint.
        Tfrm_EdtMeeting change(fixture_->App());
        // A second editor on the stored record; with an id in the database each form field is
        // written as soon as it is saved, unlike a new meeting's fields.
        change.Mode = 0;
        change.MeetingList = list.get();
        change.SetMeeting(*stored);
        change.show();
        // The stored "<br />" has become a newline again on loading.
        QCOMPARE(W<QPlainTextEdit>(change, "mmoContent")->toPlainText(), QString("第一行\n第二行"));
        QCOMPARE(W<QTimeEdit>(change, "dtpRegTime")->time(), QTime(23, 59, 59));
        // The button picks the field name, the remaining arguments fill the hint, type index,
        // content, order and required box; type 0 is listed as text and type 3 as single choice,
        // type 6 here has an empty hint.
        AddField(change, "btnField_name", "请输入姓名", 0, "", 1, true);
        AddField(change, "btnField_sex", "it's 性别", 3, "男|女", 2, false);
        AddField(change, "btnField_texe", "", 6, "说明段落", 3, false);
        QCOMPARE(LastMessage().text, QString("保存记录成功！"));
        // After a field is saved, the label naming the field being edited is cleared.
        QCOMPARE(W<QLabel>(change, "lblName")->text(), QString());
        // Columns as these checks use them: 2 the field name, 3 the hint, 4 the type's name, 5 the
        // content, 6 the order, 7 whether it is required; rows follow the order numbers 1, 2, 3.
        const auto* fields = W<QTreeWidget>(change, "ListView1");
        QCOMPARE(fields->topLevelItemCount(), 3);
        QCOMPARE(fields->topLevelItem(0)->text(2), QString("name"));
        QCOMPARE(fields->topLevelItem(0)->text(4), QString("文本"));
        QCOMPARE(fields->topLevelItem(0)->text(5), QString());
        QCOMPARE(fields->topLevelItem(0)->text(7), QString("是"));
        QCOMPARE(fields->topLevelItem(1)->text(3), QString("it's 性别"));
        QCOMPARE(fields->topLevelItem(1)->text(4), QString("单选"));
        QCOMPARE(fields->topLevelItem(1)->text(5), QString("男|女"));
        QCOMPARE(fields->topLevelItem(2)->text(2), QString("texe"));
        QCOMPARE(fields->topLevelItem(2)->text(5), QString("说明段落"));
        QCOMPARE(test::Value(*fixture_, "SELECT COUNT(*) FROM formset WHERE MeetingId=" + id),
                 std::string("3"));
        // The hint's apostrophe reaches the database intact.
        QCOMPARE(test::Value(*fixture_, "SELECT PlaceholderText FROM formset WHERE MeetingId=" +
                                            id + " AND FieldName='sex'"),
                 std::string("it's 性别"));
        // Saving a field the form already has, as a save done again would, adds nothing.
        AddField(change, "btnField_name", "第二个姓名", 0, "", 4, false);
        // GROUP_CONCAT over all rows named "name" would list both hints had a second row been
        // written; only the first hint comes back.
        QCOMPARE(test::Value(*fixture_, "SELECT GROUP_CONCAT(PlaceholderText) FROM formset WHERE "
                                        "MeetingId=" +
                                            id + " AND FieldName='name'"),
                 std::string("请输入姓名"));
        // The fields were written at once: cancelling the meeting keeps them.
        Click(change, "btn4");
        // btn4 cancels without saving; the three field rows stay because each was written when it
        // was saved.
        QVERIFY(!change.Execute);
        QCOMPARE(test::Value(*fixture_, "SELECT COUNT(*) FROM formset WHERE MeetingId=" + id),
                 std::string("3"));
    }

    void changesAndDeletesAField()
    {
        // The two rows are inserted straight into formset: mobile with order 1 and a long hint, c1
        // with type 2, content a|b and order 2.
        const int id = test::MakeMeeting(*fixture_, "表单字段会议", 0);
        fixture_->Sql().Query(
            "INSERT INTO formset (MeetingId, FieldName, PlaceholderText, FieldType, "
            "FieldContent, OrderNo, IsRequired) VALUES (" +
            std::to_string(id) + ", 'mobile', '请输入您的手机号码以便联系', 0, '', 1, 1), (" +
            std::to_string(id) + ", 'c1', '备用', 2, 'a|b', 2, 0)");
        // Read after the insert, so the meeting found below comes with both fields.
        auto list = ReadList();
        Tfrm_EdtMeeting editor(fixture_->App());
        editor.Mode = 0;
        editor.MeetingList = list.get();
        editor.SetMeeting(*Find(*list, id));
        editor.show();
        auto* fields = W<QTreeWidget>(editor, "ListView1");
        QCOMPARE(fields->topLevelItemCount(), 2);
        QCOMPARE(test::CutColumn(*fields), -1);  // a long hint is shown whole

        // Nothing selected: both commands say so.
        fields->setCurrentItem(nullptr);
        // N1 changes and N2 deletes the selected field; with no current item each only shows its
        // message.
        W<QAction>(editor, "N1")->trigger();
        QCOMPARE(LastMessage().text, QString("对不起，请先选中需要修改的表单记录！"));
        W<QAction>(editor, "N2")->trigger();
        QCOMPARE(LastMessage().text, QString("对不起，请先选中需要删除的表单记录！"));

        // Change the second field's type, content and order.
        fields->setCurrentItem(fields->topLevelItem(1));
        // N1 puts the editor in change mode (FormsetMode 1; a new field runs with 0) and loads the
        // row's name, type and content into the controls.
        W<QAction>(editor, "N1")->trigger();
        QCOMPARE(editor.FormsetMode, 1);
        QCOMPARE(W<QLabel>(editor, "lblName")->text(), QString("c1"));
        QCOMPARE(W<QComboBox>(editor, "cbbFieldType")->currentIndex(), 2);
        QCOMPARE(W<QPlainTextEdit>(editor, "mmoFormSetContent")->toPlainText(), QString("a|b"));
        W<QComboBox>(editor, "cbbFieldType")->setCurrentIndex(4);
        TypeText(W<QPlainTextEdit>(editor, "mmoFormSetContent"), "x|y|z");
        // Order 0 is below mobile's 1, so after saving c1 is listed first, as checked after the
        // query.
        W<QLineEdit>(editor, "edtOrderNo")->setText("0");
        Click(editor, "btn5");
        QCOMPARE(LastMessage().text, QString("保存记录成功！"));
        // Type, content and order joined in one value: "4/x|y|z/0" shows all three changes
        // written.
        QCOMPARE(test::Value(*fixture_, "SELECT CONCAT(FieldType,'/',FieldContent,'/',OrderNo) "
                                        "FROM formset WHERE MeetingId=" +
                                            std::to_string(id) + " AND FieldName='c1'"),
                 std::string("4/x|y|z/0"));
        QCOMPARE(fields->topLevelItem(0)->text(2), QString("c1"));  // ordered by OrderNo

        // Delete it: Cancel keeps it, OK deletes it.
        fields->setCurrentItem(fields->topLevelItem(0));
        // The scripted answer goes to the delete confirmation: Cancel keeps both rows, the Ok
        // queued next lets the second N2 delete.
        fixture_->Ui().AnswerMessages({MessageAnswer::Cancel});
        W<QAction>(editor, "N2")->trigger();
        QCOMPARE(LastMessage().caption, QString("删除确认"));
        QCOMPARE(fields->topLevelItemCount(), 2);
        fixture_->Ui().AnswerMessages({MessageAnswer::Ok});
        W<QAction>(editor, "N2")->trigger();
        // c1, now at the top after the reorder, is the one deleted; only mobile remains in the
        // list and the table.
        QCOMPARE(LastMessage().text, QString("对不起，删除表单成功！"));
        QCOMPARE(fields->topLevelItemCount(), 1);
        QCOMPARE(
            test::Value(*fixture_, "SELECT GROUP_CONCAT(FieldName) FROM formset WHERE MeetingId=" +
                                       std::to_string(id)),
            std::string("mobile"));

        // A field needs a name.
        Click(editor, "btn5");
        // With no field loaded after the delete, btn5 has no field name to save and only shows the
        // message.
        QCOMPARE(LastMessage().text, QString("对不起，请先选择需要编辑的字段名称！"));
    }

    // A new meeting keeps the fields added before its first save and writes them with itself;
    // one changed and one deleted on the way; a failed insert writes neither.
    void newMeetingKeepsItsFieldsUntilSaved()
    {
        // Holds a title that the new meeting below will try to take.
        test::MakeMeeting(*fixture_, "已有的会议", 0);
        // Counts the rows of every meeting, since the new meeting has no id to filter by until it
        // is written.
        const auto formRows = [this] {
            return test::Value(*fixture_, "SELECT COUNT(*) FROM formset");
        };
        const std::string rowsBefore = formRows();
        Tfrm_EdtMeeting fresh(fixture_->App());
        // MeetingList is not set here; the taken title further down is refused by the database
        // write, shown by the write-error message rather than the dialog's "already exists" one.
        fresh.Mode = 1;
        fresh.show();
        AddField(fresh, "btnField_mobile", "手机", 0, "", 1, true);
        // Without a meeting id the field is only held in the dialog; the row count stays as
        // before.
        QCOMPARE(LastMessage().text, QString("字段已记下，将随会议一起保存！"));
        AddField(fresh, "btnField_sex", "性别", 3, "男|女", 2, false);
        AddField(fresh, "btnField_c1", "备用", 0, "", 3, false);
        auto* fields = W<QTreeWidget>(fresh, "ListView1");
        QCOMPARE(fields->topLevelItemCount(), 3);
        QCOMPARE(fields->topLevelItem(1)->text(5), QString("男|女"));
        QCOMPARE(formRows(), rowsBefore);
        // Change the second, delete the third.
        fields->setCurrentItem(fields->topLevelItem(1));
        // N1 on sex, order changed to 5; column 6 of the list shows the new order while nothing is
        // written yet.
        W<QAction>(fresh, "N1")->trigger();
        W<QLineEdit>(fresh, "edtOrderNo")->setText("5");
        Click(fresh, "btn5");
        QCOMPARE(fields->topLevelItem(1)->text(6), QString("5"));
        fields->setCurrentItem(fields->topLevelItem(2));
        fixture_->Ui().AnswerMessages({MessageAnswer::Ok});
        // Ok answers the confirmation, so c1 leaves the held fields; still nothing is written.
        W<QAction>(fresh, "N2")->trigger();
        QCOMPARE(fields->topLevelItemCount(), 2);

        // A title another desk took since the list was read: nothing is written, the dialog
        // stays open with its fields.
        TypeText(W<QLineEdit>(fresh, "edtTitle"), "已有的会议");
        // The insert fails: the dialog stays open, Execute stays false and the two held fields
        // remain, with no form row written.
        Click(fresh, "btn3");
        QCOMPARE(LastMessage().text,
                 QString("对不起，将会议记录写入数据库时发生异常，未能正确写入，请稍后重试！"));
        QVERIFY(!fresh.Execute);
        QVERIFY(fresh.isVisible());
        QCOMPARE(fields->topLevelItemCount(), 2);
        QCOMPARE(formRows(), rowsBefore);

        // With a free title the same dialog saves the meeting and then its held fields under the
        // new id.
        TypeText(W<QLineEdit>(fresh, "edtTitle"), "带表单的新会议");
        // Expected rows, ordered by OrderNo: mobile with hint 手机, type 0, empty content, order 1,
        // required; sex with type 3, content 男|女, the changed order 5, not required; the deleted
        // c1 is absent.
        Click(fresh, "btn3");
        QVERIFY(fresh.Execute);
        const std::string id =
            test::Value(*fixture_, "SELECT id FROM meeting WHERE title='带表单的新会议'");
        QVERIFY(!id.empty());
        QCOMPARE(test::Value(*fixture_,
                             "SELECT GROUP_CONCAT(CONCAT(FieldName,'/',PlaceholderText,'/',"
                             "FieldType,'/',FieldContent,'/',OrderNo,'/',IsRequired) ORDER BY "
                             "OrderNo SEPARATOR ';') FROM formset WHERE MeetingId=" +
                                 id),
                 std::string("mobile/手机/0//1/1;sex/性别/3/男|女/5/0"));
    }

    // Every text must fit its column, the introduction with its line breaks written out: a
    // longer one is refused in the dialog, which keeps every text; exactly the width is written.
    void textsLongerThanTheirColumnsAreRefused_data()
    {
        // Each row names the box, the text put into it and the message expected; an empty message
        // means the save must go through. The last row's 50 characters are 100 UTF-16 units in
        // QString, yet fit the title's limit of 50.
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("title") << "edtTitle" << QString(51, QChar(0x4F1A))
                               << "会议主题最多50个字，现有51个字，请修改后再保存！";
        QTest::newRow("place") << "edtMeetingAdd" << QString(33, QLatin1Char('a'))
                               << "会议地点最多32个字，现有33个字，请修改后再保存！";
        QTest::newRow("time") << "edtMeetingTime" << QString(33, QLatin1Char('9'))
                              << "会议时间最多32个字，现有33个字，请修改后再保存！";
        QTest::newRow("remark") << "mmoRemark" << QString(101, QLatin1Char('r'))
                                << "备注最多100个字，现有101个字，请修改后再保存！";
        // 80 lines of five: 479 characters typed, 479 + 79 * 6 = 953 stored.
        QStringList lines;
        // Each line is five characters; joined with 79 newlines they make the 479 typed characters
        // counted in the row's message.
        for (int i = 0; i < 80; ++i)
            lines << QStringLiteral("介绍第%1行").arg(i % 10);
        QTest::newRow("content") << "mmoContent" << lines.join(QLatin1Char('\n'))
                                 << "会议介绍最多500个字（每个换行按7个字计），现有953个字，请修改"
                                    "后再保存！";
        QTest::newRow("sms") << "mmoPostSaveSms" << QString(201, QLatin1Char('s'))
                             << "报名成功短信最多200个字，现有201个字，请修改后再保存！";
        // A character outside the basic plane counts once, as the database counts it.
        QTest::newRow("title of 50 wide characters")
            << "edtTitle" << QString::fromUcs4(std::u32string(50, U'\U00020BB7').data(), 50)
            << QString();
    }
    void textsLongerThanTheirColumnsAreRefused()
    {
        QFETCH(QString, box);
        QFETCH(QString, text);
        QFETCH(QString, message);
        auto list = ReadList();
        Tfrm_EdtMeeting editor(fixture_->App());
        editor.Mode = 1;
        editor.MeetingList = list.get();
        editor.show();
        // Rows for other boxes use a fixed valid title, so only the box under test can be too
        // long.
        const QString title = box == "edtTitle" ? text : QStringLiteral("长度检查会议");
        W<QLineEdit>(editor, "edtTitle")->setText(title);
        QWidget* edit = W<QWidget>(editor, qPrintable(box));
        // Single-line boxes take setText, the multi-line ones setPlainText.
        if (auto* line = qobject_cast<QLineEdit*>(edit))
            line->setText(text);
        else
            qobject_cast<QPlainTextEdit*>(edit)->setPlainText(text);
        Click(editor, "btn3");
        // Counts meetings with the row's title: 1 if the save wrote it, 0 if it was refused.
        const std::string written = test::Value(
            *fixture_, "SELECT COUNT(*) FROM meeting WHERE title='" + title.toStdString() + "'");
        if (message.isEmpty()) {
            QVERIFY(editor.Execute);
            QCOMPARE(written, std::string("1"));
            // Removes the accepted meeting again so its title is free for later tests.
            fixture_->Sql().Query("DELETE FROM meeting WHERE title='" + title.toStdString() + "'");
            return;
        }
        // A refused save shows the row's message, leaves the dialog open, writes nothing and keeps
        // the text in its box unchanged.
        QCOMPARE(LastMessage().text, message);
        QVERIFY(!editor.Execute);
        QVERIFY(editor.isVisible());
        QCOMPARE(written, std::string("0"));
        if (auto* line = qobject_cast<QLineEdit*>(edit))
            QCOMPARE(line->text(), text);
        else
            QCOMPARE(qobject_cast<QPlainTextEdit*>(edit)->toPlainText(), text);
    }

    // A change whose write fails (a title another desk took since the list was read) keeps the
    // dialog open with the edits.
    void changeThatCannotBeWrittenKeepsTheEdits()
    {
        // The list is read before "后来的会议" exists, so the dialog's check against the list does not
        // see that title and only the database update refuses it.
        const int id = test::MakeMeeting(*fixture_, "改名会议", 0);
        auto list = ReadList();
        test::MakeMeeting(*fixture_, "后来的会议", 0);
        Tfrm_EdtMeeting editor(fixture_->App());
        editor.Mode = 0;
        editor.MeetingList = list.get();
        editor.SetMeeting(*Find(*list, id));
        editor.show();
        TypeText(W<QLineEdit>(editor, "edtTitle"), "后来的会议");
        TypeText(W<QPlainTextEdit>(editor, "mmoRemark"), "改过的备注");
        Click(editor, "btn3");
        QCOMPARE(LastMessage().text,
                 QString("对不起，将会议记录更新到数据库时发生异常，未能正确写入，请稍后重试！"));
        QVERIFY(!editor.Execute);
        QVERIFY(editor.isVisible());
        // The remark typed before the failed update is still in the dialog, and the database title
        // is unchanged.
        QCOMPARE(W<QPlainTextEdit>(editor, "mmoRemark")->toPlainText(), QString("改过的备注"));
        QCOMPARE(test::Value(*fixture_, "SELECT title FROM meeting WHERE id=" + std::to_string(id)),
                 std::string("改名会议"));
        // Only the title is retyped; the save then writes it together with the remark kept from
        // before.
        TypeText(W<QLineEdit>(editor, "edtTitle"), "改好的会议");
        Click(editor, "btn3");
        QVERIFY(editor.Execute);
        QCOMPARE(test::Value(*fixture_, "SELECT CONCAT(title,'/',remark) FROM meeting WHERE id=" +
                                            std::to_string(id)),
                 std::string("改好的会议/改过的备注"));
    }

    // A database id so long that "id + mark + extension" would overflow the banner column: the
    // name still fits, the banner goes up under it and the meeting is written with it.
    void bannerNameFitsItsColumn()
    {
        // The database id is swapped in only for the upload and restored right after btn2, before
        // any check that could end the test early with the long id still set.
        const std::string saved = fixture_->App().s_DatabaseId;
        fixture_->App().s_DatabaseId = "organisation_database_2026";
        Tfrm_EdtMeeting editor(fixture_->App());
        editor.show();
        W<QLineEdit>(editor, "edtBannerImg")->setText(MakeFile(folder_, "wide.jpeg", 1000, "JPG"));
        Click(editor, "btn2");
        fixture_->App().s_DatabaseId = saved;
        QCOMPARE(LastMessage().text, QString("上传主题图片成功！"));
        const std::string name = editor.Meeting().f_bannerimg();
        // 32 is the banner column's width; the name is printed if it is longer.
        QVERIFY2(name.size() <= 32, name.c_str());
        // The four-letter suffix .jpeg is kept whole in the server name.
        QVERIFY(QString::fromStdString(name).endsWith(".jpeg"));
        QCOMPARE(ServerFileSize(name), 1000);
        TypeText(W<QLineEdit>(editor, "edtTitle"), "长库名会议");
        Click(editor, "btn3");
        QVERIFY(editor.Execute);
        QCOMPARE(test::Value(*fixture_, "SELECT bannerimg FROM meeting WHERE title='长库名会议'"),
                 name);
    }

    // Only a picture of the kind its suffix names goes up; its server name has the suffix in
    // lower case.
    void bannerMustBeAPictureOfItsSuffix_data()
    {
        // The content format may differ from the file's suffix; the rows check that both must
        // agree.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("format");  // of the content; empty: no picture
        QTest::addColumn<QString>("stored");     // suffix of the server name; empty: refused
        QTest::newRow("text") << "notes.txt" << QByteArray() << QString();
        QTest::newRow("no picture named .jpg") << "fake.jpg" << QByteArray() << QString();
        QTest::newRow("BMP named .png") << "other.png" << QByteArray("BMP") << QString();
        QTest::newRow("PNG in capitals") << "Photo.PNG" << QByteArray("PNG") << ".png";
        QTest::newRow("BMP") << "plain.bmp" << QByteArray("BMP") << ".bmp";
        QTest::newRow("GIF") << "moving.Gif" << QByteArray("GIF") << ".gif";
    }
    void bannerMustBeAPictureOfItsSuffix()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, format);
        QFETCH(QString, stored);
        // Rows without a format get filler only, which no picture reader takes.
        const QString local =
            MakeFile(folder_, name, 2000, format.isEmpty() ? nullptr : format.constData());
        // The server's banner folder; counting its files shows that a refused upload leaves no
        // file behind.
        const QDir images(QString::fromStdString(
            (fixture_->Folder() / "files" / "homepage" / "qrcodesign" / "images").string()));
        const auto uploaded = [&] { return images.entryList(QDir::Files).size(); };
        const auto before = uploaded();
        Tfrm_EdtMeeting editor(fixture_->App());
        editor.show();
        W<QLineEdit>(editor, "edtBannerImg")->setText(local);
        Click(editor, "btn2");
        // Empty when the upload was refused, since the meeting then has no banner name.
        const QString banner = QString::fromStdString(editor.Meeting().f_bannerimg());
        if (stored.isEmpty()) {
            QCOMPARE(LastMessage().text, QString("对不起，只能上传JPG、PNG、GIF或BMP格式的图片！"));
            QVERIFY(banner.isEmpty());
            QCOMPARE(uploaded(), before);
        } else {
            QCOMPARE(LastMessage().text, QString("上传主题图片成功！"));
            QVERIFY2(banner.endsWith(stored), qPrintable(banner));
            QCOMPARE(ServerFileSize(banner.toStdString()), 2000);
        }
    }

    void titleChecks()
    {
        // The id is kept so the change cases below can open this meeting.
        const int a = test::MakeMeeting(*fixture_, "Title Check", 0);
        test::MakeMeeting(*fixture_, "Other Meeting", 0);
        auto list = ReadList();
        // Builds a fresh editor for each attempt, loads the meeting when one is given, types the
        // title and saves; it returns Execute, and the editor is destroyed on return.
        const auto save = [&](int mode, const Tmeeting* meeting, const QString& title) {
            Tfrm_EdtMeeting editor(fixture_->App());
            editor.Mode = mode;
            editor.MeetingList = list.get();
            if (meeting)
                editor.SetMeeting(*meeting);
            editor.show();
            TypeText(W<QLineEdit>(editor, "edtTitle"), title);
            Click(editor, "btn3");
            return editor.Execute;
        };
        // Empty after trimming.
        QVERIFY(!save(1, nullptr, "   "));
        // An empty title and a taken one are told apart by caption as well as text.
        QCOMPARE(LastMessage().text, QString("会议主题不能为空，请重新输入！"));
        QCOMPARE(LastMessage().caption, QString("操作提示"));
        // A new meeting may not take a title in use, after trimming; case and inner blanks count.
        QVERIFY(!save(1, nullptr, " Title Check "));
        QCOMPARE(LastMessage().text, QString("输入的会议主题已经存在，请重新输入！"));
        QCOMPARE(LastMessage().caption, QString("提示"));
        // The database keeps titles apart without regard to case: the dialog's check lets a
        // title differing in case pass, the write refuses it and the dialog stays open.
        QVERIFY(!save(1, nullptr, "title check"));
        // The dialog's own check compares case, so "title check" passes it; the database refuses
        // the insert.
        QCOMPARE(LastMessage().text,
                 QString("对不起，将会议记录写入数据库时发生异常，未能正确写入，请稍后重试！"));
        // The doubled inner blank makes a different title, so this save succeeds and a meeting
        // "Title  Check" now exists.
        QVERIFY(save(1, nullptr, "Title  Check"));
        // A changed meeting keeps its own title, and may not take another's.
        const Tmeeting* own = Find(*list, a);
        // A changed meeting's check passes over the meeting itself, so saving under its own title
        // succeeds.
        QVERIFY(save(0, own, "Title Check"));
        QVERIFY(!save(0, own, "Other Meeting"));
        QCOMPARE(LastMessage().text, QString("输入的会议主题已经存在，请重新输入！"));
        // Renames meeting a in the database; the list read above still holds its old title.
        QVERIFY(save(0, own, "Renamed Meeting"));
    }

    void cancelAndRefusalsLeaveTheCallersMeeting()
    {
        // "Taken Title" exists in the database and in the list read next, so the dialog's check
        // refuses it.
        const int id = test::MakeMeeting(*fixture_, "Unchanged Meeting", 0);
        test::MakeMeeting(*fixture_, "Taken Title", 0);
        auto list = ReadList();
        const Tmeeting* original = Find(*list, id);
        // A copy of the caller's record, taken before the editor sees it, to compare against at
        // the end.
        const Tmeeting before = *original;

        Tfrm_EdtMeeting editor(fixture_->App());
        editor.Mode = 0;
        editor.MeetingList = list.get();
        // The editor gets the caller's record; the checks at the end show that no edit, refused
        // save or cancel changed it.
        editor.SetMeeting(*original);
        editor.show();
        // A refused title leaves the dialog open and the caller's record as it was.
        TypeText(W<QLineEdit>(editor, "edtTitle"), "Taken Title");
        // The remark is changed along with the title, so the final check also covers fields other
        // than the refused one.
        TypeText(W<QPlainTextEdit>(editor, "mmoRemark"), "changed");
        Click(editor, "btn3");
        QVERIFY(!editor.Execute);
        QVERIFY(editor.isVisible());
        // A room count that is no integer gets a message, not a conversion error.
        TypeText(W<QLineEdit>(editor, "edtTitle"), "Fine Title");
        // "3x" is not an integer; the save shows a message and the dialog stays open, with no
        // exception escaping.
        W<QLineEdit>(editor, "edtDoubleBedNum")->setText("3x");
        Click(editor, "btn3");
        QCOMPARE(LastMessage().text, QString("房间数量必须是整数，请重新输入！"));
        QVERIFY(!editor.Execute);
        QVERIFY(editor.isVisible());
        // btn4 closes the dialog with Execute false.
        Click(editor, "btn4");
        QVERIFY(!editor.Execute);
        QVERIFY(editor.isHidden());
        QCOMPARE(original->f_title(), before.f_title());
        QCOMPARE(original->f_remark(), before.f_remark());
        QCOMPARE(original->f_doublebednum(), before.f_doublebednum());
        // The updated flags are compared too, so no setter of the caller's record was called, not
        // just its values left equal.
        QCOMPARE(original->title_Updated(), before.title_Updated());
        QCOMPARE(original->remark_Updated(), before.remark_Updated());
    }

private:
    // Every meeting, with no condition, newest first.
    std::unique_ptr<TmeetingList> ReadList()
    {
        return TmeetingList::ReadFromDB(fixture_->Accessor(), {}, "Id desc");
    }
    // A linear scan; the returned pointer belongs to the list and stays valid only as long as the
    // list does, and an id not in the list ends the run.
    static const Tmeeting* Find(const TmeetingList& list, int id)
    {
        for (int i = 0; i < list.Count(); ++i)
            if (list.Get(i)->f_id() == id)
                return list.Get(i);
        qFatal("meeting %d not in the list", id);
    }
    // The newest message shown by the editor; when there is none it gives a default message with
    // empty text and caption, so a comparison fails instead of reading past the end.
    test::ScriptedShellUi::Message LastMessage()
    {
        const auto messages = fixture_->Ui().Messages();
        if (messages.empty())
            return {};
        return messages.back();
    }
    // The banner's size in the server's image folder; the error_code overload does not throw, and
    // a missing file gives -1, which no expected size matches.
    qint64 ServerFileSize(const std::string& name)
    {
        const auto path =
            fixture_->Folder() / "files" / "homepage" / "qrcodesign" / "images" / name;
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        return error ? -1 : static_cast<qint64>(size);
    }
    // Clicking a field button starts a new field, the controls are filled and btn5 saves it; the
    // caller checks the resulting message.
    void AddField(Tfrm_EdtMeeting& editor, const char* button, const QString& hint, int type,
                  const QString& content, int order, bool required)
    {
        Click(editor, button);
        // A failed check here returns from this helper only; Qt Test still marks the test function
        // failed.
        QCOMPARE(editor.FormsetMode, 0);
        TypeText(W<QLineEdit>(editor, "edtPlaceholderText"), hint);
        W<QComboBox>(editor, "cbbFieldType")->setCurrentIndex(type);
        W<QPlainTextEdit>(editor, "mmoFormSetContent")->setPlainText(content);
        W<QLineEdit>(editor, "edtOrderNo")->setText(QString::number(order));
        W<QCheckBox>(editor, "chkIsRequired")->setChecked(required);
        Click(editor, "btn5");
    }

    // Shared by every test function; started in initTestCase and released in cleanupTestCase.
    std::unique_ptr<test::ClientFixture> fixture_;
    // Holds the local files MakeFile writes; it and its files are removed when the test object is
    // destroyed.
    QTemporaryDir folder_;
};

// Creates the application object and runs every test function of the class; the moc include is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(MeetingEditorTest)
#include "MeetingEditorTest.moc"
