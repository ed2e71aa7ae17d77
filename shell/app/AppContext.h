#pragma once
// The one application object: what every window reaches of the running program (the connection,
// the accessor, the addressing values, the badge data, the page host, the program folder and the
// current meeting). Made once by the program (or a test), handed to windows by reference.
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <string>

#include "link/connection/UserConnection.h"
#include "link/dataset/ClientDataSet.h"
#include "services/accessor/DBAccessor.h"
#include "services/accounts/UserManage.h"
#include "shell/entities/EntityTables.h"
#include "shell/settings/ConnectionSettings.h"
#include "shell/pages/PageRegistry.h"
#include "shell/ui/Prompter.h"

namespace marlox {

/// Where the program of folder `appPath` writes its own files: DataFolder of the program folder
/// (the program folder when it is writable, else the user's data folder, created then), with a
/// trailing separator.
QString ProgramDataPath(const QString& appPath);
/// The file `name` as the program of folder `appPath` reads what it may have written itself (a
/// template, a font file): the one in ProgramDataPath when it is there, else the program
/// folder's.
QString FindProgramFile(const QString& appPath, const QString& name);

/// The addressing values (s_NodeAddress, S_ServerIp, s_MsgPort, s_TaskPort, s_WebPort, s_NodeId,
/// s_DatabaseId, s_ProvinceId) are those of the settings file's connection section.
class AppContext : public TConnectionSettings {
public:
    /// The program folder is that of the running program (QCoreApplication, else the working
    /// folder); the connection and the accessor carry the program's component settings, not yet
    /// bound; the badge data set is open and empty; the prompter is the Qt one.
    AppContext();
    /// Frees the open pages, then disconnects quietly.
    ~AppContext();
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    /// The addressing values, e.g. to take those read from the settings file.
    TConnectionSettings& Addressing() noexcept { return *this; }

    /// Points the connection at the addressing values (node id, server host, ports, close mode)
    /// and binds the accessor to it (user node, database id). Connects nothing.
    void ApplyAddressing();

    /// The registry of the pages and dialogs of every room.
    PageRegistry& Pages() noexcept { return pages_; }

    /// Sounds and speech of the sign-in windows.
    Prompter& prompter() noexcept { return *prompter_; }
    /// Replaces the prompter (tests install a recorder).
    void SetPrompter(std::unique_ptr<Prompter> prompter);

    /// The connection to the application server.
    TUserConnection userconn;
    /// The program's accessor; every database request of the windows runs through it.
    TDBAccessor DBA;
    /// The server accounts (operators are accounts of the server).
    TUserManage usrmng1;

    /// The logged-in operator, from login to exit; null otherwise.
    std::unique_ptr<Toperator> a_Operator;
    /// The organisation profile, read after login; null otherwise.
    std::unique_ptr<Tdomain> a_Domain;

    /// Badge data of the person printed next (EmpNo, Name, DepName ... number).
    TClientDataSet cdsEmpInfo;

    /// The program's folder, with a trailing separator.
    QString gAppPath;
    /// ProgramDataPath(gAppPath).
    QString DataPath() const { return ProgramDataPath(gAppPath); }
    /// FindProgramFile(gAppPath, name).
    QString FindFile(const QString& name) const { return FindProgramFile(gAppPath, name); }
    /// The current meeting (0: none chosen yet).
    int gMeetingId = 0;

    /// The identity the database holds (see RecordsPlace), and the address it was read through;
    /// both empty until read.
    std::string DatabaseIdentity;
    std::string DatabaseIdentityAddress;

    /// The main window's panel that hosts the embedded pages; null until the main window exists.
    QPointer<QWidget> pnl1;

private:
    std::unique_ptr<Prompter> prompter_;
    PageRegistry pages_{pnl1};  ///< Declared last: its pages go before everything they use.
};

}  // namespace marlox
