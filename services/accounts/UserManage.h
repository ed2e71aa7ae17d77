// TUserManage: the accounts of the application server (the user ids that may log in) and the
// connections that are live on it. Every operation is one request task of the shared request
// pattern (services/common/RemoteRequest.h) to TargetNodeId.
//
// Operations return true when the server processed the task and leave the error pair on every
// failure: the operation's not-ready, invalid-reply, communication or dataset-load code with the
// shared texts, or the server's own code and text, taken as they come. The server serves the
// account and connection tasks to administrator accounts only; an account may change its own
// password (the server checks the old one) and read its own properties.
//
// One instance serves one request at a time on the thread that calls it; nothing is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "services/common/GoodsWriter.h"
#include "services/common/RemoteRequest.h"

namespace marlox {

class TDataSetCore;
class TClientDataSet;
class TFDMemTable;
class TUserManage;

/// Handlers of the account operations' outcomes; Sender is the component.
using TUserManageEvent = std::function<void(TUserManage& Sender)>;

/// Text of the building failure of FetchStrPropConnections.
inline constexpr std::string_view kGenerateRequestFailsText = "Generate reauest parcel fails.";
/// Text of a dataset result that cannot be loaded.
inline constexpr std::string_view kDecompressReturnDatasetText =
    "Decompress the return dataset fail.";

class TUserManage : public TRemoteComponent {
public:
    /// No connection, time-out 30, an empty target node, no handlers, an empty error pair.
    TUserManage() = default;

    /// Accepts 1..900 seconds; any other value shows "Invalid value! (Must be 1-900 seconds)"
    /// captioned "Invalid" through the UI hook and keeps the old value.
    void SetTaskTimeout(int seconds);

    /// The owner tells the component that the connection goes away: it lets go of it.
    void Notification(const TUserConnection* component) noexcept { ConnectionRemoved(component); }

    // ---- Events -----------------------------------------------------------------------------
    // A success event fires after a successful reply (FetchUserList: after the list loaded); a
    // fail event after the error pair was set, on every failure but a building failure.
    TUserManageEvent OnFetchUserListSuccess, OnFetchUserListFail;
    TUserManageEvent OnAddUserSuccess, OnAddUserFail;
    TUserManageEvent OnUpdateUserSuccess, OnUpdateUserFail;
    TUserManageEvent OnRemoveUserSuccess, OnRemoveUserFail;

    // ---- Accounts -----------------------------------------------------------------------------

    /// The account list (task 1) into the dataset, which is closed first.
    bool FetchUserList(TClientDataSet& aCds);
    bool FetchUserList(TFDMemTable& aFDMem);
    /// Adds an account (task 2).
    bool AddUser(std::string_view aUserId, std::string_view aUserName,
                 std::string_view aUserPassword, int aUserType, std::string_view aUserAttr,
                 std::string_view aUserDesc);
    /// Changes the account OldUserId (task 3); it cannot be renamed. An empty password keeps the
    /// account's password.
    bool UpdateUser(std::string_view OldUserId, std::string_view aUserName,
                    std::string_view aUserPassword, int aUserType, std::string_view aUserAttr,
                    std::string_view aUserDesc);
    /// Removes an account (task 4).
    bool RemoveUser(std::string_view aUserId);
    /// Sets a new password when the old one is right (task 82).
    bool ChangeUserPassword(std::string_view aUserId, std::string_view OldUserPassword,
                            std::string_view NewUserPassword);
    /// The server's reply parcel with the account's properties (task 83). A null PropParcel gets
    /// a new parcel that the caller owns; an existing one has its goods replaced by the reply's.
    bool GetUserProperty(std::string_view aUserId, std::unique_ptr<TVelParcel>& PropParcel);

    // ---- Live connections -------------------------------------------------------------------

    bool FetchIntPropConnections(std::int32_t IntProp, TClientDataSet& aCds);
    bool FetchIntPropConnections(std::int32_t IntProp, TFDMemTable& aFDMem);
    bool FetchStrPropConnections(std::string_view StrProp, TClientDataSet& aCds);
    bool FetchStrPropConnections(std::string_view StrProp, TFDMemTable& aFDMem);
    bool FetchAllConnections(TClientDataSet& aCds);
    bool FetchAllConnections(TFDMemTable& aFDMem);
    bool FetchRoleIdConnections(std::string_view RoleId, TClientDataSet& aCds);
    bool FetchRoleIdConnections(std::string_view RoleId, TFDMemTable& aFDMem);
    /// ConnType is the server's: 0 all, 1 by IntProp, 2 by StrProp, 3 by RoleId.
    bool FetchAllConnections2(std::int32_t ConnType, std::int32_t IntProp, std::string_view StrProp,
                              std::string_view RoleId, TClientDataSet& aCds);
    bool FetchAllConnections2(std::int32_t ConnType, std::int32_t IntProp, std::string_view StrProp,
                              std::string_view RoleId, TFDMemTable& aFDMem);

    /// Counts of live connections. A count the server refuses is a failure with the server's
    /// code and text; ConnCount is then left as it was.
    bool GetIntPropConnectionCount(std::int32_t IntProp, std::int32_t& ConnCount);
    bool GetStrPropConnectionCount(std::string_view StrProp, std::int32_t& ConnCount);
    bool GetRoleIdConnectionCount(std::string_view RoleId, std::int32_t& ConnCount);

    /// Ends a live connection by its id (task 163).
    bool RemoveConnection(std::int64_t aConnId);

private:
    /// Fills the request after the common header.
    using TBuild = std::function<void(TGoodsWriter& request)>;
    /// Reads the results of a processed reply; false with the error pair set when it cannot.
    using TRead = std::function<bool(TVelParcel& reply)>;

    /// One request: readiness (code notReadyStep), header and goods, commit, reply check (the
    /// two steps after notReadyStep), results, events. `buildFailedText` set: a building failure
    /// sets the not-ready code with that text; otherwise it leaves the pair unchanged.
    bool Run(int task, int notReadyStep, const TBuild& build, const TRead& read,
             const TUserManageEvent* onSuccess = nullptr, const TUserManageEvent* onFail = nullptr,
             std::string_view buildFailedText = {});

    /// A dataset result: goods `goods` of the reply into the dataset, loadStep on failure.
    bool FetchDataset(int task, int notReadyStep, const TBuild& build, std::string_view goods,
                      TDataSetCore& dataset, bool memTable,
                      const TUserManageEvent* onSuccess = nullptr,
                      const TUserManageEvent* onFail = nullptr,
                      std::string_view buildFailedText = {});

    bool FetchConnections(int task, int notReadyStep, const TBuild& build, TDataSetCore& dataset,
                          bool memTable, std::string_view buildFailedText = {});

    bool Count(int task, const TBuild& build, std::string_view goods, std::int32_t& ConnCount);
};

}  // namespace marlox
