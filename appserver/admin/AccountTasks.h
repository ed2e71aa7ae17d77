#pragma once
// The account and live-connection tasks of the task port (all checked: the caller's credentials
// or session were accepted first).
//
//   1 list accounts            "UserList" (dataset: UserId, UserName, UserType, UserAttr, UserDesc)
//   2 add an account           "UserId", "UserName", "UserPassword" (encrypted), "UserType",
//                              "UserAttr", "UserDesc" (encrypted)
//   3 update an account        "OldUserId" names it; an empty "UserPassword" keeps the password
//   4 remove an account        "UserId"; the account's live sessions end with it
//  82 change a password        "UserId", "OldUserPassword", "NewUserPassword" (encrypted); the
//                              account's other sessions end (a new password by task 3 too)
//  83 account properties       "UserId"; answers "UserId", "UserName", "UserType", "UserAttr",
//                              "UserDesc"
// 120, 121, 139, 151, 185     live connections as "ConnectionList" (dataset: ConnectionId,
//                              UserId, PeerAddress, IntProp, StrProp, RoleId, LoginTime)
// 129, 130, 154               live connection counts
// 163                         ends the live connection "ConnectionId"
//
// Only administrator accounts (user type 0) are served these tasks, except two: any account may
// change its own password with task 82 (the old password is checked here) and read its own
// properties with task 83. A wrong old password and an unknown account get the same answer.
// Accounts are told apart as the account table tells them apart: "op1", "OP1 " and "óp1" name one
// account, and its sessions are found by the row's own id. New ids may not begin or end with a
// blank, new passwords may not be empty or blanks only.
// Refusal codes: "02" + task + step (account_steps below); appserver/README.md lists them.
#include <cstdint>

#include "appserver/accounts/AccountStore.h"
#include "appserver/log/Logger.h"
#include "appserver/session/LoginThrottle.h"
#include "appserver/session/SessionTable.h"
#include "appserver/task/TaskDispatcher.h"
#include "link/task/TaskNumbers.h"

namespace marlox {

/// Server steps of the account tasks' refusal codes.
namespace account_steps {
inline constexpr int kBadRequest = 51;      ///< a goods is missing or malformed
inline constexpr int kNotAllowed = 56;      ///< not an administrator / another account's
inline constexpr int kNotFound = 57;        ///< no such account or live connection
inline constexpr int kExists = 60;          ///< the account id is taken
inline constexpr int kBadCredentials = 61;  ///< unknown account or wrong old password
inline constexpr int kNoPassword = 62;      ///< an empty or all-blank new password
}  // namespace account_steps

/// Connection types of task 185 ("ConnectionType").
namespace connection_types {
inline constexpr std::int32_t kAll = 0;      ///< every live connection
inline constexpr std::int32_t kIntProp = 1;  ///< those whose IntProp equals "IntProp"
inline constexpr std::int32_t kStrProp = 2;  ///< those whose StrProp equals "StrProp"
inline constexpr std::int32_t kRoleId = 3;   ///< those whose RoleId equals "RoleId"
}  // namespace connection_types

/// Registers the tasks above. Everything passed must outlive the dispatcher's use. `throttle`
/// (may be null) slows down guessing of the old password of task 82 as it slows logins. Throws
/// std::logic_error when one of the tasks is registered already.
void RegisterAccountTasks(TaskDispatcher& dispatcher, AccountStore& accounts,
                          SessionTable& sessions, Logger& log, LoginThrottle* throttle = nullptr);

}  // namespace marlox
