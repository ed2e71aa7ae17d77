/*
 * Reads a JSON module list from the target node through the read-file task, fills Modules from it
 * and reports each entry through the check and progress events. DownloadModule fetches one module
 * from beside the list on the server, checks it against the list's SHA-256 digest, stores it in a
 * private temporary folder and records its path in fVerified. InstallModule and ReplaceSelf accept
 * only recorded paths: InstallModule swaps a module into the program folder, and ReplaceSelf
 * starts a restart script that swaps in the program itself. DoUpgrade has to fill Modules before
 * any module can be downloaded.
 */
#include "services/upgrade/VelUpgrade.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "link/connection/UserConnection.h"
#include "link/core/RelativePath.h"
#include "link/core/UiServices.h"
#include "link/core/VelMisc.h"
#include "link/core/VelStrUtils.h"
#include "link/json/VelJSon.h"
#include "link/parcel/VelParcel.h"
#include "link/task/TaskNumbers.h"

// posix_spawn in ReplaceSelf passes this environment to the restart script.
extern char** environ;

namespace marlox {
namespace {

// Waits for the old program to end, puts the new one in place (the old one stays as "<name>.bak"
// until the new one is there with its permissions) and starts the program. The values come as
// arguments, never as script text, so no name can change what the script does.
constexpr const char* kRestartScript = R"(#!/bin/sh
pid=$1 exe=$2 new=$3 dir=$4
bak="$exe.bak"
while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
if [ -f "$new" ]; then
  rm -f -- "$bak"
  if cp -p -- "$exe" "$bak" && cp -- "$new" "$exe.new" && chmod --reference="$exe" -- "$exe.new" \
     && mv -f -- "$exe.new" "$exe"; then
    rm -f -- "$new"
  else
    rm -f -- "$exe.new"
  fi
fi
rm -rf -- "$dir"
exec "$exe"
)";

// Gives lowercase hex, two characters per byte: for byte 0xAB, 0xAB >> 4 is 10, giving 'a', and
// 0xAB & 15 is 11, giving 'b'. A failed digest gives an empty string, which can never equal the
// 64-character digest that DownloadModule requires.
std::string Sha256Hex(const std::vector<std::uint8_t>& bytes)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1)
        return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

// Truncates any existing file. The result is the stream state after the flush, so a failed open or
// a failed write both give false.
bool WriteFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

}  // namespace

// ProgramFile is the running executable's real path. InstallModule places modules relative to its
// folder, and the restart script overwrites it.
TVelUpgrade::TVelUpgrade()
    : ProgramFile(std::filesystem::read_symlink("/proc/self/exe")), ProgramPid(::getpid())
{
    StoreTargetNodeId("china");
}

void TVelUpgrade::SetTaskTimeout(int seconds)
{
    // A rejected value keeps the old time-out; the error message is shown through the UI hook.
    if (!AssignTaskTimeout(seconds))
        CurrentUi()->ShowMessage(kInvalidTimeoutText, kInvalidTimeoutCaption, MessageIcon::Error,
                                 MessageButtons::Ok);
}

void TVelUpgrade::SetConfigFile(std::string_view value)
{
    if (value != fConfigFile)
        fConfigFile.assign(value);
}

void TVelUpgrade::StartUpgrade()
{
    // Returns at once. DoUpgrade and all its events run later on the UI thread.
    CurrentUi()->PostToUiThread([this] { DoUpgrade(); });
}

void TVelUpgrade::Fail(const std::string& reason)
{
    if (OnUpgradeFail)
        OnUpgradeFail(*this, reason);
}

// After the commit the request parcel holds the reply, which is why FileContent is read from it.
// Content is changed only when the call succeeds, and a negative size counts as a failure.
bool TVelUpgrade::DownloadConfigFile(const std::string& FileName,
                                     std::vector<std::uint8_t>& Content)
{
    if (!TargetReady())
        return false;
    TVelParcel request;
    try {
        PutRequestHeader(request, *UserConnection(), TargetNodeId());
        if (!request.PutIntegerGoods("TaskId", tasks::kReadFile) ||
            !request.PutStringGoods("FileName", FileName) ||
            !request.PutBooleanGoods("IsCompressed", false))
            return false;
    } catch (const std::exception&) {
        return false;
    }
    // A single code, task error index 0, covers both an invalid reply and a failed commit.
    const std::string code = TaskErrorCode(tasks::kReadFile, 0);
    if (!CommitAndCheck(request, TargetNodeId(),
                        TReplyCodes{.InvalidReplyCode = code, .CommunicationCode = code}))
        return false;
    const std::uint8_t* addr = nullptr;
    int size = 0;
    if (!request.GetGoodsAddress("FileContent", addr, size) || size < 0)
        return false;
    Content.assign(addr, addr + size);
    return true;
}

void TVelUpgrade::DoUpgrade()
{
    // The checks run in order; the first one that fails reports its reason through OnUpgradeFail,
    // and nothing else runs.
    if (TrimControls(fConfigFile).empty())
        return Fail("Config filename not assigned!");
    if (TrimControls(TargetNodeId()).empty())
        return Fail("Target node Id not assigned!");
    if (UserConnection() == nullptr || !UserConnection()->Connected())
        return Fail("UserConnection not ready!");
    std::vector<std::uint8_t> content;
    if (!DownloadConfigFile(fConfigFile, content))
        return Fail("Download module config file failed!");
    try {
        const TVelJSon list(
            std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
        std::vector<TModuleRecord> modules;
        // A parse error clears the old list before it is rethrown, so a failed load leaves Modules
        // empty rather than stale. A complete parse replaces it whole. FileSha256 is optional
        // here; a missing digest only shows up in DownloadModule.
        try {
            const auto& array = list.GetJSonArray("ModuleList");
            for (int i = 0; i < array.length(); ++i) {
                const TVelJSon& item = array.getJSon(i);
                modules.push_back({item.GetString("FileName"), item.GetString("FileType"),
                                   item.GetString("FileVersion"), item.OptString("FileSha256")});
            }
        } catch (const std::exception&) {
            Modules.clear();
            throw;
        }
        Modules = std::move(modules);
    } catch (const std::exception&) {
        return Fail("Load config file failed!");
    }
    // Only events happen here, and nothing is downloaded. Progress counts from 1: for three
    // modules it reports (3,1), (3,2) and (3,3).
    const int count = ModuleCount();
    for (int i = 1; i <= count; ++i) {
        const TModuleRecord& m = Modules[static_cast<std::size_t>(i - 1)];
        if (OnCheckModule)
            OnCheckModule(*this, m.ModuleType, m.ModuleFileName, m.ModuleVersion);
        if (OnUpgradeProgress)
            OnUpgradeProgress(*this, count, i);
    }
    if (OnUpgradeComplete)
        OnUpgradeComplete(*this);
}

const std::filesystem::path& TVelUpgrade::PrivateFolder()
{
    // The folder is created lazily with mkdtemp, which makes it private to the user. It is made
    // again if it has vanished, and a failure throws.
    if (fPrivateFolder.empty() || !std::filesystem::is_directory(fPrivateFolder)) {
        std::string pattern =
            (std::filesystem::path(GetTempFolder()) / "marlox-upgrade-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("Cannot create a private temporary folder");
        fPrivateFolder = pattern;
    }
    return fPrivateFolder;
}

bool TVelUpgrade::DownloadModule(int Index, std::string& TmpFileName, std::string& FailReason)
{
    // Index is zero-based here, unlike the progress count.
    if (Index < 0 || Index >= ModuleCount()) {
        FailReason = "No such module!";
        return false;
    }
    const TModuleRecord& m = Modules[static_cast<std::size_t>(Index)];
    // The digest is lowercased so that uppercase hex in the list still matches Sha256Hex. It must
    // be exactly 64 hex characters.
    const std::string digest = AsciiLowerText(m.ModuleDigest);
    if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos) {
        FailReason = "The module list gives no digest for " + m.ModuleFileName + "!";
        return false;
    }
    // The modules lie beside the list on the server.
    const auto cut = fConfigFile.find_last_of("\\/");
    // The server name keeps the list's folder. For example, list "upgrade/list.json" and module
    // "a.so" give "upgrade/a.so"; a list name without a separator gives just "a.so".
    const std::string serverName =
        (cut == std::string::npos ? std::string() : fConfigFile.substr(0, cut + 1)) +
        m.ModuleFileName;
    std::vector<std::uint8_t> bytes;
    if (!DownloadConfigFile(serverName, bytes)) {
        FailReason = "Download module " + m.ModuleFileName + " failed!";
        return false;
    }
    if (Sha256Hex(bytes) != digest) {
        FailReason = "The module " + m.ModuleFileName + " does not match its digest!";
        return false;
    }
    try {
        // The stored file is named by index, so downloading the same index again overwrites it.
        const auto file = PrivateFolder() / ("module-" + std::to_string(Index));
        if (!WriteFile(file, bytes)) {
            std::filesystem::remove(file);
            FailReason = "Cannot store module " + m.ModuleFileName + "!";
            return false;
        }
        TmpFileName = file.string();
        // Recording the path is what lets InstallModule and ReplaceSelf accept this file later.
        fVerified.insert(TmpFileName);
    } catch (const std::exception& e) {
        FailReason = e.what();
        return false;
    }
    return true;
}

bool TVelUpgrade::InstallModule(int Index, const std::string& TmpFileName, std::string& FailReason)
{
    if (Index < 0 || Index >= ModuleCount() || !fVerified.contains(TmpFileName)) {
        FailReason = "The module has not been downloaded and checked!";
        return false;
    }
    const TModuleRecord& m = Modules[static_cast<std::size_t>(Index)];
    // An empty or missing confined path is refused, as the failure text says.
    const auto relative = ConfinedRelativePath(m.ModuleFileName);
    if (!relative || relative->empty()) {
        FailReason = "The module path " + m.ModuleFileName + " leaves the program folder!";
        return false;
    }
    const auto target = ProgramFile.parent_path() / *relative;
    // The module is first copied to "<target>.new" and given an existing target's permissions, and
    // a single rename then replaces the target. A failure at any step removes the .new file.
    const auto fresh = target.string() + ".new";
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    std::filesystem::copy_file(TmpFileName, fresh,
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec && std::filesystem::exists(target))
        std::filesystem::permissions(fresh, std::filesystem::status(target).permissions(), ec);
    if (!ec)
        std::filesystem::rename(fresh, target, ec);
    if (ec) {
        std::filesystem::remove(fresh);
        FailReason = "Cannot put module " + m.ModuleFileName + " in place: " + ec.message();
        return false;
    }
    // The temporary file is deleted and its path forgotten, so installing again needs a fresh
    // download and check.
    std::filesystem::remove(TmpFileName, ec);
    fVerified.erase(TmpFileName);
    return true;
}

void TVelUpgrade::ReplaceSelf(const std::string& tmpFileName)
{
    const auto fail = [&](const std::string& reason) {
        if (ReplaceSelfFail)
            ReplaceSelfFail(*this, reason);
    };
    // Both checks report through ReplaceSelfFail and stop before any script is written.
    if (!std::filesystem::exists(tmpFileName))
        return fail("The new program file not found!");
    if (!fVerified.contains(tmpFileName))
        return fail("The new program file has not been checked!");
    std::filesystem::path script;
    try {
        script = PrivateFolder() / "restart.sh";
        // The script is rewritten on each call and made accessible to the owner only.
        std::ofstream(script, std::ios::trunc) << kRestartScript;
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    if (BeforeRestart)
        BeforeRestart(*this);
    // BeforeRestart runs first, then pending UI messages are processed before the script starts.
    CurrentUi()->ProcessMessages();

    const std::string pid = std::to_string(ProgramPid);
    const std::string exe = ProgramFile.string();
    const std::string folder = PrivateFolder().string();
    const std::string scriptName = script.string();
    // sh takes the script path and then the values that the script reads as $1 to $4: pid,
    // program, new file and folder.
    std::array<char*, 7> argv{const_cast<char*>("sh"),
                              const_cast<char*>(scriptName.c_str()),
                              const_cast<char*>(pid.c_str()),
                              const_cast<char*>(exe.c_str()),
                              const_cast<char*>(tmpFileName.c_str()),
                              const_cast<char*>(folder.c_str()),
                              nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // POSIX_SPAWN_SETSID starts the script in a session of its own, apart from the program's.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    const int rc = posix_spawn(&child, "/bin/sh", nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    // If spawning fails, the script stays in the private folder and the program keeps running.
    if (rc != 0)
        return fail("Cannot start the restart script!");
    // The script waits until process ProgramPid has ended, so the swap and the restart happen only
    // once the program exits.
    if (Terminate)
        Terminate();
}

}  // namespace marlox
