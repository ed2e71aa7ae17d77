/*
 * Registers the task-port handlers for login, heartbeat and the six session-property tasks, all of
 * them working on one shared SessionTable. Login checks the credentials against the AccountStore
 * and opens a session under the account row's id. Heartbeat finds or reopens the caller's session.
 * The property tasks edit a session that the caller's account owns. Login and heartbeat both
 * answer through PutSessionAnswer, which takes this node's ports from the NodeDirectory. A handler
 * returns a TaskRefusal (code and text) to refuse and std::nullopt on success. InstallSessions
 * registers these tasks first and then installs the SessionAuthenticator on the same dispatcher.
 */
#include "appserver/session/SessionTasks.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "appserver/session/SessionAuthenticator.h"

namespace marlox {
namespace {

TaskRefusal Refusal(std::string_view code, std::string_view text)
{
    return {std::string(code), std::string(text)};
}

// Writes this node's ports twice, once as root and once as this node, because NodeDirectory::Self
// serves as both. The address book is added only with withBook. A book that does not fit throws
// std::runtime_error, and by then the session is already open.
void PutSessionAnswer(TVelParcel& reply, const Session& session, const NodeDirectory& nodes,
                      bool withBook)
{
    const NodeEntry& self = nodes.Self();
    reply.PutInt64Goods("ConnectionId", session.connectionId);
    reply.PutInt64Goods("PublicSessionId", session.publicSessionId);
    reply.PutIntegerGoods("RootWebPort", self.webPort);
    reply.PutIntegerGoods("RootWsPort", self.wsPort);
    reply.PutByteGoods("RootServerType", self.serverType);
    reply.PutIntegerGoods("ThisWebPort", self.webPort);
    reply.PutIntegerGoods("ThisWsPort", self.wsPort);
    if (withBook && !nodes.PutNodeAddressBook(reply))
        throw std::runtime_error("the node address book does not fit into the answer");
}

TaskOutcome Login(TVelParcel& request, TaskRequestContext& context, TVelParcel& reply,
                  const NodeDirectory& nodes, AccountStore& accounts, SessionTable& sessions,
                  Logger& log, LoginThrottle* throttle, const KeepAliveLoginHook& onKeepAliveLogin)
{
    const std::string userId = request.GetEncryptStringGoods("UserId");
    const std::string password = request.GetEncryptStringGoods("UserPassword");
    // Read before the credential check. If CloseAccount runs for this account while the password
    // is being checked, Open sees a newer epoch and throws SessionRevokedError, so an account
    // removed or given a new password in between gets no session.
    const std::uint64_t epoch = sessions.Epoch();
    Verification v;
    try {
        // An empty UserId skips the check and leaves v default-constructed.
        if (!userId.empty())
            v = CheckCredentials(accounts, throttle, PeerAddress(context.peer), userId, password,
                                 true, &context);
    } catch (const DbError& e) {
        // A database failure gets its own refusal code, distinct from kLoginRefused, and is logged
        // as an error rather than a warning.
        log.Error("login of \"" + userId + "\" from " + context.peer +
                  ": the account database is not available: " + e.what());
        return Refusal(session_errors::kDatabaseDown, session_errors::kDatabaseDownText);
    }
    // Unknown accounts and wrong passwords both land here and get the same refusal.
    if (v.result != VerifyResult::Verified) {
        log.WriteWithoutLogin(LogLevel::Warning, context.peer,
                              "login of \"" + userId + "\" from " + context.peer + " refused");
        return Refusal(session_errors::kLoginRefused, session_errors::kLoginRefusedText);
    }
    // The session belongs to the account row, whichever spelling of its id the client sent.
    const std::string& account = v.accountId;
    Session session;
    try {
        // When the account already holds its most sessions, Open first ends the one idle longest,
        // so a login never fails on the per-account cap, only on a full table.
        session = sessions.Open(account, PeerAddress(context.peer), epoch);
    } catch (const SessionRevokedError&) {
        log.Warning("login of \"" + account + "\" from " + context.peer +
                    " refused: the account was removed or got a new password meanwhile");
        return Refusal(session_errors::kLoginRefused, session_errors::kLoginRefusedText);
    } catch (const SessionLimitError&) {
        log.Error("login of \"" + account + "\" refused: the session table is full");
        return Refusal(session_errors::kTooManySessions, session_errors::kTooManySessionsText);
    }
    // Later steps of this request act for the account row's id with the newly opened public
    // session id.
    context.principal = TaskPrincipal{account, session.publicSessionId};
    PutSessionAnswer(reply, session, nodes, request.GetBooleanGoods("FetchNodeList"));
    log.Info("login of \"" + account + "\" from " + context.peer + ": connection " +
             std::to_string(session.connectionId));
    // A keep-alive login names the message connection by the greeting's id; one built without
    // that goods (it asks for no node list either) binds nothing, unless the message port lets
    // such logins bind by address.
    if (onKeepAliveLogin && request.GoodsExists("ConnectionId"))
        onKeepAliveLogin(request.GetInt64Goods("ConnectionId"), session, context.received);
    else if (onKeepAliveLogin && !request.GoodsExists("FetchNodeList"))
        onKeepAliveLogin(0, session, context.received);
    return std::nullopt;
}

TaskOutcome Heartbeat(TVelParcel& request, TaskRequestContext& context, TVelParcel& reply,
                      const NodeDirectory& nodes, SessionTable& sessions, Logger& log)
{
    const TaskPrincipal& who = *context.principal;
    // The address without its port, the same form Open stored at login, so that UseLatest can
    // match sessions opened from this client.
    const std::string peer = PeerAddress(context.peer);
    std::optional<Session> session;
    // Each Use call refreshes the session it finds, so the first hit is the one kept alive. A
    // ConnectionId owned by another account finds nothing and falls through to the next lookup.
    if (request.GoodsExists("ConnectionId"))
        session = sessions.UseConnection(request.GetInt64Goods("ConnectionId"), who.userId);
    // Public session ids are positive, so 0 means the principal names none and this lookup is
    // skipped.
    if (!session && who.sessionId != 0)
        session = sessions.UseSessionId(who.sessionId);
    if (!session)
        session = sessions.UseLatest(who.userId, peer);
    if (!session) {
        try {
            // Opened without an epoch, so no revocation check applies here. A full table is the
            // only refusal.
            session = sessions.Open(who.userId, peer);
        } catch (const SessionLimitError&) {
            return Refusal(session_errors::kTooManySessions, session_errors::kTooManySessionsText);
        }
        log.Info("heartbeat of \"" + who.userId + "\" from " + context.peer +
                 " opened connection " + std::to_string(session->connectionId));
    }
    // A heartbeat answer always carries the node address book.
    PutSessionAnswer(reply, *session, nodes, true);
    return std::nullopt;
}

/// Changes a property from the request; false, with nothing changed, when its text is too long.
using PropertyChange = bool (*)(TVelParcel& request, SessionProperties& properties);

/// Binds the text goods `name` of the request to `property` when it is short enough.
bool BindText(TVelParcel& request, std::string_view name, std::optional<std::string>& property)
{
    // Exactly kMaxSessionPropertyBytes (1024) bytes is accepted. At 1025 bytes the function
    // returns false and the property keeps its old value.
    std::string text = request.GetStringGoods(name);
    if (text.size() > kMaxSessionPropertyBytes)
        return false;
    property = std::move(text);
    return true;
}

// Every property task shares this handler. It names the session by ConnectionId and lets `change`
// edit it through UpdateProperties, which runs the edit only for a live session of the caller's
// account.
void RegisterPropertyTask(TaskDispatcher& dispatcher, std::int32_t taskId, PropertyChange change,
                          SessionTable& sessions)
{
    dispatcher.Register(kTaskRequestFlag, taskId, TaskAccess::Checked,
                        [change, &sessions](TVelParcel& request, TaskRequestContext& context,
                                            TVelParcel&) -> TaskOutcome {
                            const std::int64_t connectionId = request.GetInt64Goods("ConnectionId");
                            // Stays true when UpdateProperties finds no session and never calls
                            // the lambda, so the unknown-connection refusal is the one returned.
                            bool fits = true;
                            const bool done =
                                sessions.UpdateProperties(connectionId, context.principal->userId,
                                                          [&](SessionProperties& properties) {
                                                              fits = change(request, properties);
                                                          });
                            if (!done)
                                return Refusal(session_errors::kUnknownConnection,
                                               session_errors::kUnknownConnectionText);
                            // A text that is too long still counts as done: the session was found
                            // and refreshed but kept its old value.
                            if (!fits)
                                return Refusal(session_errors::kPropertyTooLong,
                                               session_errors::kPropertyTooLongText);
                            return std::nullopt;
                        });
}

}  // namespace

void RegisterSessionTasks(TaskDispatcher& dispatcher, const NodeDirectory& nodes,
                          AccountStore& accounts, SessionTable& sessions, Logger& log,
                          LoginThrottle* throttle, KeepAliveLoginHook onKeepAliveLogin)
{
    using namespace tasks;
    // Login is registered as Open because it checks the account itself. The hook is moved into the
    // lambda, while nodes, accounts, sessions and log are captured by reference and must outlive
    // the dispatcher.
    dispatcher.Register(kTaskRequestFlag, kLogin, TaskAccess::Open,
                        [&, throttle, onKeepAliveLogin = std::move(onKeepAliveLogin)](
                            TVelParcel& request, TaskRequestContext& context, TVelParcel& reply) {
                            return Login(request, context, reply, nodes, accounts, sessions, log,
                                         throttle, onKeepAliveLogin);
                        });
    dispatcher.Register(kTaskRequestFlag, kHeartbeat, TaskAccess::Checked,
                        [&](TVelParcel& request, TaskRequestContext& context, TVelParcel& reply) {
                            return Heartbeat(request, context, reply, nodes, sessions, log);
                        });
    // IntProp has no length cap, and the clear tasks below ignore the request; all of these report
    // that the value fits.
    RegisterPropertyTask(
        dispatcher, kBindIntProp,
        [](TVelParcel& r, SessionProperties& p) {
            p.intProp = r.GetIntegerGoods("IntProp");
            return true;
        },
        sessions);
    RegisterPropertyTask(
        dispatcher, kBindStrProp,
        [](TVelParcel& r, SessionProperties& p) { return BindText(r, "StrProp", p.strProp); },
        sessions);
    RegisterPropertyTask(
        dispatcher, kBindRoleId,
        [](TVelParcel& r, SessionProperties& p) { return BindText(r, "RoleId", p.roleId); },
        sessions);
    RegisterPropertyTask(
        dispatcher, kClearIntProp,
        [](TVelParcel&, SessionProperties& p) {
            p.intProp.reset();
            return true;
        },
        sessions);
    RegisterPropertyTask(
        dispatcher, kClearStrProp,
        [](TVelParcel&, SessionProperties& p) {
            p.strProp.reset();
            return true;
        },
        sessions);
    RegisterPropertyTask(
        dispatcher, kClearRoleId,
        [](TVelParcel&, SessionProperties& p) {
            p.roleId.reset();
            return true;
        },
        sessions);
}

void InstallSessions(TaskDispatcher& dispatcher, const NodeDirectory& nodes, AccountStore& accounts,
                     SessionTable& sessions, Logger& log, LoginThrottle* throttle,
                     KeepAliveLoginHook onKeepAliveLogin)
{
    // The tasks are registered before the authenticator is installed on the same dispatcher.
    RegisterSessionTasks(dispatcher, nodes, accounts, sessions, log, throttle,
                         std::move(onKeepAliveLogin));
    InstallSessionAuthenticator(dispatcher, accounts, sessions, log, throttle);
}

}  // namespace marlox
