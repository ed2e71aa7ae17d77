// Enumerations and event types of the user connection.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace marlox {

class TUserConnection;
class TVelParcel;

/// How the connection talks to the server: a permanent message connection with pushed
/// parcels (keep-alive) or one pooled socket exchange per task (close).
enum class TConnectMode {
    cmKeepAlive,
    cmClose
};

/// Operating system of a server node.
enum class TServerType {
    stWindows,
    stLinux
};

/// Wire byte of a server type: 1 Windows, 2 Linux.
constexpr std::uint8_t ServerTypeByte(TServerType type) noexcept
{
    return type == TServerType::stLinux ? 2 : 1;
}

/// Server type of a wire byte: 2 is Linux, any other value Windows.
constexpr TServerType ServerTypeFromByte(std::uint8_t value) noexcept
{
    return value == 2 ? TServerType::stLinux : TServerType::stWindows;
}

/// Handler of the connection's notifications; `sender` is the connection that fires it.
using TNotifyEvent = std::function<void(TUserConnection& sender)>;
/// Fired by a successful Connect, on the thread that called it.
using TOnConnectSuccess = TNotifyEvent;
/// Fired by a failed Connect, on the thread that called it.
using TOnConnectFail = TNotifyEvent;
/// Fired by Disconnect of a connected connection, on the thread that called it.
using TOnDisconnect = TNotifyEvent;
/// Fired after every successful heartbeat, on the heartbeat timer's thread in close mode.
using TOnHeartbeat = TNotifyEvent;

/// Receives a message pushed in keep-alive mode; the parcel is freed when the handler returns.
using TMessageBroker = std::function<void(TVelParcel& msgParcel, const std::string& fromId)>;
/// Receives a plug-in call pushed in keep-alive mode; the parcel is freed when the handler returns.
using TRpcBroker = std::function<void(const std::string& pluginName, TVelParcel& inParcel)>;

}  // namespace marlox
