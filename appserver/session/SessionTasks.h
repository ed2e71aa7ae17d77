#pragma once
// The login, heartbeat and session-property tasks of the task port.
//
//  999 login (open: it checks the account itself). Request: "UserId", "UserPassword"
//      (encrypted), "FetchNodeList" (Boolean), and in keep-alive mode the Int64 "ConnectionId"
//      of the message connection it is for (handed to the keep-alive hook). Answer: the session answer below; the node
//      address book only when "FetchNodeList" is true. Wrong password and unknown account get
//      the same refusal (session_errors::kLoginRefused), so the answer does not tell which ids
//      exist.
//  195 heartbeat (checked). Refreshes the caller's session and gives the session answer with
//      the node address book. The session is the one named by the optional Int64
//      "ConnectionId" when the caller owns it, else the one the request's "PublicSessionId"
//      stands for, else the caller's latest session from the same address; when none is live
//      (it lapsed, or the server restarted) a new session is opened for the verified account.
//  115 / 116 / 150 (checked): bind "IntProp" (Integer), "StrProp", "RoleId" (string goods) to the
//      session named by the Int64 "ConnectionId"; 122 / 123 / 153 clear them. The session must
//      be live and belong to the caller's account (session_errors::kUnknownConnection).
//
// Session answer goods: "ConnectionId", "PublicSessionId" (Int64); "RootWebPort", "RootWsPort",
// "ThisWebPort", "ThisWsPort" (Integer); "RootServerType" (Byte, 1 Windows, 2 Linux); and the
// binary "NodeList", "PortList", "StatusList". This node is both the root node and the user
// node, so the root and this-node values are the same.
#include <cstdint>
#include <chrono>
#include <functional>

#include "appserver/accounts/AccountStore.h"
#include "appserver/log/Logger.h"
#include "appserver/session/LoginThrottle.h"
#include "appserver/session/SessionTable.h"
#include "appserver/task/NodeDirectory.h"
#include "appserver/task/TaskDispatcher.h"
#include "link/task/TaskNumbers.h"

namespace marlox {

/// Told of a login that names a keep-alive message connection (the Int64 "ConnectionId" the
/// message port pushed to it; 0 for a keep-alive login that names none) once the login has
/// opened its session, with the time its request reached the server.
using KeepAliveLoginHook = std::function<void(std::int64_t pushedConnectionId, const Session&,
                                              std::chrono::steady_clock::time_point loginBegan)>;

/// Registers the eight tasks above. Everything passed must outlive the dispatcher's use.
/// Throws std::logic_error when one of the tasks is registered already.
void RegisterSessionTasks(TaskDispatcher& dispatcher, const NodeDirectory& nodes,
                          AccountStore& accounts, SessionTable& sessions, Logger& log,
                          LoginThrottle* throttle = nullptr,
                          KeepAliveLoginHook onKeepAliveLogin = {});

/// Registers the session tasks and installs the SessionAuthenticator: what a node needs before
/// its ports start.
/// `throttle` (may be null) slows down password guessing in the login and the credential check.
void InstallSessions(TaskDispatcher& dispatcher, const NodeDirectory& nodes, AccountStore& accounts,
                     SessionTable& sessions, Logger& log, LoginThrottle* throttle = nullptr,
                     KeepAliveLoginHook onKeepAliveLogin = {});

}  // namespace marlox
