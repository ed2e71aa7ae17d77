// The request pattern that every remote-service component shares (database accessor, file
// transfer, server accounts, plug-in calls): readiness, commit to a node by the commit-path rule,
// loading the reply into a parcel, the reply check and the error pair.
//
// A component builds its request parcel itself (header, "TaskId", its goods, in its own order)
// and hands it to TRemoteComponent::CommitAndCheck, which commits it, loads the reply into the
// same parcel object and leaves the error pair set on every failure. Error codes of request tasks
// are seven characters: "02", the task number in three digits, a two-digit step.
//
// One component instance serves one request at a time on the thread that calls it; nothing here
// is locked.
#pragma once

#include <string>
#include <string_view>

#include "link/connection/TaskCommon.h"  // TAnswerWatch
#include "link/core/VelStrUtils.h"       // SameText, TrimControls

namespace marlox {

class TUserConnection;
class TVelParcel;

// ---- Limits and texts ------------------------------------------------------------------------

/// Shortest task time-out a component accepts, in seconds.
inline constexpr int kMinTaskTimeout = 1;
/// Longest task time-out a component accepts, in seconds.
inline constexpr int kMaxTaskTimeout = 900;
/// Task time-out of a new component, in seconds.
inline constexpr int kDefaultTaskTimeout = 30;

/// Text of every not-ready failure.
inline constexpr std::string_view kNotReadyText = "System not ready to commit task.";
/// Text of a reply that holds no goods.
inline constexpr std::string_view kInvalidResponseText = "The response message is invalid.";
/// Text of a reply without goods for the dataset reads.
inline constexpr std::string_view kInvalidResponseDataText = "The response data is invalid.";
/// Text of a failed commit.
inline constexpr std::string_view kCommunicationErrorText = "Communication error on commit task.";
/// Message box of the components that refuse a task time-out out of range.
inline constexpr std::string_view kInvalidTimeoutText = "Invalid value! (Must be 1-900 seconds)";
inline constexpr std::string_view kInvalidTimeoutCaption = "Invalid";

/// Whether a task time-out lies in 1..900 seconds.
constexpr bool IsValidTaskTimeout(int seconds) noexcept
{
    return seconds >= kMinTaskTimeout && seconds <= kMaxTaskTimeout;
}

/// "02" + the task number in three digits + the step in two digits ("0205405" for task 54,
/// step 5). Numbers outside 0..999 and 0..99 are cut to their last digits.
std::string TaskErrorCode(int taskId, int step);

// ---- Error pair ------------------------------------------------------------------------------

/// Code and English text of a component's last failure. A success never clears it; reading it
/// through GetLastError or LastError does.
class TErrorPair {
public:
    void Set(std::string_view code, std::string_view text);
    const std::string& Code() const noexcept { return code_; }
    const std::string& Text() const noexcept { return text_; }
    bool Empty() const noexcept { return code_.empty() && text_.empty(); }

    /// Hands out code and text and empties the pair.
    void GetLastError(std::string& code, std::string& text);
    /// Returns code + "-" + text ("-" for an empty pair) and empties the pair.
    std::string LastError();

private:
    std::string code_;  ///< code of the last failure
    std::string text_;  ///< text of the last failure
};

// ---- Reply outcome ---------------------------------------------------------------------------

/// What became of one committed request.
enum class TCommitOutcome {
    Processed,     ///< the reply says "ProcessResult" True; the parcel holds the reply
    Refused,       ///< the reply says "ProcessResult" False; the parcel holds the reply
    InvalidReply,  ///< the reply holds no goods (or is no parcel image at all)
    CommitFailed,  ///< the commit routine failed; ResponseBody holds its failure text
};

/// How one operation reports the failures after its commit.
struct TReplyCodes {
    /// Code of a reply without goods.
    std::string_view InvalidReplyCode;
    /// Code of a failed commit.
    std::string_view CommunicationCode;
    /// Text of a reply without goods.
    std::string_view InvalidReplyText = kInvalidResponseText;
    /// The communication text is followed by ": " and the commit's own failure text.
    bool CommunicationDetail = false;
    /// The server's error text is decoded from UTF-8 when it is valid UTF-8 (all components
    /// but the account manager, which takes it as it comes).
    bool DecodeServerText = true;
};

// ---- The shared component base ---------------------------------------------------------------

/// Connection, task time-out, target node, error pair and reply buffer of a remote-service
/// component, and the steps of one request after it has been built.
class TRemoteComponent {
public:
    TRemoteComponent() = default;
    TRemoteComponent(const TRemoteComponent&) = delete;
    TRemoteComponent& operator=(const TRemoteComponent&) = delete;
    virtual ~TRemoteComponent() = default;

    /// Connection that commits the tasks; nullptr until set. Never owned: the owner clears it
    /// (SetUserConnection(nullptr) or Notification) before the connection goes away.
    TUserConnection* UserConnection() const noexcept { return fUserConn; }
    void SetUserConnection(TUserConnection* connection) noexcept { fUserConn = connection; }
    /// The connection is going away: a component bound to it lets go of it.
    void ConnectionRemoved(const TUserConnection* connection) noexcept;

    /// Time limit handed to the commit, in seconds (1..900).
    int TaskTimeout() const noexcept { return fTaskTimeout; }

    /// Id of the server node that runs the tasks.
    const std::string& TargetNodeId() const noexcept { return fTargetNodeId; }
    /// Assigns only when the new text differs from the current one without regard to case.
    void SetTargetNodeId(std::string_view value);

    /// Hands out the error pair and empties it.
    void GetLastError(std::string& errorCode, std::string& errorText)
    {
        error_.GetLastError(errorCode, errorText);
    }
    /// Returns code + "-" + text and empties the pair; "-" when it is empty.
    std::string LastError() { return error_.LastError(); }
    /// The error pair as it stands, without emptying it.
    const TErrorPair& ErrorPair() const noexcept { return error_; }

protected:
    /// Stores a time-out in 1..900 and returns true; any other value changes nothing and
    /// returns false (the component decides whether to tell the user).
    bool AssignTaskTimeout(int seconds) noexcept;

    /// A connection is assigned and connected, and the node id, trimmed, is not empty.
    bool NodeReady(std::string_view nodeId) const noexcept;
    /// Ready for a request to the target node.
    bool TargetReady() const noexcept { return NodeReady(fTargetNodeId); }

    void SetError(std::string_view code, std::string_view text) { error_.Set(code, text); }
    /// Stores a node id as given, without the setter's comparison.
    void StoreTargetNodeId(std::string_view value) { fTargetNodeId.assign(value); }

    /// Steps 4 to 6 of a request: commits the built parcel to nodeId (through the user node when
    /// nodeId is another node and the connection's RemotingProxy is on, else straight), and on
    /// success loads the reply into the same parcel, keyed with the connection's transfer key.
    /// Touches no error pair. Needs an assigned connection. `watch`, when given, sees a straight
    /// commit's answer while it arrives.
    TCommitOutcome Commit(TVelParcel& parcel, std::string_view nodeId,
                          const TAnswerWatch* watch = nullptr);

    /// Commit, then the error pair for every failure: the operation's invalid-reply or
    /// communication code with the shared texts, or the server's decrypted "ErrorCode" and
    /// "ErrorText". True when the server processed the task; the parcel then holds the reply.
    /// ResponseBody is emptied before it returns.
    bool CommitAndCheck(TVelParcel& parcel, std::string_view nodeId, const TReplyCodes& codes,
                        const TAnswerWatch* watch = nullptr);

    /// Sets the error pair to the server's pair from a refused reply.
    void TakeServerError(TVelParcel& reply, bool decodeText);

    /// Reply bytes of the running request (the commit's failure text after a failed commit);
    /// emptied after each request.
    std::string ResponseBody;

private:
    TUserConnection* fUserConn = nullptr;    ///< connection that commits the tasks
    int fTaskTimeout = kDefaultTaskTimeout;  ///< seconds handed to the commit
    std::string fTargetNodeId;               ///< node that runs the tasks
    TErrorPair error_;                       ///< code and text of the last failure
};

}  // namespace marlox
