// The person list against the application server: the category tree, paging and filters, the
// department rule, search text taken literally, range deletion with the participant rows, badge
// printing of a range, the photo and QR exports and renumbering.
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QRegularExpression>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <optional>

#include "meetings/desk/TfrmIdCardSign.h"
#include "meetings/persons/PersonPages.h"
#include "meetings/persons/TfrmAddEmp.h"
#include "meetings/persons/TfrmEmpList.h"
#include "meetings/printing/BadgePrinting.h"
#include "meetings/printing/PrintingPages.h"
#include "shell/settings/ProgramSettings.h"
#include "tests/meetings/support/DeskTestSupport.h"
#include "tests/meetings/support/PdfPrinters.h"
#include "tests/meetings/support/QrDecode.h"

using namespace marlox;

// Qt Test case for the person list. Persons with EmpNo T10001 to T10120 are added once in
// initTestCase; later slots delete some of them and read the rows that remain.
class EmpListTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ClientFixture> fixture_;
    // Shared by every slot and changed by some: the print settings in initTestCase and gPdfOneFile
    // in the badge test.
    TProgramSettings settings_;
    // Serves as the application folder, so exported photos, QR images, the badge template and
    // m.ini all land under it.
    QTemporaryDir folder_;
    // Reset after the fixture in cleanupTestCase.
    std::unique_ptr<TBadgePrinting> printing_;  ///< Registered with the fixture's pages.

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
    // Numeric result of a one-value query; std::stoi throws if the result is not a number.
    int Count(const std::string& sql) { return std::stoi(Value(sql)); }
    QString LastMessage() const
    {
        const auto messages = fixture_->Ui().Messages();
        return messages.empty() ? QString() : messages.back().text;
    }
    // Replaces the application's operator with a new one, op1, with the given role and department.
    // init() sets role 00 and department 01 again before each slot, so a slot that changes the
    // operator does not affect the next one.
    void SetOperator(const char* role, const char* department)
    {
        auto& op = fixture_->App().a_Operator;
        op = std::make_unique<Toperator>();
        op->f_operatorid("op1");
        op->f_roleid(role);
        op->f_departid(department);
    }
    // Texts of one ListGrid1 column on the current page only, skipping empty cells.
    static QStringList Column(TfrmEmpList& page, int column)
    {
        QStringList texts;
        auto* grid = Find<QTableWidget>(page, "ListGrid1");
        for (int r = 0; r < grid->rowCount(); ++r)
            if (const auto* item = grid->item(r, column))
                texts << item->text();
        return texts;
    }
    // cbb1 picks what is searched. As used here, index 0 is the person number, 2 the name and 4
    // the join date; btn10 runs the search.
    void Search(TfrmEmpList& page, int item, const QString& text)
    {
        Find<QComboBox>(page, "cbb1")->setCurrentIndex(item);
        Find<QLineEdit>(page, "edt1")->setText(text);
        Click(page, "btn10");
    }
    // Persons named with `prefix` and a number, in category `depId` of operator department '09'.
    void AddPersons(const std::string& prefix, const std::string& depId, int from, int count)
    {
        // The recursive CTE yields n from `from` to from+count-1. Each n becomes employeeid n,
        // EmpNo "T"+n and Name prefix+n. For example, from 10001 with count 30 gives T10001 to
        // T10030.
        fixture_->Sql().Query("INSERT INTO employee (employeeid, EmpNo, Name, DepId, DepartId) "
                              "WITH RECURSIVE s (n) AS (SELECT " +
                              std::to_string(from) +
                              " UNION ALL SELECT n+1 "
                              "FROM s WHERE n < " +
                              std::to_string(from + count - 1) +
                              ") "
                              "SELECT n, CONCAT('T', n), CONCAT('" +
                              prefix + "', n), '" + depId + "', '09' FROM s");
    }

private slots:
    void initTestCase()
    {
        QString error;
        fixture_ = test::ClientFixture::Start(error);
        QVERIFY2(fixture_, qPrintable(error));
        // The trailing slash matters because file paths are built on top of gAppPath.
        fixture_->App().gAppPath = folder_.path() + QLatin1Char('/');
        SetOperator("00", "01");
        // One copy per badge on a paper of 85 by 100.
        settings_.gPrintNum = 1;
        settings_.gPaperWidth = 85;
        settings_.gPaperHeight = 100;
        RegisterPersonPages(fixture_->App(), settings_, nullptr);
        auto& sql = fixture_->Sql();
        // INSERT IGNORE keeps existing departments. Category 0101 is not inserted here, yet the
        // tree test expects it.
        sql.Query("INSERT IGNORE INTO department (depid, depname) VALUES ('01','嘉宾'),"
                  "('010101','特邀'),('015','三位码')");
        // Four groups of thirty with contiguous ids 10001 to 10120; 乙类 holds 10031 to 10060.
        AddPersons("甲类", "01", 10001, 30);
        AddPersons("乙类", "0101", 10031, 30);
        AddPersons("丙类", "010101", 10061, 30);
        AddPersons("丁类", "015", 10091, 30);
    }
    void cleanupTestCase()
    {
        fixture_.reset();
        printing_.reset();
    }
    void init() { SetOperator("00", "01"); }

    // Category codes nest by their leading characters: 010101 sits under 0101, which sits under
    // 01, all below the single root. The three-character code 015 appears nowhere in the tree.
    void categoryTreeNestsByLevel()
    {
        TfrmEmpList page(fixture_->App(), settings_, nullptr);
        page.show();
        auto* tree = Find<QTreeWidget>(page, "tv1");
        QCOMPARE(tree->topLevelItemCount(), 1);
        QTreeWidgetItem* root = tree->topLevelItem(0);
        QCOMPARE(root->text(0), QStringLiteral("所有分类"));
        const auto found = tree->findItems(QStringLiteral("010101-特邀"), Qt::MatchRecursive);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0]->parent()->text(0).left(5), QStringLiteral("0101-"));
        QCOMPARE(found[0]->parent()->parent()->text(0).left(3), QStringLiteral("01-"));
        QVERIFY(tree->findItems(QStringLiteral("015"), Qt::MatchRecursive | Qt::MatchStartsWith)
                    .isEmpty());
    }

    void pagesAndFiltersByCategory()
    {
        TfrmEmpList page(fixture_->App(), settings_, nullptr);
        page.show();
        const int all =
            Count("SELECT COUNT(*) FROM employee e JOIN department d ON e.DepId=d.DepId");
        // Total counts persons whose category is in department. Pages hold 50 rows, so AllPages11
        // is the total rounded up by fifty: 130 persons give (130+49)/50 = 3 pages.
        QCOMPARE(page.Total, all);
        QCOMPARE(page.AllPages11, (all + 49) / 50);
        QCOMPARE(Find<QTableWidget>(page, "ListGrid1")->rowCount(), 50);
        QCOMPARE(Find<QLabel>(page, "lblTotal")->text(), QString("合计：%1个").arg(all));
        // btn8 goes to the last page, which holds the remainder, or a full 50 when the total
        // divides evenly.
        Click(page, "btn8");
        QCOMPARE(page.CurrentPage11, page.AllPages11);
        QCOMPARE(Find<QTableWidget>(page, "ListGrid1")->rowCount(), all % 50 == 0 ? 50 : all % 50);
        // The three-character category is only in the list of every category.
        QVERIFY(page.condition.empty());

        auto* tree = Find<QTreeWidget>(page, "tv1");
        tree->setCurrentItem(tree->findItems(QStringLiteral("01-嘉宾"), Qt::MatchRecursive)[0]);
        // Setting the current item does not run the handler, so tv1Click is called directly; it
        // also returns to page 1.
        page.tv1Click();
        QCOMPARE(page.CurrentPage11, 1);
        // The code's beginning matches: the categories below it, and a stray longer code too.
        QCOMPARE(page.Total, Count("SELECT COUNT(*) FROM employee e JOIN department d ON "
                                   "e.DepId=d.DepId WHERE e.DepId LIKE '01%'"));
        // 010101 holds exactly the thirty 丙类 persons, so there is one page.
        tree->setCurrentItem(tree->findItems(QStringLiteral("010101-特邀"), Qt::MatchRecursive)[0]);
        page.tv1Click();
        QCOMPARE(page.Total, 30);
        QCOMPARE(page.AllPages11, 1);

        // Page 0 is refused with a message.
        Find<QLineEdit>(page, "edtPageNo")->setText("0");
        Click(page, "btn9");
        QCOMPARE(LastMessage(), QStringLiteral("输入页码无效，请重新输入！"));
        // The page box takes digits only.
        Find<QLineEdit>(page, "edtPageNo")->clear();
        // Typing "x2" leaves only "2".
        QTest::keyClicks(Find<QLineEdit>(page, "edtPageNo"), "x2");
        QCOMPARE(Find<QLineEdit>(page, "edtPageNo")->text(), QStringLiteral("2"));
    }

    // Person numbers, mobiles and identity numbers are shown whole, whatever the font.
    void numbersAreShownWhole()
    {
        TfrmEmpList page(fixture_->App(), settings_, nullptr);
        page.show();
        auto* grid = Find<QTableWidget>(page, "ListGrid1");
        QVERIFY(grid->rowCount() > 0);
        const QAbstractItemView& view = *grid;
        // Columns 0, 4 and 7 must be at least as wide as their widest content; a failure reports
        // the title and both widths.
        for (const int column : {0, 4, 7}) {
            const QString title = grid->horizontalHeaderItem(column)->text();
            QVERIFY2(view.sizeHintForColumn(column) <= grid->columnWidth(column),
                     qPrintable(QStringLiteral("%1: %2 > %3")
                                    .arg(title)
                                    .arg(view.sizeHintForColumn(column))
                                    .arg(grid->columnWidth(column))));
        }
        // A column keeps at least its own width.
        QVERIFY(grid->columnWidth(9) >= 200);
    }

    void otherRolesSeeTheirDepartmentOnly()
    {
        // Role 01 in department 09 sees every person whose DepartId is 09, counted without the
        // category join.
        SetOperator("01", "09");
        TfrmEmpList page(fixture_->App(), settings_, nullptr);
        page.show();
        // The three-character category has no place in the category join's tree but its persons
        // are listed: every person of the department, whatever an earlier test deleted.
        QCOMPARE(Count("SELECT COUNT(*) FROM employee WHERE DepartId='09' AND DepId='015'"), 30);
        QCOMPARE(page.Total, Count("SELECT COUNT(*) FROM employee WHERE DepartId='09'"));
        // The first page is full, with 50 numbers starting with T.
        QVERIFY(Column(page, 0).filter(QRegularExpression("^T")).size() == 50);
    }

    void searchTakesTheTextLiterally_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("names");
        // Each text must match only the name that contains it literally: with % or _ taken as
        // wildcards, the decoys 检索cxd and 检索exf would be listed as well.
        QTest::newRow("quote") << "'" << QStringList{"检索a'b"};
        QTest::newRow("percent") << "%" << QStringList{"检索c%d"};
        QTest::newRow("underscore") << "_" << QStringList{"检索e_f"};
    }
    void searchTakesTheTextLiterally()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, names);
        // The slot runs once per data row, so the five names are inserted only on the first run;
        // '' in SQL is one quote.
        if (Count("SELECT COUNT(*) FROM employee WHERE Name LIKE '检索%'") == 0)
            fixture_->Sql().Query("INSERT INTO employee (employeeid, EmpNo, Name, DepId) VALUES "
                                  "(20001,'S1','检索a''b','02'),(20002,'S2','检索c%d','02'),(20003,"
                                  "'S3','检索e_f','02'),"
                                  "(20004,'S4','检索cxd','02'),(20005,'S5','检索exf','02')");
        TfrmEmpList page(fixture_->App(), settings_, nullptr);
        page.show();
        Search(page, 2, text);
        QCOMPARE(Column(page, 2), names);
    }

    void searchesTheJoinDate()
    {
        TfrmEmpList page(fixture_->App(), settings_, nullptr);
        page.show();
        // Today's date must match the persons created today, and there is at least one.
        Search(page, 4, QDate::currentDate().toString("yyyy-MM-dd"));
        QCOMPARE(page.Total, Count("SELECT COUNT(*) FROM employee e JOIN department d ON "
                                   "e.DepId=d.DepId WHERE DATE(CreateTime)=CURDATE()"));
        QVERIFY(page.Total > 0);
        // Text that is no date matches nobody rather than failing.
        Search(page, 4, "kein Datum");
        QCOMPARE(page.Total, 0);
    }

    void deletesTheSelectedRangeWithParticipantRows()
    {
        // Every 甲类 person becomes a participant of a new meeting.
        const int meeting = test::MakeMeeting(*fixture_, "删除范围", 0);
        fixture_->Sql().Query("INSERT INTO participants (MeetingId, EmpNo) SELECT " +
                              std::to_string(meeting) +
                              ", EmpNo FROM employee WHERE Name LIKE '甲类%'");
        TfrmEmpList page(fixture_->App(), settings_, nullptr);
        page.show();
        Search(page, 2, "甲类");
        auto* grid = Find<QTableWidget>(page, "ListGrid1");
        // Numbers of rows 2 to 6 of the search result, the five rows selected next across columns
        // 0 to 18.
        const QStringList numbers = Column(page, 0).mid(2, 5);
        grid->setCurrentCell(2, 0);
        grid->setRangeSelected(QTableWidgetSelectionRange(2, 0, 6, 18), true);
        // An Ok answer is queued for the confirmation before the click.
        fixture_->Ui().AnswerMessages({MessageAnswer::Ok});
        Click(page, "btn3");
        QCOMPARE(LastMessage(), QStringLiteral("删除人员信息资料成功！"));
        // 30 − 5 leaves 25 in both the list and the meeting, and the deleted numbers have no
        // participant rows left.
        QCOMPARE(page.Total, 25);
        const std::string list = "'" + numbers.join("','").toStdString() + "'";
        QCOMPARE(Count("SELECT COUNT(*) FROM employee WHERE EmpNo IN (" + list + ")"), 0);
        QCOMPARE(Count("SELECT COUNT(*) FROM participants WHERE EmpNo IN (" + list + ")"), 0);
        QCOMPARE(
            Count("SELECT COUNT(*) FROM participants WHERE MeetingId=" + std::to_string(meeting)),
            25);
    }

    void printsTheBadgesOfARange()
    {
        QTemporaryDir out;
        // The badge printer writes to badge.pdf, and the badge template is copied into the
        // application folder.
        auto printers = std::make_shared<test::PdfPrinters>(QStringList{out.path() + "/badge.pdf"});
        QFile::copy(MARLOX_SOURCE_DIR "/meetings/printing/templates/PrintCard.fr3",
                    folder_.path() + "/PrintCard.fr3");
        // Kept in the member printing_ and registered with the printing pages before the list gets
        // it.
        printing_ = std::make_unique<TBadgePrinting>(fixture_->App(), settings_, printers,
                                                     folder_.path().toStdString() + "/m.ini",
                                                     TFrameSourceFactory{});
        RegisterPrintingPages(fixture_->App(), *printing_);
        TfrmEmpList page(fixture_->App(), settings_, printing_.get());
        page.show();
        Search(page, 2, "乙类");
        auto* grid = Find<QTableWidget>(page, "ListGrid1");
        grid->setCurrentCell(0, 0);
        // Rows 0 and 1 are selected across all columns; the batch print must show no message.
        grid->setRangeSelected(QTableWidgetSelectionRange(0, 0, 1, 18), true);
        const auto before = fixture_->Ui().Messages().size();
        Click(page, "btn15");
        QCOMPARE(fixture_->Ui().Messages().size(), before);
        // The last badge printed is the second row's.
        QVERIFY(test::PdfText(out.path() + "/badge.pdf").contains(Column(page, 2)[1]));

        // On the PDF printer the batch says where its files went and opens them: the folder of
        // the file a badge, or the one file.
        const QString pdfFolder = out.filePath("pdf");
        // Printing goes through TPrintersWithPdf, whose output folder comes from the lambda.
        TBadgePrinting toPdf(
            fixture_->App(), settings_,
            std::make_shared<TPrintersWithPdf>(std::make_shared<test::PdfPrinters>(QStringList{}),
                                               [pdfFolder] { return pdfFolder; }),
            folder_.path().toStdString() + "/m.ini", TFrameSourceFactory{});
        TfrmEmpList pdfPage(fixture_->App(), settings_, &toPdf);
        pdfPage.show();
        Search(pdfPage, 2, "乙类");
        auto* pdfGrid = Find<QTableWidget>(pdfPage, "ListGrid1");
        pdfGrid->setCurrentCell(0, 0);
        pdfGrid->setRangeSelected(QTableWidgetSelectionRange(0, 0, 1, 18), true);
        // With one file per badge, the two badges give a folder as the opened path; with
        // gPdfOneFile, a single file. Both lie under pdfFolder.
        for (const bool oneFile : {false, true}) {
            settings_.gPdfOneFile = oneFile;
            Click(pdfPage, "btn15");
            const QString opened = fixture_->Ui().Opened().back();
            QCOMPARE(LastMessage(), (oneFile ? QStringLiteral("胸卡已打印为PDF文件。")
                                             : QStringLiteral("胸卡已打印为2个PDF文件。")) +
                                        QStringLiteral("\n文件保存在：") + opened);
            QCOMPARE(QFileInfo(opened).isDir(), !oneFile);
            QCOMPARE(QFileInfo(opened).absoluteFilePath().startsWith(pdfFolder), true);
        }
        // Restored, since the settings are shared with later slots.
        settings_.gPdfOneFile = false;

        // One badge goes through the badge window for the current row.
        QString shown;
        // Records the name, EmpNo and mode of the dialog btn11 opens and rejects it, so nothing is
        // printed.
        fixture_->Ui().ScriptDialog([&shown](QDialog& dialog) {
            shown = dialog.objectName() + "/" + dialog.property("EmpNo").toString() + "/" +
                    dialog.property("mode").toString();
            return int(QDialog::Rejected);
        });
        Click(page, "btn11");
        QCOMPARE(shown, "TfrmPrintCard/" + Column(page, 0)[0] + "/0");
    }

    // A photo changed in the person editor is the one the desk's card shows and a batch-printed
    // badge carries, and a cleared photo is gone from both: the desk and the printing read the
    // photo cache first, and the editor keeps it in step with the stored photo.
    void aChangedPhotoIsShownAtTheDeskAndPrinted()
    {
        // A 乙类 person, added as the only participant of a new meeting.
        const std::string empNo = "T10045";  // 乙类10045
        const int meeting = test::MakeMeeting(*fixture_, "换照片后的签到", 0);
        fixture_->Sql().Query("INSERT INTO participants (MeetingId, EmpNo) VALUES (" +
                              std::to_string(meeting) + ",'" + empNo + "')");
        // Edits the person in mode 1. With a colour it saves a filled JPEG, queues it for the file
        // picker and clicks btn2; without one it clicks btn3. btn12 saves either way.
        const auto editPhoto = [&](std::optional<Qt::GlobalColor> colour) {
            TfrmAddEmp editor(fixture_->App(), settings_);
            editor.mode = 1;
            editor.empno = empNo;
            editor.show();
            if (colour) {
                QImage face(120, 160, QImage::Format_RGB32);
                face.fill(*colour);
                // The file name carries the colour value, so the red and the blue photo are
                // different files.
                const QString file = folder_.filePath("face-" + QString::number(*colour) + ".jpg");
                QVERIFY(face.save(file, "JPEG"));
                fixture_->Ui().AnswerPickers({file});
                Click(editor, "btn2");
            } else {
                Click(editor, "btn3");
            }
            Click(editor, "btn12");
            QCOMPARE(LastMessage(), QStringLiteral("修改人员信息成功！"));
        };
        // Pixels of a picture near `colour`.
        const auto near = [](const QImage& image, QColor colour) {
            int n = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    n += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                             std::abs(c.blue() - colour.blue()) <
                         90;
                }
            return n;
        };

        Toperator op;
        op.f_operatorid("op1");
        op.f_roleid("00");
        // An operator of role 00 with a rights string of all ones runs the desk.
        op.f_rights("1111111111111111111111");
        TfrmIdCardSign desk(fixture_->App(), settings_, op);
        desk.show();
        auto* meetings = Find<QComboBox>(desk, "cbbMeeting");
        // Picks the new meeting by its id in the combo's data, then btn1.
        meetings->setCurrentIndex(meetings->findData(meeting));
        Click(desk, "btn1");
        // The desk is on screen only for its scans: while it is shown, boxes go to its status
        // line, and the editor's and the list's are the ones checked here.
        desk.hide();
        // Shows the desk, scans the number with Return, copies the shown photo and hides the desk
        // again.
        const auto deskPhoto = [&] {
            desk.show();
            auto* box = Find<QLineEdit>(desk, "edtCardNo");
            box->setText(QString::fromStdString(empNo));
            QTest::keyClick(box, Qt::Key_Return);
            QImage photo = Find<QLabel>(desk, "img1")->pixmap().toImage();
            desk.hide();
            return photo;
        };

        QTemporaryDir out;
        const QString pdf = out.filePath("badge.pdf");
        auto printers = std::make_shared<test::PdfPrinters>(QStringList{pdf});
        QFile::copy(MARLOX_SOURCE_DIR "/meetings/printing/templates/PrintCard.fr3",
                    folder_.path() + "/PrintCard.fr3");
        TBadgePrinting printing(fixture_->App(), settings_, printers,
                                folder_.path().toStdString() + "/m.ini", TFrameSourceFactory{});
        TfrmEmpList page(fixture_->App(), settings_, &printing);
        page.show();
        // A search by number gives exactly one row.
        Search(page, 0, QString::fromStdString(empNo));
        QCOMPARE(Column(page, 0), QStringList{QString::fromStdString(empNo)});
        // Removes the previous PDF first, prints row 0 alone and renders page 1 at 72 dpi.
        const auto printedBadge = [&] {
            QFile::remove(pdf);
            auto* grid = Find<QTableWidget>(page, "ListGrid1");
            grid->setCurrentCell(0, 0);
            grid->setRangeSelected(QTableWidgetSelectionRange(0, 0, 0, 18), true);
            Click(page, "btn15");
            return test::PdfPageImage(pdf, 1, 72);
        };

        // Red then blue, so the second change must replace the first everywhere.
        editPhoto(Qt::red);
        editPhoto(Qt::blue);
        QImage shown = deskPhoto();
        QVERIFY(!shown.isNull());
        // More than half of the desk photo is blue and none of it red.
        QVERIFY(near(shown, Qt::blue) > shown.width() * shown.height() / 2);
        QCOMPARE(near(shown, Qt::red), 0);
        QImage badge = printedBadge();
        QVERIFY(!badge.isNull());
        QVERIFY2(near(badge, Qt::blue) > 1000, qPrintable(QString::number(near(badge, Qt::blue))));
        QCOMPARE(near(badge, Qt::red), 0);

        // Clearing the photo removes the cached file, the desk shows no picture, and the badge
        // still prints, without blue.
        editPhoto(std::nullopt);
        QVERIFY(
            !QFile::exists(folder_.filePath("photo/" + QString::fromStdString(empNo) + ".jpg")));
        QVERIFY(deskPhoto().isNull());
        badge = printedBadge();
        QVERIFY(!badge.isNull());
        QCOMPARE(near(badge, Qt::blue), 0);
    }

    void exportsPhotosAndQrCodesAsJpegFiles()
    {
        QImage face(40, 50, QImage::Format_RGB32);
        face.fill(Qt::red);
        // JPEG bytes of a red picture, stored as a hex literal for two persons and for a person
        // numbered ../escape.
        QByteArray jpeg;
        {
            QBuffer buffer(&jpeg);
            buffer.open(QIODevice::WriteOnly);
            face.save(&buffer, "JPEG");
        }
        fixture_->Sql().Query("UPDATE employee SET Photo=X'" + jpeg.toHex().toStdString() +
                              "' WHERE EmpNo IN ('T10040','T10041')");
        fixture_->Sql().Query("INSERT INTO employee (employeeid, EmpNo, Name, DepId, Photo) VALUES "
                              "(30001,'../escape','越界','02',X'" +
                              jpeg.toHex().toStdString() + "')");
        TfrmEmpList page(fixture_->App(), settings_, nullptr);
        page.show();
        // Photos go to photo/ byte for byte as stored. The ../escape person must not produce
        // escape.jpg beside that folder.
        Click(page, "btn14");
        // The messages name the folders the files are in.
        QCOMPARE(LastMessage(),
                 QStringLiteral("导出人员头像成功！在%1/photo文件夹里面。").arg(folder_.path()));
        QFile photo(folder_.path() + "/photo/T10040.jpg");
        QVERIFY(photo.open(QIODevice::ReadOnly));
        QCOMPARE(photo.readAll(), jpeg);
        QVERIFY(!QFile::exists(folder_.path() + "/escape.jpg"));

        // QR codes go to wximg/ as JPEG files, which begin with the bytes FF D8 FF.
        Click(page, "btn13");
        QCOMPARE(LastMessage(),
                 QStringLiteral("导出人员二维码成功！在%1/wximg文件夹里面。").arg(folder_.path()));
        QFile qr(folder_.path() + "/wximg/T10041.jpg");
        QVERIFY(qr.open(QIODevice::ReadOnly));
        QVERIFY(qr.readAll().startsWith("\xFF\xD8\xFF"));
        // The code carries the number alone, as the desk reads it: no byte-order mark.
        QCOMPARE(test::DecodeQrFile(qr.fileName()), std::string("\x54\x31\x30\x30\x34\x31"));
        QVERIFY(!QFile::exists(folder_.path() + "/escape.jpg"));
        // Removes the person with the odd number.
        fixture_->Sql().Query("DELETE FROM employee WHERE EmpNo='../escape'");
    }

    void renumbersByJoinTime()
    {
        // Giving T10090 the earliest join time makes it number 1 after renumbering.
        fixture_->Sql().Query("UPDATE employee SET CreateTime='2020-01-01' WHERE EmpNo='T10090'");
        TfrmEmpList page(fixture_->App(), settings_, nullptr);
        page.show();
        Click(page, "btn16");
        QCOMPARE(LastMessage(), QStringLiteral("更新完成！"));
        QCOMPARE(Value("SELECT employeeid FROM employee WHERE EmpNo='T10090'"), std::string("1"));
        // Afterwards the ids run from 1 to the row count with no duplicates: 125 persons give
        // "1-125-125-125".
        QCOMPARE(Value("SELECT CONCAT(MIN(employeeid),'-',MAX(employeeid),'-',COUNT(DISTINCT "
                       "employeeid),'-',COUNT(*)) FROM employee"),
                 "1-" + Value("SELECT COUNT(*) FROM employee") + "-" +
                     Value("SELECT COUNT(*) FROM employee") + "-" +
                     Value("SELECT COUNT(*) FROM employee"));
    }
};

QTEST_MAIN(EmpListTest)
#include "EmpListTest.moc"
