// The keep-alive message connection between a client and its user node, as both sides speak it.
//
// Frames in both directions: Int32 L (little-endian, at least 1), then L bytes of a parcel image;
// a sender writes the parcel's length-prefixed image (TVelParcel::GetDataAddress2) and a reader
// collects frames with TAnswerFrameReader (link/task/TaskFrame.h).
//
// The client pushes the heartbeat: "SystemFlag" encrypted "Message_Request", "RequestId"
// Integer 9999. The server pushes parcels told apart by the Integer "ResponseId": 9999 the login
// confirmation and the heartbeat answer ("ProcessResult" True and the session goods), 21 to 26 a
// message from a user or plug-in ("FromUserId" or "FromPluginId" encrypted) or, with the goods
// "P2SP_RPC_Request", a plug-in call (string "_PluginName").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "link/parcel/ParcelLayout.h"

namespace marlox {

/// System flag of the requests a client pushes over the message connection.
inline constexpr std::string_view kMessageRequestFlag = "Message_Request";
/// "RequestId" of the heartbeat request and "ResponseId" of the login push and heartbeat answer.
inline constexpr std::int32_t kKeepAliveHeartbeatId = 9999;
/// "ResponseId" range of pushed messages and plug-in calls.
inline constexpr std::int32_t kFirstPushedMessageId = 21;
inline constexpr std::int32_t kLastPushedMessageId = 26;
/// Largest L a message frame may announce: the largest parcel image a loader accepts.
inline constexpr std::size_t kMaxMessageFrameBytes = static_cast<std::size_t>(parcel::MaxImageSize);

}  // namespace marlox
