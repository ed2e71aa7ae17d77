/*
 * Turns one request body into an encoded answer frame. The body is deciphered when it came
 * enciphered and split into its parts. A request through the user node that names another node is
 * forwarded, and the peer's answer is returned as it came. Any other request has its parcel
 * loaded, its header read and its port checked, and is then dispatched. Every refusal is logged
 * and encoded as a failure reply, enciphered or plain like the request.
 */
#include "appserver/task/TaskService.h"

#include <memory>

#include "link/cipher/KeyedCipher.h"
#include "link/task/TaskFrame.h"

namespace marlox {
namespace {

// Builds the log's name for a request, e.g. "task 7 (X) from p", or "request from p" when the
// header has no task id yet, as in refusals made before the header is read.
std::string Describe(const TaskRequestContext& context)
{
    std::string text =
        context.header.HasTaskId ? "task " + std::to_string(context.header.TaskId) : "request";
    if (!context.header.SystemFlag.empty())
        text += " (" + context.header.SystemFlag + ")";
    return text + " from " + context.peer;
}

}  // namespace

TaskService::TaskService(const TaskDispatcher& dispatcher, const NodeDirectory& nodes,
                         std::string transferKey, Logger& log, NodeForwarder* forwarder)
    : dispatcher_(dispatcher), nodes_(nodes), transferKey_(std::move(transferKey)), log_(log),
      forwarder_(forwarder)
{}

std::string TaskService::Encode(TVelParcel& reply, bool encipher) const
{
    const std::span<const std::uint8_t> image = reply.Image();
    std::string out;
    if (!encipher) {
        // A plain answer is kAnswerFrameHeadSize zero bytes followed by the parcel image.
        out.reserve(kAnswerFrameHeadSize + image.size());
        out.assign(kAnswerFrameHeadSize, '\0');
        out.append(reinterpret_cast<const char*>(image.data()), image.size());
        return out;
    }
    // The enciphered form is written with the same head size passed to the cipher.
    KeyedCipher(transferKey_)
        ->EncMemoryToAnsiString(image.data(), image.size(), out, kAnswerFrameHeadSize);
    return out;
}

std::string TaskService::Refuse(TaskRequestContext& context, std::string_view code,
                                std::string text) const
{
    // This is logged without a login, because a refusal may come before any principal is known.
    log_.WriteWithoutLogin(LogLevel::Info, context.peer,
                           "refused " + Describe(context) + ": " + std::string(code) + " " + text);
    TVelParcel reply(transferKey_);
    PutReplyFailure(reply, code, text);
    return Encode(reply, context.enciphered);
}

std::string TaskService::Answer(std::span<const std::uint8_t> body,
                                TaskRequestContext& context) const
{
    std::string error;
    std::string plain;
    // The deciphered copy lives in `plain` until the method returns, and `body` is pointed into it
    // from here on.
    if (context.enciphered) {
        if (!DecipherTaskBody(body, *KeyedCipher(transferKey_), plain, error))
            return Refuse(context, task_errors::kMalformedRequest,
                          "The request body cannot be deciphered.");
        body = {reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()};
    }

    TTaskBody parts;
    if (!SplitTaskBody(body, parts, error))
        return Refuse(context, task_errors::kMalformedRequest,
                      "The request is no valid parcel: " + error);
    // A request through the user node is refused over HTTP. When it names this node, it is marked
    // as proxied and then handled locally like any other request.
    if (parts.ViaProxy) {
        if (context.transport == TaskTransport::Http)
            return Refuse(context, task_errors::kMalformedRequest,
                          "The request is no valid parcel.");
        context.transport = TaskTransport::Proxy;
        context.targetNodeId = parts.TargetNodeId;
        if (!nodes_.IsSelf(parts.TargetNodeId)) {
            // The addressing port never forwards.
            if (context.port == TaskPortKind::Addressing)
                return Refuse(context, task_errors::kNotOnThisPort,
                              "This port answers addressing requests only.");
            const NodeEntry* peer = nodes_.Find(parts.TargetNodeId);
            // Without a forwarder the request gets the same refusal as an unknown node.
            if (!peer || !forwarder_)
                return Refuse(context, task_errors::kUnknownTargetNode,
                              "Target node \"" + parts.TargetNodeId + "\" is not known.");
            // The peer's answer frame goes out as it came, counted in the request's memory
            // from its first bytes on.
            std::string answer;
            const NodeForwarder::Outcome outcome = forwarder_->Forward(
                *peer, parts.Image, context.timeoutSeconds, context.memory.get(), answer, error);
            if (outcome == NodeForwarder::Outcome::Answered)
                return answer;
            log_.Warning("forwarding a request from " + context.peer + ": " + error);
            // An answer larger than the whole budget and one that only does not fit now get
            // different texts. The second tells the client to try again.
            if (outcome == NodeForwarder::Outcome::NeverFits)
                return Refuse(context, task_errors::kTargetUnreachable,
                              "The answer of target node \"" + peer->id +
                                  "\" is larger than the whole of the server's memory for "
                                  "requests.");
            if (outcome == NodeForwarder::Outcome::OverBudget)
                return Refuse(context, task_errors::kTargetUnreachable,
                              "The answer of target node \"" + peer->id +
                                  "\" does not fit into the server's memory for requests; try "
                                  "again.");
            return Refuse(context, task_errors::kTargetUnreachable,
                          "Target node \"" + peer->id + "\" cannot be reached.");
        }
    }

    TVelParcel request(transferKey_);
    // A parcel that loads but holds no goods is refused as malformed.
    if (!request.LoadFromMemory(parts.Image.data(), parts.Image.size()) ||
        request.GoodsCount() == 0)
        return Refuse(context, task_errors::kMalformedRequest, "The request is no valid parcel.");
    if (!ReadRequestHeader(request, context.header, error))
        return Refuse(context, task_errors::kInvalidHeader, "Invalid request header: " + error);
    // The header has to be read before the addressing port can check its system flag.
    if (context.port == TaskPortKind::Addressing &&
        context.header.SystemFlag != kAddressingRequestFlag)
        return Refuse(context, task_errors::kNotOnThisPort,
                      "This port answers addressing requests only.");

    TVelParcel reply(transferKey_);
    std::string failure;
    // Dispatch returns a refusal or nothing. Either way the reply it filled is encoded and sent,
    // so only the log tells the cases apart: an error when a failure text was given, otherwise the
    // principal's log or the log without a login.
    if (TaskOutcome refusal = dispatcher_.Dispatch(request, context, reply, &failure)) {
        if (!failure.empty())
            log_.Error(Describe(context) + " failed: " + failure);
        else if (context.principal)
            log_.Info("refused " + Describe(context) + ": " + refusal->code + " " + refusal->text);
        else
            log_.WriteWithoutLogin(LogLevel::Info, context.peer,
                                   "refused " + Describe(context) + ": " + refusal->code + " " +
                                       refusal->text);
    } else if (log_.Writes(LogLevel::Debug)) {
        log_.Debug("answered " + Describe(context));
    }
    return Encode(reply, context.enciphered);
}

}  // namespace marlox
