#pragma once
// The dispatch table of the task ports: one handler per (system flag, task number).
//
// A handler gets the request parcel, the request's context and an empty reply parcel; it puts
// its result goods into the reply and returns nothing, or returns a refusal. The dispatcher
// writes the reply envelope around it: "ProcessResult" True first, or, on a refusal, a reply
// holding only "ProcessResult" False with the encrypted "ErrorCode" and "ErrorText".
//
// Requests are checked before their handler runs: the system flag and the task number must be
// present, and a task registered as TaskAccess::Checked runs only after the authenticator
// accepted the request's credentials or session. Without an authenticator such tasks are
// refused: no data leaves the server unchecked.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "appserver/task/RequestMemory.h"
#include "link/parcel/VelParcel.h"
#include "link/task/TaskEnvelope.h"

namespace marlox {

/// Error codes of the server's own refusals (appserver/README.md lists them with their texts).
namespace task_errors {
inline constexpr std::string_view kMalformedRequest =
    "90001";  ///< body is no parcel / not decipherable
inline constexpr std::string_view kInvalidHeader = "90002";  ///< system flag or task number missing
inline constexpr std::string_view kUnknownTask = "90003";    ///< no handler for the pair
inline constexpr std::string_view kNoCredentialCheck = "90004";  ///< checked task, no authenticator
inline constexpr std::string_view kTaskFailed = "90005";         ///< the handler failed inside
inline constexpr std::string_view kUnknownTargetNode =
    "90006";  ///< proxy frame for an unknown node
inline constexpr std::string_view kTargetUnreachable = "90007";  ///< proxy forward failed
inline constexpr std::string_view kNotOnThisPort = "90008";      ///< addressing port, other request
inline constexpr std::string_view kUnknownNode = "90010";        ///< addressing: node not known
inline constexpr std::string_view kNodeOffline = "90011";  ///< addressing: node listed offline
}  // namespace task_errors

/// How a request reached the server.
enum class TaskTransport {
    Socket,  ///< length-prefixed socket frame
    Proxy,   ///< socket frame through the user node, with a target node id
    Http,    ///< HTTP POST
};

/// Which listener took the request.
enum class TaskPortKind {
    Task,        ///< the task port: every request
    Addressing,  ///< the addressing port: addressing requests only
};

/// Who the authenticator found behind a request.
struct TaskPrincipal {
    std::string userId;          ///< the account id the credentials or session belong to
    std::int64_t sessionId = 0;  ///< the session, 0 when the request carried credentials
};

/// Everything the server knows of one request besides its parcel.
struct TaskRequestContext {
    std::string peer;                        ///< client address and port, for the log
    TaskPortKind port = TaskPortKind::Task;  ///< which listener took it
    TaskTransport transport = TaskTransport::Socket;
    bool enciphered = false;                 ///< the answer goes back enciphered exactly then
    int timeoutSeconds = 0;                  ///< the client's task time-out; 0 when not given
    std::string targetNodeId;                ///< proxy frames: the node the client addressed
    TRequestHeader header;                   ///< deciphered header goods; the password is
                                             ///< never logged
    std::optional<TaskPrincipal> principal;  ///< set once the authenticator accepted it
    /// Set by a port that counts its connections by account: called with the principal as soon
    /// as the authenticator accepted the request, before its handler runs, so that the
    /// connection counts for its account while its task runs. Empty: nothing is told.
    std::function<void(const TaskPrincipal&)> accepted;
    /// When the request's first byte reached the port (or earlier, for bytes that waited behind
    /// another request): a login binds only what was there before it began.
    std::chrono::steady_clock::time_point received;
    /// What may be let go only once the answer is out: a database session, whose reset need
    /// not delay the answer. Released with the context.
    std::vector<std::shared_ptr<void>> heldUntilAnswered;
    /// The memory the request holds, which its decompressed goods join (RequestMemory.h); null
    /// when nothing limits it.
    std::shared_ptr<RequestMemory> memory;
    /// Set by a port that can put a request aside while it waits for a database session or a
    /// turn of the password hashes, so that the wait holds no worker: a handler (or the
    /// credential check) that would wait arranges for `resume` to be
    /// called (once, from any thread) with what its next run needs, and throws TaskParked
    /// before it changed anything. The port then runs the request again from the start, with
    /// that value in `parked`. Empty: handlers wait on their own thread.
    std::function<void(std::shared_ptr<void>)> resume;
    std::shared_ptr<void> parked;
    /// A turn of the password hashes that the request was given for a check that no longer
    /// needed it (the credentials were verified meanwhile): kept for a later check of the same
    /// request, and let go once the request asks for a database session or is set aside, so that
    /// no request holds a turn while it waits for or works on the database.
    std::shared_ptr<void> spareHashTurn;
    /// Set by whatever a request set aside waits in, beside arranging `resume`: takes it out of
    /// that queue. The port calls it when it drops the request (its connection closed, or its
    /// time ran out), so that a request nobody waits for never takes a turn.
    std::function<void()> leave;
};

/// Thrown by a handler that put its request aside (see TaskRequestContext::resume); it passes
/// through the dispatcher to the port.
struct TaskParked {};

/// "ProcessResult" False with this code and text.
struct TaskRefusal {
    std::string code;
    std::string text;
};

/// What a handler returns: nothing when the reply holds its result, or a refusal.
using TaskOutcome = std::optional<TaskRefusal>;

using TaskHandler =
    std::function<TaskOutcome(TVelParcel& request, TaskRequestContext& context, TVelParcel& reply)>;

/// Whether a task needs checked credentials before its handler runs.
enum class TaskAccess {
    Open,     ///< no check first: addressing, and tasks such as the login that check for themselves
    Checked,  ///< the authenticator must accept the request first
};

/// Checks the credentials or the session a request carries. Called from several worker threads
/// at once.
class TaskAuthenticator {
public:
    virtual ~TaskAuthenticator() = default;
    /// The principal behind the request, or nothing with `refusal` filled with the answer to give.
    /// It may set the request aside as a handler may (TaskRequestContext::resume).
    virtual std::optional<TaskPrincipal>
    Authenticate(const TVelParcel& request, TaskRequestContext& context, TaskRefusal& refusal) = 0;
};

class TaskDispatcher {
public:
    /// Registers the handler of one task. Throws std::logic_error when the pair is taken or the
    /// handler is empty. Register everything before the ports start: the table is read without a
    /// lock while they run.
    void Register(std::string_view systemFlag, std::int32_t taskId, TaskAccess access,
                  TaskHandler handler);

    /// Whether a handler is registered for the pair.
    bool Has(std::string_view systemFlag, std::int32_t taskId) const;

    /// Installs the credential check of TaskAccess::Checked tasks (before the ports start).
    void SetAuthenticator(std::shared_ptr<TaskAuthenticator> authenticator);

    /// Runs the request's handler and fills `reply` (keyed with the transfer key) with the
    /// envelope and the result. A missing flag or task number, an unknown task, a failed check
    /// and a handler that throws become refusals; the exception's text goes to `*failure` (for
    /// the log), never to the client. Returns the refusal given, or nothing on success.
    TaskOutcome Dispatch(TVelParcel& request, TaskRequestContext& context, TVelParcel& reply,
                         std::string* failure = nullptr) const;

private:
    struct Entry {
        TaskAccess access;
        TaskHandler handler;
    };
    std::map<std::pair<std::string, std::int32_t>, Entry, std::less<>> table_;
    std::shared_ptr<TaskAuthenticator> authenticator_;
};

}  // namespace marlox
