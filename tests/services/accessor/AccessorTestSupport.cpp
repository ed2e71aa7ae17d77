/*
 * Test doubles for the accessor tests. TestConnection fills fixed login fields and lets a test
 * flip the connected state and point tasks at a loopback port. TestAccessor::WriteSql builds a
 * task-54 statement request and goes through the same readiness, merge-queue and commit steps as
 * the accessor's write calls. Bind attaches an accessor to a connection with node "home" and
 * database "main". Ready only turns true once both Bind and Pretend(true) have run. The reply
 * helpers build parcels keyed with kDefaultTransferKey and wrap their image as a raw task-answer
 * frame for the peer to send back.
 */
#include "AccessorTestSupport.h"

#include "link/core/LinkSettings.h"
#include "link/task/TaskFrame.h"

namespace marlox::test {

// ---- TestConnection ----------------------------------------------------------------------------

TestConnection::TestConnection()
{
    SetUserId("operator");
    SetUserPassword("secret");
    SetUserNodeId(kUserNode);
    SetUserNodeAddress("127.0.0.1");
}

void TestConnection::Pretend(bool connected, int taskPort)
{
    SetUserNodeIP("127.0.0.1");
    // A port of zero or less leaves the task port as it was, so Pretend(true) alone only changes
    // the IP and the connected state.
    if (taskPort > 0)
        SetUserNodeTaskPort(taskPort);
    SetConnected(connected);
}

// ---- TestAccessor ------------------------------------------------------------------------------

bool TestAccessor::WriteSql(std::string_view sql)
{
    if (!Ready())
        return WriteNotReady(TaskErrorCode(54, 5));
    auto request = NewRequest();
    try {
        request->PutIntegerGoods("TaskId", 54);
        PutRequestHeader(*request, *UserConnection(), TargetNodeId());
        // The && chain stops at the first goods that fails to go in. Either that or an exception
        // while building ends in WriteBuildFailed.
        const bool put = request->PutEncryptStringGoods("DatabaseId", TargetDatabaseId()) &&
                         request->PutStringGoods("SQLCommand", sql) &&
                         request->PutBooleanGoods("HasResult", false) &&
                         request->PutIntegerGoods("CommandTimeout", TaskTimeout());
        if (!put)
            return WriteBuildFailed();
    } catch (const std::exception&) {
        return WriteBuildFailed();
    }
    // In a merge session the built request is queued, not sent, and the parameter parcel is
    // emptied, so the call reports success with no traffic.
    if (InMerging()) {
        QueueMergeTask(std::move(request));
        EmptyParamParcel();
        return true;
    }
    // Steps 7 and 8 of task 54 become the codes for an invalid reply and for a communication
    // failure. CommitAndCheck reports whichever step fails.
    const std::string invalid = TaskErrorCode(54, 7);
    const std::string comm = TaskErrorCode(54, 8);
    return CommitAndCheck(*request, TargetNodeId(),
                          {.InvalidReplyCode = invalid, .CommunicationCode = comm});
}

void Bind(TDBAccessor& accessor, TUserConnection& connection)
{
    accessor.SetUserConnection(&connection);
    accessor.SetTargetNodeId(kUserNode);
    accessor.SetTargetDatabaseId("main");
}

// ---- Replies -----------------------------------------------------------------------------------

TVelParcel SuccessReply()
{
    TVelParcel reply{std::string_view(kDefaultTransferKey)};
    // PutReplySuccess marks the reply successful. Tests then add their own goods before the image
    // is taken.
    PutReplySuccess(reply);
    return reply;
}

PeerAnswer RefusalAnswer(std::string_view code, std::string_view text)
{
    TVelParcel reply{std::string_view(kDefaultTransferKey)};
    PutReplyFailure(reply, code, text);
    return ReplyAnswer(reply);
}

PeerAnswer EmptyReplyAnswer()
{
    TVelParcel empty{std::string_view(kDefaultTransferKey)};
    // A reply with no goods at all is what the accessor reports as an invalid reply in the code
    // tests.
    return ReplyAnswer(empty);
}

PeerAnswer ReplyAnswer(TVelParcel& reply)
{
    // The image is taken at call time, so goods added to the parcel afterwards are not sent.
    const auto image = reply.Image();
    return {PeerAnswer::Raw, BuildTaskAnswerFrame(image)};
}

}  // namespace marlox::test
