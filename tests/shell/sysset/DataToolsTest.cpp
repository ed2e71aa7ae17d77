// The settings dialog's data tools against marlox-appserver on the private MariaDB, driven by
// their buttons: person imports in both layouts from workbooks the tests write (.xlsx with
// libxlsxwriter) and from a checked-in .xls made by another writer, seats, registration codes,
// sign-in records, QR codes decoded back with zxing-cpp, the QR export and the photo import.
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QCheckBox>
#include <QScopeGuard>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QTest>

#include <signal.h>
#include <xlsxwriter.h>
#include <ZXing/ReadBarcode.h>

#include <cstdlib>
#include <set>
#include <random>
#include <numeric>
#include <map>
#include <filesystem>
#include <fstream>
#include <variant>

#include "shell/sysset/DataTools.h"
#include "shell/sysset/SheetReader.h"
#include "shell/sysset/TfrmSysSet.h"
#include "tests/support/ProcessList.h"
#include "tests/support/client/ClientFixture.h"
#include "tests/support/client/ReadOnlyProgram.h"
#include "tests/support/client/ServerCut.h"

using namespace marlox;

namespace {

// Name under which RunTools asks the application's pages to open the settings dialog.
const QString kSysSet = QStringLiteral("TfrmSysSet");

/// A date cell (written with a date format).
struct TDate {
    // hour, minute and second default to zero, so a day alone can be written with three values.
    int year, month, day, hour = 0, minute = 0, second = 0;
};
using TCellValue = std::variant<std::monostate, std::string, double, TDate>;
using TRow = std::vector<TCellValue>;

/// Writes a workbook whose first sheet holds the rows, from row 1.
void WriteXlsx(const std::filesystem::path& file, const std::vector<TRow>& rows)
{
    // libxlsxwriter writes nothing to disk until workbook_close, so a path that cannot be written
    // only shows up there.
    lxw_workbook* book = workbook_new(file.c_str());
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    workbook_add_worksheet(book, "second");  // a second sheet is never read
    // One date format is shared by every TDate cell. Without it the cell would hold a plain number
    // and read back as one.
    lxw_format* date = workbook_add_format(book);
    format_set_num_format(date, "yyyy-mm-dd hh:mm:ss");
    // libxlsxwriter counts rows and columns from zero, so rows[0] becomes the sheet's row 1, which
    // the messages call "第1行".
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            const auto row = static_cast<lxw_row_t>(r);
            const auto col = static_cast<lxw_col_t>(c);
            // std::monostate writes nothing, which leaves the cell empty rather than holding an
            // empty string.
            if (const auto* text = std::get_if<std::string>(&rows[r][c]))
                worksheet_write_string(sheet, row, col, text->c_str(), nullptr);
            else if (const auto* number = std::get_if<double>(&rows[r][c]))
                worksheet_write_number(sheet, row, col, *number, nullptr);
            else if (const auto* d = std::get_if<TDate>(&rows[r][c])) {
                lxw_datetime when{d->year, d->month,  d->day,
                                  d->hour, d->minute, static_cast<double>(d->second)};
                worksheet_write_datetime(sheet, row, col, &when, date);
            }
        }
    // A failed close is recorded as a test failure. QCOMPARE returns from this helper only; the
    // caller carries on.
    QCOMPARE(workbook_close(book), LXW_NO_ERROR);
}

/// The three heading rows of the person sheets: of the numbered layout, whose first column
/// reads "编号", or of the other one.
std::vector<TRow> Headings(bool numbered = true)
{
    // Data rows begin after these three heading rows, on the sheet's fourth row, which the import
    // messages name "第4行". Only the first cell of the second row differs between layouts, and that
    // cell is how the tool tells them apart.
    if (!numbered)
        return {{std::string("人员导入")},
                {std::string("类别"), std::string("姓名")},
                {std::string("说明")}};
    return {{std::string("人员导入")},
            {std::string("编号"), std::string("类别")},
            {std::string("说明")}};
}

/// A person row of the numbered layout (19 columns) or of the other one (18).
TRow PersonRow(bool numbered, const std::string& empNo, const std::string& name, TCellValue mobile,
               const std::string& idNo, TCellValue c1 = {})
{
    // In the numbered layout the number comes first and every later column shifts right by one.
    // The name is then column 3, the company column 6 and the identity number column 10, as the
    // messages name them. The seat is "A-" and the number, so unnumbered rows get "A-".
    TRow row;
    if (numbered)
        row.push_back(empNo);
    row.push_back(std::string("01"));            // category
    row.push_back(name);                         // name
    row.push_back(mobile);                       // mobile
    row.push_back(std::string());                // WeiXinId
    row.push_back(std::string("马洛克斯会务"));  // company
    row.push_back(std::string("经理"));          // job
    row.push_back(std::string("a@example.cn"));
    row.push_back(std::string("A-") + empNo);  // seat
    row.push_back(idNo);
    row.push_back(std::string("北京"));
    row.push_back(std::string("备注"));
    row.push_back(std::string("李四"));  // inviter
    row.push_back(std::string("00"));    // operator department
    row.push_back(std::string("男"));
    row.push_back(c1);
    return row;
}

// head is taken by value, so the caller's headings are copied and extended, not changed.
std::vector<TRow> Concat(std::vector<TRow> head, const std::vector<TRow>& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

QPushButton* Button(QDialog& dialog, const char* name)
{
    return dialog.findChild<QPushButton*>(name);
}

}  // namespace

// One ClientFixture, with the app server and database, serves the whole case. Each test cleans its
// own rows outside the 'T' prefix that init clears. The dialog's settings and the program folder
// are kept in fields so every RunTools uses the same ones.
class DataToolsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        fixture_ = test::ClientFixture::Start(error);
        QVERIFY2(fixture_, qPrintable(error));
        AppContext& app = fixture_->App();
        // The program folder lives inside the fixture's folder. gAppPath ends in "/" because
        // folders such as "wximg" are appended to it directly, as the QR export message "%1wximg"
        // shows.
        program_ = fixture_->Folder() / "program";
        std::filesystem::create_directories(program_);
        app.gAppPath = QString::fromStdString(program_.string() + "/");
        // The dialog is registered with settings_ as its settings, so a test that changes
        // settings_ (the QR test sets gPrintQrCodeOrEmpNo) changes what the next RunTools does.
        RegisterSysSet(app, settings_, program_ / "marlox.ini", {});
        // The tools run as the operator "admin" read from the database. Without one, every later
        // test would run with no operator, so the case stops here.
        app.a_Operator = Toperator::ReadFromDB(app.DBA, TSqlCondition::Eq("operatorid", "admin"));
        QVERIFY(app.a_Operator);
    }
    void cleanupTestCase() { fixture_.reset(); }

    // Only persons whose number starts with 'T' are cleared. Rows with F, G, K or X numbers and
    // sign-ins are removed by the tests that make them.
    void init() { fixture_->Sql().Query("DELETE FROM employee WHERE EmpNo LIKE 'T%'"); }

    void personsImportInBothLayouts_data()
    {
        QTest::addColumn<bool>("numbered");
        QTest::newRow("numbered") << true;
        QTest::newRow("unnumbered") << false;
    }
    void personsImportInBothLayouts()
    {
        QFETCH(bool, numbered);
        auto rows = Headings(numbered);
        // 500 rows, each with its own number "T1000xx". The mobile is written as a number cell and
        // c1 as a date cell, so the import must turn both into text.
        for (int i = 0; i < 500; ++i) {
            const std::string no = "T" + std::to_string(100000 + i);
            std::string name = "测试人员" + std::to_string(i);
            // Row 1 holds an apostrophe, which the import must quote. Row 2 holds a line break
            // inside its cell.
            if (i == 1)
                name = "O'Brien 张";
            if (i == 2)
                name = "欧阳\n秀英";  // a line break inside the cell
            rows.push_back(PersonRow(numbered, no, name, 13800000000.0 + i,
                                     "11010119900101" + std::to_string(1000 + i),
                                     TDate{2026, 3, 4, 8, 30, 5}));
        }
        // Unnumbered persons carry their number in the name so the test can find them.
        if (!numbered)
            for (std::size_t r = 3; r < rows.size(); ++r)
                rows[r][1] = std::get<std::string>(rows[r][1]) + "#T" + std::to_string(r);
        // The "#T" suffix uses the row's index in the vector, not i. Person i sits at index i+3,
        // so person 1 is named "O'Brien 张#T4".
        const auto file = fixture_->Folder() / "persons.xlsx";
        WriteXlsx(file, rows);

        QString message;
        // Every person import in this file follows the same steps: set the path in edt1, set the
        // layout box, pick a duplicate test, click btn3, and read the last message the fixture's
        // UI recorded.
        RunTools([&](QDialog& dialog) {
            dialog.findChild<QLineEdit*>("edt1")->setText(QString::fromStdString(file.string()));
            dialog.findChild<QCheckBox*>("chkIsAddEmp")->setChecked(numbered);
            dialog.findChild<QRadioButton*>("rg6Item0")->setChecked(true);
            Button(dialog, "btn3")->click();
            message = fixture_->Ui().Messages().back().text;
            // The progress bar is hidden again once the tool is done.
            QVERIFY(!dialog.findChild<QProgressBar*>("pb1")->isVisible());
        });
        // Only the start is compared, so any further lines after the counts do not fail the test.
        QVERIFY2(message.startsWith(
                     QStringLiteral("Excel表格人员数据导入完成！\n导入500行，跳过0行，拒绝0行。")),
                 qPrintable(message));

        // Numbered rows are found by their T1xxxxx numbers. Unnumbered rows get their numbers from
        // the import, so they are found by the suffix in their names.
        const std::string where = numbered ? "EmpNo LIKE 'T1%'" : "Name LIKE '%#T%'";
        QCOMPARE(Value("SELECT COUNT(*) FROM employee WHERE " + where), std::string("500"));
        // A distinct count of 500 shows every row got its own number, including the unnumbered
        // rows whose numbers the import gave them.
        QCOMPARE(Value("SELECT COUNT(DISTINCT EmpNo) FROM employee WHERE " + where),
                 std::string("500"));
        const std::string second = numbered ? "EmpNo='T100001'" : "Name LIKE 'O''Brien 张#%'";
        // The mobile cell 13800000001.0 must come back as plain digits, without a decimal point or
        // exponent. The date cell must come back in c1 as "YYYY-MM-DD hh:mm:ss" text.
        QCOMPARE(
            Value("SELECT CONCAT(Name,'|',Mobile,'|',IdNo,'|',c1) FROM employee WHERE " + second),
            std::string(numbered ? "O'Brien 张" : "O'Brien 张#T4") +
                "|13800000001|110101199001011001|2026-03-04 08:30:05");
        // Line breaks are taken out of a cell, the rest of the name stays.
        QCOMPARE(Value("SELECT COUNT(*) FROM employee WHERE Name LIKE '欧阳秀英%'"),
                 std::string("1"));
        // No imported row may lack employeeid or GroupNo, the column the seat is stored in.
        QCOMPARE(Value("SELECT COUNT(*) FROM employee WHERE " + where +
                       " AND (employeeid IS NULL OR GroupNo IS NULL)"),
                 std::string("0"));

        // Only the numbered layout is imported a second time: unnumbered rows get new numbers each
        // time, so nothing would be found as already there.
        if (!numbered)
            return;
        // The same sheet again: every number exists, nothing is imported.
        RunTools([&](QDialog& dialog) {
            dialog.findChild<QLineEdit*>("edt1")->setText(QString::fromStdString(file.string()));
            dialog.findChild<QCheckBox*>("chkIsAddEmp")->setChecked(true);
            dialog.findChild<QRadioButton*>("rg6Item0")->setChecked(true);
            Button(dialog, "btn3")->click();
            message = fixture_->Ui().Messages().back().text;
        });
        // With every row skipped because it already exists, the message changes from the success
        // text to the do-not-import-again text. The counts still follow it.
        QCOMPARE(message,
                 QStringLiteral("已经导入完成，不要重复导入\n导入0行，跳过500行，拒绝0行。"));
    }

    void duplicatesByNameAndMobileAreSkipped()
    {
        // The existing person shares its name with the T0002 row and its mobile with the T0003
        // row. Each duplicate test therefore finds exactly one of the two.
        fixture_->Sql().Query("INSERT INTO employee (EmpNo, Name, Mobile) VALUES "
                              "('T0001', '已有人员', '13911110000')");
        auto rows = Headings();
        rows.push_back(PersonRow(true, "T0002", "已有人员", std::string("13922220000"), ""));
        rows.push_back(PersonRow(true, "T0003", "新人员", std::string("13911110000"), ""));
        const auto file = fixture_->Folder() / "duplicates.xlsx";
        WriteXlsx(file, rows);
        // The two runs use one workbook, in order. After the name run only T0003 is new. After the
        // mobile run T0002 is written too, and T0003, already present, is not written again.
        for (const char* mode : {"rg6Item1", "rg6Item2"})
            RunTools([&](QDialog& dialog) {
                dialog.findChild<QLineEdit*>("edt1")->setText(
                    QString::fromStdString(file.string()));
                dialog.findChild<QCheckBox*>("chkIsAddEmp")->setChecked(true);
                dialog.findChild<QRadioButton*>(mode)->setChecked(true);
                Button(dialog, "btn3")->click();
            });
        // By name T0002 is skipped and T0003 imported; by mobile T0003 exists and T0002 is new.
        QCOMPARE(Value("SELECT GROUP_CONCAT(EmpNo ORDER BY EmpNo) FROM employee WHERE EmpNo LIKE "
                       "'T000%'"),
                 std::string("T0001,T0002,T0003"));
    }

    void emptyFourthRowImportsNothing()
    {
        auto rows = Headings();
        // The fourth row has only blanks in its first cell, and reading stops at the first such
        // row. The full row on the fifth row is therefore never reached.
        rows.push_back({std::string("  "), std::string("01"), std::string("无编号")});
        rows.push_back(PersonRow(true, "T0009", "第五行", std::string(), ""));
        const auto file = fixture_->Folder() / "empty.xlsx";
        WriteXlsx(file, rows);
        QString message;
        RunTools([&](QDialog& dialog) {
            dialog.findChild<QLineEdit*>("edt1")->setText(QString::fromStdString(file.string()));
            dialog.findChild<QCheckBox*>("chkIsAddEmp")->setChecked(true);
            Button(dialog, "btn3")->click();
            message = fixture_->Ui().Messages().back().text;
        });
        // Nothing read is no success.
        QCOMPARE(message,
                 QStringLiteral(
                     "没有读到数据：工作表第4行起第1列为空，没有导入任何数据，请检查工作簿。"));
        // T0009, on the fifth row, must not have been written.
        QCOMPARE(Value("SELECT COUNT(*) FROM employee WHERE EmpNo='T0009'"), std::string("0"));
    }

    void aWorkbookThatCannotBeReadIsToldInChinese_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("told");
        const QString prefix = QStringLiteral("对不起，无法读取Excel文件！");
        // Each row gives a file to prepare and the start of the expected message. Only the start
        // is compared, because several messages go on with the path or the reader's own detail
        // after "（" or "：".
        QTest::newRow("none chosen")
            << QString() << prefix + QStringLiteral("请先点击“打开Excel文件”选择工作簿。");
        QTest::newRow("no workbook")
            << "notes.txt" << prefix + QStringLiteral("notes.txt不是Excel工作簿（.xlsx或.xls）");
        QTest::newRow("missing") << "gone.xlsx" << prefix + QStringLiteral("无法打开文件：");
        QTest::newRow("broken xlsx")
            << "broken.xlsx" << prefix + QStringLiteral("该.xlsx工作簿无法读取（");
        QTest::newRow("broken xls")
            << "broken.xls" << prefix + QStringLiteral("该.xls工作簿无法读取");
    }
    void aWorkbookThatCannotBeReadIsToldInChinese()
    {
        QFETCH(QString, file);
        QFETCH(QString, told);
        QString path;
        // An empty name leaves the path empty, the case where no workbook was chosen.
        if (!file.isEmpty()) {
            path = QString::fromStdString((fixture_->Folder() / file.toStdString()).string());
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            if (file == "notes.txt")
                out.write("not a workbook\n");
            else if (file == "broken.xlsx")
                out.write("PK\x03\x04 torn off");
            else if (file == "broken.xls")
                out.write(QByteArray("\xD0\xCF\x11\xE0 torn off", 13));
            out.close();
            // The missing case creates the file and then removes it, so the path is well formed
            // but names nothing.
            if (file == "gone.xlsx")
                QFile::remove(path);
        }
        QString message;
        RunTools([&](QDialog& dialog) {
            dialog.findChild<QLineEdit*>("edt1")->setText(path);
            Button(dialog, "btn3")->click();
            message = fixture_->Ui().Messages().back().text;
        });
        QVERIFY2(message.startsWith(told), qPrintable(message));
    }

    // A row the checks pass but the database refuses (a rule of the table's own, a trigger) is
    // named with the reason in plain words and the rest is written; the ids of the rows not
    // written go back to the server. They come back only while the table shows no change since
    // they were handed out: here when every row is refused.
    void rowsTheDatabaseRefusesHandTheirIdsBack_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("told");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("idsBack");
        // Each row gives the SQL rule added for the import, the exact message, how many of the 30
        // rows stay in the table, and whether the reserved-id count must return to its starting
        // value. "批量失败29" is index 29, so on sheet row 4 + 29 = 33.
        QTest::newRow("a row refused")
            << QStringLiteral("ALTER TABLE employee ADD CONSTRAINT t_refused CHECK (Name <> "
                              "'批量失败29')")
            << QStringLiteral("Excel表格人员数据导入完成！\n导入29行，跳过0行，拒绝1行。\n以下行"
                              "未导入：第33行：不符合该表的取值规则。")
            << "29" << false;
        QTest::newRow("the write refused")
            << QStringLiteral("CREATE TRIGGER t_refused BEFORE INSERT ON employee FOR EACH ROW "
                              "IF NEW.Name = '批量失败29' THEN SIGNAL SQLSTATE '45000' SET "
                              "MESSAGE_TEXT = 'refused'; END IF")
            << QStringLiteral("Excel表格人员数据导入完成！\n导入29行，跳过0行，拒绝1行。\n以下行"
                              "未导入：第33行：数据库拒绝了该行：refused（数据库错误1644）。")
            << "29" << false;
        // The first 20 refused rows are named, then the count.
        QString everyRow = QStringLiteral("没有导入任何数据！\n导入0行，跳过0行，拒绝30行。\n以下行"
                                          "未导入：");
        // Rows 4 to 23 are the first 20 refused rows, joined by "；". "等共30行" then gives the total
        // without naming the last ten.
        for (int row = 4; row < 24; ++row)
            everyRow += QStringLiteral("%1第%2行：不符合该表的取值规则")
                            .arg(row > 4 ? QStringLiteral("；") : QString())
                            .arg(row);
        everyRow += QStringLiteral("等共30行。");
        QTest::newRow("every row refused")
            << QStringLiteral("ALTER TABLE employee ADD CONSTRAINT t_refused CHECK (Name NOT LIKE "
                              "'批量失败%')")
            << everyRow << "0" << true;
    }
    void rowsTheDatabaseRefusesHandTheirIdsBack()
    {
        QFETCH(QString, rule);
        QFETCH(QString, told);
        QFETCH(QString, stored);
        QFETCH(bool, idsBack);
        auto rows = Headings(false);
        for (int i = 0; i < 30; ++i)
            rows.push_back(PersonRow(false, "", "批量失败" + std::to_string(i), std::string(), ""));
        const auto file = fixture_->Folder() / "failing.xlsx";
        WriteXlsx(file, rows);
        // Rows left by an earlier data row are removed first, so the 30 rows here are the only
        // ones with this prefix.
        fixture_->Sql().Query("DELETE FROM employee WHERE Name LIKE '批量失败%'");
        // The rule is the schema owner's to make and drop.
        DatabaseSettings ownerSettings = fixture_->Database().ServerSide();
        // The server-side account with the test's schema set is the owner, who alone may add and
        // drop the rule.
        ownerSettings.schema = fixture_->Database().schema;
        auto owner = DbConnection::Open(ownerSettings);
        owner->Query(rule.toStdString());
        // The guard drops the constraint or the trigger even when a check below fails, so the
        // tests that follow meet no rule.
        const auto dropRule = qScopeGuard([&] {
            owner->Query(rule.startsWith("ALTER") ? "ALTER TABLE employee DROP CONSTRAINT t_refused"
                                                  : "DROP TRIGGER IF EXISTS t_refused");
        });
        // The server's own account sees the ids it has handed out and not yet got back.
        auto server = DbConnection::Open(fixture_->Database().ServerSide());
        // Counts the Employee ids the server has handed out and not got back. Comparing the count
        // before and after shows whether the refused rows' ids were returned.
        const auto reserved = [&] {
            return *server
                        ->Query("SELECT COUNT(*) FROM marlox_id_reservation WHERE "
                                "table_name='Employee'")
                        .rows[0][0];
        };
        // Taken before the wait and the import, so the count after can be compared with it.
        const std::string before = reserved();
        // Ids handed out in the second of the table's last change are kept (that change may
        // have used them): begin in a later second than the earlier tests' writes.
        QTRY_COMPARE_WITH_TIMEOUT(
            Value("SELECT UPDATE_TIME IS NULL OR UPDATE_TIME < NOW() FROM "
                  "information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
                  "LOWER(TABLE_NAME) = 'employee'"),
            std::string("1"), 5000);
        QString message;
        RunTools([&](QDialog& dialog) {
            dialog.findChild<QLineEdit*>("edt1")->setText(QString::fromStdString(file.string()));
            // Unticked, because the sheet was written in the unnumbered layout.
            dialog.findChild<QCheckBox*>("chkIsAddEmp")->setChecked(false);
            Button(dialog, "btn3")->click();
            message = fixture_->Ui().Messages().back().text;
        });
        QCOMPARE(message, told);
        QCOMPARE(QString::fromStdString(
                     Value("SELECT COUNT(*) FROM employee WHERE Name LIKE '批量失败%'")),
                 stored);
        // With one row refused, the table did change, so the ids are not expected back and only
        // the stored count is checked.
        if (idsBack)
            QCOMPARE(reserved(), before);
        // The rows written are removed so the next data row starts from none.
        fixture_->Sql().Query("DELETE FROM employee WHERE Name LIKE '批量失败%'");
    }

    // The app server stops (SIGTERM or SIGKILL) at a random point while an import writes, row by
    // row (a trigger refuses one row, so the one transaction fails first) or in one transaction,
    // and starts again: the message names exactly the rows the table lacks, or calls them not
    // known, in the program's words; importing the rows it names (and those not known that the
    // table lacks) leaves every row of the sheet in the table exactly once.
    void importCutOffMidwayNamesExactlyWhatIsMissing_data()
    {
        // signal is the one sent to the server, signs picks the sign-in import over the person
        // import, numbered picks the layout, and rowByRow picks row-by-row writes over a single
        // transaction.
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("signs");
        QTest::addColumn<bool>("numbered");
        QTest::addColumn<bool>("rowByRow");
        QTest::newRow("numbered persons row by row, SIGTERM") << SIGTERM << false << true << true;
        QTest::newRow("unnumbered persons row by row, SIGKILL")
            << SIGKILL << false << false << true;
        QTest::newRow("unnumbered persons at once, SIGTERM") << SIGTERM << false << false << false;
        QTest::newRow("sign-ins row by row, SIGTERM") << SIGTERM << true << true << true;
        QTest::newRow("sign-ins row by row, SIGKILL") << SIGKILL << true << true << true;
    }
    void importCutOffMidwayNamesExactlyWhatIsMissing()
    {
        QFETCH(int, signal);
        QFETCH(bool, signs);
        QFETCH(bool, numbered);
        QFETCH(bool, rowByRow);
        // run counts every call in the process, so each data row gets its own prefixes. The third
        // call, for example, uses "K3-" and "断线3-", and rows left by an earlier call are never
        // counted as this call's.
        static int run = 0;
        ++run;
        // Row by row, 1200 rows are written and the trigger refuses index 1200 / 3 = 400. In one
        // transaction, 4000 rows are written and no row is refused (-1 matches no index).
        const int count = rowByRow ? 1200 : 4000;
        const int refused = rowByRow ? count / 3 : -1;  // the index of the row the trigger refuses
        // The sheet row of index 0. Sign-in sheets have one heading row and person sheets three,
        // so the two differ.
        const int first = signs ? kFirstSignRow : kFirstPersonRow;
        const std::string numberHead = "K" + std::to_string(run) + "-";
        const std::string nameHead = "断线" + std::to_string(run) + "-";
        std::vector<std::string> keys;  // what finds row i in the table: its number or its name
        // Row i is found by its number when numbered and by its name otherwise. These keys are
        // what the trigger, the listing and held all use.
        for (int i = 0; i < count; ++i)
            keys.push_back(numbered ? numberHead + std::to_string(10000 + i)
                                    : nameHead + std::to_string(i));
        std::string meeting;
        // The guard removes the persons of this call and, once a meeting was made, its sign-ins
        // and the meeting itself, even when a check fails early.
        const auto cleanUp = qScopeGuard([&] {
            fixture_->Sql().Query("DELETE FROM employee WHERE EmpNo LIKE '" + numberHead +
                                  "%' OR Name LIKE '" + nameHead + "%'");
            if (!meeting.empty()) {
                fixture_->Sql().Query("DELETE FROM participants WHERE MeetingId=" + meeting);
                fixture_->Sql().Query("DELETE FROM meeting WHERE id=" + meeting);
            }
        });
        DatabaseSettings ownerSettings = fixture_->Database().ServerSide();
        ownerSettings.schema = fixture_->Database().schema;
        auto owner = DbConnection::Open(ownerSettings);
        const std::string table = signs ? "participants" : "employee";
        // Row by row, the trigger refuses a single row, which makes the one transaction fail
        // first, so the import falls back to writing row by row. Otherwise the trigger sleeps 0.3
        // ms per row: 4000 rows take about 1.2 s, long enough for the stop to land inside.
        if (rowByRow)
            owner->Query(
                "CREATE TRIGGER t_cutoff BEFORE INSERT ON " + table + " FOR EACH ROW IF NEW." +
                (numbered ? "EmpNo" : "Name") + " = '" + keys[refused] +
                "' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = " + "'refused'; END IF");
        else  // the one transaction takes a second or so, long enough to be cut off
            owner->Query("CREATE TRIGGER t_cutoff BEFORE INSERT ON " + table +
                         " FOR EACH ROW DO SLEEP(0.0003)");
        // The trigger is dropped at the end of the test and, further down, before the second
        // import too.
        const auto dropTrigger =
            qScopeGuard([&] { owner->Query("DROP TRIGGER IF EXISTS t_cutoff"); });

        std::vector<TRow> sheet;
        // Sign-ins need a meeting and their persons. The persons are inserted in one statement
        // whose numbers are the keys, so the sign-in sheet names persons that exist.
        if (signs) {
            const std::string title = "'断线签到会议" + std::to_string(run) + "'";
            fixture_->Sql().Query("INSERT INTO meeting (title) VALUES (" + title + ")");
            meeting = Value("SELECT id FROM meeting WHERE title=" + title);
            std::string persons;
            for (int i = 0; i < count; ++i)
                persons += std::string(i ? "," : "") + "('" + keys[i] + "', '" + nameHead +
                           std::to_string(i) + "')";
            fixture_->Sql().Query("INSERT INTO employee (EmpNo, Name) VALUES " + persons);
        }
        // A sign-in row holds the number, the meeting id as a number cell, 1.0 for signed in, and
        // a time on one day whose seconds are i % 60.
        const auto sheetRow = [&](int i) -> TRow {
            if (signs)
                return {keys[i], std::stod(meeting), 1.0, TDate{2026, 12, 14, 9, 0, i % 60}};
            return PersonRow(numbered, keys[i], nameHead + std::to_string(i), {}, "");
        };
        const auto writeSheet = [&](const std::filesystem::path& file,
                                    const std::vector<int>& rows) {
            // A sign-in sheet has one heading row, "编号"; a person sheet has the three of its
            // layout.
            std::vector<TRow> all =
                signs ? std::vector<TRow>{{std::string("编号")}} : Headings(numbered);
            for (const int i : rows)
                all.push_back(sheetRow(i));
            WriteXlsx(file, all);
        };
        std::vector<int> everyRow(count);
        std::iota(everyRow.begin(), everyRow.end(), 0);
        const auto file = fixture_->Folder() / "cut-off.xlsx";
        writeSheet(file, everyRow);

        // How many of each row the table holds.
        const auto held = [&] {
            // For each key, the number of table rows holding it, so a row written twice shows up
            // as 2. A NULL key counts under "".
            const std::string column = numbered ? "EmpNo" : "Name";
            auto rows = fixture_->Sql().Query(
                signs ? "SELECT EmpNo FROM participants WHERE MeetingId=" + meeting
                      : "SELECT " + column + " FROM employee WHERE " + column + " LIKE '" +
                            (numbered ? numberHead : nameHead) + "%'");
            std::map<std::string, int> found;
            for (const auto& row : rows.rows)
                ++found[row[0].value_or("")];
            return found;
        };
        // Runs btn22 for sign-ins and btn3 for persons, with the box ticked to match the layout,
        // and returns the message the tool showed.
        const auto importSheet = [&](const std::filesystem::path& workbook) {
            QString message;
            RunTools([&](QDialog& dialog) {
                dialog.findChild<QLineEdit*>("edt1")->setText(
                    QString::fromStdString(workbook.string()));
                dialog.findChild<QCheckBox*>("chkIsAddEmp")->setChecked(numbered);
                dialog.findChild<QRadioButton*>("rg6Item0")->setChecked(true);
                Button(dialog, signs ? "btn22" : "btn3")->click();
                message = fixture_->Ui().Messages().back().text;
            });
            return message;
        };

        // The stop lands at a random point of the writes: after a random number of rows, or a
        // moment into the one transaction.
        const unsigned seed = std::random_device{}();
        std::mt19937 random(seed);
        // target lies between 1 and count - 2, so the stop never comes before the first row or
        // after the last written row. For 1200 rows that is 1 to 1198.
        const int target = std::uniform_int_distribution<int>(1, count - 2)(random);
        const int pause = std::uniform_int_distribution<int>(0, 1000)(random);
        qInfo("seed %u: stop after %d rows or %d ms into the insert", seed, target, pause);
        // Counts this call's rows in the target table. For unnumbered persons the number pattern
        // is "%%", which matches any number, so the name prefix alone picks the rows. For sign-ins
        // the meeting picks them.
        const std::string written =
            "SELECT COUNT(*) FROM `" + fixture_->Database().schema + "`." + table +
            " WHERE EmpNo LIKE '" + (numbered ? numberHead : "%") + "%' AND " +
            (signs ? "MeetingId=" + meeting : "Name LIKE '" + nameHead + "%'");
        // The cut is given the signal, a condition checked on an admin connection, and two
        // durations. Row by row, the condition holds once target rows are written. Otherwise it
        // holds once the insert or the trigger's sleep is seen running, and the random pause
        // follows.
        test::ServerCut cut(
            *fixture_, signal,
            [&](DbConnection& admin) {
                if (rowByRow)
                    return std::stoi(admin.Query(written).rows.at(0).at(0).value_or("0")) >= target;
                // The one insert, or its trigger's statement, on this test's own schema.
                const std::string& schema = fixture_->Database().schema;
                // The one transaction is taken as running once either its insert statement or the
                // trigger's sleep shows up on this test's schema.
                return test::RunningOn(admin, schema, "%insert into Employee%") +
                           test::RunningOn(admin, schema, "%SLEEP(0.0003)%") >
                       0;
            },
            std::chrono::milliseconds(rowByRow ? 1 : 2),
            std::chrono::milliseconds(rowByRow ? 0 : pause));
        const QString message = importSheet(file);
        cut.Finish();  // starts the server when the stop came after the last write
        qInfo("stopped: %d, told: %s", int(cut.Stopped()), qPrintable(message));
        QCOMPARE(cut.Stopped(), signal != 0);  // the cut came where a row asks for one

        // Neither the word "error", in any case, nor the text "0205" may reach the operator.
        QVERIFY2(!message.contains(QStringLiteral("error"), Qt::CaseInsensitive) &&
                     !message.contains(QStringLiteral("0205")),
                 qPrintable(message));
        // Reads the list after head, up to the first "。". Each "第a行" adds row a, and each
        // "第a行至第b行" adds rows a to b: "第5行至第7行" adds 5, 6 and 7. It returns false when the list
        // ends in "等共", which means not every row was named. A message without head gives true and
        // no rows.
        const auto listed = [&](const QString& head, std::set<int>& rows) {
            const int at = message.indexOf(head);
            if (at < 0)
                return true;
            const QString part = message.mid(at + head.size()).section(QStringLiteral("。"), 0, 0);
            const QRegularExpression range(QStringLiteral("第(\\d+)行(?:至第(\\d+)行)?"));
            for (auto it = range.globalMatch(part); it.hasNext();) {
                const auto match = it.next();
                const int from = match.captured(1).toInt();
                const int to = match.captured(2).isEmpty() ? from : match.captured(2).toInt();
                for (int r = from; r <= to; ++r)
                    rows.insert(r);
            }
            return !part.contains(QStringLiteral("等共"));  // every row named
        };
        std::set<int> notWritten;
        std::set<int> notKnown;
        QVERIFY2(listed(QStringLiteral("以下行没有写入："), notWritten) &&
                     listed(QStringLiteral("请核对后再导入："), notKnown),
                 qPrintable(message));
        // Each row is in the table, or named as not written, or called not known (then either).
        auto found = held();
        std::vector<int> again;
        for (int i = 0; i < count; ++i) {
            const int row = first + i;
            // copies is how many times row i's key is in the table.
            const int copies = found.count(keys[i]) ? found[keys[i]] : 0;
            const QString where = QStringLiteral("第%1行 (%2 份)：").arg(row).arg(copies) + message;
            // No row may be in the table twice, whatever the message says.
            QVERIFY2(copies <= 1, qPrintable(where));
            if (i == refused) {
                // Refused and named so, unless the writes stopped before it.
                const bool named =
                    message.contains(QStringLiteral("第%1行：数据库拒绝了该行：refused").arg(row));
                // The refused row is never in the table, and it is named in exactly one way: as
                // refused when the writes reached it, or as not written when they stopped first.
                QVERIFY2(copies == 0 && named != (notWritten.count(row) == 1), qPrintable(where));
                continue;
            }
            // A row called not known must not also be listed as not written. It goes into the
            // second import when it is absent, or always when numbered, since its number keeps the
            // second import from writing it twice.
            if (notKnown.count(row)) {
                QVERIFY2(!notWritten.count(row), qPrintable(where));
                if (copies == 0 || numbered)
                    again.push_back(i);  // the operator looks it up; a number guards itself
                continue;
            }
            // Any other row is missing from the table exactly when it is named as not written, so
            // the message neither leaves a gap unnamed nor names a row that is there.
            QVERIFY2((copies == 0) == (notWritten.count(row) == 1), qPrintable(where));
            if (copies == 0)
                again.push_back(i);
        }
        // Nothing missing means nothing to import again.
        if (again.empty())
            return;
        // The trigger is dropped so the second import writes every row it is given, including any
        // that would otherwise be refused.
        owner->Query("DROP TRIGGER IF EXISTS t_cutoff");
        const auto rest = fixture_->Folder() / "cut-off-rest.xlsx";
        writeSheet(rest, again);
        const QString second = importSheet(rest);
        found = held();
        // After the second import every row except the refused one must be in the table exactly
        // once.
        for (int i = 0; i < count; ++i)
            if (i != refused)
                QVERIFY2(
                    found.count(keys[i]) && found[keys[i]] == 1,
                    qPrintable(QString::fromStdString(keys[i]) + "：" + message + " / " + second));
    }

    void xlsFromAnotherWriterIsRead()
    {
        // The reader is called directly first. Text takes the sheet's row and column as the
        // messages count them: row 4 is the first person, column 3 the name, 4 the mobile, 10 the
        // identity number and 16 c1.
        TSheet sheet;
        std::string error;
        QVERIFY2(
            ReadFirstSheet(MARLOX_SOURCE_DIR "/tests/shell/sysset/data/persons.xls", sheet, error),
            error.c_str());
        QCOMPARE(sheet.Text(4, 3), std::string("张三"));
        QCOMPARE(sheet.Text(4, 4), std::string("13800138001"));
        QCOMPARE(sheet.Text(4, 10), std::string("110101199001011234"));
        QCOMPARE(sheet.Text(4, 16), std::string("2026-03-04"));
        QCOMPARE(sheet.Text(5, 3), std::string("欧阳'秀英"));
        // The second person's category: a person of an unknown category is refused.
        fixture_->Sql().Query(
            "INSERT IGNORE INTO department (depid, depname) VALUES ('02', '媒体')");
        QString message;
        RunTools([&](QDialog& dialog) {
            dialog.findChild<QLineEdit*>("edt1")->setText(MARLOX_SOURCE_DIR
                                                          "/tests/shell/sysset/data/persons.xls");
            dialog.findChild<QCheckBox*>("chkIsAddEmp")->setChecked(true);
            Button(dialog, "btn3")->click();
            message = fixture_->Ui().Messages().back().text;
        });
        QVERIFY2(message.startsWith(QStringLiteral("Excel表格人员数据导入完成！\n导入")),
                 qPrintable(message));
        // X0002 keeps the apostrophe in its name, and its identity number keeps the final "X" as
        // text.
        QCOMPARE(Value("SELECT CONCAT(Name,'|',IdNo) FROM employee WHERE EmpNo='X0002'"),
                 std::string("欧阳'秀英|11010519491231002X"));
        // X-numbered rows are outside init's 'T' cleanup, so they are removed here.
        fixture_->Sql().Query("DELETE FROM employee WHERE EmpNo LIKE 'X000%'");
    }

    void personSheetsOfThreeWritersImportRowByRow_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("c1OfLastRow");
        QTest::newRow("openpyxl") << "persons-openpyxl.xlsx"
                                  << "";
        QTest::newRow("xlsxwriter") << "persons-xlsxwriter.xlsx"
                                    << "2026-03-04 08:30:05";
        QTest::newRow("xlwt") << "persons.xls"
                              << "2026-03-04";
    }
    void personSheetsOfThreeWritersImportRowByRow()
    {
        QFETCH(QString, file);
        QFETCH(QString, c1OfLastRow);
        const auto folder = fixture_->Folder() / "writers";
        // The Python script makes all three workbooks in one run. The presence of persons.xls
        // stands for all of them, so later data rows reuse what the first made, and the script
        // must exit with 0.
        if (!std::filesystem::exists(folder / "persons.xls"))
            QCOMPARE(std::system(("/usr/bin/python3 " MARLOX_SOURCE_DIR
                                  "/tests/shell/sysset/data/make-workbooks.py '" +
                                  folder.string() + "' persons")
                                     .c_str()),
                     0);
        QString message;
        RunTools([&](QDialog& dialog) {
            dialog.findChild<QLineEdit*>("edt1")->setText(
                QString::fromStdString((folder / file.toStdString()).string()));
            dialog.findChild<QCheckBox*>("chkIsAddEmp")->setChecked(true);
            dialog.findChild<QRadioButton*>("rg6Item0")->setChecked(true);
            Button(dialog, "btn3")->click();
            message = fixture_->Ui().Messages().back().text;
        });
        // The identity number typed as a number is refused and named, the rest goes in.
        QCOMPARE(
            message,
            QStringLiteral("Excel表格人员数据导入完成！\n导入3行，跳过0行，拒绝1行。\n以下单元格是"
                           "超过15位的数字，表格已无法保存其准确值，所在行未导入（请把该列设为"
                           "文本后重新填写）：第5行第10列。\n以下身份证号的校验位不符（已导入，"
                           "请核对）：第7行第10列。"));
        // IFNULL shows a NULL WeiXinId as "null", so the "||" expected below shows it was stored
        // as an empty string. CONCAT_WS drops a NULL together with its separator, so T9003's
        // trailing "|" shows an empty c1, not a NULL.
        const std::string columns = "CONCAT_WS('|',EmpNo,Name,Mobile,IFNULL(WeiXinId,'null'),"
                                    "Company,GroupNo,IdNo,c1)";
        auto rows = fixture_->Sql().Query("SELECT " + columns +
                                          " FROM employee WHERE EmpNo LIKE 'T9%' ORDER BY EmpNo");
        std::vector<std::string> got;
        for (const auto& row : rows.rows)
            got.push_back(row[0].value_or("NULL"));
        // T9002, on row 5, is absent because its identity number was refused. T9004, on row 7, is
        // present despite its check digit. T9001's c1 lost its line break. Only the last row's c1
        // depends on which writer made the file.
        const std::vector<std::string> expected = {
            "T9001|O'Brien "
            "\"张\"|13800138000||马洛克斯会务|A-T9001|11010519491231002X|第一行第二行",
            "T9003|𠮷野家|13800138003||马洛克斯会务|A-T9003|110101196410160053|",
            "T9004|校验位错|13800138004||马洛克斯会务|A-T9004|110101196410160054|" +
                c1OfLastRow.toStdString(),
        };
        QCOMPARE(got, expected);
    }

    // Every import names each row it refuses and why, writes the rest, and never ends in the
    // database's own error text. The dialog is taken as it opens: no duplicate test is chosen.
    void importsNameTheRowsTheyRefuse_data()
    {
        // Each row names the tool's button, the workbook, how many times it runs, the last run's
        // message with %M for the meeting id, a query and the query's expected result.
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("workbook");
        QTest::addColumn<int>("runs");
        QTest::addColumn<QString>("told");  // the last run's message; %M is the meeting
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("stored");
        // F27 numbers are left out because the sign-in rows use them as their persons.
        const QString persons = QStringLiteral(
            "SELECT GROUP_CONCAT(CONCAT(EmpNo,':',Name,':',Mobile) ORDER BY EmpNo) FROM employee "
            "WHERE EmpNo LIKE 'F2%' AND EmpNo NOT LIKE 'F27%'");
        // The first run writes both persons. The second refuses both as already there, and nothing
        // is written.
        QTest::newRow("person sheet twice")
            << "btn3"
            << "persons.xlsx" << 2
            << QStringLiteral(
                   "没有导入任何数据！\n导入0行，跳过0行，拒绝2行。\n以下行未导入：第4行："
                   "编号 F2001 已存在；第5行：编号 F2002 已存在。")
            << persons << QStringLiteral("F2001:重复一:13800002001,F2002:重复二:13800002002");
        // F2101 repeats row 4 on row 6, and "f2102" repeats row 5 on row 7, because the database
        // takes the two spellings as one number. Only the first of each pair is stored.
        QTest::newRow("one number twice")
            << "btn3"
            << "repeats.xlsx" << 1
            << QStringLiteral("Excel表格人员数据导入完成！\n导入2行，跳过0行，拒绝2行。\n以下行未"
                              "导入：第6行与第4行编号重复；第7行与第5行编号重复。")
            << persons << QStringLiteral("F2101:甲:,F2102:乙:");
        // One the database takes for the same number although the sheet's letters differ (a
        // zero-width space it ignores): the write meets the taken key and goes row by row.
        QTest::newRow("number the database alone finds taken")
            << "btn3"
            << "ignorable.xlsx" << 1
            << QStringLiteral("Excel表格人员数据导入完成！\n导入2行，跳过0行，拒绝1行。\n以下行未"
                              "导入：第5行与第4行编号重复。")
            << persons << QStringLiteral("F2201:丙:,F2202:丁:");
        // The first run writes C-2601 and C-2602 and refuses row 6 as a repeat. The second run
        // refuses all three as existing, row 6 included.
        QTest::newRow("codes twice")
            << "btn26"
            << "codes.xlsx" << 2
            << QStringLiteral(
                   "没有导入任何数据！\n导入0行，跳过0行，拒绝3行。\n以下行未导入：第4行："
                   "编码 C-2601 已存在；第5行：编码 C-2602 已存在；第6行：编码 C-2601 "
                   "已存在。")
            << QStringLiteral("SELECT GROUP_CONCAT(code ORDER BY code) FROM code WHERE code LIKE "
                              "'C-26%'")
            << QStringLiteral("C-2601,C-2602");
        // Also looks for sign-ins under NOBODY, so a refused unknown person that was still written
        // would show up.
        const QString signs = QStringLiteral(
            "SELECT GROUP_CONCAT(EmpNo ORDER BY EmpNo) FROM participants WHERE EmpNo LIKE 'F27%' "
            "OR EmpNo='NOBODY'");
        // Rows 2 to 6 under one heading row: F2701 signed in, NOBODY unknown, F2702, F2701 again
        // (a repeat of row 2) and a meeting that does not exist. Two are written and three
        // refused.
        QTest::newRow("sign-in of an unknown person")
            << "btn22"
            << "signs.xlsx" << 1
            << QStringLiteral("Excel表格人员数据导入完成！\n导入2行，跳过0行，拒绝3行。\n以下行未"
                              "导入：第3行：编号 NOBODY 的人员不存在；第5行与第2行编号和会议重复；"
                              "第6行：会议 999999 不存在。")
            << signs << QStringLiteral("F2701,F2702");
        // The second run finds rows 2, 4 and 5 already recorded in the meeting, and still names
        // the unknown person and meeting.
        QTest::newRow("sign-ins twice")
            << "btn22"
            << "signs.xlsx" << 2
            << QStringLiteral(
                   "没有导入任何数据！\n导入0行，跳过0行，拒绝5行。\n以下行未导入：第2行："
                   "编号 F2701 在会议 %M 中已有记录；第3行：编号 NOBODY 的人员不存在；"
                   "第4行：编号 F2702 在会议 %M 中已有记录；第5行：编号 F2701 在会议 %M "
                   "中已有记录；第6行：会议 999999 不存在。")
            << signs << QStringLiteral("F2701,F2702");
        // The script makes this workbook, and its two persons must be imported.
        QTest::newRow("chart sheet first")
            << "btn3"
            << "chart-first.xlsx" << 1
            << QStringLiteral("Excel表格人员数据导入完成！\n导入2行，跳过0行，拒绝0行。") << persons
            << QStringLiteral("F2301:图表后一:13800002301,F2302:图表后二:13800002302");
        // The sheet's empty mobile cells are stored as empty strings, as "F2401:空号1:" shows.
        QTest::newRow("empty number cells")
            << "btn3"
            << "empty-values.xlsx" << 1
            << QStringLiteral("Excel表格人员数据导入完成！\n导入3行，跳过0行，拒绝0行。") << persons
            << QStringLiteral("F2401:空号1:,F2402:空号2:,F2403:空号3:13800002403");
    }
    void importsNameTheRowsTheyRefuse()
    {
        QFETCH(QString, tool);
        QFETCH(QString, workbook);
        QFETCH(int, runs);
        QFETCH(QString, told);
        QFETCH(QString, query);
        QFETCH(QString, stored);
        // Each data row starts from the same state: no F2 persons, no C-26 codes, no F27 sign-ins,
        // the check meeting present, and F2701 and F2702 as the persons sign-ins refer to.
        for (const char* sql :
             {"DELETE FROM employee WHERE EmpNo LIKE 'F2%'",
              "DELETE FROM code WHERE code LIKE 'C-26%'",
              "DELETE FROM participants WHERE EmpNo LIKE 'F27%' OR EmpNo='NOBODY'",
              "INSERT IGNORE INTO meeting (title) VALUES ('导入检查会议')",
              "INSERT INTO employee (EmpNo, Name) VALUES ('F2701', '签到一'), ('F2702', '签到二')"})
            fixture_->Sql().Query(sql);
        // The meeting id replaces %M in the expected message and fills the sign-in sheet's meeting
        // column.
        const std::string meeting = Value("SELECT id FROM meeting WHERE title='导入检查会议'");
        const auto folder = fixture_->Folder() / "refusals";
        // The script's workbooks are made once per fixture folder; chart-first.xlsx stands for all
        // of them.
        if (!std::filesystem::exists(folder / "chart-first.xlsx"))
            QCOMPARE(std::system(("/usr/bin/python3 " MARLOX_SOURCE_DIR
                                  "/tests/shell/sysset/data/make-workbooks.py '" +
                                  folder.string() + "' imports")
                                     .c_str()),
                     0);
        const auto file = folder / workbook.toStdString();
        const auto personRow = [](const char* no, const char* name, TCellValue mobile = {}) {
            return PersonRow(true, no, name, mobile, "");
        };
        // The other workbooks are written here, just before their run.
        if (workbook == "persons.xlsx")
            WriteXlsx(file, Concat(Headings(), {personRow("F2001", "重复一", 13800002001.0),
                                                personRow("F2002", "重复二", 13800002002.0)}));
        else if (workbook == "repeats.xlsx")
            WriteXlsx(file,
                      Concat(Headings(), {personRow("F2101", "甲"), personRow("F2102", "乙"),
                                          personRow("F2101", "丙"), personRow("f2102", "丁")}));
        else if (workbook == "ignorable.xlsx")
            WriteXlsx(file,
                      Concat(Headings(), {personRow("F2201", "丙"), personRow("F2201\u200B", "戊"),
                                          personRow("F2202", "丁")}));
        else if (workbook == "codes.xlsx")
            WriteXlsx(file, Concat(Headings(), {{std::string("C-2601")},
                                                {std::string("C-2602")},
                                                {std::string("C-2601")}}));
        else if (workbook == "signs.xlsx") {
            // The meeting id goes in as a number cell. Rows 4 and 5 leave the sign-in and time
            // cells out.
            const TCellValue at = std::stod(meeting);
            WriteXlsx(file, {{std::string("编号")},
                             {std::string("F2701"), at, 1.0},
                             {std::string("NOBODY"), at, 1.0},
                             {std::string("F2702"), at},
                             {std::string("F2701"), at},
                             {std::string("F2702"), 999999.0}});
        }

        std::vector<QString> messages;
        for (int run = 0; run < runs; ++run)
            RunTools([&](QDialog& dialog) {
                // Each run must open with none of the three duplicate tests chosen, before
                // anything is set.
                for (int i = 0; i < 3; ++i)
                    QVERIFY(!dialog.findChild<QRadioButton*>(QStringLiteral("rg6Item%1").arg(i))
                                 ->isChecked());
                dialog.findChild<QLineEdit*>("edt1")->setText(
                    QString::fromStdString(file.string()));
                dialog.findChild<QCheckBox*>("chkIsAddEmp")->setChecked(true);
                Button(dialog, tool.toLatin1().constData())->click();
                messages.push_back(fixture_->Ui().Messages().back().text);
            });
        // Exactly one message per run, so a run that showed nothing cannot pass on an earlier one.
        QCOMPARE(messages.size(), std::size_t(runs));
        // No run's message, not only the last, may carry the database's "SQL" or "Duplicate" text.
        for (const QString& message : messages)
            QVERIFY2(!message.contains(QStringLiteral("SQL")) &&
                         !message.contains(QStringLiteral("Duplicate")),
                     qPrintable(message));
        // %M is replaced by this run's meeting id before comparing.
        QCOMPARE(messages.back(),
                 QString(told).replace(QStringLiteral("%M"), QString::fromStdString(meeting)));
        QCOMPARE(QString::fromStdString(Value(query.toStdString())), stored);
    }

    // One row of each import holds a value its column cannot take: that row is refused and
    // named with the reason, the good rows around it are written, and the message never ends
    // in an empty reason nor asks to try again later.
    void badValuesAreRefusedRowByRow_data()
    {
        // Each row names the tool's button, the exact message, a query over the rows it writes and
        // that query's expected result.
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("told");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("stored");
        // F2502's name is 60 characters, over the limit of 50, and F2503 has the unknown category
        // B7004. The rows on either side, F2501 and F2504, are written.
        QTest::newRow("persons")
            << "btn3"
            << QStringLiteral("Excel表格人员数据导入完成！\n导入2行，跳过0行，拒绝2行。\n以下行未"
                              "导入：第5行：第3列（姓名）有60个字符，超过该列上限50个字符；第6行："
                              "类别 B7004 不存在。")
            << QStringLiteral("SELECT GROUP_CONCAT(EmpNo ORDER BY EmpNo) FROM employee WHERE "
                              "EmpNo LIKE 'F25%'")
            << QStringLiteral("F2501,F2504");
        // "C-2702-" is 7 characters, and with 58 more the code has 65, one over the limit of 64.
        QTest::newRow("codes")
            << "btn26"
            << QStringLiteral("Excel表格数据导入完成！\n导入2行，跳过0行，拒绝1行。\n以下行未导入："
                              "第5行：第1列（报名编码）有65个字符，超过该列上限64个字符。")
            << QStringLiteral("SELECT GROUP_CONCAT(code ORDER BY code) FROM code WHERE code LIKE "
                              "'C-27%'")
            << QStringLiteral("C-2701,C-2703");
        // F2802 has text in both the signed-in and the time columns, so one row names both
        // reasons. F2803's time typed as text is accepted and stored.
        QTest::newRow("sign-ins")
            << "btn22"
            << QStringLiteral("Excel表格人员数据导入完成！\n导入2行，跳过0行，拒绝1行。\n以下行未"
                              "导入：第3行：第3列（是否签到）“是”不是数字，第4列（签到时间）“昨天"
                              "上午”不是有效的时间。")
            << QStringLiteral("SELECT GROUP_CONCAT(CONCAT(EmpNo,'|',SignTime) ORDER BY EmpNo) "
                              "FROM participants WHERE EmpNo LIKE 'F28%'")
            << QStringLiteral("F2801|2026-12-13 09:05:00,F2803|2026-12-13 10:00:00");
    }
    void badValuesAreRefusedRowByRow()
    {
        QFETCH(QString, tool);
        QFETCH(QString, told);
        QFETCH(QString, query);
        QFETCH(QString, stored);
        // Removes what an earlier data row wrote and makes sure the meeting and the three sign-in
        // persons exist.
        for (const char* sql :
             {"DELETE FROM employee WHERE EmpNo LIKE 'F25%' OR EmpNo LIKE 'F28%'",
              "DELETE FROM code WHERE code LIKE 'C-27%'",
              "DELETE FROM participants WHERE EmpNo LIKE 'F28%'",
              "INSERT IGNORE INTO meeting (title) VALUES ('坏值检查会议')",
              "INSERT INTO employee (EmpNo, Name) VALUES ('F2801', '签到一'), ('F2802', '签到二'), "
              "('F2803', '签到三')"})
            fixture_->Sql().Query(sql);
        const TCellValue meeting =
            std::stod(Value("SELECT id FROM meeting WHERE title='坏值检查会议'"));
        // Ten characters written six times make the 60-character name.
        std::string sixty;
        for (int i = 0; i < 6; ++i)
            sixty += "一二三四五六七八九十";
        const auto file = fixture_->Folder() / ("bad-values-" + tool.toStdString() + ".xlsx");
        if (tool == "btn3") {
            auto unknown = PersonRow(true, "F2503", "类别不存在", {}, "");
            // Index 1 is the category in the numbered layout.
            unknown[1] = std::string("B7004");
            WriteXlsx(file, Concat(Headings(), {PersonRow(true, "F2501", "好一", {}, ""),
                                                PersonRow(true, "F2502", sixty, {}, ""), unknown,
                                                PersonRow(true, "F2504", "好二", {}, "")}));
        } else if (tool == "btn26") {
            WriteXlsx(file, Concat(Headings(), {{std::string("C-2701")},
                                                {std::string("C-2702-") + std::string(58, 'x')},
                                                {std::string("C-2703")}}));
        } else {
            WriteXlsx(file,
                      {{std::string("编号")},
                       {std::string("F2801"), meeting, 1.0, TDate{2026, 12, 13, 9, 5, 0}},
                       {std::string("F2802"), meeting, std::string("是"), std::string("昨天上午")},
                       {std::string("F2803"), meeting, 1.0, std::string("2026-12-13 10:00:00")}});
        }
        QString message;
        RunTools([&](QDialog& dialog) {
            dialog.findChild<QLineEdit*>("edt1")->setText(QString::fromStdString(file.string()));
            dialog.findChild<QCheckBox*>("chkIsAddEmp")->setChecked(true);
            Button(dialog, tool.toLatin1().constData())->click();
            message = fixture_->Ui().Messages().back().text;
        });
        // A message ending in "：" would have an empty reason. Asking the operator to try again
        // later, or showing SQL, is refused too.
        QVERIFY2(!message.endsWith(QStringLiteral("：")) &&
                     !message.contains(QStringLiteral("请稍后再试")) &&
                     !message.contains(QStringLiteral("SQL")),
                 qPrintable(message));
        QCOMPARE(message, told);
        QCOMPARE(QString::fromStdString(Value(query.toStdString())), stored);
    }

    // A sheet whose first heading reads "编号" read as the other layout would land every value
    // one column off: refused before anything is written.
    void numberedSheetWithTheBoxUntickedIsRefused()
    {
        // The numbers B7004 and B7005 show up as categories if the sheet is read shifted.
        const auto file = fixture_->Folder() / "numbered-unticked.xlsx";
        WriteXlsx(file, Concat(Headings(), {PersonRow(true, "B7004", "错位一", {}, ""),
                                            PersonRow(true, "B7005", "错位二", {}, "")}));
        // The whole table is counted, so a row written anywhere, even shifted into other columns,
        // changes the count.
        const std::string before = Value("SELECT COUNT(*) FROM employee");
        QString message;
        RunTools([&](QDialog& dialog) {
            dialog.findChild<QLineEdit*>("edt1")->setText(QString::fromStdString(file.string()));
            dialog.findChild<QCheckBox*>("chkIsAddEmp")->setChecked(false);
            Button(dialog, "btn3")->click();
            message = fixture_->Ui().Messages().back().text;
        });
        QCOMPARE(message,
                 QStringLiteral("工作表第1列的标题是“编号”，是带编号的模板，但没有勾选“模板"
                                "第一列带编号导入”：各列会错位。没有导入任何数据，请勾选"
                                "后重新导入。"));
        QCOMPARE(Value("SELECT COUNT(*) FROM employee"), before);
    }

    void seatsCodesAndSignInRecords()
    {
        fixture_->Sql().Query("INSERT INTO employee (EmpNo, Name) VALUES ('T0101', '座位一'), "
                              "('T0102', '座位二')");
        // A seat sheet uses the numbered heading rows, the number in column 1 and the seat in
        // column 9 (index 8), as in PersonRow. Every other cell is empty.
        auto seats = Headings();
        TRow seat1(9);
        seat1[0] = std::string("T0101");
        // The blanks around the seat are trimmed, and the apostrophe is kept.
        seat1[8] = std::string(" 3排'5号 ");
        TRow seat2(9);
        seat2[0] = std::string("T0199");  // no such person
        seat2[8] = std::string("9排");
        seats.push_back(seat1);
        seats.push_back(seat2);
        const auto seatFile = fixture_->Folder() / "seats.xlsx";
        WriteXlsx(seatFile, seats);

        auto codes = Headings();
        codes.push_back({std::string("CODE-'1")});
        // A code typed as a number must be stored as "12345", without a decimal point.
        codes.push_back({12345.0});
        const auto codeFile = fixture_->Folder() / "codes.xlsx";
        WriteXlsx(codeFile, codes);

        // The newest meeting in the table is used as the sign-ins' meeting.
        const std::string meeting = Value("SELECT MAX(id) FROM meeting");
        std::vector<TRow> signs = {{std::string("编号")}};
        signs.push_back(
            {std::string("T0101"), std::stod(meeting), 1.0, TDate{2026, 12, 13, 9, 5, 0}});
        // Empty signed-in and time cells must store 0 and no time.
        signs.push_back({std::string("T0102"), std::stod(meeting), std::string(), std::string()});
        const auto signFile = fixture_->Folder() / "signs.xlsx";
        WriteXlsx(signFile, signs);

        std::vector<QString> messages;
        // Unticked, the seat tool answers with the do-not-update-again message. Ticked, it writes
        // T0101's seat and names T0199's row 5. The codes and sign-ins follow in the same dialog,
        // with the same path field.
        RunTools([&](QDialog& dialog) {
            auto* edt1 = dialog.findChild<QLineEdit*>("edt1");
            edt1->setText(QString::fromStdString(seatFile.string()));
            dialog.findChild<QCheckBox*>("chkIsAddEmp")->setChecked(false);
            Button(dialog, "btn23")->click();
            messages.push_back(fixture_->Ui().Messages().back().text);
            dialog.findChild<QCheckBox*>("chkIsAddEmp")->setChecked(true);
            Button(dialog, "btn23")->click();
            messages.push_back(fixture_->Ui().Messages().back().text);
            edt1->setText(QString::fromStdString(codeFile.string()));
            Button(dialog, "btn26")->click();
            messages.push_back(fixture_->Ui().Messages().back().text);
            edt1->setText(QString::fromStdString(signFile.string()));
            Button(dialog, "btn22")->click();
            messages.push_back(fixture_->Ui().Messages().back().text);
        });
        QCOMPARE(messages,
                 (std::vector<QString>{
                     QStringLiteral("已经更新座位号完成，不要重复更新"),
                     QStringLiteral("Excel表格人员数据导入完成！\n导入1行，跳过0行，拒绝1行。\n以下"
                                    "行未导入：第5行：编号 T0199 的人员不存在。"),
                     QStringLiteral("Excel表格数据导入完成！\n导入2行，跳过0行，拒绝0行。"),
                     QStringLiteral("Excel表格人员数据导入完成！\n导入2行，跳过0行，拒绝0行。")}));
        // Stored trimmed, with the apostrophe kept.
        QCOMPARE(Value("SELECT GroupNo FROM employee WHERE EmpNo='T0101'"), std::string("3排'5号"));
        // In SQL, "''" stands for one apostrophe inside the string.
        QCOMPARE(Value("SELECT COUNT(*) FROM code WHERE code IN ('CODE-''1', '12345')"),
                 std::string("2"));
        QCOMPARE(Value("SELECT CONCAT(IsSign,'|',SignTime) FROM participants WHERE EmpNo='T0101' "
                       "AND MeetingId=" +
                       meeting),
                 std::string("1|2026-12-13 09:05:00"));
        QCOMPARE(Value("SELECT CONCAT(IsSign,'|',IFNULL(SignTime,'none')) FROM participants "
                       "WHERE EmpNo='T0102' AND MeetingId=" +
                       meeting),
                 std::string("0|none"));
        // T0101 and T0102 themselves are removed by init's 'T' cleanup, but their sign-ins and the
        // codes are not.
        fixture_->Sql().Query("DELETE FROM participants WHERE EmpNo IN ('T0101','T0102')");
        fixture_->Sql().Query("DELETE FROM code WHERE code IN ('CODE-''1', '12345')");
    }

    void qrCodesDecodeBackToTheirPersons()
    {
        // Every person already in the table gets a stored blob as a QR code. The generator then
        // has only the 300 new persons left, and the second click finds none.
        fixture_->Sql().Query("UPDATE employee SET QrCodeImg=x'FFD8FFD9' WHERE QrCodeImg IS NULL");
        std::string values;
        for (int i = 0; i < 300; ++i)
            values += std::string(i ? "," : "") + "('T" + std::to_string(200000 + i) + "','码" +
                      std::to_string(i) + "')";
        fixture_->Sql().Query("INSERT INTO employee (EmpNo, Name) VALUES " + values);
        // With this setting at 0, each code holds the person's number, as the decoding below
        // checks.
        settings_.gPrintQrCodeOrEmpNo = 0;
        std::vector<QString> messages;
        RunTools([&](QDialog& dialog) {
            Button(dialog, "btn6")->click();
            messages.push_back(fixture_->Ui().Messages().back().text);
            Button(dialog, "btn6")->click();
            messages.push_back(fixture_->Ui().Messages().back().text);
        });
        QCOMPARE(messages, (std::vector<QString>{QStringLiteral("批量生成二维码完成！"),
                                                 QStringLiteral("所有人员二维码已经批量生成！")}));
        auto result = fixture_->Sql().Query(
            "SELECT EmpNo, QrCodeImg FROM employee WHERE EmpNo LIKE 'T2%' ORDER BY EmpNo");
        int decoded = 0;
        for (const auto& row : result.rows) {
            // Decoded as JPEG and turned into 8-bit grey, so zxing can read it as luminance,
            // passing the image's own row stride.
            const QImage image =
                QImage::fromData(QByteArray(row[1]->data(), static_cast<qsizetype>(row[1]->size())),
                                 "JPEG")
                    .convertToFormat(QImage::Format_Grayscale8);
            ZXing::DecodeHints hints;
            hints.setFormats(ZXing::BarcodeFormat::QRCode);
            const ZXing::Result read = ZXing::ReadBarcode({image.constBits(), image.width(),
                                                           image.height(), ZXing::ImageFormat::Lum,
                                                           static_cast<int>(image.bytesPerLine())},
                                                          hints);
            const ZXing::ByteArray& bytes = read.bytes();
            const std::string text(bytes.begin(), bytes.end());
            QCOMPARE(text, *row[0]);  // the number itself, no byte-order mark
            ++decoded;
        }
        // All 300 rows matched by 'T2%' must have been read, and each loop pass checked one of
        // them.
        QCOMPARE(decoded, 300);
    }

    void qrExportKeepsFilesInTheirFolder()
    {
        // All codes are cleared, so only the three persons inserted here are exported.
        fixture_->Sql().Query("UPDATE employee SET QrCodeImg=NULL");
        // "../../escape" as a name and ".." as a department would each place a file outside the
        // export folder.
        fixture_->Sql().Query(
            "INSERT INTO employee (EmpNo, Name, DepId, QrCodeImg) VALUES "
            "('T0301', '王五', '01', x'FFD8FFD9'), ('T0302', '../../escape', '01', x'FFD8FFD9'), "
            "('T0303', '赵六', '..', x'FFD8FFD9')");
        QString message;
        RunTools([&](QDialog& dialog) {
            dialog.findChild<QRadioButton*>("rg5Item0")->setChecked(true);
            Button(dialog, "btn24")->click();
            message = fixture_->Ui().Messages().back().text;
        });
        // By name, the file is wximg/<department>/<name>.jpg under gAppPath. The two crafted rows
        // leave no file, in the fixture's folder or in the program folder.
        QVERIFY(std::filesystem::exists(program_ / "wximg" / "01" / "王五.jpg"));
        QVERIFY(!std::filesystem::exists(fixture_->Folder() / "escape.jpg"));
        QVERIFY(!std::filesystem::exists(program_ / "赵六.jpg"));
        QCOMPARE(message,
                 QStringLiteral("导出人员二维码完成，2个文件名不合规未导出，0个文件写入失败。") +
                     QStringLiteral("在%1wximg文件夹里面。").arg(fixture_->App().gAppPath));
        // QrExportFile gives nothing for a name holding "/" or a number of "..". When the last
        // argument is false, the number names the file, and an empty department adds no folder:
        // "/w/1.jpg".
        QVERIFY(!QrExportFile("/w", "01", "a/b", "1", true));
        QVERIFY(!QrExportFile("/w", "01", "a", "..", false));
        QCOMPARE(QrExportFile("/w", "", "a", "1", false)->string(), std::string("/w/1.jpg"));
    }

    // A program folder that cannot be written: the export goes into the program's data folder
    // and the message names that folder.
    void qrExportGoesToTheDataFolderOfAReadOnlyProgram()
    {
        fixture_->Sql().Query("UPDATE employee SET QrCodeImg=NULL");
        fixture_->Sql().Query("INSERT INTO employee (EmpNo, Name, DepId, QrCodeImg) VALUES "
                              "('T0311', '孙七', '01', x'FFD8FFD9')");
        const QString dataHome = QString::fromStdString((fixture_->Folder() / "data").string());
        // dataHome is handed to ReadOnlyProgram, and its DataFolder is where the export is then
        // expected.
        test::ReadOnlyProgram readOnly(fixture_->App(), dataHome);
        QString message;
        RunTools([&](QDialog& dialog) {
            dialog.findChild<QRadioButton*>("rg5Item1")->setChecked(true);
            Button(dialog, "btn24")->click();
            message = fixture_->Ui().Messages().back().text;
        });
        const QString folder = readOnly.DataFolder() + "/wximg";
        QFile file(folder + "/01/T0311.jpg");
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Exported by number (rg5Item1), and the file holds exactly the stored bytes.
        QCOMPARE(file.readAll(), QByteArray("\xFF\xD8\xFF\xD9"));
        // No wximg folder may appear in the program folder.
        QVERIFY(!QFileInfo::exists(fixture_->App().gAppPath + "wximg"));
        QCOMPARE(message, QStringLiteral("导出人员二维码成功！在%1文件夹里面。").arg(folder));
    }

    void photosLandOnTheNumberBeforeTheFirstDot()
    {
        // Each photo file below is named by a number here, and 999 by none.
        fixture_->Sql().Query("INSERT INTO employee (EmpNo, Name) VALUES ('123', '照片一'), "
                              "('456', '照片二'), ('789', '照片三'), ('321', '照片四')");
        const auto folder = program_ / "photo";
        // A folder named like a photo is not counted. Four files remain: 123.a.jpg, 456.jpg,
        // 321.b.JPG and 999.jpg. Three of them match persons and 999 is skipped.
        std::filesystem::create_directories(folder / "789.jpg");  // a folder, not a photo
        QImage photo(40, 50, QImage::Format_RGB32);
        photo.fill(Qt::darkCyan);
        QVERIFY(photo.save(QString::fromStdString((folder / "123.a.jpg").string()), "JPEG"));
        QVERIFY(photo.save(QString::fromStdString((folder / "456.jpg").string()), "JPEG"));
        // The file search ignores case.
        QVERIFY(photo.save(QString::fromStdString((folder / "321.b.JPG").string()), "JPEG"));
        // A photo of nobody is named apart, never counted as imported.
        QVERIFY(photo.save(QString::fromStdString((folder / "999.jpg").string()), "JPEG"));
        QString message;
        RunTools([&](QDialog& dialog) {
            dialog.findChild<QRadioButton*>("rg4Item0")->setChecked(true);
            Button(dialog, "btn12")->click();
            message = fixture_->Ui().Messages().back().text;
        });
        // The folder is shown with the platform's separators.
        QCOMPARE(
            message,
            QStringLiteral("导入完成！\n共4个照片文件，导入3个，跳过1个。\n以下照片没有对应的人员"
                           "（按编号），没有导入：999.jpg。\n照片取自%1。")
                .arg(QDir::toNativeSeparators(QString::fromStdString(folder.string()))));
        QCOMPARE(Value("SELECT GROUP_CONCAT(EmpNo ORDER BY EmpNo) FROM employee WHERE EmpNo IN "
                       "('123','321','456','789') AND Photo IS NOT NULL"),
                 std::string("123,321,456"));
        fixture_->Sql().Query("DELETE FROM employee WHERE EmpNo IN ('123','456','789','321')");
    }

    // An installed program's folder may hold no photo folder at all: photos put in the data
    // folder's, where the person list exports them, are imported, and a run that finds none
    // names the folders it looked in.
    void photosAreReadFromTheDataFolder()
    {
        fixture_->Sql().Query(
            "INSERT INTO employee (EmpNo, Name) VALUES ('T0601', '数据照片一'), ('T0602', "
            "'数据照片二')");
        const QString dataHome =
            QString::fromStdString((fixture_->Folder() / "photo-data").string());
        test::ReadOnlyProgram readOnly(fixture_->App(), dataHome);
        const QString data = readOnly.DataFolder() + "/photo";
        // The data folder is searched before the program's photo folder, and messages list them in
        // that order, joined by "、".
        const QString where =
            data + QStringLiteral("、") + fixture_->App().gAppPath + QStringLiteral("photo");
        std::vector<QString> messages;
        const auto run = [&] {
            RunTools([&](QDialog& dialog) {
                dialog.findChild<QRadioButton*>("rg4Item0")->setChecked(true);
                Button(dialog, "btn12")->click();
                messages.push_back(fixture_->Ui().Messages().back().text);
            });
        };
        // The first run, with no photo folder anywhere, must end with the message naming both
        // folders and import nothing.
        run();
        QVERIFY(QDir().mkpath(data));
        QImage photo(40, 50, QImage::Format_RGB32);
        photo.fill(Qt::darkMagenta);
        QVERIFY(photo.save(data + "/T0601.jpg", "JPEG"));
        QVERIFY(photo.save(data + "/T0602.b.jpg", "JPEG"));
        run();
        // The program folder itself does not exist here, and the photo import creates none.
        QVERIFY(!QFileInfo::exists(fixture_->App().gAppPath));
        QCOMPARE(messages,
                 (std::vector<QString>{
                     QStringLiteral("没有读到数据：照片文件夹%1中没有.jpg照片。").arg(where),
                     QStringLiteral("导入完成！\n共2个照片文件，导入2个，跳过0个。\n照片取自%1。")
                         .arg(where)}));
        QCOMPARE(Value("SELECT GROUP_CONCAT(EmpNo ORDER BY EmpNo) FROM employee WHERE EmpNo IN "
                       "('T0601','T0602') AND Photo IS NOT NULL"),
                 std::string("T0601,T0602"));
    }

    void secondStartWhileOneRunsIsRefused()
    {
        // 100 rows keep the import running long enough for the timer's click to land during it.
        auto rows = Headings();
        for (int i = 0; i < 100; ++i)
            rows.push_back(PersonRow(true, "T4" + std::to_string(1000 + i),
                                     "并发" + std::to_string(i), std::string(), ""));
        const auto file = fixture_->Folder() / "busy.xlsx";
        WriteXlsx(file, rows);
        std::vector<QString> messages;
        RunTools([&](QDialog& dialog) {
            dialog.findChild<QLineEdit*>("edt1")->setText(QString::fromStdString(file.string()));
            dialog.findChild<QCheckBox*>("chkIsAddEmp")->setChecked(true);
            // The window keeps taking input while the import runs: a second tool is refused
            // and closing waits.
            QTimer::singleShot(0, &dialog, [&] {
                // Runs from the event loop during btn3's click, so it fires only if the import
                // keeps processing events. The codes tool is then refused and the dialog asked to
                // close.
                Button(dialog, "btn26")->click();
                dialog.reject();
            });
            Button(dialog, "btn3")->click();
            for (const auto& m : fixture_->Ui().Messages())
                messages.push_back(m.text);
        });
        // messages holds every message the fixture has recorded, earlier tests' too, so only the
        // last two are checked. The refusal comes before the import's result.
        QVERIFY(messages.size() >= 2);
        QCOMPARE(messages[messages.size() - 2],
                 QStringLiteral("数据工具正在运行，请等待其完成后再试！"));
        QVERIFY(
            messages.back().startsWith(QStringLiteral("Excel表格人员数据导入完成！\n导入100行")));
        QCOMPARE(Value("SELECT COUNT(*) FROM employee WHERE EmpNo LIKE 'T4%'"), std::string("100"));
    }

    // The numbered template's heading written with blanks in it ("编 号", a full-width blank
    // after it) is the same heading: read unticked, the sheet would land one column off, and
    // numbers that are also category codes ("01") would pass the category check shifted.
    void numberedHeadingsWithBlanksAreRefusedUnticked_data()
    {
        QTest::addColumn<QString>("heading");
        QTest::newRow("blank inside") << QStringLiteral("编 号");
        QTest::newRow("two blanks inside") << QStringLiteral("编  号");
        QTest::newRow("full-width blank after") << QStringLiteral("编号\u3000");
        QTest::newRow("EmpNo") << QStringLiteral("EmpNo");
        QTest::newRow("人员编号") << QStringLiteral("人员编号");
    }
    void numberedHeadingsWithBlanksAreRefusedUnticked()
    {
        QFETCH(QString, heading);
        // Read shifted, the names land in the mobile column.
        const char* clear = "DELETE FROM employee WHERE Name IN ('错位A','错位B') OR Mobile IN "
                            "('错位A','错位B')";
        // Cleared before and again right after the import, before any check, so a failing check
        // leaves no shifted rows behind.
        fixture_->Sql().Query(clear);
        const auto file = fixture_->Folder() / "numbered-heading-blanks.xlsx";
        // Only the first heading cell differs from Headings(), and both numbers are "01", which
        // also passes as a category when read shifted.
        WriteXlsx(file, {{std::string("人员导入")},
                         {heading.toStdString(), std::string("类别")},
                         {std::string("说明")},
                         PersonRow(true, "01", "错位A", {}, ""),
                         PersonRow(true, "01", "错位B", {}, "")});
        const std::string before = Value("SELECT COUNT(*) FROM employee");
        QString message;
        RunTools([&](QDialog& dialog) {
            dialog.findChild<QLineEdit*>("edt1")->setText(QString::fromStdString(file.string()));
            dialog.findChild<QCheckBox*>("chkIsAddEmp")->setChecked(false);
            Button(dialog, "btn3")->click();
            message = fixture_->Ui().Messages().back().text;
        });
        const std::string after = Value("SELECT COUNT(*) FROM employee");
        fixture_->Sql().Query(clear);
        // Only the phrase naming the box is checked, since the heading quoted in the message
        // differs from row to row.
        QVERIFY2(message.contains(QStringLiteral("模板第一列带编号导入")), qPrintable(message));
        QCOMPARE(after, before);
    }

    // The other way round: a sheet whose first column is headed as the category, read with
    // the box ticked, would take the category for the number; refused before writing.
    void unnumberedSheetWithTheBoxTickedIsRefused()
    {
        const auto file = fixture_->Folder() / "unnumbered-ticked.xlsx";
        WriteXlsx(file, Concat(Headings(false), {PersonRow(false, "", "错位三", {}, ""),
                                                 PersonRow(false, "", "错位四", {}, "")}));
        // The whole table is counted, so nothing at all may be written.
        const std::string before = Value("SELECT COUNT(*) FROM employee");
        QString message;
        RunTools([&](QDialog& dialog) {
            dialog.findChild<QLineEdit*>("edt1")->setText(QString::fromStdString(file.string()));
            dialog.findChild<QCheckBox*>("chkIsAddEmp")->setChecked(true);
            Button(dialog, "btn3")->click();
            message = fixture_->Ui().Messages().back().text;
        });
        QCOMPARE(message, QStringLiteral(
                              "工作表第1列的标题是“类别”，是不带编号的模板，但勾选了“模板第一列"
                              "带编号导入”：各列会错位。没有导入任何数据，请取消勾选后重新导入。"));
        QCOMPARE(Value("SELECT COUNT(*) FROM employee"), before);
    }

    // A sign-in time cell that holds a time of day only has no day: it is refused and named,
    // as the same time typed as text is, rather than signed in on 1899-12-30.
    void aSignInTimeWithoutADayIsRefused()
    {
        // Each run starts with no F30 sign-ins and with the meeting and the two persons present.
        for (const char* sql : {"DELETE FROM participants WHERE EmpNo LIKE 'F30%'",
                                "DELETE FROM employee WHERE EmpNo LIKE 'F30%'",
                                "INSERT IGNORE INTO meeting (title) VALUES ('只有时刻会议')",
                                "INSERT INTO employee (EmpNo, Name) VALUES ('F3001', '时刻一'), "
                                "('F3002', '时刻二')"})
            fixture_->Sql().Query(sql);
        const TCellValue meeting =
            std::stod(Value("SELECT id FROM meeting WHERE title='只有时刻会议'"));
        const auto file = fixture_->Folder() / "sign-time-only.xlsx";
        // 0.375 of a day is 9 hours: a number cell with a time and no day. The second row holds
        // the same time on a date.
        WriteXlsx(file, {{std::string("编号")},
                         {std::string("F3001"), meeting, 1.0, 0.375},  // 09:00
                         {std::string("F3002"), meeting, 1.0, TDate{2026, 12, 13, 9, 0, 0}}});
        QString message;
        RunTools([&](QDialog& dialog) {
            dialog.findChild<QLineEdit*>("edt1")->setText(QString::fromStdString(file.string()));
            Button(dialog, "btn22")->click();
            message = fixture_->Ui().Messages().back().text;
        });
        // F3001 is on sheet row 2, after the one heading row.
        QVERIFY2(message.contains(QStringLiteral("第2行")), qPrintable(message));
        QCOMPARE(Value("SELECT GROUP_CONCAT(CONCAT(EmpNo,'|',SignTime) ORDER BY EmpNo) FROM "
                       "participants WHERE EmpNo LIKE 'F30%'"),
                 std::string("F3002|2026-12-13 09:00:00"));
    }

    // A control character in a cell reaches a .xlsx as its escape "_x0001_": the row is
    // imported with the character itself, or refused and named, never with the escape's text.
    void controlCharactersOfXlsxAreNotImportedAsTheirEscape()
    {
        const auto file = fixture_->Folder() / "control-character.xlsx";
        // The name holds the control character U+0001 between two characters.
        WriteXlsx(file, Concat(Headings(), {PersonRow(true, "T9501", "控\x01制", {}, "")}));
        QString message;
        RunTools([&](QDialog& dialog) {
            dialog.findChild<QLineEdit*>("edt1")->setText(QString::fromStdString(file.string()));
            dialog.findChild<QCheckBox*>("chkIsAddEmp")->setChecked(true);
            Button(dialog, "btn3")->click();
            message = fixture_->Ui().Messages().back().text;
        });
        const std::string stored = Value("SELECT HEX(Name) FROM employee WHERE EmpNo='T9501'");
        // Either the name is stored with the control character itself in it, or no row exists
        // (Value gives "NULL") and row 4 is named in the message.
        QVERIFY2(stored == "E68EA701E588B6" ||
                     (stored == "NULL" && message.contains(QStringLiteral("第4行"))),
                 qPrintable(QString::fromStdString(stored) + " / " + message));
    }

    // The database refuses a row for a reason of its own (a trigger) after the one-by-one
    // writes began: every row of the sheet is still either in the table or named.
    void aRowRefusedMidwayLeavesNoRowUnaccounted()
    {
        // "TE02" equals "TÉ02" for the database only: the batch fails on it and the rows go
        // one by one; the trigger then refuses the third.
        const std::vector<std::string> numbers = {"TÉ02", "TE02", "T9302", "T9303"};
        // The rows are 4 to 7 in this order, so the repeat is row 5 and the trigger's row is 6.
        const auto file = fixture_->Folder() / "refused-midway.xlsx";
        WriteXlsx(file, Concat(Headings(), {PersonRow(true, numbers[0], "中途一", {}, ""),
                                            PersonRow(true, numbers[1], "中途二", {}, ""),
                                            PersonRow(true, numbers[2], "中途拒绝", {}, ""),
                                            PersonRow(true, numbers[3], "中途四", {}, "")}));
        DatabaseSettings ownerSettings = fixture_->Database().ServerSide();
        ownerSettings.schema = fixture_->Database().schema;
        auto owner = DbConnection::Open(ownerSettings);
        owner->Query(
            "CREATE TRIGGER t_midway BEFORE INSERT ON employee FOR EACH ROW IF NEW.Name = "
            "'中途拒绝' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF");
        const auto drop = qScopeGuard([&] { owner->Query("DROP TRIGGER IF EXISTS t_midway"); });
        QString message;
        RunTools([&](QDialog& dialog) {
            dialog.findChild<QLineEdit*>("edt1")->setText(QString::fromStdString(file.string()));
            dialog.findChild<QCheckBox*>("chkIsAddEmp")->setChecked(true);
            Button(dialog, "btn3")->click();
            message = fixture_->Ui().Messages().back().text;
        });
        for (std::size_t k = 0; k < numbers.size(); ++k) {
            // BINARY compares bytes, so "TÉ02" and "TE02" are looked up apart although the
            // database takes them as one number.
            const bool stored = Value("SELECT COUNT(*) FROM employee WHERE BINARY EmpNo = '" +
                                      numbers[k] + "'") == "1";
            // Number k is on sheet row kFirstPersonRow + k, the row its mention in the message
            // must name.
            const QString named = QStringLiteral("第%1行").arg(kFirstPersonRow + int(k));
            QVERIFY2(stored || message.contains(named),
                     qPrintable(named + QStringLiteral(" 既未导入也未说明：") + message));
        }
        // The number the database alone takes for an earlier row's is named as that row's
        // repeat, and the trigger's refusal by its own words.
        QVERIFY2(message.contains(QStringLiteral("第5行与第4行编号重复")) &&
                     message.contains(QStringLiteral("第6行：数据库拒绝了该行：refused")),
                 qPrintable(message));
    }

    // A person number that holds a NUL character (an .xls can carry one) refuses its row in
    // the seat import too, named, and the rest of the sheet is still updated; the tool ends.
    void seatRowWithANulNumberIsRefusedAndNamed()
    {
        fixture_->Sql().Query("INSERT INTO employee (EmpNo, Name) VALUES ('T9602', '座位空字符')");
        // A checked-in .xls, since the writer used for .xlsx here does not produce the NUL
        // character.
        const std::string file = MARLOX_SOURCE_DIR "/tests/shell/sysset/data/seat-nul.xls";
        QString message;
        bool thrown = false;
        RunTools([&](QDialog& dialog) {
            dialog.findChild<QLineEdit*>("edt1")->setText(QString::fromStdString(file));
            dialog.findChild<QCheckBox*>("chkIsAddEmp")->setChecked(true);
            // An exception from the click is caught and checked for below, rather than ending the
            // whole test program.
            try {
                Button(dialog, "btn23")->click();
            } catch (const std::exception& e) {
                thrown = true;
                message = QString::fromUtf8(e.what());
            }
            if (!thrown)
                message = fixture_->Ui().Messages().back().text;
        });
        QVERIFY2(!thrown && message.contains(QStringLiteral("第4行")), qPrintable(message));
        // T9602's seat from the workbook is still written, although the NUL row was refused.
        QCOMPARE(Value("SELECT GroupNo FROM employee WHERE EmpNo='T9602'"), std::string("A-2"));
    }

    // A person named twice in a seat sheet, also in another case or width or with a character
    // the database ignores, gets the first row's seat; each later row is refused as a repeat and
    // the count is of persons whose seat was written.
    void seatRepeatsAreRefusedAndNamed()
    {
        const char* clear = "DELETE FROM employee WHERE EmpNo IN ('G1001','G1003','G1005','G1011')";
        fixture_->Sql().Query(clear);
        // The guard clears the four persons even when a check fails.
        const auto cleanup = qScopeGuard([&] { fixture_->Sql().Query(clear); });
        fixture_->Sql().Query("INSERT INTO employee (EmpNo, Name) VALUES ('G1001', '座位甲'), "
                              "('G1003', '座位乙'), ('G1005', '座位丙'), ('G1011', '座位丁')");
        auto rows = Headings();
        // Rows 4 to 11. G1001 repeats on row 6, G1011 in lower case on row 8, and G1005 in full
        // width on row 10 and with a zero-width space on row 11. Four persons get a seat, from the
        // first row of each.
        for (const auto& [number, seat] :
             std::vector<std::pair<std::string, std::string>>{{"G1001", "1排1号"},
                                                              {"G1003", "1排3号"},
                                                              {"G1001", "9排9号"},
                                                              {"G1011", "2排1号"},
                                                              {"g1011", "9排8号"},
                                                              {"G1005", "3排5号"},
                                                              {"Ｇ１００５", "9排7号"},
                                                              {"G1005\u200B", "9排6号"}}) {
            TRow row(9);
            row[0] = number;
            row[8] = seat;
            rows.push_back(row);
        }
        const auto file = fixture_->Folder() / "seat-repeats.xlsx";
        WriteXlsx(file, rows);
        QString message;
        RunTools([&](QDialog& dialog) {
            dialog.findChild<QLineEdit*>("edt1")->setText(QString::fromStdString(file.string()));
            dialog.findChild<QCheckBox*>("chkIsAddEmp")->setChecked(true);
            Button(dialog, "btn23")->click();
            message = fixture_->Ui().Messages().back().text;
        });
        QCOMPARE(message,
                 QStringLiteral("Excel表格人员数据导入完成！\n导入4行，跳过0行，拒绝4行。\n以下行未"
                                "导入：第6行与第4行编号重复；第8行与第7行编号重复；第10行与第9行"
                                "编号重复；第11行与第9行编号重复。"));
        // Each person keeps the seat of their first row, never a "9排" seat from a repeat.
        QCOMPARE(
            Value("SELECT GROUP_CONCAT(CONCAT(EmpNo,':',GroupNo) ORDER BY EmpNo) FROM employee "
                  "WHERE EmpNo IN ('G1001','G1003','G1005','G1011')"),
            std::string("G1001:1排1号,G1003:1排3号,G1005:3排5号,G1011:2排1号"));
    }

    // Control characters of the C1 range (the next-line character, a terminal's control
    // sequence introducer) refuse their rows as those below 0x20 do; the good row goes in.
    void c1ControlCharactersAreRefused()
    {
        auto company = PersonRow(true, "T9512", "控制二", {}, "");
        // Index 5 is the company, column 6 of the sheet. The name of T9511 holds U+0085 and the
        // company of T9512 holds U+009B.
        company[5] = std::string("马洛克斯\xC2\x9B[31m会务");
        const auto file = fixture_->Folder() / "c1-control.xlsx";
        WriteXlsx(file, Concat(Headings(), {PersonRow(true, "T9511", "控\xC2\x85制", {}, ""),
                                            company, PersonRow(true, "T9513", "控制三", {}, "")}));
        QString message;
        RunTools([&](QDialog& dialog) {
            dialog.findChild<QLineEdit*>("edt1")->setText(QString::fromStdString(file.string()));
            dialog.findChild<QCheckBox*>("chkIsAddEmp")->setChecked(true);
            Button(dialog, "btn3")->click();
            message = fixture_->Ui().Messages().back().text;
        });
        QCOMPARE(message,
                 QStringLiteral("Excel表格人员数据导入完成！\n导入1行，跳过0行，拒绝2行。\n以下行未"
                                "导入：第4行：第3列（姓名）含有控制字符（U+0085）；第5行：第6列（单"
                                "位）含有控制字符（U+009B）。"));
        // Only the row without a control character, T9513, is written.
        QCOMPARE(Value("SELECT GROUP_CONCAT(EmpNo) FROM employee WHERE EmpNo LIKE 'T951%'"),
                 std::string("T9513"));
    }

private:
    /// Opens the dialog and runs `script` on it.
    void RunTools(const std::function<void(QDialog&)>& script)
    {
        // The script is handed to the fixture before the page opens, and the lambda returns
        // Rejected once the script has run. ShowModal opens the settings dialog by name and comes
        // back when it is closed.
        fixture_->Ui().ScriptDialog([&](QDialog& dialog) {
            script(dialog);
            return int(QDialog::Rejected);
        });
        fixture_->App().Pages().ShowModal(kSysSet);
    }

    // Gives the first column of the first row as text. No rows, or an SQL NULL, give "NULL", which
    // the control-character test counts on.
    std::string Value(const std::string& sql)
    {
        auto result = fixture_->Sql().Query(sql);
        if (result.rows.empty() || !result.rows[0][0])
            return "NULL";
        return *result.rows[0][0];
    }

    std::unique_ptr<test::ClientFixture> fixture_;
    // The dialog's settings: registered once in initTestCase, so changes made by one test stay for
    // the tests after it.
    TProgramSettings settings_;
    // The program folder set as gAppPath; photos and QR exports are looked for under it.
    std::filesystem::path program_;
};

QTEST_MAIN(DataToolsTest)
#include "DataToolsTest.moc"
