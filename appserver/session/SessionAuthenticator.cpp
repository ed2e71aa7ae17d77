#include "appserver/session/SessionAuthenticator.h"

#include <string>

namespace marlox {

SessionAuthenticator::SessionAuthenticator(AccountStore& accounts, SessionTable& sessions,
                                           Logger& log)
    : accounts_(accounts), sessions_(sessions), log_(log)
{}

std::optional<TaskPrincipal> SessionAuthenticator::Authenticate(const TVelParcel&,
                                                                const TaskRequestContext& context,
                                                                TaskRefusal& refusal)
{
    const TRequestHeader& header = context.header;
    const std::string task = std::to_string(header.TaskId);

    if (header.HasAdminId) {
        VerifyResult result = VerifyResult::WrongPassword;
        try {
            if (header.HasAdminPassword)
                result = accounts_.Verify(header.AdminId, header.AdminPassword);
        } catch (const DbError& e) {
            log_.Error("task " + task + " from " + context.peer +
                       ": the account database is not available: " + e.what());
            refusal = {std::string(session_errors::kDatabaseDown),
                       std::string(session_errors::kDatabaseDownText)};
            return std::nullopt;
        }
        if (result == VerifyResult::Verified)
            return TaskPrincipal{header.AdminId, 0};
        log_.Warning("task " + task + " from " + context.peer + ": credentials of \"" +
                     header.AdminId + "\" refused");
        refusal = {std::string(session_errors::kLoginRefused),
                   std::string(session_errors::kLoginRefusedText)};
        return std::nullopt;
    }
    if (header.HasPublicSessionId) {
        if (auto session = sessions_.UseSessionId(header.PublicSessionId))
            return TaskPrincipal{session->userId, session->publicSessionId};
        log_.Info("task " + task + " from " + context.peer + ": unknown or lapsed session");
        refusal = {std::string(session_errors::kSessionInvalid),
                   std::string(session_errors::kSessionInvalidText)};
        return std::nullopt;
    }
    log_.Warning("task " + task + " from " + context.peer + ": no credentials");
    refusal = {std::string(session_errors::kNoCredentials),
               std::string(session_errors::kNoCredentialsText)};
    return std::nullopt;
}

void InstallSessionAuthenticator(TaskDispatcher& dispatcher, AccountStore& accounts,
                                 SessionTable& sessions, Logger& log)
{
    dispatcher.SetAuthenticator(std::make_shared<SessionAuthenticator>(accounts, sessions, log));
}

}  // namespace marlox
