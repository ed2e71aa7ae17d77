/*
 * Client side of a node's plug-in tasks: managing the plug-in list, calling and mounting plug-ins,
 * preloaded web plug-ins, an HTTP relay through the node, and posts that return at once. Most
 * requests pass through Run. It checks the target, writes the request header and TaskId, and adds
 * the goods of a build callback. It then commits the parcel, passes the same parcel, now holding
 * the reply, to a read callback, and fires the success or fail handler. The JSON, XML and Qua
 * calls go Relay → HttpRelayCall. AsyncQuaCall starts a TAsyncExecutor thread that is kept in
 * executors_ until joined.
 */
#include "services/plugin/DllPlugin.h"

#include <exception>

#include "link/connection/UserConnection.h"
#include "link/core/ExceptionText.h"
#include "link/core/MemoryStream.h"
#include "link/core/UiServices.h"
#include "link/core/VelStrUtils.h"
#include "link/dataset/ClientDataSet.h"
#include "link/http/GZip.h"
#include "link/parcel/VelParcel.h"
#include "link/task/LzGoods.h"
#include "link/task/TaskNumbers.h"
#include "services/common/PackedDataset.h"

namespace marlox {

namespace {

void Fire(const TDllPluginEvent* handler, TDllPlugin& sender)
{
    // A null pointer and an empty function both mean no handler, so callers may pass nullptr or an
    // unassigned event.
    if (handler != nullptr && *handler)
        (*handler)(sender);
}

/// The headers every relay wrapper sends.
std::string WrapperHeaders(std::size_t bodyBytes)
{
    // For example, a body of 12 bytes gives "Content-Length: 12\r\nConnection: close\r\n".
    return "Content-Length: " + std::to_string(bodyBytes) + "\r\nConnection: close\r\n";
}

}  // namespace

TDllPlugin::~TDllPlugin()
{
    // Drops the connection first, then waits for every executor thread still listed. Destruction
    // can therefore block until pending posts end or time out.
    SetUserConnection(nullptr);
    for (auto& running : executors_)
        running.first.join();
}

void TDllPlugin::SetTaskTimeout(int seconds)
{
    // An invalid value is refused with a message box and the old timeout stays.
    if (!AssignTaskTimeout(seconds))
        CurrentUi()->ShowMessage(kInvalidTimeoutText, kInvalidTimeoutCaption, MessageIcon::Error,
                                 MessageButtons::Ok);
}

// ---- The request ---------------------------------------------------------------------------

bool TDllPlugin::Run(int task, const TCodes& codes, const TBuild& build, const TRead& read,
                     const TDllPluginEvent* onSuccess, const TDllPluginEvent* onFail,
                     std::string_view buildFailCode, std::string_view buildFailText)
{
    if (!TargetReady()) {
        // A target that is not ready fires onFail.
        SetError(codes.NotReady, kNotReadyText);
        Fire(onFail, *this);
        return false;
    }
    TVelParcel request;
    PutRequestHeader(request, *UserConnection(), TargetNodeId());
    TGoodsWriter goods(request);
    goods.Integer("TaskId", task);
    build(goods);
    // A goods failure fires no handler. It sets the error pair only when the caller passed a code;
    // only AsyncRPC does.
    if (!goods.Ok()) {
        if (!buildFailCode.empty())
            SetError(buildFailCode, buildFailText);
        return false;
    }
    // codes arrive as {not ready, invalid reply, communication}, for example {"0204902",
    // "0204903", "0204904"} for the plug-in list.
    const TReplyCodes replyCodes{.InvalidReplyCode = codes.Invalid,
                                 .CommunicationCode = codes.Communication};
    // read sees the reply in the request parcel. A failing read sets its own error pair and fires
    // onFail like a failed commit.
    if (!CommitAndCheck(request, TargetNodeId(), replyCodes) || !read(request)) {
        Fire(onFail, *this);
        return false;
    }
    Fire(onSuccess, *this);
    return true;
}

namespace {

// The read step of tasks whose reply carries nothing beyond success.
bool Done(TVelParcel&)
{
    return true;
}

}  // namespace

// ---- Plug-ins ------------------------------------------------------------------------------

bool TDllPlugin::FetchList(TDataSetCore& dataset, bool memTable)
{
    const auto build = [&](TGoodsWriter& r) {
        // Only a memory table asks for UseFDMem. A client dataset sends no such goods.
        if (memTable)
            r.Boolean("UseFDMem", true);
    };
    const auto load = [&](TVelParcel& reply) {
        // The dataset is closed before loading, so a reply that does not unpack leaves it closed
        // with 0204905.
        dataset.Close();
        if (TryLoadPackedGoods(reply, "PluginList", dataset))
            return true;
        SetError("0204905", "Decompress the return dataset fail.");
        return false;
    };
    return Run(tasks::kFetchPluginList, {"0204902", "0204903", "0204904"}, build, load,
               &OnFetchPluginListSuccess, &OnFetchPluginListFail);
}

bool TDllPlugin::FetchPluginList(TClientDataSet& aCds)
{
    return FetchList(aCds, false);
}

bool TDllPlugin::FetchPluginList(TFDMemTable& aFDMem)
{
    return FetchList(aFDMem, true);
}

namespace {

void PutPluginGoods(TGoodsWriter& r, const TPluginRecord& p)
{
    // The id, description and password travel encrypted. The file name and both modes are plain.
    r.EncryptString("PluginId", p.PluginId);
    r.EncryptString("PluginDescription", p.PluginDesc);
    r.String("PluginFilename", p.PluginFilename);
    r.EncryptString("PluginPassword", p.PluginPassword);
    r.Integer("PluginThreadMode", p.PluginThreadMode);
    r.Integer("PluginExecMode", p.PluginExecMode);
}

}  // namespace

bool TDllPlugin::AddPlugin(const TPluginRecord& aPlugin)
{
    return Run(
        tasks::kAddPlugin, {"0205004", "0205005", "0205006"},
        [&](TGoodsWriter& r) { PutPluginGoods(r, aPlugin); }, Done, &OnAddPluginSuccess,
        &OnAddPluginFail);
}

bool TDllPlugin::UpdatePlugin(std::string_view OldPluginId, const TPluginRecord& aPlugin)
{
    const auto build = [&](TGoodsWriter& r) {
        r.EncryptString("OldPluginId", OldPluginId);
        PutPluginGoods(r, aPlugin);
    };
    return Run(tasks::kUpdatePlugin, {"0205104", "0205105", "0205106"}, build, Done,
               &OnUpdatePluginSuccess, &OnUpdatePluginFail);
}

bool TDllPlugin::RemovePlugin(std::string_view aPluginId)
{
    return Run(
        tasks::kRemovePlugin, {"0205204", "0205205", "0205206"},
        [&](TGoodsWriter& r) { r.EncryptString("PluginId", aPluginId); }, Done,
        &OnRemovePluginSuccess, &OnRemovePluginFail);
}

bool TDllPlugin::BinaryRPC(std::string_view aPluginId, std::string_view aPluginPassword,
                           TVelParcel& InParcel, TVelParcel& OutParcel)
{
    if (!TargetReady()) {
        SetError("0205305", kNotReadyText);
        Fire(&OnBinaryRPCFail, *this);
        return false;
    }
    // Compression runs before Run, so its failure fires OnBinaryRPCFail here with 0205308.
    TMemoryStream packed;
    if (!CompressParcel(InParcel, packed)) {
        SetError("0205308", "Local zip InParcel failed.");
        Fire(&OnBinaryRPCFail, *this);
        return false;
    }
    const auto build = [&](TGoodsWriter& r) {
        r.EncryptString("PluginId", aPluginId);
        r.EncryptString("PluginPassword", aPluginPassword);
        r.Stream("InParcelStream", packed);
    };
    const auto read = [&](TVelParcel& reply) {
        // A reply without OutParcelStream succeeds and leaves OutParcel as it was.
        if (!reply.GoodsExists("OutParcelStream"))
            return true;
        TMemoryStream image;
        TVelParcel answer(OutParcel.EncryptKey());
        if (!DecompressGoods(reply, "OutParcelStream", image) || !answer.LoadFromStream(image)) {
            SetError("0205309", "Local unzip OutParcel failed. ");
            return false;
        }
        // The decoded parcel replaces OutParcel, and the caller's key is set back on it
        // afterwards.
        const std::string key = OutParcel.EncryptKey();
        OutParcel = std::move(answer);
        OutParcel.SetEncryptKey(key);
        return true;
    };
    return Run(tasks::kPluginCall, {"0205305", "0205306", "0205307"}, build, read,
               &OnBinaryRPCSuccess, &OnBinaryRPCFail);
}

bool TDllPlugin::AsyncRPC(std::string_view aPluginId, std::string_view aPluginPassword,
                          TVelParcel& InParcel)
{
    if (!TargetReady()) {
        SetError("0214407", kNotReadyText);
        Fire(&OnBinaryRPCFail, *this);
        return false;
    }
    TMemoryStream packed;
    if (!CompressParcel(InParcel, packed)) {
        SetError("0214408", "Local zip InParcel failed.");
        Fire(&OnBinaryRPCFail, *this);
        return false;
    }
    const auto build = [&](TGoodsWriter& r) {
        r.EncryptString("PluginId", aPluginId);
        r.EncryptString("PluginPassword", aPluginPassword);
        r.Stream("InParcelStream", packed);
    };
    // Fires no success handler. A goods failure reports 0214409 instead of returning silently.
    return Run(tasks::kAsyncPluginCall, {"0214407", "0214410", "0214411"}, build, Done, nullptr,
               &OnBinaryRPCFail, "0214409", "Generate request parcel failed.");
}

bool TDllPlugin::GetPluginProperty(std::string_view aPluginId,
                                   std::unique_ptr<TVelParcel>& PropParcel)
{
    const auto build = [&](TGoodsWriter& r) { r.EncryptString("PluginId", aPluginId); };
    const auto read = [&](TVelParcel& reply) {
        // The whole reply is serialized and loaded again into PropParcel under the connection's
        // transfer key. PropParcel is created when null and reused otherwise. A reply with no
        // goods counts as invalid, 0208503. No handlers fire.
        std::string image;
        if (!reply.SaveToString(image)) {
            SetError("0208503", kInvalidResponseText);
            return false;
        }
        if (!PropParcel)
            PropParcel = std::make_unique<TVelParcel>();
        PropParcel->SetEncryptKey(UserConnection()->TransferKey());
        if (!PropParcel->LoadFromString(image) || PropParcel->GoodsCount() == 0) {
            SetError("0208503", kInvalidResponseText);
            return false;
        }
        return true;
    };
    return Run(tasks::kGetPluginProperty, {"0208502", "0208503", "0208504"}, build, read);
}

bool TDllPlugin::Mount(int task, std::string_view aPluginId, std::string_view aPluginPassword)
{
    // The error codes come from the task number with steps 4, 5 and 6, in Run's order of not
    // ready, invalid and communication.
    const std::string notReady = TaskErrorCode(task, 4);
    const std::string invalid = TaskErrorCode(task, 5);
    const std::string communication = TaskErrorCode(task, 6);
    const auto build = [&](TGoodsWriter& r) {
        r.EncryptString("PluginId", aPluginId);
        r.EncryptString("PluginPassword", aPluginPassword);
    };
    return Run(task, {notReady, invalid, communication}, build, Done);
}

bool TDllPlugin::MountPlugin(std::string_view aPluginId, std::string_view aPluginPassword)
{
    return Mount(tasks::kMountPlugin, aPluginId, aPluginPassword);
}

bool TDllPlugin::DismountPlugin(std::string_view aPluginId, std::string_view aPluginPassword)
{
    return Mount(tasks::kDismountPlugin, aPluginId, aPluginPassword);
}

// ---- Preloaded web plug-ins ----------------------------------------------------------------

bool TDllPlugin::WebPluginTask(int task, std::string_view aUrl)
{
    // These tasks use steps 1, 2 and 4. Loading new web plug-ins sends no url goods.
    const std::string notReady = TaskErrorCode(task, 1);
    const std::string invalid = TaskErrorCode(task, 2);
    const std::string communication = TaskErrorCode(task, 4);
    const auto build = [&](TGoodsWriter& r) {
        if (task != tasks::kLoadNewPreloadWebPlugin)
            r.EncryptString("ReloadPreloadUrl", aUrl);
    };
    return Run(task, {notReady, invalid, communication}, build, Done);
}

bool TDllPlugin::ReloadPreloadWebPlugin(std::string_view aUrl)
{
    return WebPluginTask(tasks::kReloadPreloadWebPlugin, aUrl);
}

bool TDllPlugin::LoadNewPreloadWebPlugin()
{
    return WebPluginTask(tasks::kLoadNewPreloadWebPlugin, {});
}

bool TDllPlugin::DismountPreloadWebPlugin(std::string_view aUrl)
{
    return WebPluginTask(tasks::kDismountPreloadWebPlugin, aUrl);
}

bool TDllPlugin::RemountPreloadWebPlugin(std::string_view aUrl)
{
    return WebPluginTask(tasks::kRemountPreloadWebPlugin, aUrl);
}

bool TDllPlugin::PluginIsPreloaded(std::string_view PluginFileName, bool& Preloaded)
{
    if (!TargetReady()) {
        SetError("0219101", kNotReadyText);
        return false;
    }
    // Reset only after the ready check, so a target that is not ready leaves Preloaded as the
    // caller had it.
    Preloaded = false;
    const auto build = [&](TGoodsWriter& r) { r.String("PluginFileName", PluginFileName); };
    const auto read = [&](TVelParcel& reply) {
        Preloaded = reply.GetBooleanGoods("Preloaded");
        return true;
    };
    return Run(tasks::kPluginIsPreloaded, {"0219101", "0216502", "0216504"}, build, read);
}

// ---- The HTTP relay --------------------------------------------------------------------------

bool TDllPlugin::HttpRelayCall(bool AsyncCall, bool IsHttps, std::string_view Url,
                               std::string_view Method, std::string_view RequestHeaders,
                               std::string_view RequestData, std::string_view RequestContentType,
                               std::string& ResponseData, std::string& ResponseContentType,
                               std::string& ResponseHeaders, std::int32_t& ResponseCode)
{
    if (!TargetReady()) {
        SetError("0217301", kNotReadyText);
        return false;
    }
    TVelParcel request;
    PutRequestHeader(request, *UserConnection(), TargetNodeId());
    // Builds the relay parcel directly instead of through Run, because it must tell the commit
    // outcomes apart.
    if (!TGoodsWriter(request)
             .Boolean("AsyncCall", AsyncCall)
             .Boolean("IsHttps", IsHttps)
             .EncryptString("Url", Url)
             .EncryptString("Method", Method)
             .EncryptString("RequestHeaders", RequestHeaders)
             .EncryptString("RequestData", RequestData)
             .EncryptString("RequestContentType", RequestContentType)
             .Integer("TaskId", tasks::kHttpRelay)
             .Ok()) {
        SetError("0217302", "Generate request parcel fails.");
        return false;
    }
    // Each failed outcome sets its own pair and clears ResponseBody before returning.
    switch (Commit(request, TargetNodeId())) {
    case TCommitOutcome::CommitFailed:
        SetError("0217305", kCommunicationErrorText);
        ResponseBody.clear();
        return false;
    case TCommitOutcome::InvalidReply:
        SetError("0217304", "Load response data to parcel fails.");
        ResponseBody.clear();
        return false;
    case TCommitOutcome::Refused:
        // The server's own refusal (a target off the allow-list ...) keeps its pair.
        TakeServerError(request, true);
        ResponseBody.clear();
        return false;
    case TCommitOutcome::Processed:
        break;
    }
    // Cleared on the success path too, before the reply goods are read.
    ResponseBody.clear();
    bool result = true;
    try {
        ResponseData = request.GetEncryptStringGoods("ResponseData");
        ResponseContentType = request.GetEncryptStringGoods("ResponseContentType");
        ResponseHeaders = request.GetEncryptStringGoods("ResponseHeaders");
        ResponseCode = request.GetIntegerGoods("ResponseCode");
        // The headers are lowered before the search, so any letter case matches. The text must
        // still be followed directly by "\r\n" to count.
        if (AsciiLowerText(ResponseHeaders).find("content-encoding: gzip\r\n") != std::string::npos)
            ResponseData = GZipDecodeString(ResponseData);
    } catch (const std::exception&) {
        result = false;
    }
    // An HTTP code of 300 or above fails, with the response data as the error text. For example,
    // 404 with body "not found" gives ("0217307", "not found"). A reply whose goods throw also
    // fails with 0217307 and whatever ResponseData holds by then.
    if (result && ResponseCode >= 300)
        result = false;
    if (!result)
        SetError("0217307", ResponseData);
    return result;
}

bool TDllPlugin::Relay(bool AsyncCall, std::string_view Body, std::string_view ContentType,
                       std::string_view Url, std::string& ResponseData, std::int32_t& ResponseCode)
{
    try {
        std::string contentType, headers;
        // Always a plain POST with the wrapper headers. The response's content type and headers
        // are dropped, and any exception becomes 0217306.
        return HttpRelayCall(AsyncCall, false, Url, "POST", WrapperHeaders(Body.size()), Body,
                             ContentType, ResponseData, contentType, headers, ResponseCode);
    } catch (const std::exception& e) {
        SetError("0217306", ExceptionText(e));
        return false;
    }
}

bool TDllPlugin::JsonCall(std::string_view URL, const TVelJSon& InputJson,
                          JsonOwned<TVelJSon>& OutputJson)
{
    std::string data;
    std::int32_t code = 0;
    if (!Relay(false, InputJson.toString(), kJsonContentType, URL, data, code))
        return false;
    // An empty body succeeds and leaves OutputJson untouched.
    if (data.empty())
        return true;
    try {
        OutputJson = MakeJSon<TVelJSon>(std::string_view(data));
    } catch (const std::exception& e) {
        OutputJson.reset();
        SetError("0217307", "Exception on resolve reponse to json: " + ExceptionText(e));
        return false;
    }
    return true;
}

bool TDllPlugin::AsyncJsonCall(std::string_view URL, const TVelJSon& InputJson)
{
    std::string data;
    std::int32_t code = 0;
    return Relay(true, InputJson.toString(), kJsonContentType, URL, data, code);
}

bool TDllPlugin::XmlCall(std::string_view URL, std::string_view InputXml, std::string& OutputXml)
{
    std::string data;
    std::int32_t code = 0;
    const bool ok = Relay(false, InputXml, kXmlContentType, URL, data, code);
    // Copied even on failure, so after a code of 300 or above OutputXml holds the server's body.
    OutputXml = data;
    return ok;
}

bool TDllPlugin::AsyncXmlCall(std::string_view URL, std::string_view InputXml)
{
    std::string data;
    std::int32_t code = 0;
    return Relay(true, InputXml, kXmlContentType, URL, data, code);
}

bool TDllPlugin::QuaCall(std::string_view Url, std::string_view InputCode, std::string& OutputData)
{
    std::string data;
    std::int32_t code = 0;
    const bool ok = Relay(false, InputCode, kQuaContentType, Url, data, code);
    // On failure the output is emptied rather than given the error body.
    OutputData = ok ? data : std::string();
    return ok;
}

bool TDllPlugin::QuaCall(std::string_view Url, TVelParcel& InParcel,
                         std::unique_ptr<TVelParcel>& OutParcel)
{
    std::string body;
    if (!InParcel.SaveToString(body)) {
        SetError("0217399", "InParcel convert to request data fails.");
        return false;
    }
    // Keeps the code but empties the text. The check after the call can then tell whether Relay
    // set a text of its own.
    SetError(ErrorPair().Code(), "");
    std::string data;
    std::int32_t code = 0;
    const bool ok = Relay(false, body, kBinaryContentType, Url, data, code);
    // Only code 200 with a non-empty body yields a parcel. Another successful code, such as 204,
    // or an empty body returns true with 0217397 set.
    if (ok && code == 200 && !data.empty()) {
        if (!OutParcel)
            OutParcel = std::make_unique<TVelParcel>();
        if (!OutParcel->LoadFromString(data)) {
            OutParcel.reset();
            SetError("0217398", "Response data convert to OutParcel fails.");
            return false;
        }
        return true;
    }
    if (ErrorPair().Text().empty())
        SetError("0217397", "Invalid response data.");
    return ok;
}

bool TDllPlugin::QuaDataset(std::string_view Url, std::string_view RequestData,
                            TDataSetCore& dataset, std::string_view failText)
{
    std::string data;
    std::int32_t code = 0;
    const bool ok = Relay(false, RequestData, kBinaryContentType, Url, data, code);
    if (ok && code == 200 && !data.empty()) {
        try {
            // The body is loaded as the dataset's raw bytes. A load exception gives 0217398, with
            // failText before the exception's text.
            dataset.LoadFromBytes(std::span<const std::uint8_t>(
                reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
            return true;
        } catch (const std::exception& e) {
            SetError("0217398", std::string(failText) + ExceptionText(e));
            return false;
        }
    }
    // 0217397 is set only when the error text is empty at this point.
    if (ErrorPair().Text().empty())
        SetError("0217397", "Invalid response data.");
    return ok;
}

bool TDllPlugin::QuaCall(std::string_view Url, std::string_view RequestData,
                         std::unique_ptr<TClientDataSet>& OutCds)
{
    // A new dataset is created with controls disabled. An existing one is reused as it is.
    if (!OutCds) {
        OutCds = std::make_unique<TClientDataSet>();
        OutCds->DisableControls();
    }
    return QuaDataset(Url, RequestData, *OutCds, "Response data convert to CDS exception: ");
}

bool TDllPlugin::QuaCall(std::string_view Url, std::string_view RequestData,
                         std::unique_ptr<TFDMemTable>& OutFDMem)
{
    if (!OutFDMem) {
        OutFDMem = std::make_unique<TFDMemTable>();
        OutFDMem->DisableControls();
    }
    return QuaDataset(Url, RequestData, *OutFDMem, "Response data convert to FDMem exception: ");
}

void TDllPlugin::ReapExecutors()
{
    for (auto it = executors_.begin(); it != executors_.end();) {
        // Joins only threads whose done flag is set, then erases them. Running threads stay
        // listed, so this never blocks.
        if (it->second->load()) {
            it->first.join();
            it = executors_.erase(it);
        } else {
            ++it;
        }
    }
}

bool TDllPlugin::AsyncQuaCall(std::string_view Url, std::string_view InputCode)
{
    if (!TargetReady()) {
        SetError("0217399", kNotReadyText);
        return false;
    }
    // Finished threads are joined on each call, so executors_ holds at most the running ones plus
    // those done since the last call.
    ReapExecutors();
    auto executor = std::make_unique<TAsyncExecutor>(*UserConnection(), TaskTimeout(),
                                                     TargetNodeId(), Url, InputCode, "");
    // The thread owns the executor, and done is shared with executors_. The call returns true at
    // once, and the post's outcome is never reported. The empty page extension makes an empty Url
    // post to the engine page itself.
    auto done = std::make_shared<std::atomic<bool>>(false);
    executors_.emplace_back(std::thread([executor = std::move(executor), done] {
                                executor->Execute();
                                done->store(true);
                            }),
                            done);
    return true;
}

}  // namespace marlox
