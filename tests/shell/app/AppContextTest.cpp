// The application object: the component settings of the program, the addressing values applied
// to the connection and the accessor, and the badge data set's fields.
#include <QCoreApplication>
#include <QTest>

#include "shell/app/AppContext.h"

using namespace marlox;

class AppContextTest : public QObject {
    Q_OBJECT
private slots:
    void addressingGoesToTheConnectionAndTheAccessor()
    {
        // A new context already carries its default component settings, before any addressing is
        // applied: task timeout 120, code page 936, heartbeat interval 150 and root addressing
        // port 5880.
        AppContext app;
        QCOMPARE(app.DBA.TaskTimeout(), 120);
        QCOMPARE(app.DBA.DBServerCodePage(), 936);
        QCOMPARE(app.userconn.UserHeartbeatInterval(), 150);
        QCOMPARE(app.userconn.RootNodeAddressingPort(), 5880);
        app.S_ServerIp = "10.1.2.3";
        app.s_NodeId = "east";
        app.s_MsgPort = 6882;
        app.s_TaskPort = 6881;
        app.s_DatabaseId = "demo";
        // ApplyAddressing gives the one server address and node id to both the root and the user
        // node, passes on the message and task ports, and points the accessor at the connection,
        // the node and the database id, as the checks below require.
        app.ApplyAddressing();
        QCOMPARE(app.userconn.RootNodeId(), std::string("east"));
        QCOMPARE(app.userconn.UserNodeId(), std::string("east"));
        QCOMPARE(app.userconn.RootNodeAddress(), std::string("10.1.2.3"));
        QCOMPARE(app.userconn.UserNodeAddress(), std::string("10.1.2.3"));
        QCOMPARE(app.userconn.UserNodeMsgPort(), 6882);
        QCOMPARE(app.userconn.UserNodeTaskPort(), 6881);
        // Applying the addressing leaves the connection in cmClose and unconnected, so building a
        // context never reaches the network.
        QCOMPARE(app.userconn.ConnectMode(), TConnectMode::cmClose);
        QCOMPARE(app.DBA.UserConnection(), &app.userconn);
        QCOMPARE(app.DBA.TargetNodeId(), std::string("east"));
        QCOMPARE(app.DBA.TargetDatabaseId(), std::string("demo"));
        QVERIFY(!app.userconn.Connected());
    }

    void programFolderEndsWithASeparator()
    {
        AppContext app;
        // The folder is the application's directory with "/" appended.
        QCOMPARE(app.gAppPath, QCoreApplication::applicationDirPath() + "/");
        QCOMPARE(app.gMeetingId, 0);
    }

    void badgeDataSetIsOpenWithItsFields()
    {
        AppContext app;
        // The badge data set is active but empty once constructed, with 19 field definitions; the
        // checks sample the first, second, sixth and last of them.
        QVERIFY(app.cdsEmpInfo.Active());
        QCOMPARE(app.cdsEmpInfo.RecordCount(), 0);
        const auto& defs = app.cdsEmpInfo.FieldDefs();
        QCOMPARE(defs.Count(), 19);
        QCOMPARE(QString::fromStdString(defs[0].Name), QString("EmpNo"));
        QCOMPARE(defs[1].Size, 30);
        QCOMPARE(QString::fromStdString(defs[18].Name), QString("number"));
        QCOMPARE(defs[18].Size, 20);
        QCOMPARE(defs[5].DataType, TFieldType::ftWideString);
    }
};

QTEST_MAIN(AppContextTest)
#include "AppContextTest.moc"
