#pragma once
// The plug-in tasks of the task port (all checked: the caller's credentials or session were
// accepted first).
//
//  49 list the plug-ins         "PluginList" (dataset: PluginId, PluginDesc, PluginFilename,
//                               PluginThreadMode, PluginExecMode, Mounted)
//  50 add a plug-in             "PluginId", "PluginDescription", "PluginPassword" (encrypted),
//                               "PluginFilename" (a plain name in the plug-in folder),
//                               "PluginThreadMode", "PluginExecMode"; loaded once and mounted
//  51 update a plug-in          "OldPluginId" names it, then as 50; an empty password keeps it
//  52 remove a plug-in          "PluginId"
//  53 call a plug-in            "PluginId", "PluginPassword", "InParcelStream" (an LZ-compressed
//                               parcel image); answers "OutParcelStream" the same way. The
//                               "remotefiles" plug-in is the file tasks' own.
//  85 a plug-in's properties    "PluginId"; answers the goods of task 50 without the password,
//                               and "Mounted"
// 109 mount / 110 dismount      "PluginId", "PluginPassword"
// 144 call without waiting      as 53; the answer comes before the plug-in runs. The file
//                               tasks register 53 and 144 and hand calls of other plug-ins here
// 160 reload / 164 dismount / 165 remount a preloaded web plug-in   "ReloadPreloadUrl"
// 161 load the new preloaded web plug-ins
// 191 whether a web plug-in is preloaded   "PluginFileName"; answers "Preloaded"
// 168 a script body for the node's script engine: always refused
// 173 an HTTP request the server performs: "AsyncCall", "IsHttps", then encrypted "Url",
//     "Method", "RequestHeaders", "RequestData", "RequestContentType"; answers encrypted
//     "ResponseData", "ResponseContentType", "ResponseHeaders" and "ResponseCode". Only to
//     targets of the allow-list ([Relay] Allow), never to link-local or metadata addresses
//     (HttpRelay.h)
//
// Management (everything but 53, 144, 173 and 191) is served to administrator accounts only; calls
// to any account that gives the plug-in's password. Refusal codes: "02" + task + step
// (plugin_steps below); appserver/README.md lists them.
#include <cstdint>
#include <functional>
#include <string_view>

#include "appserver/log/Logger.h"
#include "appserver/plugin/PluginHost.h"
#include "appserver/task/TaskDispatcher.h"

namespace marlox {

/// Server steps of the plug-in tasks' refusal codes.
namespace plugin_steps {
inline constexpr int kBadRequest = 51;    ///< a goods is missing or malformed
inline constexpr int kNotAllowed = 56;    ///< not an administrator; the script engine
inline constexpr int kNotFound = 57;      ///< no such plug-in, library or web plug-in
inline constexpr int kTooLarge = 58;      ///< the plug-in's answer passes the limit
inline constexpr int kExists = 60;        ///< the plug-in id is taken
inline constexpr int kBadPassword = 61;   ///< unknown plug-in or wrong plug-in password
inline constexpr int kNoPassword = 62;    ///< a new plug-in without a password
inline constexpr int kNotMounted = 63;    ///< the plug-in is dismounted
inline constexpr int kRefused = 64;       ///< the plug-in refused the call (its own text)
inline constexpr int kFailed = 65;        ///< the plug-in does not load, crashed or ended
inline constexpr int kTimedOut = 66;      ///< the plug-in did not answer in time
inline constexpr int kBusy = 67;          ///< too many calls without waiting run already
inline constexpr int kRelayRefused = 68;  ///< a relay target off the allow-list or refused
inline constexpr int kRelayFailed = 69;   ///< the relayed request brought no answer
inline constexpr int kNoFolder = 70;      ///< the server has no plug-in folder
}  // namespace plugin_steps

/// Whether an account id is an administrator's.
using AdministratorCheck = std::function<bool(std::string_view userId)>;

/// Registers the tasks above but 53 and 144. Everything passed must outlive the dispatcher's use.
void RegisterPluginTasks(TaskDispatcher& dispatcher, PluginHost& host,
                         AdministratorCheck isAdministrator, Logger& log);

/// The handler of task 53 for the plug-ins of the registry (the file tasks call it for every
/// plug-in id but their own).
TaskHandler PluginCallHandler(PluginHost& host, Logger& log);
/// The handler of task 144 for the plug-ins of the registry, likewise.
TaskHandler AsyncPluginCallHandler(PluginHost& host, Logger& log);

}  // namespace marlox
