/*
 * Builds the application object. Construction sets the program folder, the connection's and
 * accessor's fixed settings and the empty badge data set. ApplyAddressing later points the
 * connection at the settings and binds the accessor and the account manager to it. The destructor
 * undoes these steps in reverse. The free functions decide where the program writes its own files
 * and where it looks for a file it may have written.
 */
#include "shell/app/AppContext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <filesystem>

#include "shell/settings/SettingsLocation.h"

namespace marlox {
namespace {

QString ProgramFolder()
{
    // Without a QCoreApplication, as in a test, the working folder is used instead; either way,
    // one trailing separator is added in native form.
    const QString folder =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return QDir::toNativeSeparators(folder + QLatin1Char('/'));
}

/// The badge data set's text fields and their sizes in characters.
void DefineEmpInfo(TClientDataSet& cds)
{
    static constexpr std::pair<const char*, int> kFields[] = {
        {"EmpNo", 0},   {"Name", 30},     {"DepName", 50},  {"Mobile", 50},  {"Company", 50},
        {"Job", 50},    {"WeiXinId", 50}, {"MailBox", 50},  {"GroupNo", 50}, {"Address", 50},
        {"Remark", 50}, {"Sex", 50},      {"birthday", 50}, {"c1", 50},      {"c2", 50},
        {"c3", 50},     {"c4", 50},       {"IdNo", 50},     {"number", 20},
    };
    for (const auto& [name, size] : kFields)
        cds.FieldDefs().Add(name, TFieldType::ftWideString, size);
    // CreateDataSet runs after every field is defined and leaves the badge data set open and
    // empty.
    cds.CreateDataSet();
}

}  // namespace

AppContext::AppContext()
    : gAppPath(ProgramFolder()), prompter_(std::make_unique<QtPrompter>(gAppPath))
{
    // Node id, message and task ports and connect mode are replaced by ApplyAddressing; the other
    // values stay.
    userconn.SetRootNodeAddressingPort(5880);
    userconn.SetUserNodeId("china");
    userconn.SetUserNodeMsgPort(5882);
    userconn.SetUserNodeTaskPort(5881);
    userconn.SetUserHeartbeatInterval(150);
    userconn.SetConnectTimeout(5);
    userconn.SetRemotingProxy(false);
    userconn.SetPacketEncrypt(false);
    userconn.SetConnectMode(TConnectMode::cmClose);
    DBA.SetTaskTimeout(120);
    DBA.SetEnableBCD(false);
    DBA.SetEnableFMTBCD(false);
    DBA.SetDBServerCodePage(936);
    usrmng1.SetTaskTimeout(30);
    DefineEmpInfo(cdsEmpInfo);
}

AppContext::~AppContext()
{
    // Pages close first, while the connection and accessor they may use still exist. The
    // disconnect handler is cleared before disconnecting, so this disconnect calls no handler.
    pages_.CloseAll();
    userconn.SetOnDisconnect(nullptr);
    userconn.Disconnect();
    DBA.SetUserConnection(nullptr);
    usrmng1.SetUserConnection(nullptr);
}

void AppContext::ApplyAddressing()
{
    userconn.SetRootNodeId(s_NodeId);
    userconn.SetUserNodeId(s_NodeId);
    userconn.SetRootNodeAddress(S_ServerIp);
    userconn.SetUserNodeAddress(S_ServerIp);
    userconn.SetUserNodeMsgPort(s_MsgPort);
    userconn.SetUserNodeTaskPort(s_TaskPort);
    userconn.SetConnectMode(TConnectMode::cmClose);
    DBA.SetUserConnection(&userconn);
    // The node id is read back from the connection, so the accessor and the account manager target
    // the same node the connection uses.
    DBA.SetTargetNodeId(userconn.UserNodeId());
    DBA.SetTargetDatabaseId(s_DatabaseId);
    usrmng1.SetUserConnection(&userconn);
    usrmng1.SetTargetNodeId(userconn.UserNodeId());
}

void AppContext::SetPrompter(std::unique_ptr<Prompter> prompter)
{
    // A null prompter is ignored, so the current one stays and prompter() keeps a target.
    if (prompter)
        prompter_ = std::move(prompter);
}

QString ProgramDataPath(const QString& appPath)
{
    const std::filesystem::path program = appPath.toStdString();
    const std::filesystem::path data = DataFolder(program);
    // When DataFolder keeps the program folder, appPath is returned as given, trailing separator
    // included. Otherwise the data folder is created if needed and gets a '/'.
    if (data == program)
        return appPath;
    QDir().mkpath(QString::fromStdString(data.string()));
    return QString::fromStdString(data.string()) + QLatin1Char('/');
}

QString FindProgramFile(const QString& appPath, const QString& name)
{
    const QString written = ProgramDataPath(appPath) + name;
    // A copy in the data folder wins; otherwise the program folder's path is returned, whether or
    // not that file exists.
    return QFileInfo::exists(written) ? written : appPath + name;
}

}  // namespace marlox
