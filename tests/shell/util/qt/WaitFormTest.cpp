// The wait window: one at a time, its look, the progress bar, and how it goes away.
#include "shell/util/TWaitForm.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QtTest>

#include <memory>

namespace marlox {

class WaitFormTest : public QObject {
    Q_OBJECT

private slots:
    // The wait window is one shared instance, and cleanup runs after every test slot. Each test
    // therefore starts with no window open.
    void cleanup() { CloseWaitForm(); }

    void showsTheTextOnABorderlessWindowOnTop()
    {
        ShowWaitForm(QStringLiteral("正在导入，请稍候……"));
        TWaitForm* form = WaitForm();
        QVERIFY(form);
        QCOMPARE(form->objectName(), QStringLiteral("WaitForm"));
        QVERIFY(form->isVisible());
        // The window has a fixed size of 300 by 30, whatever the text.
        QCOMPARE(form->size(), QSize(300, 30));
        QVERIFY(form->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(form->windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(form->font().family(), QStringLiteral("宋体"));
        QCOMPARE(form->font().pointSize(), 10);
        auto* panel = form->findChild<QLabel*>(QStringLiteral("pnlWait"));
        QVERIFY(panel);
        QVERIFY(panel->isVisible());
        QCOMPARE(panel->text(), QStringLiteral("正在导入，请稍候……"));
        // When the third argument is left out, no progress bar is created, and WaitProgressBar
        // returns null.
        QVERIFY(!WaitProgressBar());
        QVERIFY(!form->findChild<QProgressBar*>());
    }

    void aSecondShowKeepsTheFirstWindowAndText()
    {
        ShowWaitForm(QStringLiteral("first"));
        TWaitForm* first = WaitForm();
        // A show while a window is already open changes nothing. The window, its text "first" and
        // the missing progress bar all stay as they were, although a bar was asked for.
        ShowWaitForm(QStringLiteral("second"), nullptr, true);
        QCOMPARE(WaitForm(), first);
        QCOMPARE(first->findChild<QLabel*>(QStringLiteral("pnlWait"))->text(),
                 QStringLiteral("first"));
        QVERIFY(!WaitProgressBar());
    }

    void theProgressBarStartsAtZeroAndFollowsTheCaller()
    {
        ShowWaitForm(QStringLiteral("发送中"), nullptr, true);
        QProgressBar* bar = WaitProgressBar();
        QVERIFY(bar);
        QCOMPARE(bar->objectName(), QStringLiteral("WaitProgressBar"));
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 0);
        // The call sets the maximum to 60 and the value to 30. The bar's text is the label
        // followed by the percentage, 30 of 60 being 50%.
        SetWaitProgress(30, 60);
        QCOMPARE(bar->maximum(), 60);
        QCOMPARE(bar->value(), 30);
        QCOMPARE(bar->text(), QStringLiteral("发送中 50%"));
    }

    void closingFreesItAndClosingAgainDoesNothing()
    {
        ShowWaitForm(QStringLiteral("x"), nullptr, true);
        // A QPointer turns null when its widget is deleted. Its going null shows that closing
        // destroys the window rather than hiding it.
        QPointer<TWaitForm> form = WaitForm();
        CloseWaitForm();
        QVERIFY(!form);
        QVERIFY(!WaitForm());
        QVERIFY(!WaitProgressBar());
        // Closing again and setting progress with no window open must do nothing, and a fresh show
        // must still work afterwards.
        CloseWaitForm();
        SetWaitProgress(5);  // without a window: nothing
        ShowWaitForm(QStringLiteral("again"));
        QVERIFY(WaitForm());
    }

    void itGoesWithItsOwner()
    {
        auto owner = std::make_unique<QWidget>();
        ShowWaitForm(QStringLiteral("x"), owner.get());
        QCOMPARE(WaitForm()->parentWidget(), owner.get());
        // Deleting the owner also deletes the wait window, its child. WaitForm must then return
        // null rather than the destroyed window.
        owner.reset();
        QVERIFY(!WaitForm());
        ShowWaitForm(QStringLiteral("y"));
        QVERIFY(WaitForm());
    }
};

}  // namespace marlox

QTEST_MAIN(marlox::WaitFormTest)
#include "WaitFormTest.moc"
