// The update check: the information read from a loopback web site, the version comparison, and
// the question asked only for a newer version.
#include "shell/util/UpdateCheck.h"

#include "link/core/UiServices.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/LoopbackPort.h"

#include <QtTest>

namespace marlox {

using test::HttpAnswer;
using test::LoopbackHttpServer;

class UpdateCheckTest : public QObject {
    Q_OBJECT

    // Runs one check against `answer` and hands back the message boxes shown once the posted
    // work has run, answering them with `answer`.
    std::vector<RecordingUiServices::Shown> run(const std::string& httpAnswer,
                                                MessageAnswer answer = MessageAnswer::No)
    {
        // Every message box shown while the scope lives is recorded and answered with `answer`
        // instead of waiting for a user.
        auto ui = std::make_shared<RecordingUiServices>();
        ui->SetAnswer(answer);
        ScopedUi scope(ui);
        LoopbackHttpServer site(httpAnswer);
        TUpdateCheck check;
        check.Check("1.2.0", "Marlox", "Marlox会议签到管理软件(正式版)", "Marlox.exe",
                    site.Url("/update/Update.ini"));
        // The check runs in the background, and Wait returns once it has finished. Only then can
        // the request be read and the posted message boxes be run.
        check.Wait();
        if (!httpAnswer.empty())
            lastRequest_ = site.Request();
        // The check posts its message boxes as tasks. Until they are processed here, Messages has
        // nothing to return.
        ui->ProcessMessages();
        return ui->Messages();
    }

    std::string lastRequest_;

private slots:
    void theInformationAddress()
    {
        // Port 80 is left out of the address; any other port is written after the host.
        QCOMPARE(UpdateInfoUrl("web.example.org", 80), "http://web.example.org/update/Update.ini");
        QCOMPARE(UpdateInfoUrl("127.0.0.1", 1880), "http://127.0.0.1:1880/update/Update.ini");
    }

    void versionsCompareAsNumbers()
    {
        // Components compare as numbers, so 10 beats 9 even though "1.10" sorts before "1.9" as
        // text.
        QCOMPARE(CompareVersions("1.10", "1.9"), std::optional<int>(1));
        QCOMPARE(CompareVersions("1.2", "1.2.0.0"), std::optional<int>(0));
        QCOMPARE(CompareVersions("0.9.9", "1"), std::optional<int>(-1));
        // A non-numeric component, an empty string or an empty component between dots gives no
        // result at all.
        QCOMPARE(CompareVersions("1.x", "1"), std::optional<int>());
        QCOMPARE(CompareVersions("", "1"), std::optional<int>());
        QCOMPARE(CompareVersions("1..2", "1"), std::optional<int>());
    }

    void theInformationIsReadFromTheApplicationsSection()
    {
        // The section "[marlox]" matches the name "Marlox" despite the different case, and the
        // earlier [Other] section is passed over.
        auto info =
            ParseUpdateInfo("[Other]\nVersion=9\n[marlox]\nVersion=2.0\nUrl=http://d/\n", "Marlox");
        QVERIFY(info);
        QCOMPARE(info->Version, "2.0");
        QCOMPARE(info->Url, "http://d/");
        // With no section named for the application, an [Update] section is read instead.
        info = ParseUpdateInfo("[Update]\nVersion=3\n", "Marlox");
        QVERIFY(info);
        QCOMPARE(info->Version, "3");
        // A section without a Version gives nothing, and so does text that is not in INI form.
        QVERIFY(!ParseUpdateInfo("[Marlox]\nUrl=x\n", "Marlox"));
        QVERIFY(!ParseUpdateInfo("<html>not found</html>", "Marlox"));
    }

    void aNewerVersionIsAnnouncedAndTheUserToldWhereToGetIt()
    {
        auto shown = run(HttpAnswer("[Marlox]\nVersion=1.3\nUrl=https://example.org/dl\n"),
                         MessageAnswer::Yes);
        // rfind with position 0 can only match at the start, so a result of 0 means the request
        // begins with that line.
        QCOMPARE(lastRequest_.rfind("GET /update/Update.ini HTTP/1.1\r\n", 0), 0u);
        // Answering Yes to the question brings a second box that carries the download address.
        QCOMPARE(shown.size(), 2u);
        QCOMPARE(shown[0].text, "检测到Marlox会议签到管理软件(正式版)有新版本: 1.3\r\n是否升级？");
        QCOMPARE(shown[0].caption, "Marlox会议签到管理软件(正式版)");
        QVERIFY(shown[0].buttons == MessageButtons::YesNo);
        QVERIFY(shown[1].text.find("https://example.org/dl") != std::string::npos);

        // Answering No, here with no Url given, leaves the question as the only box.
        shown = run(HttpAnswer("[Marlox]\nVersion=1.3\n"), MessageAnswer::No);
        QCOMPARE(shown.size(), 1u);
    }

    void nothingIsShownWithoutANewerVersion()
    {
        // An equal version, an older version, an unreadable version and a 404 reply all end the
        // check silently.
        QVERIFY(run(HttpAnswer("[Marlox]\nVersion=1.2.0\n")).empty());
        QVERIFY(run(HttpAnswer("[Marlox]\nVersion=1.1.9\n")).empty());
        QVERIFY(run(HttpAnswer("[Marlox]\nVersion=beta\n")).empty());
        QVERIFY(run(HttpAnswer("[Marlox]\nVersion=9\n", "", "404 Not Found")).empty());

        // Nothing listens at the address.
        auto ui = std::make_shared<RecordingUiServices>();
        ScopedUi scope(ui);
        TUpdateCheck check;
        // FreeLoopbackPort gives a port with no listener, so the connection fails.
        check.Check("1.0", "Marlox", "c", "Marlox.exe",
                    "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/u.ini");
        check.Wait();
        // A failed connection leaves no task queued for the user interface.
        QCOMPARE(ui->PendingTasks(), 0u);
    }
};

}  // namespace marlox

QTEST_MAIN(marlox::UpdateCheckTest)
#include "UpdateCheckTest.moc"
