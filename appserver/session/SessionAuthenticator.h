#pragma once
// The credential check of every TaskAccess::Checked task.
//
// A request is accepted when
//   - it carries "_Admin_Id" and "_Admin_Password" (encrypted header goods) that verify against
//     the account store (the slow hash only the first time; later the keyed-digest cache), or
//   - it carries no "_Admin_Id" but a "PublicSessionId" of a live session (which refreshes it).
// Credentials win over a session id when both are present, so a request with valid credentials
// is served even after its session lapsed. Everything else is refused with the codes below. The
// principal is named by the account row's own id, however the request spelt it.
#include <memory>
#include <optional>
#include <string_view>

#include "appserver/accounts/AccountStore.h"
#include "appserver/log/Logger.h"
#include "appserver/session/LoginThrottle.h"
#include "appserver/session/SessionTable.h"
#include "appserver/task/TaskDispatcher.h"

namespace marlox {

/// Codes and texts of the refusals of logins, credential checks and session tasks (appserver/
/// README.md lists them).
namespace session_errors {
inline constexpr std::string_view kLoginRefused = "90020";
inline constexpr std::string_view kLoginRefusedText = "Invalid user id or password.";
inline constexpr std::string_view kSessionInvalid = "90021";
inline constexpr std::string_view kSessionInvalidText =
    "The session is unknown or has expired; log in again.";
inline constexpr std::string_view kNoCredentials = "90022";
inline constexpr std::string_view kNoCredentialsText =
    "The request carries neither credentials nor a session.";
inline constexpr std::string_view kUnknownConnection = "90023";
inline constexpr std::string_view kUnknownConnectionText =
    "No live session has this connection id.";
inline constexpr std::string_view kTooManySessions = "90024";
inline constexpr std::string_view kTooManySessionsText =
    "The server cannot open more sessions now.";
inline constexpr std::string_view kDatabaseDown = "90025";
inline constexpr std::string_view kDatabaseDownText = "The database is not available.";
inline constexpr std::string_view kPropertyTooLong = "90026";
inline constexpr std::string_view kPropertyTooLongText =
    "A session property may hold at most 1024 bytes.";
}  // namespace session_errors

/// "host:port" or "[v6]:port" -> the address alone.
std::string PeerAddress(std::string_view peer);

/// Checks credentials of a client at `clientAddress`, counted by its address group (AddressGroup:
/// an IPv6 address by its /64) wherever the check keys on the address: with `throttle` (may be null), a client or
/// account in back-off gets no slow hash, and its remembered credentials pass only where they
/// were proven before, unless the account proved its password from `clientAddress` (also before a
/// restart): its checks from there then run the slow hash on a back-off of their own; a check that goes for the slow hash is counted as a failure against the
/// account's throttle key, and against the address too unless `countAddress` is false, before
/// the hash runs, so that checks arriving together see each other; a proven password takes that
/// back. A verified check names the account by its row's own id. With `context` whose port can
/// put requests aside, a check that must wait for a turn of the slow hash holds no worker: it
/// throws TaskParked and runs again with the turn. Throws DbError when the account database
/// fails.
Verification CheckCredentials(AccountStore& accounts, LoginThrottle* throttle,
                              std::string_view clientAddress, std::string_view userId,
                              std::string_view password, bool countAddress = true,
                              TaskRequestContext* context = nullptr);

class SessionAuthenticator final : public TaskAuthenticator {
public:
    /// Both must outlive the authenticator. `log` gets one line per refusal (never a password).
    /// `throttle` (may be null) slows down guessing.
    SessionAuthenticator(AccountStore& accounts, SessionTable& sessions, Logger& log,
                         LoginThrottle* throttle = nullptr);

    /// See the file comment. Throws DbError when the account database fails (the dispatcher
    /// turns it into a refusal).
    std::optional<TaskPrincipal> Authenticate(const TVelParcel& request,
                                              TaskRequestContext& context,
                                              TaskRefusal& refusal) override;

private:
    AccountStore& accounts_;
    SessionTable& sessions_;
    Logger& log_;
    LoginThrottle* throttle_;
};

/// Installs a SessionAuthenticator over `accounts` and `sessions` in `dispatcher`.
void InstallSessionAuthenticator(TaskDispatcher& dispatcher, AccountStore& accounts,
                                 SessionTable& sessions, Logger& log,
                                 LoginThrottle* throttle = nullptr);

}  // namespace marlox
