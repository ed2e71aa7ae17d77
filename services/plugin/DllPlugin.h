// TDllPlugin: the client's door to the plug-ins of an application-server node: it lists, adds,
// updates, removes, mounts and dismounts plug-ins, reads a plug-in's properties, calls a plug-in
// with a parcel (waiting for its answer or not), manages the node's preloaded web plug-ins, and
// has the node perform an HTTP request for it (JSON, XML, script and binary bodies).
// TAsyncExecutor posts a script body to a page of the user's node and ignores the answer.
//
// Every operation is one request task of the shared request pattern
// (services/common/RemoteRequest.h) to TargetNodeId, returns true when the server processed it
// and leaves the error pair on every failure: the operation's own codes or the server's pair.
//
// One instance serves one request at a time on the thread that calls it; nothing is locked.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "link/json/VelJSon.h"
#include "services/common/GoodsWriter.h"
#include "services/common/RemoteRequest.h"

namespace marlox {

class TClientDataSet;
class TDataSetCore;
class TFDMemTable;
class TDllPlugin;

/// Handlers of the plug-in operations' outcomes; Sender is the component.
using TDllPluginEvent = std::function<void(TDllPlugin& Sender)>;

/// A plug-in as the management operations carry it.
struct TPluginRecord {
    std::string PluginId;
    std::string PluginDesc;
    std::string PluginFilename;  ///< the library's name in the node's plug-in folder
    std::string PluginPassword;
    std::int32_t PluginThreadMode = 0;
    std::int32_t PluginExecMode = 0;
};

/// Content types of the relayed bodies.
inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";
inline constexpr std::string_view kXmlContentType = "application/xml; charset=utf-8";
inline constexpr std::string_view kQuaContentType = "text/qua; charset=utf-8";
inline constexpr std::string_view kBinaryContentType = "application/octet-stream";

/// Posts a script body to a page of the user's own node, directly by HTTP or relayed by the
/// node (task 168), on a thread of its own, and ignores the answer and every failure. It works
/// on copies of everything it needs, so the connection may change or go away meanwhile.
class TAsyncExecutor {
public:
    /// Copies the connection's values and the arguments; nothing runs before Execute.
    TAsyncExecutor(const TUserConnection& UserConn, int Timeout, std::string_view aTargetNodeId,
                   std::string_view aUrl, std::string_view aInputCode,
                   std::string_view aDyanPageExt);
    ~TAsyncExecutor();
    TAsyncExecutor(const TAsyncExecutor&) = delete;
    TAsyncExecutor& operator=(const TAsyncExecutor&) = delete;

    /// The one request, on the calling thread; the copied strings are emptied afterwards.
    void Execute();

    /// The address a direct post goes to (empty when the post is relayed).
    std::string DirectAddress() const;
    /// Whether the post goes through the user's node.
    bool Relayed() const;

private:
    std::string TransferKey, UserId, UserPassword;
    std::int64_t PublicSessionId = 0;
    std::string UserNodeId;
    bool RemotingProxy = false;
    bool Encrypt = false;
    std::string ThisDomain, ThisNodeIP;
    int ThisTaskPort = 0, ThisWebPort = 0;
    std::string TargetNodeId;
    int TaskTimeout = 0;
    std::string Url, InputCode, DyanPageExt;
};

class TDllPlugin : public TRemoteComponent {
public:
    /// No connection, time-out 30, an empty target node, no handlers, an empty error pair.
    TDllPlugin() = default;
    /// Forgets the connection and waits for the executors still running (each is bounded by
    /// its time-out).
    ~TDllPlugin() override;

    /// Accepts 1..900 seconds; any other value shows "Invalid value! (Must be 1-900 seconds)"
    /// captioned "Invalid" through the UI hook and keeps the old value.
    void SetTaskTimeout(int seconds);
    /// The owner tells the component that the connection goes away: it lets go of it.
    void Notification(const TUserConnection* component) noexcept { ConnectionRemoved(component); }

    // ---- Events: a success event after a successful reply, a fail event after the error pair
    // was set (not for a parcel that cannot be built) ----------------------------------------
    TDllPluginEvent OnFetchPluginListSuccess, OnFetchPluginListFail;
    TDllPluginEvent OnAddPluginSuccess, OnAddPluginFail;
    TDllPluginEvent OnUpdatePluginSuccess, OnUpdatePluginFail;
    TDllPluginEvent OnRemovePluginSuccess, OnRemovePluginFail;
    TDllPluginEvent OnBinaryRPCSuccess, OnBinaryRPCFail;

    // ---- Plug-ins ---------------------------------------------------------------------------
    /// The plug-in list (task 49) into the dataset, which is closed first.
    bool FetchPluginList(TClientDataSet& aCds);
    bool FetchPluginList(TFDMemTable& aFDMem);
    bool AddPlugin(const TPluginRecord& aPlugin);
    bool UpdatePlugin(std::string_view OldPluginId, const TPluginRecord& aPlugin);
    bool RemovePlugin(std::string_view aPluginId);
    /// Calls the plug-in with InParcel; its answer parcel, when it gives one, replaces OutParcel.
    bool BinaryRPC(std::string_view aPluginId, std::string_view aPluginPassword,
                   TVelParcel& InParcel, TVelParcel& OutParcel);
    /// Calls the plug-in without waiting for its answer.
    bool AsyncRPC(std::string_view aPluginId, std::string_view aPluginPassword,
                  TVelParcel& InParcel);
    /// The server's reply with the plug-in's properties. A null PropParcel gets a new parcel
    /// that the caller owns; an existing one has its goods replaced by the reply's.
    bool GetPluginProperty(std::string_view aPluginId, std::unique_ptr<TVelParcel>& PropParcel);
    bool MountPlugin(std::string_view aPluginId, std::string_view aPluginPassword);
    bool DismountPlugin(std::string_view aPluginId, std::string_view aPluginPassword);

    // ---- Preloaded web plug-ins -----------------------------------------------------------
    bool ReloadPreloadWebPlugin(std::string_view aUrl);
    bool LoadNewPreloadWebPlugin();
    bool DismountPreloadWebPlugin(std::string_view aUrl);
    bool RemountPreloadWebPlugin(std::string_view aUrl);
    /// Preloaded is left alone when the node is not ready, and false after any commit that
    /// brings no true answer.
    bool PluginIsPreloaded(std::string_view PluginFileName, bool& Preloaded);

    // ---- HTTP requests the node performs ----------------------------------------------------
    /// Posts InputJson's text; a non-empty answer replaces OutputJson.
    bool JsonCall(std::string_view URL, const TVelJSon& InputJson, JsonOwned<TVelJSon>& OutputJson);
    bool AsyncJsonCall(std::string_view URL, const TVelJSon& InputJson);
    /// OutputXml is the answer body whatever the result.
    bool XmlCall(std::string_view URL, std::string_view InputXml, std::string& OutputXml);
    bool AsyncXmlCall(std::string_view URL, std::string_view InputXml);
    /// OutputData is the answer body after a success, else empty.
    bool QuaCall(std::string_view Url, std::string_view InputCode, std::string& OutputData);
    /// The answer body of a 200 answer loaded as a parcel (created when null).
    bool QuaCall(std::string_view Url, TVelParcel& InParcel,
                 std::unique_ptr<TVelParcel>& OutParcel);
    /// The answer body of a 200 answer loaded as a dataset packet (created when null).
    bool QuaCall(std::string_view Url, std::string_view RequestData,
                 std::unique_ptr<TClientDataSet>& OutCds);
    bool QuaCall(std::string_view Url, std::string_view RequestData,
                 std::unique_ptr<TFDMemTable>& OutFDMem);
    /// Starts a TAsyncExecutor that posts InputCode to Url of the user's node.
    bool AsyncQuaCall(std::string_view Url, std::string_view InputCode);

    /// The raw answer of the last relayed request (emptied after each plain request).
    const std::string& LastResponseBody() const noexcept { return ResponseBody; }

private:
    using TBuild = std::function<void(TGoodsWriter& request)>;
    using TRead = std::function<bool(TVelParcel& reply)>;

    /// The codes of one operation: not ready, invalid reply, failed commit.
    struct TCodes {
        std::string_view NotReady, Invalid, Communication;
    };

    /// One request: readiness, header and goods, commit, reply check, results, events. A
    /// building failure returns false without an error pair (and without an event) unless
    /// `buildFailCode` is given.
    bool Run(int task, const TCodes& codes, const TBuild& build, const TRead& read,
             const TDllPluginEvent* onSuccess = nullptr, const TDllPluginEvent* onFail = nullptr,
             std::string_view buildFailCode = {}, std::string_view buildFailText = {});
    bool FetchList(TDataSetCore& dataset, bool memTable);
    bool Mount(int task, std::string_view aPluginId, std::string_view aPluginPassword);
    bool WebPluginTask(int task, std::string_view aUrl);

    /// The relayed HTTP request (task 173).
    bool HttpRelayCall(bool AsyncCall, bool IsHttps, std::string_view Url, std::string_view Method,
                       std::string_view RequestHeaders, std::string_view RequestData,
                       std::string_view RequestContentType, std::string& ResponseData,
                       std::string& ResponseContentType, std::string& ResponseHeaders,
                       std::int32_t& ResponseCode);
    /// HttpRelayCall as the wrappers use it: a POST with the wrappers' headers; an escaping
    /// exception becomes "0217306".
    bool Relay(bool AsyncCall, std::string_view Body, std::string_view ContentType,
               std::string_view Url, std::string& ResponseData, std::int32_t& ResponseCode);
    bool QuaDataset(std::string_view Url, std::string_view RequestData, TDataSetCore& dataset,
                    std::string_view failText);

    void ReapExecutors();

    /// Executors still running, each with the flag it sets when it ends.
    std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> executors_;
};

}  // namespace marlox
