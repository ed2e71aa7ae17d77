// A small client for the desk's signal test, with the program's own ending: it logs in to the
// test's server, opens the desk modally over a main window, signs the guests named on the command
// line in (each sign-in sends its notice to the test's gateway), says "ready" on its output and
// runs until SIGTERM or SIGINT ends it as the program ends.
//
// Arguments: addressing port, task port, message port, node id, database id, user id, password,
// meeting id, gateway address, then the guests' person numbers.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "client/SmsNoticeSender.h"
#include "meetings/desk/TfrmIdCardSign.h"
#include "shell/app/AppContext.h"
#include "shell/app/ProgramEnding.h"
#include "shell/log/LogWriter.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/ui/ShellUi.h"

int main(int argc, char* argv[])
{
    marlox::CreateLogWriter();
    QApplication qapp(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 11) {
        std::fprintf(stderr, "usage: desk_signal_child addressing task message node database "
                             "user password meeting gateway empno...\n");
        return 2;
    }
    marlox::ScopedUi ui(std::make_shared<marlox::QtShellUi>());
    marlox::AppContext app;
    app.S_ServerIp = "127.0.0.1";
    app.s_TaskPort = args[2].toInt();
    app.s_MsgPort = args[3].toInt();
    app.s_NodeId = args[4].toStdString();
    app.s_DatabaseId = args[5].toStdString();
    app.userconn.SetRootNodeAddressingPort(args[1].toInt());
    app.ApplyAddressing();
    app.userconn.SetUserId(args[6].toStdString());
    app.userconn.SetUserPassword(args[7].toStdString());
    if (!app.userconn.Connect()) {
        std::fprintf(stderr, "login failed: %s\n", app.userconn.LastError().c_str());
        return 3;
    }
    const int meeting = args[8].toInt();

    marlox::TProgramSettings settings;
    settings.gSmsNotice = true;
    settings.gSmsSerialNumber = "desk-account";
    settings.gSmsTemplate = "{Name}您好，您的座位是{GroupNo}";
    marlox::TMessagingContext messaging{settings, {}, {}, {}};
    messaging.Services.WebHost = args[9].toStdString();
    marlox::TSmsNoticeSender sender(messaging);

    marlox::Toperator op;
    op.f_operatorid("admin");
    op.f_roleid("00");
    op.f_rights("1111111111111111111111");

    QMainWindow main;
    main.show();
    marlox::TProgramEnding ending([&main] { main.close(); });
    marlox::TfrmIdCardSign desk(app, settings, op, &sender, &main);
    QTimer::singleShot(0, &desk, [&] {
        desk.show();  // fills the meeting box
        auto* box = desk.findChild<QComboBox*>(QStringLiteral("cbbMeeting"));
        box->setCurrentIndex(box->findData(meeting));
        desk.btn1Click();
        for (const QString& empNo : args.mid(10)) {
            desk.findChild<QLineEdit*>(QStringLiteral("edtCardNo"))->setText(empNo);
            desk.btn9Click();
        }
        std::printf("ready %d\n", desk.NoticesPending());
        std::fflush(stdout);
        marlox::CurrentShellUi()->ExecDialog(desk);
        std::printf("desk closed %d\n", desk.NoticesPending());
        std::fflush(stdout);
    });
    return QApplication::exec();
}
