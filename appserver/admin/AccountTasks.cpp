/*
 * The account and live-connection tasks of the task port. Each handler is wrapped so that it gets
 * one AccountCall holding the request, context, reply and the shared stores, and whatever it
 * throws becomes the task's answer. A handler reads its goods, checks that the caller is an
 * administrator (or, for tasks 82 and 83, acts on its own account), then works on the AccountStore
 * or SessionTable and logs what it did. Refuse throws a DataError coded from task and step. Wrap
 * turns that, and any other exception except TaskParked, into a refusal through
 * RefusalFromCurrentException.
 */
#include "appserver/admin/AccountTasks.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "appserver/data/DataCore.h"
#include "appserver/data/DataErrors.h"
#include "appserver/data/DataPackets.h"
#include "appserver/data/TextGoods.h"
#include "appserver/session/SessionAuthenticator.h"
#include "link/core/CodePage.h"
#include "link/core/VelStrUtils.h"
#include "link/task/TaskEnvelope.h"

namespace marlox {
namespace {

using namespace tasks;

/// What a handler of these tasks sees besides the request.
struct AccountCall {
    // The task number, used in refusal codes and log lines.
    std::int32_t task;
    TVelParcel& request;
    TaskRequestContext& context;
    TVelParcel& reply;
    // The stores are references captured by Wrap, so they must outlive every registered handler.
    AccountStore& accounts;
    SessionTable& sessions;
    Logger& log;
    // Passed on to CheckCredentials by task 82; may be null, as RegisterAccountTasks allows.
    LoginThrottle* throttle;

    /// The caller's account: the account row's own id.
    const std::string& Caller() const { return context.principal->userId; }
};

using AccountHandler = std::function<void(AccountCall& call)>;

// Never returns: it throws a DataError whose code pairs the task with `step`, so a caller needs no
// return or else branch after it.
[[noreturn]] void Refuse(const AccountCall& call, int step, const std::string& text)
{
    throw DataError(DataErrorCode(call.task, static_cast<DataStep>(step)), text);
}

// Returns normally for an administrator. Otherwise it logs a warning and throws kNotAllowed, so
// every handler calls it before acting.
void RequireAdministrator(AccountCall& call)
{
    if (!call.accounts.IsAdministrator(call.Caller())) {
        call.log.Warning("task " + std::to_string(call.task) + " of \"" + call.Caller() +
                         "\" refused: not an administrator");
        Refuse(call, account_steps::kNotAllowed, "Only administrators may manage accounts.");
    }
}

/// A deciphered text goods in UTF-8 (converted from the parcel's code page); empty when missing.
std::string EncryptedText(const AccountCall& call, std::string_view name)
{
    std::string why;
    // A nullopt from EncryptedTextGoods means the goods could not be read; it is refused as a bad
    // request with the reason written into `why`.
    auto text = EncryptedTextGoods(call.request, name, why);
    if (!text)
        Refuse(call, account_steps::kBadRequest, why);
    return std::move(*text);
}

// Like EncryptedText, but a value made only of blanks counts as missing too, so "   " is refused
// just as an absent goods is.
std::string RequiredEncryptedText(const AccountCall& call, std::string_view name)
{
    std::string text = EncryptedText(call, name);
    if (OnlyBlanks(text))
        Refuse(call, account_steps::kBadRequest, "Goods " + std::string(name) + " is missing.");
    return text;
}

/// Refuses a new password that is empty or nothing but blanks.
void RequirePassword(const AccountCall& call, std::string_view password)
{
    // The empty case is tested first so it gets its own message; a non-empty all-blank password
    // gets the second one.
    if (password.empty())
        Refuse(call, account_steps::kNoPassword, "An account needs a password.");
    if (OnlyBlanks(password))
        Refuse(call, account_steps::kNoPassword,
               "An account needs a password that is not only blanks.");
}

/// The row's own id of the account `userId` names; nothing when there is none.
std::optional<std::string> AccountIdOf(AccountCall& call, std::string_view userId)
{
    // Find matches ids as the account table does, so naming "OP1 " yields the row id "op1" used by
    // sessions and Caller().
    std::optional<Account> account = call.accounts.Find(userId);
    if (!account)
        return std::nullopt;
    return std::move(account->userId);
}

/// Ends the sessions of an account whose password changed: all of them, except the caller's own
/// session when the caller changed its own password under it (a request with credentials has none
/// to keep, and the client's next heartbeat opens a new one with the new password).
void EndSessionsAfterPasswordChange(AccountCall& call, const std::string& accountId)
{
    // Both sides are row ids, so a caller that names itself in another spelling still keeps its
    // own session; for any other account keep is 0.
    const std::int64_t keep = accountId == call.Caller() ? call.context.principal->sessionId : 0;
    const std::size_t ended = call.sessions.CloseAccount(accountId, keep);
    // The count is logged only when some session actually ended.
    if (ended > 0)
        call.log.Info("password of \"" + accountId + "\" changed: " + std::to_string(ended) +
                      " other session(s) ended");
}

/// The account fields of tasks 2 and 3.
Account AccountFields(const AccountCall& call, std::string userId)
{
    // Every text goods other than the id is optional here: a missing one becomes empty through
    // EncryptedText. The id has already been checked by the caller.
    Account account;
    account.userId = std::move(userId);
    account.userName = EncryptedText(call, "UserName");
    account.userType = call.request.GetIntegerGoods("UserType");
    account.userAttr = EncryptedText(call, "UserAttr");
    account.userDesc = EncryptedText(call, "UserDesc");
    return account;
}

// ---- Datasets ------------------------------------------------------------------------------

void PutAccountList(AccountCall& call)
{
    ResultTable table;
    // UserId is sized by kMaxUserIdLength; the other widths are fixed column sizes of the dataset.
    table.fields.Add("UserId", TFieldType::ftString, static_cast<int>(kMaxUserIdLength));
    table.fields.Add("UserName", TFieldType::ftString, 128);
    table.fields.Add("UserType", TFieldType::ftInteger);
    table.fields.Add("UserAttr", TFieldType::ftString, 255);
    table.fields.Add("UserDesc", TFieldType::ftString, 255);
    // One row per account, in the order List returns them; userType is widened to int64 to fill
    // the integer field.
    for (const Account& a : call.accounts.List())
        table.rows.push_back(
            {a.userId, a.userName, std::int64_t{a.userType}, a.userAttr, a.userDesc});
    // The request's UseFDMem goods picks the packet kind; when it is false the dataset is sent as
    // a ClientDataSet.
    const TPacketKind kind = call.request.GetBooleanGoods("UseFDMem") ? TPacketKind::FDMemTable
                                                                      : TPacketKind::ClientDataSet;
    PutCompressedGoods(call.context, call.reply, "UserList", PacketOf(table, kind));
}

// An absent value becomes a null field rather than an empty string, so the client can tell "not
// set" from "".
TFieldValue OptionalText(const std::optional<std::string>& value)
{
    return value ? TFieldValue(*value) : TFieldValue();
}

// Only the live sessions that `wanted` accepts become rows; a session without IntProp gets a null
// IntProp field.
void PutConnectionList(AccountCall& call, const std::function<bool(const Session&)>& wanted)
{
    ResultTable table;
    table.fields.Add("ConnectionId", TFieldType::ftLargeint);
    table.fields.Add("UserId", TFieldType::ftString, static_cast<int>(kMaxUserIdLength));
    table.fields.Add("PeerAddress", TFieldType::ftString, 64);
    table.fields.Add("IntProp", TFieldType::ftInteger);
    table.fields.Add("StrProp", TFieldType::ftString, 255);
    table.fields.Add("RoleId", TFieldType::ftString, 64);
    table.fields.Add("LoginTime", TFieldType::ftDateTime);
    for (const Session& s : call.sessions.Live()) {
        if (!wanted(s))
            continue;
        const SessionProperties& p = s.properties;
        table.rows.push_back({s.connectionId, s.userId, s.peerAddress,
                              p.intProp ? TFieldValue(std::int64_t{*p.intProp}) : TFieldValue(),
                              OptionalText(p.strProp), OptionalText(p.roleId), s.loginTime});
    }
    const TPacketKind kind = call.request.GetBooleanGoods("UseFDMem") ? TPacketKind::FDMemTable
                                                                      : TPacketKind::ClientDataSet;
    PutCompressedGoods(call.context, call.reply, "ConnectionList", PacketOf(table, kind));
}

// Uses the same predicates as PutConnectionList, so a count always matches the length of the
// matching list.
std::int32_t CountConnections(AccountCall& call, const std::function<bool(const Session&)>& wanted)
{
    std::int32_t count = 0;
    for (const Session& s : call.sessions.Live())
        if (wanted(s))
            ++count;
    return count;
}

std::function<bool(const Session&)> WithIntProp(std::int32_t value)
{
    // A session whose intProp is unset never equals `value`, so it is never counted or listed by
    // this filter.
    return [value](const Session& s) { return s.properties.intProp == value; };
}

std::function<bool(const Session&)> WithStrProp(std::string value)
{
    // The value is moved into the capture, so the returned predicate owns its copy and outlives
    // the argument.
    return [value = std::move(value)](const Session& s) { return s.properties.strProp == value; };
}

std::function<bool(const Session&)> WithRoleId(std::string value)
{
    return [value = std::move(value)](const Session& s) { return s.properties.roleId == value; };
}

bool AnySession(const Session&)
{
    return true;
}

// ---- The account tasks -----------------------------------------------------------------------

void AddUser(AccountCall& call)
{
    // The administrator check comes before any goods is read, so a non-administrator gets
    // kNotAllowed even when its request is malformed.
    RequireAdministrator(call);
    const Account account = AccountFields(call, RequiredEncryptedText(call, "UserId"));
    // Leading or trailing blanks are refused for new ids only; existing ids are still matched as
    // the table matches them.
    if (BlankAtEdge(account.userId))
        Refuse(call, account_steps::kBadRequest,
               "An account id must not begin or end with a blank.");
    const std::string password = EncryptedText(call, "UserPassword");
    RequirePassword(call, password);
    try {
        // A false from Add means the id is taken, which is answered as kExists; an AccountError is
        // answered as a bad request carrying its message.
        if (!call.accounts.Add(account, password))
            Refuse(call, account_steps::kExists, "The account exists already.");
    } catch (const AccountError& e) {
        Refuse(call, account_steps::kBadRequest, e.what());
    }
    call.log.Info("account \"" + account.userId + "\" added by \"" + call.Caller() + "\"");
}

void UpdateUser(AccountCall& call)
{
    RequireAdministrator(call);
    const Account account = AccountFields(call, RequiredEncryptedText(call, "OldUserId"));
    const std::string password = EncryptedText(call, "UserPassword");
    std::optional<std::string_view> newPassword;
    // An empty UserPassword keeps the old one. A non-empty one must still pass RequirePassword, so
    // "  " is refused rather than stored.
    if (!password.empty()) {
        RequirePassword(call, password);
        newPassword = password;
    }
    try {
        if (!call.accounts.Update(account, newPassword))
            Refuse(call, account_steps::kNotFound, "No such account.");
    } catch (const AccountError& e) {
        Refuse(call, account_steps::kBadRequest, e.what());
    }
    call.log.Info("account \"" + account.userId + "\" updated by \"" + call.Caller() + "\"");
    // Sessions end only when the password changed. The row id is looked up again because
    // `account.userId` is the spelling the request gave.
    if (newPassword)
        if (const auto accountId = AccountIdOf(call, account.userId))
            EndSessionsAfterPasswordChange(call, *accountId);
}

void RemoveUser(AccountCall& call)
{
    RequireAdministrator(call);
    const std::string userId = RequiredEncryptedText(call, "UserId");
    std::optional<std::string> accountId;
    try {
        // Remove returns the removed row's own id, or nothing when no account matches.
        accountId = call.accounts.Remove(userId);
    } catch (const AccountError& e) {
        Refuse(call, account_steps::kBadRequest, e.what());
    }
    if (!accountId)
        Refuse(call, account_steps::kNotFound, "No such account.");
    // By the row's id: the sessions of every spelling of the id end with it.
    const std::size_t ended = call.sessions.CloseAccount(*accountId);
    call.log.Info("account \"" + *accountId + "\" removed by \"" + call.Caller() + "\" (" +
                  std::to_string(ended) + " session(s) ended)");
}

void ChangeUserPassword(AccountCall& call)
{
    const std::string userId = RequiredEncryptedText(call, "UserId");
    // An unknown account resolves to nullopt, which never equals Caller(), so a non-administrator
    // naming one is refused as kNotAllowed before any hash is run.
    if (AccountIdOf(call, userId) != call.Caller())
        RequireAdministrator(call);
    const std::string oldPassword = EncryptedText(call, "OldUserPassword");
    const std::string newPassword = EncryptedText(call, "NewUserPassword");
    // Counted against the account like a failed login, so guessing the old password here is
    // slowed as guessing it there; not against the address: the caller has logged in already.
    // It waits for its turn of the slow hash set aside, as a login does, holding no worker.
    const Verification v =
        CheckCredentials(call.accounts, call.throttle, PeerAddress(call.context.peer), userId,
                         oldPassword, false, &call.context);
    // An unknown account and a wrong old password both reach this refusal with the same text, so
    // the answer does not reveal which one failed.
    if (v.result != VerifyResult::Verified) {
        call.log.Warning("password change of \"" + userId + "\" by \"" + call.Caller() +
                         "\" refused: invalid user id or old password");
        Refuse(call, account_steps::kBadCredentials, "Invalid user id or password.");
    }
    // The new password is checked only after the old one is verified.
    RequirePassword(call, newPassword);
    // The change goes by the verified row id; a false from ChangePassword gets the same answer as
    // bad credentials.
    if (!call.accounts.ChangePassword(v.accountId, newPassword))
        Refuse(call, account_steps::kBadCredentials, "Invalid user id or password.");
    call.log.Info("password of \"" + v.accountId + "\" changed by \"" + call.Caller() + "\"");
    EndSessionsAfterPasswordChange(call, v.accountId);
}

void GetUserProperty(AccountCall& call)
{
    const std::string userId = RequiredEncryptedText(call, "UserId");
    const std::optional<Account> account = call.accounts.Find(userId);
    // Administrator rights are required unless the account exists and is the caller's own, so a
    // non-administrator asking about a missing account gets kNotAllowed, not kNotFound.
    if (!account || account->userId != call.Caller())
        RequireAdministrator(call);
    if (!account)
        Refuse(call, account_steps::kNotFound, "No such account.");
    // The reply carries the row's own id, which may be spelled differently from the requested one.
    call.reply.PutStringGoods("UserId", account->userId);
    call.reply.PutStringGoods("UserName", account->userName);
    call.reply.PutIntegerGoods("UserType", account->userType);
    call.reply.PutStringGoods("UserAttr", account->userAttr);
    call.reply.PutStringGoods("UserDesc", account->userDesc);
}

void FetchAllConnections2(AccountCall& call)
{
    RequireAdministrator(call);
    const TVelParcel& r = call.request;
    // Task 185 reads its filter values from "IntProp", "StrProp" and "RoleId", unlike tasks 121,
    // 139 and 151, which read "Target…" goods.
    switch (r.GetIntegerGoods("ConnectionType")) {
    case connection_types::kAll:
        return PutConnectionList(call, AnySession);
    case connection_types::kIntProp:
        return PutConnectionList(call, WithIntProp(r.GetIntegerGoods("IntProp")));
    case connection_types::kStrProp:
        return PutConnectionList(call, WithStrProp(OptionalString(r, "StrProp")));
    case connection_types::kRoleId:
        return PutConnectionList(call, WithRoleId(OptionalString(r, "RoleId")));
    default:
        // Refuse throws, so the switch never falls out of the function without an answer.
        Refuse(call, account_steps::kBadRequest, "Unknown connection type.");
    }
}

void RemoveConnection(AccountCall& call)
{
    RequireAdministrator(call);
    const std::int64_t connectionId = call.request.GetInt64Goods("ConnectionId");
    // A false from Close means no live session has this id, which is answered as kNotFound.
    if (!call.sessions.Close(connectionId))
        Refuse(call, account_steps::kNotFound, "No live connection has this id.");
    call.log.Info("connection " + std::to_string(connectionId) + " ended by \"" + call.Caller() +
                  "\"");
}

/// Wraps a handler: runs it with the call and turns its refusals and failures into answers.
TaskHandler Wrap(std::int32_t task, AccountHandler handler, AccountStore& accounts,
                 SessionTable& sessions, Logger& log, LoginThrottle* throttle)
{
    // `handler` is moved into the closure and the stores are captured by reference; a new
    // AccountCall is built for each request.
    return [task, handler = std::move(handler), &accounts, &sessions, &log, throttle](
               TVelParcel& request, TaskRequestContext& context, TVelParcel& reply) -> TaskOutcome {
        AccountCall call{task, request, context, reply, accounts, sessions, log, throttle};
        try {
            handler(call);
            // An empty outcome means success: the reply filled by the handler is sent as it
            // stands.
            return std::nullopt;
        } catch (const TaskParked&) {
            throw;  // set aside: it runs again from the start
        } catch (...) {
            std::string detail;
            TaskRefusal refusal = RefusalFromCurrentException(task, &detail);
            // The detail is logged only when the conversion produced one; the refusal itself is
            // returned to the client either way.
            if (!detail.empty())
                log.Error("task " + std::to_string(task) + " failed: " + detail);
            return refusal;
        }
    };
}

}  // namespace

void RegisterAccountTasks(TaskDispatcher& dispatcher, AccountStore& accounts,
                          SessionTable& sessions, Logger& log, LoginThrottle* throttle)
{
    // Every task is registered with kTaskRequestFlag and TaskAccess::Checked, so the caller's
    // principal is set before a handler runs.
    auto add = [&](std::int32_t task, AccountHandler handler) {
        dispatcher.Register(kTaskRequestFlag, task, TaskAccess::Checked,
                            Wrap(task, std::move(handler), accounts, sessions, log, throttle));
    };
    add(kFetchUserList, [](AccountCall& call) {
        RequireAdministrator(call);
        PutAccountList(call);
    });
    add(kAddUser, AddUser);
    add(kUpdateUser, UpdateUser);
    add(kRemoveUser, RemoveUser);
    add(kChangeUserPassword, ChangeUserPassword);
    add(kGetUserProperty, GetUserProperty);
    add(kFetchAllConnections, [](AccountCall& call) {
        RequireAdministrator(call);
        PutConnectionList(call, AnySession);
    });
    // This task and the next two read their filter value from "Target…" goods.
    add(kFetchIntPropConnections, [](AccountCall& call) {
        RequireAdministrator(call);
        PutConnectionList(call, WithIntProp(call.request.GetIntegerGoods("TargetIntProp")));
    });
    add(kFetchStrPropConnections, [](AccountCall& call) {
        RequireAdministrator(call);
        PutConnectionList(call, WithStrProp(OptionalString(call.request, "TargetStrProp")));
    });
    add(kFetchRoleIdConnections, [](AccountCall& call) {
        RequireAdministrator(call);
        PutConnectionList(call, WithRoleId(OptionalString(call.request, "TargetRoleId")));
    });
    add(kFetchAllConnections2, FetchAllConnections2);
    // The three count tasks answer an integer goods named after their filter instead of a dataset.
    add(kGetIntPropConnectionCount, [](AccountCall& call) {
        RequireAdministrator(call);
        call.reply.PutIntegerGoods(
            "IntPropConnections",
            CountConnections(call, WithIntProp(call.request.GetIntegerGoods("IntProp"))));
    });
    add(kGetStrPropConnectionCount, [](AccountCall& call) {
        RequireAdministrator(call);
        call.reply.PutIntegerGoods(
            "StrPropConnections",
            CountConnections(call, WithStrProp(OptionalString(call.request, "StrProp"))));
    });
    add(kGetRoleIdConnectionCount, [](AccountCall& call) {
        RequireAdministrator(call);
        call.reply.PutIntegerGoods(
            "RoleIdConnections",
            CountConnections(call, WithRoleId(OptionalString(call.request, "RoleId"))));
    });
    // Each `add` registers a further task, so re-registering an already present task number fails
    // there.
    add(kRemoveConnection, RemoveConnection);
}

}  // namespace marlox
