/*
 * Sends user-account and live-connection management requests to a target node and reads their
 * replies. Each public call builds its goods in a lambda and passes it to Run. Run checks that the
 * target is ready, writes the request header, runs the builder, commits the parcel, checks the
 * reply and hands the parcel to a reader lambda, firing the optional success or fail handler.
 * FetchDataset and FetchConnections wrap Run to load a packed dataset from one named goods, and
 * Count wraps it to read one integer. Error codes are the task number plus a step: the not-ready
 * step, then +1 invalid reply, +2 communication, +3 dataset decode.
 */
#include "services/accounts/UserManage.h"

#include <exception>

#include "link/connection/UserConnection.h"
#include "link/core/MemoryStream.h"
#include "link/core/UiServices.h"
#include "link/dataset/ClientDataSet.h"
#include "link/parcel/VelParcel.h"
#include "link/connection/TaskCommon.h"
#include "link/task/LzGoods.h"
#include "link/task/TaskEnvelope.h"
#include "link/task/TaskNumbers.h"
#include "services/common/PackedDataset.h"

namespace marlox {

namespace {

// Skips both a null pointer and an empty handler, so a call can pass nullptr or an unassigned
// event.
void Fire(const TUserManageEvent* handler, TUserManage& sender)
{
    if (handler != nullptr && *handler)
        (*handler)(sender);
}

}  // namespace

// A timeout that AssignTaskTimeout refuses only shows an error box. Nothing is thrown, and the
// caller gets no result.
void TUserManage::SetTaskTimeout(int seconds)
{
    if (!AssignTaskTimeout(seconds))
        CurrentUi()->ShowMessage(kInvalidTimeoutText, kInvalidTimeoutCaption, MessageIcon::Error,
                                 MessageButtons::Ok);
}

// ---- The request ---------------------------------------------------------------------------

bool TUserManage::Run(int task, int notReadyStep, const TBuild& build, const TRead& read,
                      const TUserManageEvent* onSuccess, const TUserManageEvent* onFail,
                      std::string_view buildFailedText)
{
    // Not ready records the error under the caller's step and fires the fail handler.
    if (!TargetReady()) {
        SetError(TaskErrorCode(task, notReadyStep), kNotReadyText);
        Fire(onFail, *this);
        return false;
    }
    TUserConnection& conn = *UserConnection();
    TVelParcel request;
    // The header goes in before the builder runs, so the task's own goods follow it in the parcel.
    PutRequestHeader(request, conn, TargetNodeId());
    TGoodsWriter goods(request);
    build(goods);
    // A builder failure records an error only when a text was given, and neither handler fires on
    // this path.
    if (!goods.Ok()) {
        if (!buildFailedText.empty())
            SetError(TaskErrorCode(task, notReadyStep), buildFailedText);
        return false;
    }

    // The reply codes follow the not-ready step. With step 3, an invalid reply is step 4 and a
    // communication failure is step 5.
    const std::string invalid = TaskErrorCode(task, notReadyStep + 1);
    const std::string communication = TaskErrorCode(task, notReadyStep + 2);
    const TReplyCodes codes{
        .InvalidReplyCode = invalid, .CommunicationCode = communication, .DecodeServerText = false};
    // The reader gets the committed parcel itself. A reader that rejects the reply fires the fail
    // handler even though the exchange succeeded.
    if (!CommitAndCheck(request, TargetNodeId(), codes) || !read(request)) {
        Fire(onFail, *this);
        return false;
    }
    Fire(onSuccess, *this);
    return true;
}

bool TUserManage::FetchDataset(int task, int notReadyStep, const TBuild& build,
                               std::string_view goods, TDataSetCore& dataset, bool memTable,
                               const TUserManageEvent* onSuccess, const TUserManageEvent* onFail,
                               std::string_view buildFailedText)
{
    // UseFDMem is added only for memory-table targets; for client datasets the flag is left out,
    // not sent as false.
    const TBuild withForm = [&](TGoodsWriter& request) {
        build(request);
        if (memTable)
            request.Boolean("UseFDMem", true);
    };
    const TRead load = [&](TVelParcel& reply) {
        // The dataset is closed before loading, so a failed load leaves it closed rather than
        // showing the old rows.
        dataset.Close();
        if (TryLoadPackedGoods(reply, goods, dataset))
            return true;
        // The decode failure uses the step after the communication code. With step 2 that is step
        // 5.
        SetError(TaskErrorCode(task, notReadyStep + 3), kDecompressReturnDatasetText);
        return false;
    };
    return Run(task, notReadyStep, withForm, load, onSuccess, onFail, buildFailedText);
}

bool TUserManage::FetchConnections(int task, int notReadyStep, const TBuild& build,
                                   TDataSetCore& dataset, bool memTable,
                                   std::string_view buildFailedText)
{
    // Every connection list comes back in the "ConnectionList" goods, and no handlers fire for
    // these fetches.
    return FetchDataset(task, notReadyStep, build, "ConnectionList", dataset, memTable, nullptr,
                        nullptr, buildFailedText);
}

bool TUserManage::Count(int task, const TBuild& build, std::string_view goods,
                        std::int32_t& ConnCount)
{
    // A refused count is a failure with the server's pair, never a success with 0.
    return Run(task, 2, build, [&](TVelParcel& reply) {
        ConnCount = reply.GetIntegerGoods(goods);
        return true;
    });
}

// ---- Accounts --------------------------------------------------------------------------------

bool TUserManage::FetchUserList(TClientDataSet& aCds)
{
    // The user list comes back under "UserList" and fires the fetch-user-list handlers. The two
    // overloads differ only in the target and the UseFDMem flag.
    return FetchDataset(
        tasks::kFetchUserList, 2,
        [](TGoodsWriter& r) { r.Integer("TaskId", tasks::kFetchUserList); }, "UserList", aCds,
        false, &OnFetchUserListSuccess, &OnFetchUserListFail);
}

bool TUserManage::FetchUserList(TFDMemTable& aFDMem)
{
    return FetchDataset(
        tasks::kFetchUserList, 2,
        [](TGoodsWriter& r) { r.Integer("TaskId", tasks::kFetchUserList); }, "UserList", aFDMem,
        true, &OnFetchUserListSuccess, &OnFetchUserListFail);
}

bool TUserManage::AddUser(std::string_view aUserId, std::string_view aUserName,
                          std::string_view aUserPassword, int aUserType, std::string_view aUserAttr,
                          std::string_view aUserDesc)
{
    const auto build = [&](TGoodsWriter& r) {
        // Identity and password fields go encrypted; only the task id and user type are plain
        // integers.
        r.Integer("TaskId", tasks::kAddUser);
        r.EncryptString("UserId", aUserId);
        r.EncryptString("UserName", aUserName);
        r.EncryptString("UserPassword", aUserPassword);
        r.Integer("UserType", aUserType);
        r.EncryptString("UserAttr", aUserAttr);
        r.EncryptString("UserDesc", aUserDesc);
    };
    // The reader accepts any reply that passed CommitAndCheck, so success depends on the commit
    // and check alone.
    return Run(
        tasks::kAddUser, 3, build, [](TVelParcel&) { return true; }, &OnAddUserSuccess,
        &OnAddUserFail);
}

bool TUserManage::UpdateUser(std::string_view OldUserId, std::string_view aUserName,
                             std::string_view aUserPassword, int aUserType,
                             std::string_view aUserAttr, std::string_view aUserDesc)
{
    const auto build = [&](TGoodsWriter& r) {
        r.Integer("TaskId", tasks::kUpdateUser);
        r.EncryptString("OldUserId", OldUserId);
        // OldUserId is sent both as OldUserId and as UserId, so this call keeps the user's id
        // unchanged.
        r.EncryptString("UserId", OldUserId);
        r.EncryptString("UserName", aUserName);
        r.EncryptString("UserPassword", aUserPassword);
        r.Integer("UserType", aUserType);
        r.EncryptString("UserAttr", aUserAttr);
        r.EncryptString("UserDesc", aUserDesc);
    };
    return Run(
        tasks::kUpdateUser, 3, build, [](TVelParcel&) { return true; }, &OnUpdateUserSuccess,
        &OnUpdateUserFail);
}

bool TUserManage::RemoveUser(std::string_view aUserId)
{
    const auto build = [&](TGoodsWriter& r) {
        r.Integer("TaskId", tasks::kRemoveUser);
        r.EncryptString("UserId", aUserId);
    };
    return Run(
        tasks::kRemoveUser, 3, build, [](TVelParcel&) { return true; }, &OnRemoveUserSuccess,
        &OnRemoveUserFail);
}

bool TUserManage::ChangeUserPassword(std::string_view aUserId, std::string_view OldUserPassword,
                                     std::string_view NewUserPassword)
{
    const auto build = [&](TGoodsWriter& r) {
        r.Integer("TaskId", tasks::kChangeUserPassword);
        r.EncryptString("UserId", aUserId);
        r.EncryptString("OldUserPassword", OldUserPassword);
        r.EncryptString("NewUserPassword", NewUserPassword);
    };
    // A password change passes no handlers, so only the return value and the error report the
    // outcome.
    return Run(tasks::kChangeUserPassword, 3, build, [](TVelParcel&) { return true; });
}

bool TUserManage::GetUserProperty(std::string_view aUserId, std::unique_ptr<TVelParcel>& PropParcel)
{
    const auto build = [&](TGoodsWriter& r) {
        r.Integer("TaskId", tasks::kGetUserProperty);
        r.EncryptString("UserId", aUserId);
    };
    const auto read = [&](TVelParcel& reply) {
        // The reply is saved to a string and reloaded into PropParcel under the connection's
        // transfer key. An existing parcel is reused, and a null pointer gets a new one.
        std::string image;
        if (!reply.SaveToString(image)) {
            SetError(TaskErrorCode(tasks::kGetUserProperty, 3), kInvalidResponseText);
            return false;
        }
        if (!PropParcel)
            PropParcel = std::make_unique<TVelParcel>();
        PropParcel->SetEncryptKey(UserConnection()->TransferKey());
        // A reply that loads but holds no goods counts as an invalid reply, step 3, which is the
        // same code Run uses for that case.
        if (!PropParcel->LoadFromString(image) || PropParcel->GoodsCount() == 0) {
            SetError(TaskErrorCode(tasks::kGetUserProperty, 3), kInvalidResponseText);
            return false;
        }
        return true;
    };
    return Run(tasks::kGetUserProperty, 2, build, read);
}

// ---- Live connections ------------------------------------------------------------------------

bool TUserManage::FetchIntPropConnections(std::int32_t IntProp, TClientDataSet& aCds)
{
    const auto build = [&](TGoodsWriter& r) {
        // Connection filters are sent as plain integers or ANSI strings, not encrypted.
        r.Integer("TargetIntProp", IntProp);
        r.Integer("TaskId", tasks::kFetchIntPropConnections);
    };
    return FetchConnections(tasks::kFetchIntPropConnections, 2, build, aCds, false);
}

bool TUserManage::FetchIntPropConnections(std::int32_t IntProp, TFDMemTable& aFDMem)
{
    const auto build = [&](TGoodsWriter& r) {
        r.Integer("TargetIntProp", IntProp);
        r.Integer("TaskId", tasks::kFetchIntPropConnections);
    };
    return FetchConnections(tasks::kFetchIntPropConnections, 2, build, aFDMem, true);
}

bool TUserManage::FetchStrPropConnections(std::string_view StrProp, TClientDataSet& aCds)
{
    const auto build = [&](TGoodsWriter& r) {
        r.AnsiString("TargetStrProp", StrProp);
        r.Integer("TaskId", tasks::kFetchStrPropConnections);
    };
    // Only the string-property fetches give a build-failure text, so a failed builder there
    // records kGenerateRequestFailsText, while the other fetches return false without any error.
    return FetchConnections(tasks::kFetchStrPropConnections, 2, build, aCds, false,
                            kGenerateRequestFailsText);
}

bool TUserManage::FetchStrPropConnections(std::string_view StrProp, TFDMemTable& aFDMem)
{
    const auto build = [&](TGoodsWriter& r) {
        r.AnsiString("TargetStrProp", StrProp);
        r.Integer("TaskId", tasks::kFetchStrPropConnections);
    };
    return FetchConnections(tasks::kFetchStrPropConnections, 2, build, aFDMem, true,
                            kGenerateRequestFailsText);
}

bool TUserManage::FetchAllConnections(TClientDataSet& aCds)
{
    return FetchConnections(
        tasks::kFetchAllConnections, 2,
        [](TGoodsWriter& r) { r.Integer("TaskId", tasks::kFetchAllConnections); }, aCds, false);
}

bool TUserManage::FetchAllConnections(TFDMemTable& aFDMem)
{
    return FetchConnections(
        tasks::kFetchAllConnections, 2,
        [](TGoodsWriter& r) { r.Integer("TaskId", tasks::kFetchAllConnections); }, aFDMem, true);
}

bool TUserManage::FetchRoleIdConnections(std::string_view RoleId, TClientDataSet& aCds)
{
    const auto build = [&](TGoodsWriter& r) {
        r.AnsiString("TargetRoleId", RoleId);
        r.Integer("TaskId", tasks::kFetchRoleIdConnections);
    };
    return FetchConnections(tasks::kFetchRoleIdConnections, 2, build, aCds, false);
}

bool TUserManage::FetchRoleIdConnections(std::string_view RoleId, TFDMemTable& aFDMem)
{
    const auto build = [&](TGoodsWriter& r) {
        r.AnsiString("TargetRoleId", RoleId);
        r.Integer("TaskId", tasks::kFetchRoleIdConnections);
    };
    return FetchConnections(tasks::kFetchRoleIdConnections, 2, build, aFDMem, true);
}

bool TUserManage::FetchAllConnections2(std::int32_t ConnType, std::int32_t IntProp,
                                       std::string_view StrProp, std::string_view RoleId,
                                       TClientDataSet& aCds)
{
    const auto build = [&](TGoodsWriter& r) {
        // Sends every filter at once: connection type, integer property, string property and role
        // id.
        r.Integer("TaskId", tasks::kFetchAllConnections2);
        r.Integer("ConnectionType", ConnType);
        r.Integer("IntProp", IntProp);
        r.AnsiString("StrProp", StrProp);
        r.AnsiString("RoleId", RoleId);
    };
    return FetchConnections(tasks::kFetchAllConnections2, 2, build, aCds, false);
}

bool TUserManage::FetchAllConnections2(std::int32_t ConnType, std::int32_t IntProp,
                                       std::string_view StrProp, std::string_view RoleId,
                                       TFDMemTable& aFDMem)
{
    const auto build = [&](TGoodsWriter& r) {
        r.Integer("TaskId", tasks::kFetchAllConnections2);
        r.Integer("ConnectionType", ConnType);
        r.Integer("IntProp", IntProp);
        r.AnsiString("StrProp", StrProp);
        r.AnsiString("RoleId", RoleId);
    };
    return FetchConnections(tasks::kFetchAllConnections2, 2, build, aFDMem, true);
}

bool TUserManage::GetIntPropConnectionCount(std::int32_t IntProp, std::int32_t& ConnCount)
{
    // Each count reads its own goods: "IntPropConnections", "StrPropConnections" or
    // "RoleIdConnections".
    return Count(
        tasks::kGetIntPropConnectionCount,
        [&](TGoodsWriter& r) {
            r.Integer("TaskId", tasks::kGetIntPropConnectionCount);
            r.Integer("IntProp", IntProp);
        },
        "IntPropConnections", ConnCount);
}

bool TUserManage::GetStrPropConnectionCount(std::string_view StrProp, std::int32_t& ConnCount)
{
    return Count(
        tasks::kGetStrPropConnectionCount,
        [&](TGoodsWriter& r) {
            r.Integer("TaskId", tasks::kGetStrPropConnectionCount);
            r.AnsiString("StrProp", StrProp);
        },
        "StrPropConnections", ConnCount);
}

bool TUserManage::GetRoleIdConnectionCount(std::string_view RoleId, std::int32_t& ConnCount)
{
    return Count(
        tasks::kGetRoleIdConnectionCount,
        [&](TGoodsWriter& r) {
            r.Integer("TaskId", tasks::kGetRoleIdConnectionCount);
            r.AnsiString("RoleId", RoleId);
        },
        "RoleIdConnections", ConnCount);
}

bool TUserManage::RemoveConnection(std::int64_t aConnId)
{
    const auto build = [&](TGoodsWriter& r) {
        r.Integer("TaskId", tasks::kRemoveConnection);
        // The connection id goes as a 64-bit integer. The not-ready step 3 gives an invalid-reply
        // code of step 4.
        r.Int64("ConnectionId", aConnId);
    };
    return Run(tasks::kRemoveConnection, 3, build, [](TVelParcel&) { return true; });
}

}  // namespace marlox
