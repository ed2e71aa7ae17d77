// The page registry: embedded pages live in the page host until the same page opens again, which
// frees the old one first; different pages stay side by side with the latest shown; names without
// a factory open placeholders; modal dialogs run through the UI services and are freed.
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QTest>

#include "shell/app/AppContext.h"
#include "tests/support/client/ScriptedShellUi.h"

using namespace marlox;

namespace {

/// A page that records into a list when it is freed.
class TracedPage : public QWidget {
public:
    // Sets the object name to the given name and records "made <name>" on construction; the tests
    // compare the exact order of these entries with the "freed" ones.
    TracedPage(QStringList& trace, QString name) : trace_(trace), name_(std::move(name))
    {
        setObjectName(name_);
        trace_ << "made " + name_;
    }
    // Records "freed <name>" on destruction, which shows when the registry deletes a page relative
    // to building the next one.
    ~TracedPage() override { trace_ << "freed " + name_; }

private:
    // Held by reference, so the list must outlive every page; cleanup frees the app, and with it
    // its pages, before the fixture's own members are destroyed.
    QStringList& trace_;
    QString name_;
};

}  // namespace

class PageRegistryTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test slot with fresh UI services, a fresh page host and a fresh app; the
    // widget set as pnl1 is the host that pages are placed in.
    void init()
    {
        ui_ = std::make_shared<test::ScriptedShellUi>();
        scoped_ = std::make_unique<ScopedUi>(ui_);
        host_ = std::make_unique<QWidget>();
        app_ = std::make_unique<AppContext>();
        app_->pnl1 = host_.get();
        trace_.clear();
    }
    // Frees the app first, while the host its pages sit in still exists, then the host, then the
    // scoped UI services.
    void cleanup()
    {
        app_.reset();
        host_.reset();
        scoped_.reset();
    }

    // The factory counts its calls, so the first page is named page1 and the second page2; the
    // trace shows page1 freed before the factory runs again for page2.
    void reopeningAPageFreesTheOldOneFirst()
    {
        int made = 0;
        app_->Pages().RegisterPage(PageName::kEmpList, [&] {
            return std::make_unique<TracedPage>(trace_, "page" + QString::number(++made));
        });
        // A QPointer goes null when its widget is deleted, which lets the test see that reopening
        // freed the first page.
        QPointer<QWidget> first = app_->Pages().OpenPage(PageName::kEmpList);
        QVERIFY(first);
        QCOMPARE(first->parentWidget(), host_.get());
        QWidget* second = app_->Pages().OpenPage(PageName::kEmpList);
        QVERIFY(!first);
        QCOMPARE(app_->Pages().Page(PageName::kEmpList), second);
        QCOMPARE(trace_, QStringList({"made page1", "freed page1", "made page2"}));
    }

    // No factories are registered here, so both names open placeholders; the host's stacked layout
    // holds both pages, and the page opened last is the current one.
    void differentPagesStaySideBySideLatestShown()
    {
        QWidget* persons = app_->Pages().OpenPage(PageName::kEmpList);
        QWidget* meetings = app_->Pages().OpenPage(PageName::kMeeting);
        QVERIFY(persons && meetings);
        QCOMPARE(app_->Pages().Page(PageName::kEmpList), persons);
        auto* stack = qobject_cast<QStackedLayout*>(host_->layout());
        QVERIFY(stack);
        QCOMPARE(stack->currentWidget(), meetings);
        QCOMPARE(stack->count(), 2);
        // The page fills the host.
        host_->resize(800, 600);
        host_->show();
        // Waiting until the window is exposed lets the layout give the page its size before the
        // size is checked.
        QVERIFY(QTest::qWaitForWindowExposed(host_.get()));
        QCOMPARE(meetings->size(), QSize(800, 600));
    }

    // With no factory, the placeholder takes a form name, "TfrmSmsLog" for kSmsLog, as its object
    // name and shows it in a child label named lblPlaceholder.
    void unregisteredNamesOpenPlaceholders()
    {
        QWidget* page = app_->Pages().OpenPage(PageName::kSmsLog);
        QVERIFY(page);
        QCOMPARE(page->objectName(), QString("TfrmSmsLog"));
        auto* label = page->findChild<QLabel*>("lblPlaceholder");
        QVERIFY(label);
        QVERIFY(label->text().contains("TfrmSmsLog"));
    }

    // With no page host set, OpenPage returns null and builds nothing.
    void withoutAPageHostNothingOpens()
    {
        app_->pnl1 = nullptr;
        QCOMPARE(app_->Pages().OpenPage(PageName::kEmpList), nullptr);
    }

    // Destroying the app frees the page it opened, and no TracedPage is left among the host's
    // children.
    void freeingTheAppFreesItsPages()
    {
        app_->Pages().RegisterPage(PageName::kMailMass,
                                   [&] { return std::make_unique<TracedPage>(trace_, "mail"); });
        app_->Pages().OpenPage(PageName::kMailMass);
        app_.reset();
        QCOMPARE(trace_, QStringList({"made mail", "freed mail"}));
        QVERIFY(host_->findChildren<TracedPage*>().isEmpty());
    }

    void modalDialogsRunThroughTheUiServicesAndAreFreed()
    {
        QPointer<QDialog> made;
        // The factory's OK button sets gMeetingId to 7 and accepts the dialog; made tracks the
        // dialog so the test can see that ShowModal freed it afterwards.
        app_->Pages().RegisterDialog(PageName::kSelectMeetingLottery, [this, &made] {
            auto dialog = std::make_unique<QDialog>();
            dialog->setObjectName(PageName::kSelectMeetingLottery);
            auto* ok = new QPushButton("确定", dialog.get());
            ok->setObjectName("btnOK");
            // The raw pointer d is captured because the unique_ptr is handed out on return; using
            // the dialog as the connection's context ties the connection to the dialog's lifetime.
            QObject::connect(ok, &QPushButton::clicked, dialog.get(), [this, d = dialog.get()] {
                app_->gMeetingId = 7;
                d->accept();
            });
            made = dialog.get();
            return dialog;
        });
        // The script receives the dialog that ShowModal is given; here it clicks OK and returns
        // the dialog's result, which ShowModal then reports as Accepted.
        ui_->ScriptDialog([](QDialog& dialog) {
            QTest::mouseClick(dialog.findChild<QPushButton*>("btnOK"), Qt::LeftButton);
            return dialog.result();
        });
        QCOMPARE(app_->Pages().ShowModal(PageName::kSelectMeetingLottery), int(QDialog::Accepted));
        QCOMPARE(app_->gMeetingId, 7);
        QVERIFY(!made);
        // No script: the dialog is rejected; a placeholder stands in for a missing factory.
        QCOMPARE(app_->Pages().ShowModal(PageName::kLottery), int(QDialog::Rejected));
        // Dialogs() lists the object names of the shown dialogs in order, including the
        // placeholder's form name for kLottery.
        QCOMPARE(ui_->Dialogs(), std::vector<QString>({"TfrmSelectMeetingLottery", "TfrmLottery"}));
    }

    // The dialog deletes itself on close; the script closes it and flushes deferred deletes, so it
    // is already gone before ShowModal returns, and the test passes only if it is not deleted a
    // second time.
    void aDialogThatFreesItselfOnCloseIsNotFreedTwice()
    {
        app_->Pages().RegisterDialog(PageName::kSetLottery, [] {
            auto dialog = std::make_unique<QDialog>();
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            return dialog;
        });
        ui_->ScriptDialog([](QDialog& dialog) {
            dialog.close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return int(QDialog::Rejected);
        });
        QCOMPARE(app_->Pages().ShowModal(PageName::kSetLottery), int(QDialog::Rejected));
    }

private:
    std::shared_ptr<test::ScriptedShellUi> ui_;
    std::unique_ptr<ScopedUi> scoped_;
    std::unique_ptr<QWidget> host_;
    std::unique_ptr<AppContext> app_;
    QStringList trace_;
};

QTEST_MAIN(PageRegistryTest)
#include "PageRegistryTest.moc"
