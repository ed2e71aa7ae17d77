/*
 * Serves the plug-in tasks of the task port: listing, adding, updating, removing, mounting and
 * calling registry plug-ins, the preloaded web plug-in tasks and the HTTP relay. For each request,
 * Wrap builds a PluginCall that bundles the request, context, reply, host, administrator check and
 * logger. For management tasks it checks administrator rights first, then runs the handler and
 * turns any thrown exception into a TaskRefusal. The checking helpers call Refuse, which throws a
 * DataError built from the task number and a plugin_steps value, so a handler stops at its first
 * failed check. RegisterPluginTasks registers every task but 53 and 144, whose handlers
 * PluginCallHandler and AsyncPluginCallHandler hand out for registration elsewhere.
 */
#include "appserver/plugin/PluginTasks.h"

#include "appserver/data/DataCore.h"
#include "appserver/data/DataErrors.h"
#include "appserver/data/DataPackets.h"
#include "appserver/data/TextGoods.h"
#include "link/core/CodePage.h"
#include "link/core/VelStrUtils.h"
#include "link/net/AddressGroup.h"
#include "link/task/LzGoods.h"
#include "link/task/TaskEnvelope.h"
#include "link/task/TaskNumbers.h"

namespace marlox {
namespace {

using namespace tasks;

/// What a handler of these tasks sees besides the request.
struct PluginCall {
    // The task number goes into every refusal code and log line of the call.
    std::int32_t task;
    // These references hold for one request only: Wrap builds the PluginCall on its stack for each
    // invocation of the task handler.
    TVelParcel& request;
    TaskRequestContext& context;
    TVelParcel& reply;
    PluginHost& host;
    const AdministratorCheck& isAdministrator;
    Logger& log;

    // Dereferences context.principal without a check; every task here is registered with
    // TaskAccess::Checked.
    const std::string& Caller() const { return context.principal->userId; }
};

using PluginHandler = std::function<void(PluginCall& call)>;

// Never returns: the DataError leaves the handler and is turned into the task's refusal by the
// catch-all in Wrap.
[[noreturn]] void Refuse(const PluginCall& call, int step, const std::string& text)
{
    throw DataError(DataErrorCode(call.task, static_cast<DataStep>(step)), text);
}

void RequireFolder(const PluginCall& call)
{
    // An empty folder setting answers step kNoFolder (70) before anything is loaded.
    if (call.host.Settings().folder.empty())
        Refuse(call, plugin_steps::kNoFolder, "The server has no plug-in folder.");
}

void RequireAdministrator(const PluginCall& call)
{
    // The refusal is logged as a warning first, so refused management attempts show up in the log
    // with the caller's id.
    if (!call.isAdministrator(call.Caller())) {
        call.log.Warning("task " + std::to_string(call.task) + " of \"" + call.Caller() +
                         "\" refused: not an administrator");
        Refuse(call, plugin_steps::kNotAllowed, "Only administrators may manage plug-ins.");
    }
}

/// A deciphered text goods in UTF-8 (converted from the parcel's code page); empty when missing.
std::string EncryptedText(const PluginCall& call, std::string_view name)
{
    // EncryptedTextGoods fills `why` when it fails, and that text becomes the refusal text
    // unchanged.
    std::string why;
    auto text = EncryptedTextGoods(call.request, name, why);
    if (!text)
        Refuse(call, plugin_steps::kBadRequest, why);
    return std::move(*text);
}

std::string PluginIdGoods(const PluginCall& call, std::string_view name)
{
    // A missing goods deciphers to an empty id, which IsPluginId then judges like any other id.
    std::string id = EncryptedText(call, name);
    if (!IsPluginId(id))
        Refuse(call, plugin_steps::kBadRequest,
               "A plug-in id is 1 to 64 letters, digits, '_', '-' or '.'.");
    return id;
}

PluginRecord Existing(const PluginCall& call, std::string_view id)
{
    // Returns a copy of the record, so later registry changes do not reach the caller's value.
    auto plugin = call.host.Registry().Find(id);
    if (!plugin)
        Refuse(call, plugin_steps::kNotFound, "No such plug-in: " + std::string(id));
    return *plugin;
}

/// The plug-in named by "PluginId" when "PluginPassword" is its password. An unknown plug-in
/// and a wrong password get the same answer.
PluginRecord Unlocked(const PluginCall& call)
{
    // The id is checked before the password, so a malformed id answers kBadRequest rather than
    // kBadPassword.
    const std::string id = PluginIdGoods(call, "PluginId");
    const std::string password = EncryptedText(call, "PluginPassword");
    auto plugin = call.host.Registry().Find(id);
    // PasswordMatches also runs when Find found nothing, with a null record, so an unknown id and
    // a wrong password take the same path. The peer's address group and the context go along with
    // it.
    if (!call.host.PasswordMatches(plugin ? &*plugin : nullptr, id, password,
                                   AddressGroup(PeerHost(call.context.peer)), &call.context)) {
        call.log.Warning("task " + std::to_string(call.task) + " of \"" + call.Caller() +
                         "\" refused: wrong password for plug-in \"" + id + "\"");
        Refuse(call, plugin_steps::kBadPassword, "Unknown plug-in or wrong plug-in password.");
    }
    // Dereferencing here requires that PasswordMatches never accepts a null record.
    return *plugin;
}

/// Refuses with the step that fits a failed run of the host.
[[noreturn]] void RefuseRun(const PluginCall& call, const PluginRunResult& r)
{
    // Each case calls a noreturn function, so none falls through. Any status besides the three
    // named ones, Done included, maps to kFailed.
    switch (r.status) {
    case PluginRunStatus::Refused:
        Refuse(call, plugin_steps::kRefused, r.data);
    case PluginRunStatus::TimedOut:
        Refuse(call, plugin_steps::kTimedOut, r.data);
    case PluginRunStatus::TooLarge:
        Refuse(call, plugin_steps::kTooLarge, r.data);
    default:
        Refuse(call, plugin_steps::kFailed, r.data);
    }
}

/// Loads the library once in a host: it must be a plug-in. Returns its description.
std::string CheckLibrary(const PluginCall& call, const std::string& fileName)
{
    // The name is checked before the host is asked to load anything.
    if (!IsPluginFileName(fileName))
        Refuse(call, plugin_steps::kBadRequest,
               "A plug-in file is named without a folder: " + fileName);
    // Both branches use r.data: it holds the plug-in's description on Done and the failure text
    // otherwise.
    const PluginRunResult r = call.host.Describe(fileName);
    if (r.status != PluginRunStatus::Done) {
        // A failure text that begins with "No plug-in file" (rfind at position 0 tests the prefix)
        // answers kNotFound. Other failures go through the usual run mapping.
        if (r.data.rfind("No plug-in file", 0) == 0)
            Refuse(call, plugin_steps::kNotFound, r.data);
        RefuseRun(call, r);
    }
    return r.data;
}

/// The plug-in fields of tasks 50 and 51, the password hashed (empty when none was given).
PluginRecord PluginFields(const PluginCall& call)
{
    PluginRecord r;
    r.pluginId = PluginIdGoods(call, "PluginId");
    r.description = EncryptedText(call, "PluginDescription");
    // Any byte below 0x20 is refused, including newline and tab. UTF-8 bytes of letters beyond
    // ASCII are 0x80 or more, so they pass.
    for (const char c : r.description)
        if (static_cast<unsigned char>(c) < 0x20)
            Refuse(call, plugin_steps::kBadRequest, "A plug-in description is one line.");
    // The file name is a plain goods, not an encrypted one.
    r.fileName = OptionalString(call.request, "PluginFilename");
    r.threadMode = call.request.GetIntegerGoods("PluginThreadMode");
    r.execMode = call.request.GetIntegerGoods("PluginExecMode");
    const std::string password = EncryptedText(call, "PluginPassword");
    // An empty password leaves passwordHash empty: AddPlugin refuses such a record, while
    // UpdatePlugin hands it to Registry().Update as it is.
    if (!password.empty())
        r.passwordHash = call.host.HashPassword(password);
    return r;
}

void Saved(const PluginCall& call, PluginRegistry::Change change, std::string_view id)
{
    if (change == PluginRegistry::Change::NotFound)
        Refuse(call, plugin_steps::kNotFound, "No such plug-in: " + std::string(id));
    if (change == PluginRegistry::Change::Exists)
        Refuse(call, plugin_steps::kExists, "The plug-in id is taken: " + std::string(id));
}

// ---- The tasks ----------------------------------------------------------------------------

void FetchPluginList(PluginCall& call)
{
    ResultTable table;
    // The 64-character width of PluginId matches the longest id that PluginIdGoods lets through.
    table.fields.Add("PluginId", TFieldType::ftString, 64);
    table.fields.Add("PluginDesc", TFieldType::ftString, 255);
    table.fields.Add("PluginFilename", TFieldType::ftString, 255);
    table.fields.Add("PluginThreadMode", TFieldType::ftInteger);
    table.fields.Add("PluginExecMode", TFieldType::ftInteger);
    table.fields.Add("Mounted", TFieldType::ftBoolean);
    for (const PluginRecord& p : call.host.Registry().List())
        table.rows.push_back({p.pluginId, p.description, p.fileName, std::int64_t{p.threadMode},
                              std::int64_t{p.execMode}, p.mounted});
    // "UseFDMem" only chooses the packet format of the same table.
    const TPacketKind kind = call.request.GetBooleanGoods("UseFDMem") ? TPacketKind::FDMemTable
                                                                      : TPacketKind::ClientDataSet;
    PutCompressedGoods(call.context, call.reply, "PluginList", PacketOf(table, kind));
}

void AddPlugin(PluginCall& call)
{
    PluginRecord plugin = PluginFields(call);
    // The password is required before the id or the library is looked at.
    if (plugin.passwordHash.empty())
        Refuse(call, plugin_steps::kNoPassword, "A plug-in needs a password.");
    // Checking the id before CheckLibrary avoids a host run for an id that is taken. Add can still
    // answer Exists through Saved.
    if (call.host.Registry().Find(plugin.pluginId))
        Refuse(call, plugin_steps::kExists, "The plug-in id is taken: " + plugin.pluginId);
    const std::string loaded = CheckLibrary(call, plugin.fileName);
    // A plug-in given without a description takes the one its library reports.
    if (plugin.description.empty())
        plugin.description = loaded;
    // A new plug-in starts mounted.
    plugin.mounted = true;
    // The id is copied because `plugin` is moved into Add.
    const std::string id = plugin.pluginId;
    Saved(call, call.host.Registry().Add(std::move(plugin)), id);
    call.log.Info("plug-in \"" + id + "\" added by \"" + call.Caller() + "\"");
}

void UpdatePlugin(PluginCall& call)
{
    // "OldPluginId" names the record, and the "PluginId" read by PluginFields may give it a new
    // id.
    const std::string oldId = PluginIdGoods(call, "OldPluginId");
    const PluginRecord old = Existing(call, oldId);
    PluginRecord plugin = PluginFields(call);
    // The library must load even when it is unchanged. The description it returns is discarded, so
    // an empty given description stays empty.
    CheckLibrary(call, plugin.fileName);
    // The mount state is carried over from the old record rather than taken from the request.
    plugin.mounted = old.mounted;
    // Update can answer NotFound when the old id is gone, or Exists when the new id is taken.
    Saved(call, call.host.Registry().Update(oldId, std::move(plugin)), oldId);
    call.log.Info("plug-in \"" + oldId + "\" updated by \"" + call.Caller() + "\"");
}

void RemovePlugin(PluginCall& call)
{
    // Removal needs neither the plug-in folder nor the plug-in's password, only the administrator
    // check in Wrap.
    const std::string id = PluginIdGoods(call, "PluginId");
    Saved(call, call.host.Registry().Remove(id), id);
    call.log.Info("plug-in \"" + id + "\" removed by \"" + call.Caller() + "\"");
}

void GetPluginProperty(PluginCall& call)
{
    const PluginRecord p = Existing(call, PluginIdGoods(call, "PluginId"));
    // The id and description go back encrypted and the file name plain, mirroring how task 50
    // reads them. The password hash is never returned.
    call.reply.PutEncryptStringGoods("PluginId", p.pluginId);
    call.reply.PutEncryptStringGoods("PluginDescription", p.description);
    call.reply.PutStringGoods("PluginFilename", p.fileName);
    call.reply.PutIntegerGoods("PluginThreadMode", p.threadMode);
    call.reply.PutIntegerGoods("PluginExecMode", p.execMode);
    call.reply.PutBooleanGoods("Mounted", p.mounted);
}

void MountPlugin(PluginCall& call, bool mounted)
{
    // Mounting and dismounting need the plug-in's password on top of the administrator check.
    const PluginRecord p = Unlocked(call);
    // Only mounting loads the library again, so a plug-in whose file is gone can still be
    // dismounted. Task 110 is also registered without inFolder.
    if (mounted)
        CheckLibrary(call, p.fileName);
    Saved(call, call.host.Registry().SetMounted(p.pluginId, mounted), p.pluginId);
    call.log.Info("plug-in \"" + p.pluginId + "\" " + (mounted ? "mounted" : "dismounted") +
                  " by \"" + call.Caller() + "\"");
}

/// The call's parcel image out of "InParcelStream".
PluginCallInput CallInput(const PluginCall& call)
{
    // The announced decompressed size is checked against the request's memory budget before
    // decompressing. When context.memory is null, the check is skipped.
    if (call.context.memory && call.context.memory->Decompress(DecompressedSizeOf(
                                   call.request, "InParcelStream")) != RequestMemory::Refusal::None)
        Refuse(call, plugin_steps::kTooLarge,
               "Goods InParcelStream decompresses to more than the server takes for one request "
               "now.");
    TMemoryStream image;
    // The image is loaded as a parcel with the request's key to prove it is one, then saved again
    // as the image the host receives.
    TVelParcel in(call.request.EncryptKey());
    if (!DecompressGoods(call.request, "InParcelStream", image) || !in.LoadFromStream(image))
        Refuse(call, plugin_steps::kBadRequest, "Goods InParcelStream is no compressed parcel.");
    PluginCallInput input;
    // The key and code page travel to the host process with the image, as the request of
    // PluginWire.h lays out.
    input.key = call.request.EncryptKey();
    input.codePage = call.request.CodePage();
    // The client's own timeout goes along to the host.
    input.clientSeconds = call.context.timeoutSeconds;
    if (!in.SaveToString(input.image))
        Refuse(call, plugin_steps::kBadRequest, "Goods InParcelStream is no compressed parcel.");
    return input;
}

PluginRecord Callable(const PluginCall& call)
{
    // Tasks 53 and 144 are not registered through inFolder, so the folder is checked here.
    RequireFolder(call);
    PluginRecord p = Unlocked(call);
    // The mount state is checked after the password, so only a caller who knows the password
    // learns that a plug-in is dismounted.
    if (!p.mounted)
        Refuse(call, plugin_steps::kNotMounted, "The plug-in is dismounted: " + p.pluginId);
    return p;
}

void BinaryCall(PluginCall& call)
{
    const PluginRecord p = Callable(call);
    const PluginRunResult r = call.host.Call(p, CallInput(call));
    if (r.status != PluginRunStatus::Done)
        RefuseRun(call, r);
    // The host's answer image is loaded with the request's key, then compressed again into
    // "OutParcelStream".
    TVelParcel out(call.request.EncryptKey());
    TMemoryStream packed;
    if (!out.LoadFromString(r.data))
        Refuse(call, plugin_steps::kFailed, "The plug-in's answer is no parcel.");
    // A failure to compress the answer and a failure to put it into the reply both answer
    // kTooLarge.
    if (!CompressParcel(out, packed) || !call.reply.PutStreamGoods("OutParcelStream", packed))
        Refuse(call, plugin_steps::kTooLarge, "The plug-in's answer does not fit into the reply.");
}

void AsyncCall(PluginCall& call)
{
    const PluginRecord p = Callable(call);
    // On success the reply stays empty: the answer comes before the plug-in runs. A false result
    // means the host takes no more calls for now.
    if (!call.host.CallLater(p, CallInput(call)))
        Refuse(call, plugin_steps::kBusy, "Too many plug-in calls are running.");
}

std::string WebUrl(const PluginCall& call)
{
    // A missing URL deciphers to empty and is refused like an empty one.
    std::string url = EncryptedText(call, "ReloadPreloadUrl");
    if (url.empty())
        Refuse(call, plugin_steps::kBadRequest, "Goods ReloadPreloadUrl is missing.");
    return url;
}

void RelayCall(PluginCall& call)
{
    RelayRequest r;
    r.isHttps = call.request.GetBooleanGoods("IsHttps");
    r.url = EncryptedText(call, "Url");
    r.method = EncryptedText(call, "Method");
    r.headers = EncryptedText(call, "RequestHeaders");
    r.contentType = EncryptedText(call, "RequestContentType");
    try {
        // The body is read directly rather than through EncryptedText, so it skips that helper's
        // code page conversion. A deciphering exception becomes kBadRequest.
        r.body = call.request.GetEncryptStringGoods("RequestData");
    } catch (const std::exception&) {
        Refuse(call, plugin_steps::kBadRequest, "Goods RequestData does not decipher.");
    }
    r.clientSeconds = call.context.timeoutSeconds;
    try {
        // When "AsyncCall" is set, the request is queued and the reply carries ResponseCode 0 at
        // once, with no response goods.
        if (call.request.GetBooleanGoods("AsyncCall")) {
            if (!call.host.Relay().PerformLater(std::move(r)))
                Refuse(call, plugin_steps::kBusy, "Too many relayed requests are running.");
            call.reply.PutIntegerGoods("ResponseCode", 0);
            return;
        }
        const RelayResponse answer = call.host.Relay().Perform(r);
        call.reply.PutEncryptStringGoods("ResponseData", answer.body);
        call.reply.PutEncryptStringGoods("ResponseContentType", answer.contentType);
        call.reply.PutEncryptStringGoods("ResponseHeaders", answer.headers);
        call.reply.PutIntegerGoods("ResponseCode", answer.status);
    } catch (const RelayError& e) {
        call.log.Warning("task 173 of \"" + call.Caller() + "\": " + e.what());
        switch (e.GetKind()) {
        case RelayError::Kind::NotAllowed:
            Refuse(call, plugin_steps::kRelayRefused, e.what());
        case RelayError::Kind::TooLarge:
            Refuse(call, plugin_steps::kTooLarge, e.what());
        default:
            Refuse(call, plugin_steps::kRelayFailed, e.what());
        }
    }
}

/// Wraps a handler: runs it with the call and turns its refusals and failures into answers.
TaskHandler Wrap(std::int32_t task, PluginHandler handler, PluginHost& host,
                 AdministratorCheck isAdministrator, bool management, Logger& log)
{
    // host and log are captured by reference, so they must outlive the dispatcher's use of the
    // handler. The administrator check and the handler are moved into the closure.
    return [task, handler = std::move(handler), &host, isAdministrator = std::move(isAdministrator),
            management, &log](TVelParcel& request, TaskRequestContext& context,
                              TVelParcel& reply) -> TaskOutcome {
        PluginCall call{task, request, context, reply, host, isAdministrator, log};
        try {
            if (management)
                RequireAdministrator(call);
            handler(call);
            // An empty TaskOutcome means the task succeeded with whatever the handler put into the
            // reply.
            return std::nullopt;
        } catch (const TaskParked&) {
            throw;  // set aside: it runs again from the start
        } catch (...) {
            std::string detail;
            // RefusalFromCurrentException fills `detail` for failures worth logging. A DataError
            // from Refuse becomes its refusal code.
            TaskRefusal refusal = RefusalFromCurrentException(task, &detail);
            if (!detail.empty())
                log.Error("task " + std::to_string(task) + " failed: " + detail);
            return refusal;
        }
    };
}

}  // namespace

void RegisterPluginTasks(TaskDispatcher& dispatcher, PluginHost& host,
                         AdministratorCheck isAdministrator, Logger& log)
{
    // Every task here is registered with kTaskRequestFlag and TaskAccess::Checked.
    auto add = [&](std::int32_t task, bool management, PluginHandler handler) {
        dispatcher.Register(kTaskRequestFlag, task, TaskAccess::Checked,
                            Wrap(task, std::move(handler), host, isAdministrator, management, log));
    };
    // The folder check runs inside the handler, after Wrap's administrator check, so a
    // non-administrator is refused with kNotAllowed even when there is no folder.
    const auto inFolder = [](PluginHandler h) {
        return [h = std::move(h)](PluginCall& call) {
            RequireFolder(call);
            h(call);
        };
    };
    // Listing, removal, properties and dismounting work without a plug-in folder. The tasks that
    // load code or files are wrapped in inFolder.
    add(kFetchPluginList, true, FetchPluginList);
    add(kAddPlugin, true, inFolder(AddPlugin));
    add(kUpdatePlugin, true, inFolder(UpdatePlugin));
    add(kRemovePlugin, true, RemovePlugin);
    add(kGetPluginProperty, true, GetPluginProperty);
    add(kMountPlugin, true, inFolder([](PluginCall& call) { MountPlugin(call, true); }));
    add(kDismountPlugin, true, [](PluginCall& call) { MountPlugin(call, false); });

    add(kReloadPreloadWebPlugin, true, inFolder([](PluginCall& call) {
            std::string why;
            const std::string url = WebUrl(call);
            // A reason that begins with "No web plug-in" answers kNotFound, and any other reason
            // answers kFailed.
            if (!call.host.ReloadWebPlugin(url, why))
                Refuse(call,
                       why.rfind("No web plug-in", 0) == 0 ? plugin_steps::kNotFound
                                                           : plugin_steps::kFailed,
                       why);
        }));
    add(kLoadNewPreloadWebPlugin, true, inFolder([](PluginCall& call) {
            // "Loaded" carries the number LoadNewWebPlugins returns.
            call.reply.PutIntegerGoods("Loaded", call.host.LoadNewWebPlugins());
        }));
    // One factory serves both 164 and 165. A false result from MountWebPlugin is always reported
    // as an unknown URL.
    const auto mountWeb = [](bool mounted) {
        return [mounted](PluginCall& call) {
            const std::string url = WebUrl(call);
            if (!call.host.MountWebPlugin(url, mounted))
                Refuse(call, plugin_steps::kNotFound, "No web plug-in at " + url + ".");
        };
    };
    add(kDismountPreloadWebPlugin, true, mountWeb(false));
    add(kRemountPreloadWebPlugin, true, mountWeb(true));
    // Task 191 is not a management task. Its goods is spelled "PluginFileName", unlike
    // "PluginFilename" in the other tasks.
    add(kPluginIsPreloaded, false, [](PluginCall& call) {
        call.reply.PutBooleanGoods(
            "Preloaded", call.host.IsPreloaded(OptionalString(call.request, "PluginFileName")));
    });
    add(kHttpRelay, false, RelayCall);
    // Task 168 passes through Wrap so that its refusal gets the usual code, and each attempt is
    // logged.
    add(kRelayedPagePost, false, [](PluginCall& call) {
        call.log.Warning("task 168 of \"" + call.Caller() + "\" refused: no script engine");
        Refuse(call, plugin_steps::kNotAllowed, "The server runs no script engine.");
    });
}

TaskHandler PluginCallHandler(PluginHost& host, Logger& log)
{
    // The empty AdministratorCheck is never invoked, because management is false.
    return Wrap(kPluginCall, BinaryCall, host, {}, false, log);
}

TaskHandler AsyncPluginCallHandler(PluginHost& host, Logger& log)
{
    return Wrap(kAsyncPluginCall, AsyncCall, host, {}, false, log);
}

}  // namespace marlox
