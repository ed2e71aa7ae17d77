// The category code levels and the inviter list with its window, on a program folder of the
// test's own.
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "meetings/inviters/InviterList.h"
#include "meetings/inviters/TfrmInvitePeople.h"
#include "meetings/records/CodeLevel.h"

using namespace marlox;

// Each slot makes its own QTemporaryDir and passes its path, with a trailing slash, as the program
// folder. So no slot sees another's default.ini, and the static helpers keep no state between
// slots.
class InvitersTest : public QObject {
    Q_OBJECT

    static QString FileText(const QString& path)
    {
        QFile file(path);
        // A file that is absent or cannot be opened gives a null QString, so a comparison against
        // expected text fails instead of throwing.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Shows the window on `dir`, replaces the memo's text and presses `button`.
    static int EditAndPress(const QString& dir, const QString& text, const char* button)
    {
        // The window lives only inside this call, and its result() is read before it is destroyed.
        TfrmInvitePeople window(dir);
        window.show();
        auto* memo = window.findChild<QPlainTextEdit*>(QStringLiteral("mmo1"));
        // Without the memo, -1 is returned, which matches neither QDialog::Accepted nor Rejected,
        // so the caller's QCOMPARE fails.
        if (!memo)
            return -1;
        memo->setPlainText(text);
        QTest::mouseClick(window.findChild<QPushButton*>(QString::fromLatin1(button)),
                          Qt::LeftButton);
        return window.result();
    }

private slots:
    // Each row expects the level GetCodeLevel returns, with -1 for no level. With rule "222" each
    // level adds two characters, so lengths 2, 4 and 6 give levels 1 to 3, while lengths 3 and 8
    // give -1. With rule "13" the lengths are 1 and 4, so "0101" is level 2. The two-character
    // "类别" being level 1 shows that characters are counted.
    void codeLevel_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("level");
        QTest::newRow("level 1") << "222"
                                 << "01" << 1;
        QTest::newRow("level 2") << "222"
                                 << "0101" << 2;
        QTest::newRow("level 3") << "222"
                                 << "010101" << 3;
        QTest::newRow("between levels") << "222"
                                        << "010" << -1;
        QTest::newRow("past the last level") << "222"
                                             << "01010101" << -1;
        QTest::newRow("empty code") << "222"
                                    << "" << -1;
        QTest::newRow("empty rule") << ""
                                    << "01" << -1;
        QTest::newRow("uneven rule") << "13"
                                     << "0101" << 2;
        QTest::newRow("characters, not bytes") << "222"
                                               << "类别" << 1;
        QTest::newRow("rule not digits") << "2x2"
                                         << "0101" << -1;
    }
    void codeLevel()
    {
        QFETCH(QString, rule);
        QFETCH(QString, code);
        QFETCH(int, level);
        // The rule is passed as a std::string while the code stays a QString.
        QCOMPARE(GetCodeLevel(rule.toStdString(), code), level);
    }

    // With no default.ini in the folder, ReadInviters and the window's memo fall back to the same
    // two names, joined by a newline in the memo.
    void missingKeyGivesTheDefaultNames()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + QLatin1Char('/');
        QCOMPARE(ReadInviters(path), QStringList({"Marlox", "软件"}));
        TfrmInvitePeople window(path);
        window.show();
        QCOMPARE(window.findChild<QPlainTextEdit*>("mmo1")->toPlainText(),
                 QStringLiteral("Marlox\n软件"));
        QCOMPARE(window.windowTitle(), QStringLiteral("设置邀约人"));
    }

    void saveJoinsTheLinesAndKeepsEmptyOnes()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + QLatin1Char('/');
        // The seeded file has CRLF line ends, a goodsunit value joined by '|' and a key after it.
        // The later comparison shows that saving rewrites only that value and keeps the CRLF ends
        // and unit=kg.
        QFile other(path + "default.ini");
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("[config]\r\ngoodsunit=甲|乙\r\nunit=kg\r\n");
        other.close();

        TfrmInvitePeople window(path);
        window.show();
        QCOMPARE(window.findChild<QPlainTextEdit*>("mmo1")->toPlainText(),
                 QStringLiteral("甲\n乙"));
        window.close();

        // From "\n  张 三\n\n李四\n\n", the leading and trailing empty lines drop, the leading blanks
        // go but the inner space stays, and the one empty line between the names survives as the
        // empty field in "张 三||李四".
        QCOMPARE(EditAndPress(path, "\n  张 三\n\n李四\n\n", "btn1"), int(QDialog::Accepted));
        QCOMPARE(FileText(path + "default.ini"),
                 QStringLiteral("[config]\r\ngoodsunit=张 三||李四\r\nunit=kg\r\n"));
        QCOMPARE(ReadInviters(path), QStringList({"张 三", "", "李四"}));
    }

    void emptyMemoStoresNoNames()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + QLatin1Char('/');
        // A memo of only blanks saves an empty value, so reading gives an empty list rather than
        // the default names.
        QCOMPARE(EditAndPress(path, " \n ", "btn1"), int(QDialog::Accepted));
        QCOMPARE(ReadInviterText(path), QString());
        QVERIFY(ReadInviters(path).isEmpty());
    }

    void closeStoresNothing()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + QLatin1Char('/');
        // The file never existed, so its absence shows that btn2 saved nothing.
        QCOMPARE(EditAndPress(path, "王五", "btn2"), int(QDialog::Rejected));
        QVERIFY(!QFile::exists(path + "default.ini"));
    }

    // A program folder that cannot be written (one that does not exist: root writes anywhere):
    // the list is saved into the user's data folder and read back from there.
    void readOnlyProgramKeepsTheListInTheDataFolder()
    {
        QTemporaryDir dir;
        // The scope guard restores XDG_DATA_HOME, or unsets it if it was unset, so the redirection
        // does not reach later slots.
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        const auto restore = qScopeGuard([&dataHome] {
            if (dataHome.isNull())
                qunsetenv("XDG_DATA_HOME");
            else
                qputenv("XDG_DATA_HOME", dataHome);
        });
        qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
        const QString program = dir.filePath("installed") + QLatin1Char('/');
        QCOMPARE(EditAndPress(program, "赵六\n钱七", "btn1"), int(QDialog::Accepted));
        // The fallback file sits in a marlox subfolder of the data folder and uses LF line ends.
        QCOMPARE(FileText(dir.filePath("data/marlox/default.ini")),
                 QStringLiteral("[config]\ngoodsunit=赵六|钱七\n"));
        QCOMPARE(ReadInviters(program), QStringList({"赵六", "钱七"}));
        // Reading through the program path finds the names, though no file was made there.
        QVERIFY(!QFile::exists(program + "default.ini"));
    }
};

QTEST_MAIN(InvitersTest)
#include "InvitersTest.moc"
