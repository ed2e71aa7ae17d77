// TAsyncExecutor: one script post to a page of the user's node, its answer ignored.
#include <exception>

#include "link/connection/TaskCommon.h"
#include "link/connection/UserConnection.h"
#include "link/core/MemoryStream.h"
#include "link/core/VelStrUtils.h"
#include "link/http/HttpClient.h"
#include "link/parcel/VelParcel.h"
#include "link/task/TaskEnvelope.h"
#include "link/task/TaskNumbers.h"
#include "services/plugin/DllPlugin.h"

namespace marlox {

namespace {

/// The node's script-engine page when a post names no page.
constexpr std::string_view kScriptEnginePage = "/common/quaengine";

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

}  // namespace

// Takes every value it needs from the connection here. Execute and the address helpers read only
// these members, never the connection, so the object can run on another thread after the caller's
// connection has changed.
TAsyncExecutor::TAsyncExecutor(const TUserConnection& UserConn, int Timeout,
                               std::string_view aTargetNodeId, std::string_view aUrl,
                               std::string_view aInputCode, std::string_view aDyanPageExt)
    : TransferKey(UserConn.TransferKey()), UserId(UserConn.UserId()),
      UserPassword(UserConn.UserPassword()), PublicSessionId(UserConn.PublicSessionId()),
      UserNodeId(UserConn.UserNodeId()), RemotingProxy(UserConn.RemotingProxy()),
      Encrypt(UserConn.PacketEncrypt()), ThisDomain(UserConn.ThisNodeDomain()),
      ThisNodeIP(UserConn.UserNodeIP()), ThisTaskPort(UserConn.UserNodeTaskPort()),
      ThisWebPort(UserConn.ThisWebPort()), TargetNodeId(aTargetNodeId), TaskTimeout(Timeout),
      Url(aUrl), InputCode(aInputCode), DyanPageExt(aDyanPageExt)
{}

TAsyncExecutor::~TAsyncExecutor()
{
    // The credentials do not outlive the request in this object.
    TransferKey.assign(TransferKey.size(), '\0');
    UserPassword.assign(UserPassword.size(), '\0');
}

// Relays through the user's own node only when the target differs from the user's node (node ids
// compared without case) and the connection has a remoting proxy. With a proxy but the same node,
// or with no proxy, the post goes straight over HTTP.
bool TAsyncExecutor::Relayed() const
{
    return !SameText(TargetNodeId, UserNodeId) && RemotingProxy;
}

std::string TAsyncExecutor::DirectAddress() const
{
    // Empty when relayed, because that path sends the page as a parcel field and needs no address.
    if (Relayed())
        return {};
    const std::string host =
        "http://" + ThisDomain +
        (ThisWebPort == 80 ? "" : std::string(":").append(std::to_string(ThisWebPort)));
    if (Url.empty())
        return host + std::string(kScriptEnginePage) + DyanPageExt;
    if (StartsWithNoCase(Url, "http://"))
        return Url;
    // Adds the slash only when the Url lacks one, so "a/b" and "/a/b" both become host + "/a/b".
    return host + (Url.front() == '/' ? "" : "/") + Url;
}

void TAsyncExecutor::Execute()
{
    try {
        // An empty Url means a script for the engine page, plus DyanPageExt, sent as text/lua. A
        // given Url gets the code as text/qua. On the relayed path the page goes out as given,
        // without the host.
        const bool script = Url.empty();
        const std::string page = script ? std::string(kScriptEnginePage) + DyanPageExt : Url;
        const std::string contentType = script ? "text/lua" : "text/qua";
        if (Relayed()) {
            TVelParcel parcel(TransferKey);
            PutRequestHeaderGoods(parcel, TransferKey, UserId, UserPassword, PublicSessionId, true);
            TMemoryStream body;
            body.Write(InputCode.data(), InputCode.size());
            parcel.PutIntegerGoods("TaskId", tasks::kRelayedPagePost);
            parcel.PutStringGoods("TargetNodeId", TargetNodeId);
            parcel.PutStringGoods("Method", "Post");
            parcel.PutStringGoods("Url", page);
            parcel.PutStringGoods("ContentType", contentType);
            parcel.PutStreamGoods("PostData", body);
            std::string text;
            // The parcel is sent only if it serializes. The response, index and length are filled
            // but never read.
            if (parcel.SaveToStringWithLength(text)) {
                std::string response;
                int index = 0, length = 0;
                CommitHttpTaskToHost(ThisNodeIP, ThisTaskPort, text, false, Encrypt, TransferKey,
                                     TaskTimeout, response, index, length);
            }
        } else {
            // Errors from the exchange land in error and are not looked at.
            THttpRequest request;
            request.Method = "POST";
            request.Url = DirectAddress();
            request.Headers = {"Content-Type: " + contentType, "Connection: Close"};
            request.Body = InputCode;
            request.FollowRedirects = true;
            request.Timeouts.Total = std::chrono::seconds(TaskTimeout);
            THttpResponse response;
            std::string error;
            HttpExchange(request, response, error);
        }
    } catch (const std::exception&) {
        // The answer and every failure are ignored.
    }
    // Runs whether the post succeeded or threw.
    UserPassword.assign(UserPassword.size(), '\0');
    UserPassword.clear();
    InputCode.clear();
}

}  // namespace marlox
