// The client's application object: a window action that throws (here a text field read as a date,
// which fails its conversion) is reported in an error box and the program goes on handling
// events; the next action runs as usual.
#include <QPushButton>
#include <QTest>

#include <memory>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define MARLOX_LEAKS_IGNORED() __lsan::ScopedDisabler leaksIgnored
#endif
#endif
#ifndef MARLOX_LEAKS_IGNORED
#define MARLOX_LEAKS_IGNORED() (void)0
#endif

#include "link/dataset/FieldType.h"
#include "shell/ui/GuardedApplication.h"
#include "tests/support/client/ScriptedShellUi.h"

using namespace marlox;

class GuardedApplicationTest : public QObject {
    Q_OBJECT
private slots:
    void aThrowingActionIsReportedAndTheProgramGoesOn()
    {
        auto ui = std::make_shared<test::ScriptedShellUi>();
        ScopedUi scoped(ui);
        QPushButton button;
        int runs = 0;
        bool fail = true;
        connect(&button, &QPushButton::clicked, this, [&] {
            ++runs;
            if (fail)
                throw EDataSetError("'靠窗' is not a valid date and time");
        });
        {
            // Qt's own frames are built without unwinding clean-ups: what they held while the
            // exception passed (the click's event, a guard on the button) stays allocated.
            MARLOX_LEAKS_IGNORED();
            button.show();
            QTest::mouseClick(&button, Qt::LeftButton);
        }
        const auto messages = ui->Messages();
        QCOMPARE(messages.size(), std::size_t(1));
        QCOMPARE(messages.back().caption, QStringLiteral("错误信息"));
        QCOMPARE(messages.back().icon, MessageIcon::Error);
        QVERIFY(messages.back().text.contains(QStringLiteral("靠窗")));
        fail = false;
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(runs, 2);
        QCOMPARE(ui->Messages().size(), std::size_t(1));  // nothing further was reported
    }
};

int main(int argc, char** argv)
{
    TGuardedApplication app(argc, argv);
    GuardedApplicationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "GuardedApplicationTest.moc"
