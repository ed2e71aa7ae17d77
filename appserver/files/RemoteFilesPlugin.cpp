// Tasks 53 and 144, the plug-in calls, for the one plug-in this server carries: "remotefiles", the folder
// functions of the file transfer (4 make a folder, 16 list a folder beneath the file root).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <deque>

#include "appserver/data/DataPackets.h"
#include "appserver/data/FileRoot.h"
#include "appserver/files/FileTasks.h"
#include "link/core/VelStrUtils.h"
#include "link/dataset/DataSetGoods.h"
#include "link/task/LzGoods.h"
#include "link/task/TaskNumbers.h"

namespace marlox {
namespace {

// One folder waiting to be listed: its descriptor and its name relative to the listed folder.
struct PendingFolder {
    UniqueFd fd;
    std::string name;
};

// Every object below `top`, breadth-first, so a folder comes before what it holds. Links are
// left out: a listing never leads out of the file root. The listing is counted against the
// request's memory as it grows (its rows, the packet made of them and the out-parcel).
TClientDataSet ListFolder(UniqueFd top, ResultCharge& charge)
{
    constexpr std::size_t kRowBytes = 64;  // what a row holds besides its name
    std::size_t bytes = 0;
    TClientDataSet list;
    list.FieldDefs().Add("ObjectType", TFieldType::ftInteger);
    list.FieldDefs().Add("ObjectName", TFieldType::ftWideMemo);
    list.CreateDataSet();

    std::deque<PendingFolder> pending;
    pending.push_back({std::move(top), ""});
    std::size_t count = 0;
    while (!pending.empty()) {
        PendingFolder folder = std::move(pending.front());
        pending.pop_front();
        const int listFd = ::openat(folder.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listFd < 0)
            throw DataError(DataStep::NotFound, "The folder cannot be listed: " + folder.name);
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listFd), ::closedir);
        if (!dir) {
            ::close(listFd);
            throw DataError(DataStep::NotFound, "The folder cannot be listed: " + folder.name);
        }
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string leaf = entry->d_name;
            if (leaf == "." || leaf == "..")
                continue;
            struct stat st {};
            if (::fstatat(::dirfd(dir.get()), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            const bool isFile = S_ISREG(st.st_mode);
            if (!isFile && !S_ISDIR(st.st_mode))
                continue;
            if (++count > kMaxFolderObjects)
                throw DataError(DataStep::TooLarge, "The folder holds too many objects.");
            const std::string name = folder.name.empty() ? leaf : folder.name + "/" + leaf;
            bytes += name.size() + kRowBytes;
            charge.Cover(bytes);
            list.AppendRow({std::int64_t{isFile ? 1 : 0}, name});
            if (!isFile) {
                UniqueFd sub(::openat(::dirfd(dir.get()), leaf.c_str(),
                                      O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (sub)
                    pending.push_back({std::move(sub), name});
            }
        }
    }
    list.First();
    return list;
}

void RunRemoteFiles(DataCall& call, TVelParcel& in, TVelParcel& out)
{
    const std::int32_t function = in.GetIntegerGoods("FunctionId");
    const std::filesystem::path& root = call.core.Settings().fileRoot;
    switch (function) {
    case tasks::kMakeFolderFunction:
        CreateFoldersUnderRoot(root, RequireString(in, "DirName"));
        break;
    case tasks::kListFolderFunction: {
        const std::string folder = RequireString(in, "FolderName");
        ResultCharge charge(call.context);
        const TClientDataSet list =
            ListFolder(OpenUnderRoot(root, folder, O_PATH | O_DIRECTORY), charge);
        if (!PutCDSGoods(out, "FolderObjects", list))
            throw DataError(DataStep::TooLarge, "The folder listing does not fit into the reply.");
        break;
    }
    default:
        throw DataError(DataStep::BadRequest,
                        "Unknown function of the remotefiles plug-in: " + std::to_string(function));
    }
    out.PutBooleanGoods("RemoteResult", true);
}

// Hands a call of another plug-in than "remotefiles" to `otherPlugins`; true when it did.
bool OtherPlugin(DataCall& call, const TaskHandler& otherPlugins)
{
    std::string pluginId;
    try {
        pluginId = call.request.GetEncryptStringGoods("PluginId");
    } catch (const std::exception&) {
        throw DataError(DataStep::BadRequest, "Goods PluginId does not decipher.");
    }
    if (SameText(pluginId, tasks::kRemoteFilesPlugin))
        return false;
    if (!otherPlugins)
        throw DataError(DataStep::NotFound, "No such plug-in: " + pluginId);
    if (TaskOutcome refusal = otherPlugins(call.request, call.context, call.reply))
        throw DataError(refusal->code, refusal->text);
    return true;
}

// The call's in-parcel, out of "InParcelStream".
TVelParcel CallInput(DataCall& call)
{
    TMemoryStream image;
    TVelParcel in(call.request.EncryptKey());
    ChargeDecompressed(call.context, call.request, "InParcelStream");
    if (!DecompressGoods(call.request, "InParcelStream", image) || !in.LoadFromStream(image))
        throw DataError(DataStep::BadRequest, "Goods InParcelStream is no compressed parcel.");
    in.SetCodePage(call.request.CodePage());
    return in;
}

void PluginCall(DataCall& call, const TaskHandler& otherPlugins)
{
    if (OtherPlugin(call, otherPlugins))
        return;
    TVelParcel in = CallInput(call);
    TVelParcel out(call.request.EncryptKey());
    RunRemoteFiles(call, in, out);
    TMemoryStream packed;
    if (!CompressParcel(out, packed))
        throw DataError(DataStep::TooLarge, "The plug-in's answer does not fit into the reply.");
    ChargeBuilt(call.context, static_cast<std::size_t>(packed.Size()));  // its copy in the reply
    if (!call.reply.PutStreamGoods("OutParcelStream", packed))
        throw DataError(DataStep::TooLarge, "The plug-in's answer does not fit into the reply.");
}

// Task 144: the call is checked as 53 checks it, then runs with its answer dropped. A failure of
// the function goes to the log, as a plug-in's own failure would, not to the caller.
void AsyncPluginCall(DataCall& call, const TaskHandler& otherPlugins)
{
    if (OtherPlugin(call, otherPlugins))
        return;
    TVelParcel in = CallInput(call);
    TVelParcel out(call.request.EncryptKey());
    try {
        RunRemoteFiles(call, in, out);
    } catch (const DataError& e) {
        if (Logger* log = call.core.Log())
            log->Warning("task 144 of the remotefiles plug-in: " + std::string(e.what()));
    }
}

}  // namespace

void RegisterRemoteFilesPlugin(TaskDispatcher& dispatcher, DataCore& core, TaskHandler otherPlugins,
                               TaskHandler otherAsyncPlugins)
{
    core.Register(dispatcher, tasks::kPluginCall, {.needsDatabase = false},
                  [otherPlugins = std::move(otherPlugins)](DataCall& call) {
                      PluginCall(call, otherPlugins);
                  });
    core.Register(dispatcher, tasks::kAsyncPluginCall, {.needsDatabase = false},
                  [otherPlugins = std::move(otherAsyncPlugins)](DataCall& call) {
                      AsyncPluginCall(call, otherPlugins);
                  });
}

}  // namespace marlox
