// The sign-in reports against the application server: 101 participants on 3 pages with their
// total, values shown whole, an empty search, the search by meeting, sign state and category
// (with its sub-categories), the count page, the operator's department, and the exports read back
// with the program's own import with the header and every row.
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <map>

#include "meetings/meeting/SignReports.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/ui/ShellUi.h"
#include "shell/sysset/SheetReader.h"
#include "tests/meetings/support/MeetingTestSupport.h"

using namespace marlox;
using test::Click;
using test::TypeText;
using test::W;

namespace {

// The cells of an exported workbook, by row and column from 0, as the program's own import reads
// them.
std::map<int, std::map<int, QString>> ReadSheet(const QString& path)
{
    // A failed read gives an empty map, so the size checks fail rather than anything throwing.
    TSheet sheet;
    std::string error;
    if (!ReadFirstSheet(path.toStdString(), sheet, error))
        return {};
    std::map<int, std::map<int, QString>> cells;
    // The sheet's rows and columns count from 1 up to RowCount and kSheetMaxColumns; empty cells
    // are left out of the map.
    for (int row = 1; row <= sheet.RowCount(); ++row)
        for (int column = 1; column <= kSheetMaxColumns; ++column)
            if (!sheet.Text(row, column).empty())
                cells[row - 1][column - 1] = QString::fromStdString(sheet.Text(row, column));
    return cells;
}

// The cell types of a column of an exported workbook as xlrd reads them (its header names it),
// whether every value is a whole number, and their sum: "2|True|820".
QString ColumnSummary(const QString& path, const QString& header)
{
    // xlrd cell type 2 is a number; the script prints the sorted types, whether every cell is a
    // whole number, and the sum of the numeric cells.
    const char* script = R"(import sys, xlrd
sheet = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
col = [c.value for c in sheet.row(0)].index(sys.argv[2])
cells = [sheet.cell(r, col) for r in range(1, sheet.nrows)]
types = sorted({c.ctype for c in cells})
whole = all(c.ctype == 2 and float(c.value).is_integer() for c in cells)
print(",".join(map(str, types)) + "|" + str(whole) + "|" + str(int(sum(c.value for c in cells if c.ctype == 2))), end="")
)";
    QProcess python;
    // The workbook path and the header go in as argv[1] and argv[2].
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QString::fromLatin1("-c"), QString::fromLatin1(script), path, header});
    if (!python.waitForFinished(60000))
        return QStringLiteral("python did not finish");
    // Standard error is added to the output, so a Python failure shows up as the compared text.
    return QString::fromUtf8(python.readAllStandardOutput() + python.readAllStandardError());
}

}  // namespace

// initTestCase builds meeting_ once: 101 ST persons in category 01, the first 40 signed in by
// desk1 and ST0001 also signed out. Most slots read this meeting, and the count and department
// slots count across all meetings.
class SignReportsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        fixture_ = test::ClientFixture::Start(error);
        QVERIFY2(fixture_, qPrintable(error));
        QVERIFY(folder_.isValid());
        test::SetOperator(*fixture_, "00", "00", "");
        // Caption 1 ends up as header 17 of the grid and in the export header.
        settings_.gC1Caption = "是否 缴费";  // no plain alias: it must be quoted
        settings_.gC2Caption = "缴费`方式";
        settings_.gC3Caption = "备用3";
        settings_.gC4Caption = "备用4";
        auto& sql = fixture_->Sql();
        // 0102 is a sub-category of 01, and 11 is a category of its own; the search slot uses them
        // to show that 01 takes in 0102 but not 11.
        sql.Query("INSERT INTO department (depid, depname) VALUES ('0102','一类子类'),"
                  "('11','十一类')");
        test::AddPersons(*fixture_, "ST", 101, 50000, "01");
        meeting_ = test::MakeMeetingOf(*fixture_, "统计会议", "ST");
        // number=Id gives each signed-in participant an ordinal; the export slot sums it.
        sql.Query("UPDATE participants SET IsSign=1, SignTime='2026-12-01 08:30:05', "
                  "operatorid='desk1', number=Id WHERE MeetingId=" +
                  std::to_string(meeting_) + " AND EmpNo<='ST0040'");
        sql.Query("UPDATE participants SET IsOut=1, OutTime='2026-12-01 17:00:00' WHERE "
                  "MeetingId=" +
                  std::to_string(meeting_) + " AND EmpNo='ST0001'");
    }
    void cleanupTestCase() { fixture_.reset(); }

    // 101 rows at 50 to a page make 3 pages: 50, 50 and 1.
    void statisticsOfOneMeetingOnThreePages()
    {
        TfrmSignLog page(fixture_->App(), settings_);
        page.show();
        QCOMPARE(W<QLabel>(page, "lblHeading")->text(), QString("签到统计报表"));
        auto* grid = W<QTableWidget>(page, "ListGrid");
        QCOMPARE(grid->horizontalHeaderItem(17)->text(), QString("是否 缴费"));
        // The search offers the newest meeting first; "搜索" alone keeps that meeting.
        fixture_->Ui().ScriptDialog([](QDialog& search) {
            // btn1 searches with the newest meeting that the dialog offers, here the statistics
            // meeting.
            Click(search, "btn1");
            return search.result();
        });
        Click(page, "btn2");
        QCOMPARE(W<QLabel>(page, "lbltotal")->text(), QString("合计：101条"));
        QCOMPARE(W<QLineEdit>(page, "AllPagesedt")->text(), QString("3"));
        // Column 0 is the meeting, 1 the number, 12 and 13 the sign-in state and time, 14 and 15
        // the sign-out state and time, and 21 the operator.
        QCOMPARE(grid->rowCount(), 50);
        QCOMPARE(grid->item(0, 0)->text(), QString("统计会议"));
        QCOMPARE(grid->item(0, 1)->text(), QString("ST0001"));
        QCOMPARE(grid->item(0, 12)->text(), QString("已签到"));
        QCOMPARE(grid->item(0, 13)->text(), QString("2026-12-01 08:30:05"));
        QCOMPARE(grid->item(0, 14)->text(), QString("已签退"));
        QCOMPARE(grid->item(0, 15)->text(), QString("2026-12-01 17:00:00"));
        QCOMPARE(grid->item(0, 21)->text(), QString("desk1"));
        // Row 45 is past the 40 signed in, so its state reads not signed in and its time is empty.
        QCOMPARE(grid->item(45, 12)->text(), QString("未签到"));
        QCOMPARE(grid->item(45, 13)->text(), QString());
        // Pages follow a stable order: every person once over the three pages.
        QSet<QString> seen;
        for (int pageNo = 1; pageNo <= 3; ++pageNo) {
            W<QLineEdit>(page, "edtPageNo")->setText(QString::number(pageNo));
            // btn9 jumps to the page typed in edtPageNo.
            Click(page, "btn9");
            for (int row = 0; row < grid->rowCount(); ++row)
                seen.insert(grid->item(row, 1)->text());
        }
        // The last page holds a single row, and the set of 101 numbers shows that no person
        // repeats or is missed across the pages.
        QCOMPARE(grid->rowCount(), 1);
        QCOMPARE(seen.size(), 101);
        // setCurrentCell does not emit cellClicked, so the signal is emitted by hand; the tool tip
        // then shows the name of that row's person.
        grid->setCurrentCell(0, 0);
        emit grid->cellClicked(0, 0);
        QCOMPARE(grid->toolTip(), QString("ST-101"));
    }

    // The demo participants' titles, companies, mailboxes and identity numbers are shown whole.
    void valuesAreShownWhole()
    {
        TfrmSignLog page(fixture_->App(), settings_);
        page.resize(1155, 650);
        page.show();
        auto* grid = W<QTableWidget>(page, "ListGrid");
        QVERIFY(grid->rowCount() > 1);
        // The check holds for this window size, 1155 by 650.
        QCOMPARE(test::CutColumn(*grid), -1);
    }

    // SA is in 01, SB in 0102 and SC in 11; SA0001, SA0002, SB0001 and SC0001 are signed in. A
    // search for signed-in persons of category 01 must return the first three and leave out
    // SC0001.
    void searchByMeetingSignStateAndCategory()
    {
        auto& sql = fixture_->Sql();
        test::AddPersons(*fixture_, "SA", 3, 51000, "01");
        test::AddPersons(*fixture_, "SB", 3, 51100, "0102");
        test::AddPersons(*fixture_, "SC", 3, 51200, "11");
        const int id = test::MakeMeetingOf(*fixture_, "搜索会议", "S");
        sql.Query("UPDATE participants SET IsSign=1 WHERE MeetingId=" + std::to_string(id) +
                  " AND EmpNo IN ('SA0001','SA0002','SB0001','SC0001')");
        TfrmSignLog page(fixture_->App(), settings_);
        page.show();
        fixture_->Ui().ScriptDialog([](QDialog& search) -> int {
            auto* meetings = W<QComboBox>(search, "cbbMeeting");
            meetings->setCurrentIndex(meetings->findText("搜索会议"));
            // Index 1 of cbbIsQd is the signed-in state.
            W<QComboBox>(search, "cbbIsQd")->setCurrentIndex(1);  // 已签到
            auto* categories = W<QComboBox>(search, "cbbDep");
            // A script that returns Rejected makes the page keep its old condition, so the total
            // check below fails.
            if (categories->itemText(0) != QString("所有分类"))
                return int(QDialog::Rejected);
            const int sub = categories->findText("0102-一类子类", Qt::MatchEndsWith);
            if (sub < 0 || !categories->itemText(sub).startsWith("    "))
                return int(QDialog::Rejected);  // the sub-category is indented one level
            // Chooses the entry that starts with "01-".
            categories->setCurrentIndex(categories->findText("01-", Qt::MatchStartsWith));
            Click(search, "btn1");
            return search.result();
        });
        Click(page, "btn2");
        // The search leaves its condition in the page's public condition.
        QVERIFY(!page.condition.empty());
        auto* grid = W<QTableWidget>(page, "ListGrid");
        QCOMPARE(W<QLabel>(page, "lbltotal")->text(), QString("合计：3条"));
        QStringList shown;
        for (int row = 0; row < grid->rowCount(); ++row)
            shown << grid->item(row, 1)->text();
        shown.sort();
        QCOMPARE(shown, QStringList({"SA0001", "SA0002", "SB0001"}));

        // Values are quoted: a name with a quote finds nobody and breaks nothing.
        fixture_->Ui().ScriptDialog([](QDialog& search) {
            // The quotes in the typed name are meant to widen a bare SQL string; the total must
            // still be 0.
            TypeText(W<QLineEdit>(search, "edtEmpName"), "x' or '1'='1");
            Click(search, "btn1");
            return search.result();
        });
        Click(page, "btn2");
        QCOMPARE(W<QLabel>(page, "lbltotal")->text(), QString("合计：0条"));
        QCOMPARE(W<QLineEdit>(page, "AllPagesedt")->text(), QString("0"));
        // With no result the grid keeps one row with no items and shows 0 pages.
        QCOMPARE(grid->rowCount(), 1);
        QVERIFY(!grid->item(0, 0));
        // Cancel keeps the condition.
        const std::string before = page.condition;
        // btn2 is the search dialog's Cancel.
        fixture_->Ui().ScriptDialog([](QDialog& search) {
            Click(search, "btn2");
            return search.result();
        });
        Click(page, "btn2");
        QCOMPARE(page.condition, before);
    }

    void exportsHoldTheHeaderAndEveryRow()
    {
        TfrmSignLog page(fixture_->App(), settings_);
        page.show();
        // The condition is a fragment that ends in " and "; this one limits the rows to meeting_.
        page.condition = " Participants.MeetingId=" + std::to_string(meeting_) + " and ";
        const QString file = folder_.filePath("statistics.xls");
        // The queued picker answer is the path the export saves to.
        fixture_->Ui().AnswerPickers({file});
        Click(page, "btn1");
        auto cells = ReadSheet(file);
        // A header row plus 101 rows.
        QCOMPARE(int(cells.size()), 102);
        QCOMPARE(cells[0][0], QString("活动主题"));
        QCOMPARE(cells[0][1], QString("编号"));
        // Both awkward captions reach the export header as they are.
        QVERIFY(std::any_of(cells[0].begin(), cells[0].end(),
                            [](const auto& cell) { return cell.second == "是否 缴费"; }));
        QVERIFY(std::any_of(cells[0].begin(), cells[0].end(),
                            [](const auto& cell) { return cell.second == "缴费`方式"; }));
        QSet<QString> people;
        // The number column of the rows must hold 101 different numbers.
        for (int row = 1; row <= 101; ++row) {
            QCOMPARE(cells[row][0], QString("统计会议"));
            people.insert(cells[row][1]);
        }
        QCOMPARE(people.size(), 101);
        // Where the file went is said, and it is opened.
        QCOMPARE(fixture_->Ui().Opened().back(), file);
        // The export message names the saved path.
        QCOMPARE(fixture_->Ui().Messages().back().text,
                 QStringLiteral("导出成功！\n文件保存在：") + file);
        // The sign-in ordinal is one type of cell down its column, whole numbers as xlrd reads
        // them (0 for those not signed in): "cell types|all whole|sum".
        QCOMPARE(ColumnSummary(file, "签到序号"),
                 QString("2|True|") + QString::fromStdString(test::Value(
                                          *fixture_, "SELECT SUM(number) FROM participants WHERE "
                                                     "MeetingId=" +
                                                         std::to_string(meeting_))));
        // A second export writes the same rows again, not more.
        const QString again = folder_.filePath("again.xls");
        // A second export of the same condition gives the same 102 rows.
        fixture_->Ui().AnswerPickers({again});
        Click(page, "btn1");
        QCOMPARE(int(ReadSheet(again).size()), 102);

        // The person list after a meeting search: the persons of that meeting's participants.
        fixture_->Ui().AnswerPickers({folder_.filePath("meeting-persons.xls")});
        // btn3 exports the person list for the current condition. Its rows must equal the distinct
        // employees of meeting_ that have a department.
        Click(page, "btn3");
        const auto found = ReadSheet(folder_.filePath("meeting-persons.xls"));
        QCOMPARE(int(found.size()) - 1,
                 std::stoi(test::Value(*fixture_,
                                       "SELECT COUNT(DISTINCT e.EmpNo) FROM employee e JOIN "
                                       "department d ON e.DepId=d.DepId JOIN participants p ON "
                                       "p.EmpNo=e.EmpNo WHERE p.MeetingId=" +
                                           std::to_string(meeting_))));
        QCOMPARE(found.at(0).at(0), QString("编号"));
        // With no condition, the export must hold every employee that has a department.
        page.condition.clear();
        fixture_->Ui().AnswerPickers({folder_.filePath("persons")});
        Click(page, "btn3");
        // The picker was given "persons", and the file is read back as persons.xls.
        const auto persons = ReadSheet(folder_.filePath("persons.xls"));
        QCOMPARE(int(persons.size()) - 1,
                 std::stoi(test::Value(*fixture_, "SELECT COUNT(*) FROM employee e JOIN "
                                                  "department d ON e.DepId=d.DepId")));
        QCOMPARE(persons.at(0).at(0), QString("编号"));
    }

    // Three sign-in events are added for ST0001 to ST0003. The count page must list every signlog
    // row that joins an employee, a meeting and a department.
    void countPageListsTheSignInEvents()
    {
        auto& sql = fixture_->Sql();
        sql.Query("INSERT INTO signlog (EmpNo, MeetingId, createTime) SELECT EmpNo, MeetingId, "
                  "'2026-12-02 09:00:00' FROM participants WHERE MeetingId=" +
                  std::to_string(meeting_) + " AND EmpNo<='ST0003'");
        const int events = std::stoi(test::Value(
            *fixture_, "SELECT COUNT(*) FROM signlog s JOIN employee e ON s.EmpNo=e.EmpNo JOIN "
                       "meeting m ON m.Id=s.MeetingId JOIN department d ON d.depid=e.depid"));
        TfrmSignNumLog page(fixture_->App(), settings_);
        page.show();
        QCOMPARE(page.objectName(), QString("TfrmSignNumLog"));
        QCOMPARE(W<QLabel>(page, "lblHeading")->text(), QString("签到次数统计报表"));
        auto* grid = W<QTableWidget>(page, "ListGrid");
        // These columns do not apply to events and must be hidden.
        for (const int column : {12, 14, 15, 21, 22})
            QVERIFY(grid->isColumnHidden(column));
        QCOMPARE(page.AllRecords, events);
        QCOMPARE(W<QLabel>(page, "lbltotal")->text(), QString("合计：%1条").arg(events));
        // The search's participant conditions do not fit the events: the page offers none, and
        // its handler neither asks nor narrows the list.
        QVERIFY(W<QPushButton>(page, "btn2")->isHidden());
        // btn2 is hidden and its handler is called directly with a search script queued; no
        // dialog, no message and no change in the count may follow.
        const auto dialogs = fixture_->Ui().Dialogs().size();
        const auto messages = fixture_->Ui().Messages().size();
        fixture_->Ui().ScriptDialog([](QDialog& search) {
            if (auto* ok = search.findChild<QPushButton*>("btn1"))
                ok->click();
            return search.result();
        });
        page.btn2Click();
        QCOMPARE(fixture_->Ui().Dialogs().size(), dialogs);
        QCOMPARE(fixture_->Ui().Messages().size(), messages);
        QCOMPARE(page.AllRecords, events);
        // Uses up the queued script so it cannot answer a later dialog.
        QDialog unused;  // takes the script that was not asked for
        CurrentShellUi()->ExecDialog(unused);
        const QString file = folder_.filePath("events.xls");
        fixture_->Ui().AnswerPickers({file});
        Click(page, "btn1");
        const auto cells = ReadSheet(file);
        // The export holds a header plus one row for each event; header 15 is the sign-in time.
        QCOMPARE(int(cells.size()), events + 1);
        QCOMPARE(cells.at(0).at(15), QString("签到时间"));
    }

    void operatorsSeeTheirOwnDepartment()
    {
        // Operator "01" of department "02" must see only participants whose employee DepartId is
        // '02'.
        test::SetOperator(*fixture_, "01", "02", "");
        TfrmSignLog page(fixture_->App(), settings_);
        page.show();
        QCOMPARE(page.AllRecords,
                 std::stoi(test::Value(*fixture_,
                                       "SELECT COUNT(*) FROM participants p JOIN employee e ON "
                                       "p.EmpNo=e.EmpNo AND e.DepartId='02' JOIN meeting m ON "
                                       "m.Id=p.MeetingId JOIN department d ON d.depid=e.depid")));
        // Sets the full-rights operator back.
        test::SetOperator(*fixture_, "00", "00", "");
    }

private:
    std::unique_ptr<test::ClientFixture> fixture_;
    QTemporaryDir folder_;
    TProgramSettings settings_;
    // The statistics meeting built in initTestCase.
    int meeting_ = 0;
};

// QTEST_MAIN builds the test program's main; the moc include is needed for the Q_OBJECT class
// declared in this file.
QTEST_MAIN(SignReportsTest)
#include "SignReportsTest.moc"
