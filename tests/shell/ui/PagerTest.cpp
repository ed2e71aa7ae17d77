// The paging bar shared by the list windows: the four buttons and 跳转 turn the window's page and
// have it loaded, only the buttons that can act are enabled, a bad page number is refused with
// the message under the window's caption, and a locked bar acts on nothing.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <vector>

#include "shell/ui/Pager.h"
#include "tests/support/client/ScriptedShellUi.h"

using namespace marlox;

namespace {

// A window's paging bar over 35 rows of 10 a page (4 pages); every load is recorded.
struct Bar {
    // The eight widgets are handed to TPager in this order: the four turning buttons, 跳转, the
    // typed page box, then the boxes showing the current page and the page count.
    QPushButton first, prior, next, last, go;
    QLineEdit pageNo, currentPage, allPages;
    // The pager is given these two by reference: tests read AllPages11 after Loaded and expect
    // CurrentPage11 to stay 1 after a refused jump.
    int CurrentPage11 = 1;
    int AllPages11 = 0;
    int total = 35;
    std::vector<int> loads;
    // Declared last so the widgets and page numbers it is given are constructed before it and
    // destroyed after it.
    TPager pager;

    explicit Bar(const QString& caption = QStringLiteral("操作提示"))
        : pager(
              {&first, &prior, &next, &last, &go, &pageNo, &currentPage, &allPages}, CurrentPage11,
              AllPages11,
              [this] {
                  // Plays a window's reload: it records the page asked for, then reports 35 rows
                  // of 10 back, which makes 4 pages.
                  loads.push_back(CurrentPage11);
                  pager.Loaded(total, 10);
              },
              caption)
    {}

    // Which of 首页, 上一页, 下一页, 尾页 are enabled.
    QString enabled() const
    {
        QString marks;
        for (const QPushButton* b : {&first, &prior, &next, &last})
            marks += b->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        return marks;
    }
    void goTo(const QString& text)
    {
        pageNo.setText(text);
        QTest::mouseClick(&go, Qt::LeftButton);
    }
};

}  // namespace

class PagerTest : public QObject {
    Q_OBJECT
private slots:
    // A fresh scripted UI for each test, so every test starts with no messages; cleanup drops its
    // scope.
    void init()
    {
        ui_ = std::make_shared<test::ScriptedShellUi>();
        scoped_ = std::make_unique<ScopedUi>(ui_);
    }
    void cleanup() { scoped_.reset(); }

    void buttonsTurnThePageAndEnableOnlyWhatCanAct()
    {
        Bar bar;
        // Before the first Loaded the page count is 0, so no button can act.
        QCOMPARE(bar.enabled(), QString("0000"));  // nothing loaded yet
        bar.pager.Loaded(bar.total, 10);
        QCOMPARE(bar.AllPages11, 4);
        QCOMPARE(bar.allPages.text(), QString("4"));
        QCOMPARE(bar.currentPage.text(), QString("1"));
        // On page 1 of 4, 首页 and 上一页 are off, 下一页 and 尾页 are on.
        QCOMPARE(bar.enabled(), QString("0011"));

        QTest::mouseClick(&bar.next, Qt::LeftButton);
        QCOMPARE(bar.currentPage.text(), QString("2"));
        QCOMPARE(bar.enabled(), QString("1111"));
        QTest::mouseClick(&bar.last, Qt::LeftButton);
        QCOMPARE(bar.enabled(), QString("1100"));
        QTest::mouseClick(&bar.prior, Qt::LeftButton);
        QTest::mouseClick(&bar.first, Qt::LeftButton);
        // Next from 1 loads 2, Last loads 4, Prior loads 3, First loads 1.
        QCOMPARE(bar.loads, (std::vector<int>{2, 4, 3, 1}));
        QCOMPARE(bar.enabled(), QString("0011"));

        // At either end the commands that cannot act load nothing, even when called directly.
        bar.pager.First();
        bar.pager.Prior();
        bar.pager.Last();
        bar.pager.Next();
        bar.pager.Next();
        bar.pager.Next();  // on page 4 now
        QCOMPARE(bar.loads, (std::vector<int>{2, 4, 3, 1, 4}));

        // One page, and no rows at all: nothing to turn to.
        for (const int rows : {7, 0}) {
            // 7 rows make one page and 0 rows make none; both leave every button off.
            bar.total = rows;
            bar.CurrentPage11 = 1;
            bar.pager.Loaded(rows, 10);
            QCOMPARE(bar.allPages.text(), QString::number(rows ? 1 : 0));
            QCOMPARE(bar.enabled(), QString("0000"));
        }
        QVERIFY(ui_->Messages().empty());
    }

    void goToAPageNumber_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("loaded");  // 0: refused
        QTest::newRow("first") << "1" << 1;
        QTest::newRow("last") << "4" << 4;
        // Leading spaces and zeros are accepted, so " 03" goes to page 3.
        QTest::newRow("spaces and zeros") << " 03" << 3;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("above the count") << "5" << 0;
        QTest::newRow("empty") << "" << 0;
        // Larger than an int holds, so it is refused rather than wrapped.
        QTest::newRow("too large for a number") << "99999999999" << 0;
    }
    void goToAPageNumber()
    {
        QFETCH(QString, typed);
        QFETCH(int, loaded);
        Bar bar;
        bar.pager.Loaded(bar.total, 10);
        bar.goTo(typed);
        if (loaded) {
            QCOMPARE(bar.loads, std::vector<int>{loaded});
            QCOMPARE(bar.currentPage.text(), QString::number(loaded));
            QVERIFY(ui_->Messages().empty());
        } else {
            QVERIFY(bar.loads.empty());
            QCOMPARE(bar.CurrentPage11, 1);
            const auto messages = ui_->Messages();
            QCOMPARE(messages.size(), std::size_t(1));
            QCOMPARE(messages[0].text, QStringLiteral("输入页码无效，请重新输入！"));
            // The caption is Bar's default, which the pager was given at construction.
            QCOMPARE(messages[0].caption, QStringLiteral("操作提示"));
            QCOMPARE(messages[0].icon, MessageIcon::Information);
        }
    }

    void pageBoxTakesDigitsAndEnterGoes()
    {
        Bar bar(QStringLiteral("提示"));
        bar.pager.Loaded(bar.total, 10);
        bar.pageNo.show();
        // The box keeps digits only: "a" and "-" are dropped. Return then acts as 跳转.
        QTest::keyClicks(&bar.pageNo, "3a-");
        QCOMPARE(bar.pageNo.text(), QString("3"));
        QTest::keyClick(&bar.pageNo, Qt::Key_Return);
        QCOMPARE(bar.loads, std::vector<int>{3});
        bar.goTo("9");
        // Page 9 is refused, and the message carries the caption this Bar was built with.
        QCOMPARE(ui_->Messages().back().caption, QStringLiteral("提示"));
    }

    void lockedBarActsOnNothing()
    {
        Bar bar;
        bar.pager.Loaded(bar.total, 10);
        bar.pager.Next();
        // Locking turns off all six controls that act, the page box included.
        bar.pager.SetLocked(true);
        for (const QWidget* w : std::initializer_list<const QWidget*>{
                 &bar.first, &bar.prior, &bar.next, &bar.last, &bar.go, &bar.pageNo})
            QVERIFY(!w->isEnabled());
        bar.pager.First();
        bar.pager.Next();
        bar.pageNo.setText("3");
        bar.pager.Go();
        // Only the Next before locking loaded anything.
        QCOMPARE(bar.loads, std::vector<int>{2});
        QVERIFY(ui_->Messages().empty());
        bar.pager.SetLocked(false);
        // Unlocked on page 2 of 4, all four buttons can act again.
        QCOMPARE(bar.enabled(), QString("1111"));
        QVERIFY(bar.go.isEnabled() && bar.pageNo.isEnabled());
    }

private:
    std::shared_ptr<test::ScriptedShellUi> ui_;
    std::unique_ptr<ScopedUi> scoped_;
};

QTEST_MAIN(PagerTest)
#include "PagerTest.moc"
