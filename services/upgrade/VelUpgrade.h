#pragma once
// TVelUpgrade: keeps a client's modules current against its server. It reads the module list (a
// JSON file on the server node), announces every module with its type and version, downloads a
// module through the file task and accepts it only when its bytes match the SHA-256 digest the
// list carries, puts it in place beside the program, and replaces the running program by a new
// executable through a restart script.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "services/common/RemoteRequest.h"

namespace marlox {

/// One module of the list.
struct TModuleRecord {
    std::string ModuleFileName;  ///< "FileName": the path beside the list on the server and
                                 ///< beside the program on the client, '\' or '/' between parts
    std::string ModuleType;      ///< "FileType"
    std::string ModuleVersion;   ///< "FileVersion"
    std::string ModuleDigest;    ///< "FileSha256": lower-case hex SHA-256 of the module's bytes
};

class TVelUpgrade : public TRemoteComponent {
public:
    using TCheckModule =
        std::function<void(TVelUpgrade& Sender, const std::string& ModuleType,
                           const std::string& ModuleName, const std::string& NewVersion)>;
    using TUpgradeProgress =
        std::function<void(TVelUpgrade& Sender, int AllModules, int CurrentModuleIndex)>;
    using TUpgradeEvent = std::function<void(TVelUpgrade& Sender)>;
    using TUpgradeFail = std::function<void(TVelUpgrade& Sender, const std::string& FailReason)>;

    TVelUpgrade();

    /// 1..900 seconds; another value is refused with a message box.
    void SetTaskTimeout(int seconds);
    /// The module list's path on the node (assigned when it differs, case counting).
    const std::string& ConfigFile() const noexcept { return fConfigFile; }
    void SetConfigFile(std::string_view value);

    TCheckModule OnCheckModule;
    TUpgradeProgress OnUpgradeProgress;
    TUpgradeEvent OnUpgradeComplete;
    TUpgradeFail OnUpgradeFail;
    TUpgradeEvent BeforeRestart;
    TUpgradeFail ReplaceSelfFail;

    /// Queues the reading of the module list on the user-interface thread and returns at once.
    void StartUpgrade();

    int ModuleCount() const noexcept { return static_cast<int>(Modules.size()); }
    /// The list of the last read that got as far as the module array.
    std::vector<TModuleRecord> Modules;

    /// Downloads module Index into a private temporary folder and checks it against its digest.
    /// True with the file's name in TmpFileName; false with the reason, and no file left, when the
    /// list gives no digest, the download fails or the bytes do not match.
    bool DownloadModule(int Index, std::string& TmpFileName, std::string& FailReason);
    /// Puts a module that DownloadModule fetched and checked in place beside the program (a
    /// replacement keeps the old file's permissions; a failure leaves the old file as it was).
    bool InstallModule(int Index, const std::string& TmpFileName, std::string& FailReason);
    /// Replaces the running program by tmpFileName (which DownloadModule must have fetched and
    /// checked) through a restart script, then asks the application to end. The script waits for
    /// the program to end, keeps the old one as "<name>.bak" until the new one is in place with
    /// the old one's permissions, and starts the program; on any failure the old one stays.
    void ReplaceSelf(const std::string& tmpFileName);

    /// The running program and its process (the application's own by default; tests point them
    /// at a stand-in), and how the application is asked to end.
    std::filesystem::path ProgramFile;
    pid_t ProgramPid;
    std::function<void()> Terminate;

private:
    void DoUpgrade();
    bool DownloadConfigFile(const std::string& FileName, std::vector<std::uint8_t>& Content);
    void Fail(const std::string& reason);
    const std::filesystem::path& PrivateFolder();

    std::string fConfigFile = "upgradefiles\\modulelist.txt";
    std::filesystem::path fPrivateFolder;  ///< made on first need, mode 0700
    std::set<std::string> fVerified;       ///< files DownloadModule fetched and checked
};

}  // namespace marlox
