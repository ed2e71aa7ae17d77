// The settings dialog against marlox-appserver on the private MariaDB: every number is checked
// before anything changes, a save writes the file that the program reads back equal, the column
// mask, the free SQL page for "admin" alone, the SMS account and the balance query against a
// loopback gateway, and the font buttons on the font files the welcome window reads.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <fstream>
#include <sstream>

#include "link/core/IniFile.h"
#include "messaging/sms/SmsGateway.h"
#include "shell/sysset/TfrmSysSet.h"
#include "shell/util/FontFile.h"
#include "tests/support/SmsServicePeer.h"
#include "tests/support/client/ClientFixture.h"
#include "tests/support/client/ListColumns.h"

using namespace marlox;

namespace {

// Drives the settings dialog, registered under the name in kSysSet, through a client fixture
// against a live database and a settings file in a scratch program folder. Each test first queues
// a script with Ui().ScriptDialog and then opens the dialog with Pages().ShowModal; the script
// runs on the open dialog, fills and clicks its controls, and returns the result that ShowModal
// hands back. The checks then look at three places: the messages the fixture recorded, the
// in-memory settings_, and the file text or a fresh TProgramSettings loaded from it. The fixture,
// the settings object, the hooks and the file path are shared by all tests; init resets the file
// and settings before each one. Tests that swap a hook call RegisterSysSet again, and again after
// clearing the hook, so later tests run with the default hooks.
const QString kSysSet = QStringLiteral("TfrmSysSet");

// Searches all descendants by object name. findChild gives nullptr when nothing matches, and every
// caller uses the result at once.
QLineEdit* Edit(QDialog& dialog, const char* name)
{
    return dialog.findChild<QLineEdit*>(name);
}

// Sends a real mouse press and release, so the button's clicked handler runs as it would for a
// user.
void Click(QDialog& dialog, const char* name)
{
    QTest::mouseClick(dialog.findChild<QPushButton*>(name), Qt::LeftButton);
}

// Reads the whole file in binary so line endings compare byte for byte; a file that cannot be
// opened yields an empty string.
std::string FileText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Whether every value of the file's key table is the same in both.
bool SameSettings(const TProgramSettings& a, const TProgramSettings& b, std::string& differs)
{
    // Each key's Member is a variant of pointer-to-member types; std::visit picks the one held and
    // compares that field in both objects. The loop stops at the first difference and leaves its
    // key name in differs for the failure message; an empty key table gives true.
    for (const TSettingKey& key : SettingKeys()) {
        const bool same =
            std::visit([&](auto member) { return a.*member == b.*member; }, key.Member);
        if (!same) {
            differs = std::string(key.Key);
            return false;
        }
    }
    return true;
}

}  // namespace

// Qt runs the private slots in declaration order, with init before each test function and each
// data row. A test that changes the operator or a hook restores it before its QCOMPARE checks,
// because a failing check returns from the function at once.
class SysSetFormTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        fixture_ = test::ClientFixture::Start(error);
        QVERIFY2(fixture_, qPrintable(error));
        AppContext& app = fixture_->App();
        // The trailing slash matters: file names are appended to gAppPath directly, as in the font
        // and template tests.
        app.gAppPath = QString::fromStdString((fixture_->Folder() / "program").string() + "/");
        // The folder has to exist before init writes the settings file into it.
        std::filesystem::create_directories(fixture_->Folder() / "program");
        file_ = fixture_->Folder() / "program" / "marlox.ini";
        // Binds the dialog to settings_, file_ and hooks_. The tests that install a hook register
        // again afterwards for the hook to be used.
        RegisterSysSet(app, settings_, file_, hooks_);
        // The free SQL page depends on the operator id, so the run starts as the stored "admin"
        // operator; without it every later test would be meaningless.
        app.a_Operator = Toperator::ReadFromDB(app.DBA, TSqlCondition::Eq("operatorid", "admin"));
        QVERIFY(app.a_Operator);
    }
    void cleanupTestCase() { fixture_.reset(); }

    void init()
    {
        // The defaults of a fresh settings file.
        std::filesystem::remove(file_);
        // A file holding only the section header, so Load fills every key with its default and the
        // tests can tell exactly which keys a save writes.
        std::ofstream(file_) << "[Sys]\n";
        settings_ = {};
        QVERIFY(settings_.Load(file_));
        // Twenty-five positions, all on, so every item of the column list starts checked.
        settings_.gColList = "1111111111111111111111111";
    }

    void numbersAreCheckedInOrderBeforeAnythingChanges_data()
    {
        // Each row puts one bad value into one edit and names the message the save must show. The
        // rows follow the order in which the dialog checks its numbers.
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        QTest::newRow("ticket copies") << "edt11"
                                       << "x"
                                       << "对不起，打印份数设置错误，请重新输入！";
        QTest::newRow("paper width 0") << "edtPaperWidth"
                                       << "0"
                                       << "对不起，纸张宽度设置错误，请重新输入！";
        QTest::newRow("paper height empty") << "edtPaperHeight"
                                            << ""
                                            << "对不起，纸张高度设置错误，请重新输入！";
        QTest::newRow("list top negative") << "edtTop"
                                           << "-1"
                                           << "对不起，滚动字体高度设置错误，请重新输入！";
        QTest::newRow("row spacing 0") << "edtRowSpacing"
                                       << "0"
                                       << "对不起，滚动字体行间距设置错误，请重新输入！";
        QTest::newRow("persons per row text") << "edtRowNum"
                                              << "五"
                                              << "对不起，一排滚动人员个数设置错误，请重新输入！";
        QTest::newRow("badge copies 0") << "edtPrintNum"
                                        << "0"
                                        << "对不起，设置打印份数错误，请重新输入！";
        QTest::newRow("position not a number") << "edtVideoWidth"
                                               << "4o0"
                                               << "对不起，数值设置错误，请重新输入！";
        // 99999999999 does not fit a 32-bit int, so it must be refused even though it is all
        // digits.
        QTest::newRow("position beyond 32 bits") << "edtNameTop"
                                                 << "99999999999"
                                                 << "对不起，数值设置错误，请重新输入！";
    }
    void numbersAreCheckedInOrderBeforeAnythingChanges()
    {
        QFETCH(QString, edit);
        QFETCH(QString, value);
        QFETCH(QString, message);
        // Snapshots of memory and file, compared at the end to prove that a refused save leaves
        // both exactly as they were.
        const TProgramSettings before = settings_;
        const std::string fileBefore = FileText(file_);
        fixture_->Ui().ScriptDialog([&](QDialog& dialog) {
            // Unrelated changes made before the bad value, so a save that applied anything before
            // checking would show up in the comparison.
            Edit(dialog, "edtSmsAccount")->setText("changed");
            dialog.findChild<QCheckBox*>("chk1")->setChecked(!before.gPrintCard);
            // Zero is a valid ticket copy count, so this row's message can only come from the row
            // that writes "x" into this edit.
            Edit(dialog, "edt11")->setText("0");  // no ticket copies is allowed
            // For the checks before the badge copies, those are wrong too: the earlier check
            // is the one reported.
            if (edit != "edtPrintNum" && !message.contains(QStringLiteral("数值")))
                Edit(dialog, "edtPrintNum")->setText("0");
            // Written last, so it overrides the zero above. The position rows keep the badge
            // copies as loaded, because that check comes first and would otherwise be the one
            // reported.
            Edit(dialog, qPrintable(edit))->setText(value);
            Click(dialog, "btn1");
            // The dialog stays open and its result stays Rejected when the save refuses, so that
            // is what ShowModal returns.
            return dialog.result();
        });
        const std::size_t shown = fixture_->Ui().Messages().size();
        QCOMPARE(fixture_->App().Pages().ShowModal(kSysSet), int(QDialog::Rejected));
        const auto messages = fixture_->Ui().Messages();
        // Exactly one new message: the first failing check is reported and the rest are never
        // reached.
        QCOMPARE(messages.size(), shown + 1);
        QCOMPARE(messages.back().text, message);
        QCOMPARE(messages.back().caption, QString());
        std::string differs;
        QVERIFY2(SameSettings(settings_, before, differs), differs.c_str());
        QCOMPARE(FileText(file_), fileBefore);
    }

    void saveWritesTheFileTheProgramReadsBackEqual()
    {
        const std::string account = settings_.gSmsSerialNumber;
        // The account's keys as its own page stored them: the main save leaves them as they are,
        // a password longer than the dialog's box included.
        const std::string storedPassword(40, 'p');
        {
            // Writes the SMS keys directly, the way the account's own button would, including a
            // 40-character password longer than the dialog's box.
            IniFile ini;
            QVERIFY(ini.Load(file_));
            QVERIFY(ini.WriteString("Sms", "SmsSerialNumber", "stored-account"));
            QVERIFY(ini.WriteString("Sms", "SmsPassword", storedPassword));
            QVERIFY(ini.WriteString("Sms", "ismarketingsms", "0"));
            QVERIFY(ini.Save());
        }
        fixture_->Ui().ScriptDialog([&](QDialog& dialog) {
            Edit(dialog, "edtPaperWidth")->setText("90");
            Edit(dialog, "edt11")->setText("0");
            Edit(dialog, "edtNameLeft")->setText("320");
            Edit(dialog, "edtNameTop")->setText("240");
            Edit(dialog, "edtButtonWidth")->setText("88");
            // Leading and trailing blanks are trimmed on save, which gives "02".
            Edit(dialog, "edtDepId")->setText("  02 ");
            Edit(dialog, "edtc1")->setText(QStringLiteral("餐标"));
            // The line break becomes "\r\n" in memory and the "<#10>" marker in the file, as the
            // checks below expect.
            dialog.findChild<QPlainTextEdit*>("mmoNotice")
                ->setPlainText(QStringLiteral("欢迎光临\n第二届年会"));
            // Unlike the category, the voice template keeps its surrounding blanks.
            dialog.findChild<QPlainTextEdit*>("mmo1")->setPlainText(QStringLiteral(" {Name}您好 "));
            dialog.findChild<QCheckBox*>("chkIsAllInOne")->setChecked(false);
            dialog.findChild<QCheckBox*>("chkPrintNoSign")->setChecked(true);
            // The first item of each radio group is saved as 1, for the sign-in way and for the
            // code kind.
            dialog.findChild<QRadioButton*>("rg1Item1")->setChecked(true);
            dialog.findChild<QRadioButton*>("rg2Item1")->setChecked(true);
            // The main save does not write this box, so both the memory copy and the stored
            // account stay as they were.
            Edit(dialog, "edtSmsAccount")->setText("not-saved-here");
            Click(dialog, "btn1");
            return dialog.result();
        });
        QCOMPARE(fixture_->App().Pages().ShowModal(kSysSet), int(QDialog::Accepted));
        QCOMPARE(fixture_->Ui().Messages().back().text, QStringLiteral("参数设置保存完成！"));
        QCOMPARE(fixture_->Ui().Messages().back().caption, QStringLiteral("提示"));

        QCOMPARE(settings_.gPaperWidth, 90);
        QCOMPARE(settings_.gPrintNumber, 0);
        QCOMPARE(settings_.gNameLeft, 320);
        QCOMPARE(settings_.gDepId, std::string("02"));
        QCOMPARE(settings_.gVoiceTemplate, std::string(" {Name}您好 "));
        QCOMPARE(settings_.gNotice, std::string("欢迎光临\r\n第二届年会"));
        QCOMPARE(settings_.gSignWay, 1);
        QCOMPARE(settings_.gQrOrBarCode, 1);
        QVERIFY(!settings_.gIsAllInOne);
        QVERIFY(settings_.gPrintNoSign);
        QCOMPARE(settings_.gSmsSerialNumber, account);  // its own button saves it

        const std::string text = FileText(file_);
        QVERIFY(text.find("SmsSerialNumber=stored-account") != std::string::npos);
        QVERIFY(text.find("SmsPassword=" + storedPassword) != std::string::npos);
        QVERIFY(text.find("ismarketingsms=0") != std::string::npos);
        // Either line ending is accepted after the value; only the marker in the middle is
        // checked.
        QVERIFY(text.find("Notice=欢迎光临<#10>第二届年会\r\n") != std::string::npos ||
                text.find("Notice=欢迎光临<#10>第二届年会\n") != std::string::npos);
        QVERIFY(text.find("NameTop=240") != std::string::npos);
        TProgramSettings read;
        QVERIFY(read.Load(file_));
        // The file keeps all 40 characters, but loading keeps only the first 35.
        QCOMPARE(read.gSmsPassword, storedPassword.substr(0, 35));  // as far as the program reads
        // Everything else reads back as the dialog left the running program.
        read.gSmsSerialNumber = settings_.gSmsSerialNumber;
        read.gSmsPassword = settings_.gSmsPassword;
        read.gIsMarketingSms = settings_.gIsMarketingSms;
        std::string differs;
        QVERIFY2(SameSettings(read, settings_, differs), differs.c_str());
    }

    // The printer lists are the program's (with its PDF printer after the system's); the PDF
    // printer's folder and its one-file choice are saved with the rest.
    void printerPageOffersTheProgramsPrinters()
    {
        // Two printer names stand in for the system's list; re-registering makes the dialog use
        // them.
        hooks_.PrinterNames = [] { return QStringList{"Laser", "Marlox PDF 打印机"}; };
        RegisterSysSet(fixture_->App(), settings_, file_, hooks_);
        QStringList listed;
        fixture_->Ui().ScriptDialog([&](QDialog& dialog) {
            auto* cards = dialog.findChild<QComboBox*>("cbbPrintCard");
            for (int i = 0; i < cards->count(); ++i)
                listed << cards->itemText(i);
            // Index 1 is the second name, and the settings store the index, as gCardPrinter == 1
            // shows below.
            cards->setCurrentIndex(1);
            // Saved trimmed, so the file holds "/srv/badges".
            Edit(dialog, "edtPdfFolder")->setText(" /srv/badges ");
            dialog.findChild<QCheckBox*>("chkPdfOneFile")->setChecked(true);
            Click(dialog, "btn1");
            return dialog.result();
        });
        QCOMPARE(fixture_->App().Pages().ShowModal(kSysSet), int(QDialog::Accepted));
        // The hook is cleared and registered again before any check, so a failing check cannot
        // leave it in place for later tests.
        hooks_.PrinterNames = nullptr;
        RegisterSysSet(fixture_->App(), settings_, file_, hooks_);
        QCOMPARE(listed, (QStringList{"Laser", "Marlox PDF 打印机"}));
        TProgramSettings read;
        QVERIFY(read.Load(file_));
        QCOMPARE(read.gCardPrinter, 1);
        QCOMPARE(read.gPdfFolder, std::string("/srv/badges"));
        QVERIFY(read.gPdfOneFile);
    }

    void failedWriteIsReportedAndChangesNothing()
    {
        const TProgramSettings before = settings_;
        // A notice line cannot hold the marker's own line breaks: a template with one cannot be
        // stored in a profile line, so the write fails.
        fixture_->Ui().ScriptDialog([&](QDialog& dialog) {
            // A changed paper width that must not reach memory when the write fails.
            Edit(dialog, "edtPaperWidth")->setText("70");
            // A line break in the SMS template makes the profile write fail.
            dialog.findChild<QPlainTextEdit*>("mmoSmsTemplate")
                ->setPlainText(QStringLiteral("第一行\n第二行"));
            Click(dialog, "btn1");
            return dialog.result();
        });
        QCOMPARE(fixture_->App().Pages().ShowModal(kSysSet), int(QDialog::Rejected));
        // The message starts with this text and may carry a reason after it.
        QVERIFY(fixture_->Ui().Messages().back().text.startsWith(
            QStringLiteral("对不起，参数设置保存失败！")));
        QCOMPARE(fixture_->Ui().Messages().back().caption, QStringLiteral("错误"));
        QCOMPARE(settings_.gPaperWidth, before.gPaperWidth);
    }

    void columnMask_data()
    {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QList<int>>("unchecked");
        QTest::addColumn<QString>("saved");
        // Items 1 to 19, that is every item after the first.
        QList<int> allButFirst;
        for (int i = 1; i < 20; ++i)
            allButFirst << i;
        // List item i, from 1 on, is mask position i-1: unchecking items 1 to 19 clears positions
        // 0 to 18, and positions 19 to 24, which the list does not show, stay '1'.
        QTest::newRow("all but the first unchecked")
            << QString(25, '1') << allButFirst << QString(19, '0') + QString(6, '1');
        // Item 0 writes no position, so unchecking it alone leaves the mask unchanged.
        QTest::newRow("only the first unchecked")
            << QString(25, '1') << QList<int>{0} << QString(25, '1');
        // An empty mask is filled to 25 ones; items 3 and 19 then clear positions 2 and 18.
        QTest::newRow("an empty mask is filled up")
            << QString() << QList<int>{3, 19} << QStringLiteral("1101111111111111110111111");
        // A 30-character mask keeps its length: item 19 clears position 18 and the eleven
        // characters after it stay as they were.
        QTest::newRow("a longer mask keeps its tail")
            << QString(30, '1') << QList<int>{19} << QString(18, '1') + "0" + QString(11, '1');
    }
    void columnMask()
    {
        QFETCH(QString, mask);
        QFETCH(QList<int>, unchecked);
        QFETCH(QString, saved);
        settings_.gColList = mask.toStdString();
        fixture_->Ui().ScriptDialog([&](QDialog& dialog) {
            auto* list = dialog.findChild<QListWidget*>("chklst1");
            // Returns -1 when the list does not have 20 items, so ShowModal's result fails the
            // check instead of item() giving null.
            if (list->count() != 20)
                return -1;
            for (int i : unchecked)
                list->item(i)->setCheckState(Qt::Unchecked);
            Click(dialog, "btn1");
            return dialog.result();
        });
        QCOMPARE(fixture_->App().Pages().ShowModal(kSysSet), int(QDialog::Accepted));
        QCOMPARE(QString::fromStdString(settings_.gColList), saved);
    }

    void firstColumnItemFollowsTheFirstPosition()
    {
        // Only position 0 is off.
        settings_.gColList = "0" + std::string(24, '1');
        QList<bool> shown;
        QString spare;
        fixture_->Ui().ScriptDialog([&](QDialog& dialog) {
            auto* list = dialog.findChild<QListWidget*>("chklst1");
            // Items 0 and 1 both show position 0, so the expected states are off, off, on.
            for (int i = 0; i < 3; ++i)
                shown << (list->item(i)->checkState() == Qt::Checked);
            spare = list->item(14)->text();
            // Closes without saving, since only what the dialog showed matters here.
            return int(QDialog::Rejected);
        });
        // Set after the script is queued but before the dialog opens; item 14 shows this caption
        // of the first spare column.
        settings_.gC1Caption = "餐标";
        fixture_->App().Pages().ShowModal(kSysSet);
        QCOMPARE(shown, (QList<bool>{false, false, true}));
        QCOMPARE(spare, QStringLiteral("餐标"));
    }

    void freeSqlPageIsTheAdminsAlone_data()
    {
        QTest::addColumn<QString>("operatorId");
        QTest::addColumn<bool>("visible");
        QTest::newRow("admin") << "admin" << true;
        // The check is exact and case-sensitive: "Admin" does not get the page.
        QTest::newRow("Admin") << "Admin" << false;
        QTest::newRow("another") << "clerk" << false;
    }
    void freeSqlPageIsTheAdminsAlone()
    {
        QFETCH(QString, operatorId);
        QFETCH(bool, visible);
        AppContext& app = fixture_->App();
        // Saved and restored before the checks so the remaining tests still run as "admin".
        const std::string saved = app.a_Operator->ff_operatorid;
        app.a_Operator->ff_operatorid = operatorId.toStdString();
        // Starts opposite to the expected value, so a script that never ran fails the comparison.
        bool tab = !visible;
        bool ran = false;
        fixture_->Ui().ScriptDialog([&](QDialog& dialog) {
            // Index 6 is the free SQL page.
            tab = dialog.findChild<QTabWidget*>("RzPageControl1")->isTabVisible(6);
            dialog.findChild<QPlainTextEdit*>("mmoSql")->setPlainText(
                "update employee set remark='sql-page' where EmpNo='0001'");
            const std::size_t before = fixture_->Ui().Messages().size();
            Click(dialog, "btn10");
            // The run counts as done only if a message appeared; for other operators the button
            // shows nothing.
            ran = fixture_->Ui().Messages().size() > before;
            return int(QDialog::Rejected);
        });
        app.Pages().ShowModal(kSysSet);
        app.a_Operator->ff_operatorid = saved;
        QCOMPARE(tab, visible);
        QCOMPARE(ran, visible);
    }

    void freeSqlRunsThroughTheAccessor()
    {
        QStringList headers;
        int rows = -1;
        int cut = 0;
        fixture_->Ui().ScriptDialog([&](QDialog& dialog) {
            auto* memo = dialog.findChild<QPlainTextEdit*>("mmoSql");
            // The blanks around the statement must not stop it; "limit 3" gives exactly three
            // rows.
            memo->setPlainText(
                "  select EmpNo, Name, IdNo, Company from employee order by EmpNo limit 3 ");
            Click(dialog, "btn11");
            auto* grid = dialog.findChild<QTableWidget*>("grdSql");
            rows = grid->rowCount();
            for (int c = 0; c < grid->columnCount(); ++c)
                headers << grid->horizontalHeaderItem(c)->text();
            // -1 means no column of the grid was cut.
            cut = test::CutColumn(*grid);  // identity numbers and companies shown whole
            // A failing query and then a failing statement, so the last three messages are
            // success, query failure and statement failure, in that order.
            memo->setPlainText("select * from no_such_table");
            Click(dialog, "btn11");
            memo->setPlainText("delete from no_such_table");
            Click(dialog, "btn10");
            return int(QDialog::Rejected);
        });
        fixture_->App().Pages().ShowModal(kSysSet);
        QCOMPARE(rows, 3);
        QCOMPARE(headers, (QStringList{"EmpNo", "Name", "IdNo", "Company"}));
        QCOMPARE(cut, -1);
        const auto messages = fixture_->Ui().Messages();
        QCOMPARE(messages[messages.size() - 3].text, QStringLiteral("执行查询sql语句成功！"));
        QCOMPARE(messages[messages.size() - 2].text,
                 QStringLiteral("对不起，执行查询sql语句失败！"));
        QCOMPARE(messages.back().text, QStringLiteral("对不起，执行sql语句失败！"));
    }

    void smsAccountAndBalance()
    {
        // A loopback gateway that knows this account and password. The password's '&', '=' and '?'
        // must come back unchanged in memory and in the file.
        test::SmsServicePeer peer("acct01", "pw&=?", "token");
        TSmsServiceSettings services;
        services.AccountHost = peer.BaseUrl();
        // Builds a real gateway pointed at the peer's address, so the balance query goes over the
        // loopback link.
        hooks_.QueryBalance = [&](const std::string& account, const std::string& password,
                                  std::string& text) {
            return TSmsGateway(services, {account, password}).QueryBalance(text);
        };
        RegisterSysSet(fixture_->App(), settings_, file_, hooks_);
        fixture_->Ui().ScriptDialog([&](QDialog& dialog) {
            Edit(dialog, "edtSmsAccount")->setText("acct01");
            Edit(dialog, "edtSmspassword")->setText("pw&=?");
            dialog.findChild<QCheckBox*>("chkIsMarketingSMS")->setChecked(true);
            // Changed on purpose: the account's button must not save it.
            Edit(dialog, "edtPaperWidth")->setText("55");  // not saved by the account's button
            // Saves the account; btn4 then queries the balance, and the peer answers the first
            // query normally.
            Click(dialog, "btn8");
            Click(dialog, "btn4");
            // The next balance call is dropped, so the second query must end with an error
            // message.
            peer.Queue(test::kBalancePath, test::PeerAction::Dropped());
            Click(dialog, "btn4");
            return int(QDialog::Rejected);
        });
        fixture_->App().Pages().ShowModal(kSysSet);
        hooks_.QueryBalance = nullptr;
        RegisterSysSet(fixture_->App(), settings_, file_, hooks_);

        const auto messages = fixture_->Ui().Messages();
        QCOMPARE(messages[messages.size() - 3].text, QStringLiteral("保存完成！"));
        QCOMPARE(messages[messages.size() - 2].text, QStringLiteral("余额：1234条"));
        QCOMPARE(messages[messages.size() - 2].caption, QStringLiteral("短信余额"));
        QCOMPARE(messages.back().caption, QStringLiteral("错误"));
        QVERIFY(!messages.back().text.isEmpty());
        const auto calls = peer.Calls();
        // The peer checks the credentials, so the first call being authorised shows the account
        // and password arrived intact.
        QVERIFY(!calls.empty() && calls.front().Authorised);
        QCOMPARE(settings_.gSmsPassword, std::string("pw&=?"));
        QVERIFY(settings_.gIsMarketingSms);
        QVERIFY(settings_.gPaperWidth != 55);
        TProgramSettings read;
        QVERIFY(read.Load(file_));
        QCOMPARE(read.gSmsSerialNumber, std::string("acct01"));
        QCOMPARE(read.gSmsPassword, std::string("pw&=?"));
        QVERIFY(read.gIsMarketingSms);
        // The file had only "[Sys]" before, so a missing PaperWidth key shows that the account's
        // button wrote only its own keys.
        QVERIFY(FileText(file_).find("PaperWidth") == std::string::npos);
    }

    // Enter in a box of any page saves nothing and leaves the dialog open, also after a button
    // has had the focus; only "保  存" saves everything and closes.
    void enterInABoxNeitherSavesNorCloses()
    {
        const std::string before = FileText(file_);
        std::vector<bool> open;
        fixture_->Ui().ScriptDialog([&](QDialog& dialog) {
            // Shown for real, so focus, Enter handling and visibility behave as in use.
            dialog.show();
            const auto enter = [&](const char* box) {
                QLineEdit* edit = Edit(dialog, box);
                edit->setFocus();
                QTest::keyClick(edit, Qt::Key_Return);
                // Records whether the dialog is still open with nothing accepted after each Enter.
                open.push_back(dialog.isVisible() && dialog.result() == QDialog::Rejected);
            };
            Edit(dialog, "edtSmsAccount")->setText("enter01");
            enter("edtSmsAccount");
            Edit(dialog, "edtPaperWidth")->setText("66");
            enter("edtPaperWidth");
            // After this click a button has had the focus, the case in which Enter could trigger a
            // default button.
            Click(dialog, "btn4");  // the balance query takes the focus
            enter("edtPaperWidth");
            // Hidden before returning, so ShowModal finds the dialog closed.
            dialog.hide();
            return int(QDialog::Rejected);
        });
        fixture_->App().Pages().ShowModal(kSysSet);
        // One entry per Enter press, and all three must have left the dialog open.
        QCOMPARE(open, (std::vector<bool>{true, true, true}));
        QCOMPARE(FileText(file_), before);
        QVERIFY(settings_.gPaperWidth != 66);
    }

    void fontButtonWritesTheFileTheWelcomeWindowReads()
    {
        const QString file = fixture_->App().gAppPath + "NameFont.fnt";
        // Removed first, so loading afterwards proves the button wrote the file.
        QFile::remove(file);
        fixture_->Ui().ScriptDialog([&](QDialog& dialog) {
            // A nested script for the font picker that btn14 opens; it chooses a 36-point font and
            // accepts.
            fixture_->Ui().ScriptDialog([](QDialog& picker) {
                static_cast<QFontDialog&>(picker).setCurrentFont(
                    QFont(QStringLiteral("WenQuanYi Micro Hei"), 36));
                return int(QDialog::Accepted);
            });
            Click(dialog, "btn14");
            return int(QDialog::Rejected);
        });
        fixture_->App().Pages().ShowModal(kSysSet);
        TFontSpec spec;
        QVERIFY(LoadFontFromFile(file, spec));
        QCOMPARE(spec.Font.pointSize(), 36);
    }

    // Both template buttons open the report designer on the templates beside the program, which
    // the printing takes, whatever the working folder; the badge's page gets the paper size as
    // last saved, not as the edits show it.
    void templateButtonsOpenTheDesignerOnTheProgramsTemplates()
    {
        QStringList opened;
        // Records each designer's object name, template file and paper size in one string.
        const auto designer = [&opened](QDialog& dialog) {
            opened << dialog.objectName() + " " +
                          dialog.property(kTemplateFileProperty).toString() + " " +
                          dialog.property(kPaperWidthProperty).toString() + "x" +
                          dialog.property(kPaperHeightProperty).toString();
            return int(QDialog::Rejected);
        };
        // The saved paper size, which the badge designer must get; the edit is then changed to
        // 120, which must be ignored.
        settings_.gPaperWidth = 86;
        settings_.gPaperHeight = 101;
        fixture_->Ui().ScriptDialog([&](QDialog& dialog) {
            dialog.findChild<QTabWidget*>("RzPageControl1")->setCurrentIndex(1);
            dialog.findChild<QLineEdit*>("edtPaperWidth")->setText("120");
            // One script is queued before each click, one for each designer that opens.
            fixture_->Ui().ScriptDialog(designer);
            Click(dialog, "btn7");
            fixture_->Ui().ScriptDialog(designer);
            Click(dialog, "btn9");
            return int(QDialog::Rejected);
        });
        fixture_->App().Pages().ShowModal(kSysSet);
        const QString folder = fixture_->App().gAppPath;
        // The working folder must differ from the program folder, otherwise a path relative to the
        // working folder would pass as well.
        QVERIFY(QDir::currentPath() + "/" != folder);
        // The badge template gets the saved 86x101; the ticket template gets 0x0.
        QCOMPARE(opened, QStringList({"TfrmReportDesigner " + folder + "PrintCard.fr3 86x101",
                                      "TfrmReportDesigner " + folder + "PrintTicket.fr3 0x0"}));
    }

    // On no page does a control cover another one of the same box.
    void noControlCoversAnother()
    {
        QStringList covered;
        fixture_->Ui().ScriptDialog([&covered](QDialog& dialog) {
            auto* pages = dialog.findChild<QTabWidget*>("RzPageControl1");
            for (int i = 0; i < pages->count(); ++i) {
                // The page is made current and events are processed so that its layout has set the
                // child geometries before they are compared.
                pages->setCurrentIndex(i);
                QCoreApplication::processEvents();
                QWidget* page = pages->widget(i);
                QList<QWidget*> boxes = page->findChildren<QWidget*>();
                // The page itself is also checked as a container of its direct children.
                boxes << page;
                for (QWidget* box : boxes) {
                    const QByteArray kind = box->metaObject()->className();
                    // Only plain containers are checked; the internal children of other widgets
                    // are skipped.
                    if (kind != "QWidget" && kind != "QGroupBox" && kind != "QFrame")
                        continue;
                    QList<QWidget*> shown;
                    // Direct children share the same parent coordinates, so their geometries can
                    // be compared directly. Hidden children and Qt's internal "qt_" widgets are
                    // left out.
                    for (QWidget* child : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                        if (child->isVisibleTo(page) && !child->objectName().startsWith("qt_"))
                            shown << child;
                    // Every pair is compared once, and each overlap is recorded with its page and
                    // both names.
                    for (int a = 0; a < shown.size(); ++a)
                        for (int b = a + 1; b < shown.size(); ++b)
                            if (shown[a]->geometry().intersects(shown[b]->geometry()))
                                covered << pages->tabText(i) + ": " + shown[a]->objectName() +
                                               " / " + shown[b]->objectName();
                }
            }
            return int(QDialog::Rejected);
        });
        fixture_->App().Pages().ShowModal(kSysSet);
        QVERIFY2(covered.isEmpty(), qPrintable(covered.join(", ")));
    }

private:
    // Created once in initTestCase and reset in cleanupTestCase, which ends the fixture's session.
    std::unique_ptr<test::ClientFixture> fixture_;
    // The settings object the dialog edits; init reloads it from the fresh file before each test.
    TProgramSettings settings_;
    // The dialog's replaceable hooks; a test sets one, registers again, and then clears it again.
    TSysSetHooks hooks_;
    // The settings file inside the fixture's program folder.
    std::filesystem::path file_;
};

// Creates the application object and runs the slots in order. The moc include is needed because
// the Q_OBJECT class is declared in this source file.
QTEST_MAIN(SysSetFormTest)
#include "SysSetFormTest.moc"
