#include "appserver/session/SessionAuthenticator.h"

#include <string>

#include "link/net/AddressGroup.h"

namespace marlox {

std::string PeerAddress(std::string_view peer)
{
    return std::string(PeerHost(peer));
}

Verification CheckCredentials(AccountStore& accounts, LoginThrottle* throttle,
                              std::string_view clientAddress, std::string_view userId,
                              std::string_view password, bool countAddress,
                              TaskRequestContext* context)
{
    // The back-off, the proofs and the hash turns count an address by its group: an IPv6
    // client by its /64, which one line holds whole.
    const std::string group = AddressGroup(clientAddress);
    const std::string_view peerAddress = group;
    const std::string_view address = countAddress ? peerAddress : std::string_view();
    HashWait wait;
    if (context) {
        wait.turn = accounts.ClaimHashTurn(context->parked);
        if (!wait.turn)
            wait.turn = std::move(context->spareHashTurn);
        wait.resume = context->resume;
    }
    // An account's checks from an address where its password was proven pass the back-off of
    // the account and of the address on a back-off of their own (LoginThrottle), also when the
    // proof is from before a restart; they still run the slow hash.
    const auto proven = [&](std::string_view key) {
        return !peerAddress.empty() && !key.empty() && accounts.ProvenSource(peerAddress, key);
    };
    bool byProof = false;
    if (throttle)
        wait.admit = [&](std::string_view key) {
            if (throttle->CountBefore(address, key))
                return true;
            byProof = proven(key) && throttle->CountProofBefore(peerAddress, key, countAddress);
            return byProof;
        };
    // Only a password proven by the slow hash clears the failures it was counted in: a client's
    // remembered credentials passing between guesses must not give the guesser fresh tries.
    if (throttle)
        wait.proven = [&](std::string_view key) {
            if (byProof)
                throttle->ProofSucceeded(peerAddress, key);
            else
                throttle->Succeeded(key);
            throttle->Retract(address);
        };
    const auto open = [&](std::string_view key) {
        return !throttle->Blocked(address, key) ||
               (proven(key) && !throttle->ProofBlocked(peerAddress, key));
    };
    Verification v = throttle ? accounts.Check(userId, password, open, peerAddress, &wait)
                              : accounts.Check(userId, password, {}, peerAddress, &wait);
    // A turn this check did not need stays for a later check of the request, until the request
    // goes on to the database or is set aside.
    if (context && wait.turn)
        context->spareHashTurn = std::move(wait.turn);
    if (v.waiting) {
        context->leave = std::move(wait.leave);
        throw TaskParked{};  // runs again once its turn of the slow hash has come
    }
    return v;
}

SessionAuthenticator::SessionAuthenticator(AccountStore& accounts, SessionTable& sessions,
                                           Logger& log, LoginThrottle* throttle)
    : accounts_(accounts), sessions_(sessions), log_(log), throttle_(throttle)
{}

std::optional<TaskPrincipal> SessionAuthenticator::Authenticate(const TVelParcel&,
                                                                TaskRequestContext& context,
                                                                TaskRefusal& refusal)
{
    const TRequestHeader& header = context.header;
    const std::string task = std::to_string(header.TaskId);

    if (header.HasAdminId) {
        Verification v;
        try {
            if (header.HasAdminPassword)
                v = CheckCredentials(accounts_, throttle_, PeerAddress(context.peer),
                                     header.AdminId, header.AdminPassword, true, &context);
        } catch (const DbError& e) {
            log_.Error("task " + task + " from " + context.peer +
                       ": the account database is not available: " + e.what());
            refusal = {std::string(session_errors::kDatabaseDown),
                       std::string(session_errors::kDatabaseDownText)};
            return std::nullopt;
        }
        if (v.result == VerifyResult::Verified)
            return TaskPrincipal{v.accountId, 0};
        log_.WriteWithoutLogin(LogLevel::Warning, context.peer,
                               "task " + task + " from " + context.peer + ": credentials of \"" +
                                   header.AdminId + "\" refused");
        refusal = {std::string(session_errors::kLoginRefused),
                   std::string(session_errors::kLoginRefusedText)};
        return std::nullopt;
    }
    if (header.HasPublicSessionId) {
        if (auto session = sessions_.UseSessionId(header.PublicSessionId))
            return TaskPrincipal{session->userId, session->publicSessionId};
        log_.WriteWithoutLogin(LogLevel::Info, context.peer,
                               "task " + task + " from " + context.peer +
                                   ": unknown or lapsed session");
        refusal = {std::string(session_errors::kSessionInvalid),
                   std::string(session_errors::kSessionInvalidText)};
        return std::nullopt;
    }
    log_.WriteWithoutLogin(LogLevel::Warning, context.peer,
                           "task " + task + " from " + context.peer + ": no credentials");
    refusal = {std::string(session_errors::kNoCredentials),
               std::string(session_errors::kNoCredentialsText)};
    return std::nullopt;
}

void InstallSessionAuthenticator(TaskDispatcher& dispatcher, AccountStore& accounts,
                                 SessionTable& sessions, Logger& log, LoginThrottle* throttle)
{
    dispatcher.SetAuthenticator(
        std::make_shared<SessionAuthenticator>(accounts, sessions, log, throttle));
}

}  // namespace marlox
