/*
 * Maps each (system flag, task number) pair to a handler and runs that handler for a request.
 * Register fills the table, and Dispatch reads it without a lock, so all registration comes before
 * dispatching. Dispatch checks the header, then runs the authenticator for Checked tasks, then
 * writes the success envelope and runs the handler. Every refusal and every caught exception
 * passes through one path, which clears the reply and writes only the failure envelope. TaskParked
 * is the only exception that leaves Dispatch.
 */
#include "appserver/task/TaskDispatcher.h"

#include <exception>
#include <stdexcept>

namespace marlox {
namespace {

std::string Quoted(std::string_view text)
{
    return std::string("\"").append(text) + "\"";
}

}  // namespace

void TaskDispatcher::Register(std::string_view systemFlag, std::int32_t taskId, TaskAccess access,
                              TaskHandler handler)
{
    if (!handler)
        throw std::logic_error("task handler is empty");
    // try_emplace never replaces an entry, so a second registration of the same pair is detected
    // and thrown.
    auto [it, added] =
        table_.try_emplace({std::string(systemFlag), taskId}, Entry{access, std::move(handler)});
    if (!added)
        throw std::logic_error("task " + std::to_string(taskId) + " of " + Quoted(systemFlag) +
                               " is registered twice");
}

bool TaskDispatcher::Has(std::string_view systemFlag, std::int32_t taskId) const
{
    return table_.find(std::pair{std::string(systemFlag), taskId}) != table_.end();
}

void TaskDispatcher::SetAuthenticator(std::shared_ptr<TaskAuthenticator> authenticator)
{
    authenticator_ = std::move(authenticator);
}

TaskOutcome TaskDispatcher::Dispatch(TVelParcel& request, TaskRequestContext& context,
                                     TVelParcel& reply, std::string* failure) const
{
    // Clears the reply first, so that a success envelope or handler goods already written never
    // reach the client beside a refusal.
    auto refuse = [&](TaskRefusal refusal) -> TaskOutcome {
        reply.Clear2();
        PutReplyFailure(reply, refusal.code, refusal.text);
        return refusal;
    };
    const TRequestHeader& header = context.header;
    if (header.SystemFlag.empty())
        return refuse(
            {std::string(task_errors::kInvalidHeader), "The request carries no system flag."});
    if (!header.HasTaskId)
        return refuse(
            {std::string(task_errors::kInvalidHeader), "The request carries no task number."});
    const std::string taskText = std::to_string(header.TaskId);

    auto it = table_.find(std::pair{header.SystemFlag, header.TaskId});
    if (it == table_.end())
        return refuse(
            {std::string(task_errors::kUnknownTask),
             "Unknown task " + taskText + " (system flag " + Quoted(header.SystemFlag) + ")."});
    const Entry& entry = it->second;

    try {
        if (entry.access == TaskAccess::Checked) {
            if (!authenticator_)
                return refuse({std::string(task_errors::kNoCredentialCheck),
                               "Task " + taskText +
                                   " needs a credential check that this server does not offer."});
            TaskRefusal refusal;
            context.principal = authenticator_->Authenticate(request, context, refusal);
            if (!context.principal) {
                // The authenticator may refuse without giving a code or text; the server's own
                // defaults fill them in.
                if (refusal.code.empty())
                    refusal.code = std::string(task_errors::kNoCredentialCheck);
                if (refusal.text.empty())
                    refusal.text = "The request's credentials were not accepted.";
                return refuse(std::move(refusal));
            }
            // Tells the port about the account before the handler runs, so the connection counts
            // for that account while its task works.
            if (context.accepted)
                context.accepted(*context.principal);
        }
        // The success envelope goes in before the handler runs, so its "ProcessResult" True comes
        // ahead of the handler's goods.
        reply.Clear2();
        PutReplySuccess(reply);
        if (TaskOutcome outcome = entry.handler(request, context, reply))
            return refuse(std::move(*outcome));
        return std::nullopt;
    } catch (const TaskParked&) {
        throw;
    } catch (const std::exception& e) {
        // The exception's text is kept for the log only; the client gets the generic failure
        // refusal below.
        if (failure)
            *failure = e.what();
    } catch (...) {
        if (failure)
            *failure = "unknown exception";
    }
    // Reached only after an exception was caught.
    return refuse(
        {std::string(task_errors::kTaskFailed), "Task " + taskText + " failed on the server."});
}

}  // namespace marlox
