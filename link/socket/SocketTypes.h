// Enumerations and event types of the socket component.
#pragma once

#include <cstdint>
#include <functional>

namespace marlox {

class TBCustomWinSocket;
class TBClientSocket;

/// How a client socket connects: non-blocking with notifications, or blocking.
enum class TClientType {
    ctNonBlocking,
    ctBlocking
};

/// Notifications a socket can ask for; the bit of each (1 << value) is the Windows Sockets
/// notification flag: read 1, write 2, out-of-band 4, accept 8, connect 16, close 32.
enum class TAsyncStyle : std::uint8_t {
    asRead,
    asWrite,
    asOOB,
    asAccept,
    asConnect,
    asClose
};

/// A set of TAsyncStyle, one bit each; empty means a blocking socket.
using TAsyncStyles = std::uint8_t;

constexpr TAsyncStyles AsyncBit(TAsyncStyle style) noexcept
{
    return static_cast<TAsyncStyles>(1u << static_cast<unsigned>(style));
}

constexpr bool HasStyle(TAsyncStyles styles, TAsyncStyle style) noexcept
{
    return (styles & AsyncBit(style)) != 0;
}

/// Read, write, connect and close (51).
inline constexpr TAsyncStyles kDefaultAsyncStyles =
    AsyncBit(TAsyncStyle::asRead) | AsyncBit(TAsyncStyle::asWrite) |
    AsyncBit(TAsyncStyle::asConnect) | AsyncBit(TAsyncStyle::asClose);

enum class TSocketEvent {
    seLookup,
    seConnecting,
    seConnect,
    seDisconnect,
    seListen,
    seAccept,
    seWrite,
    seRead
};

enum class TLookupState {
    lsIdle,
    lsLookupAddress,
    lsLookupService
};

enum class TBErrorEvent {
    eeGeneral,
    eeSend,
    eeReceive,
    eeConnect,
    eeDisconnect,
    eeAccept,
    eeLookup
};

/// A socket object's event handler.
using TSocketEventEvent = std::function<void(TBCustomWinSocket& Socket, TSocketEvent SocketEvent)>;
/// A socket object's error handler; setting ErrorCode to 0 cancels the exception that follows.
using TSocketErrorEvent =
    std::function<void(TBCustomWinSocket& Socket, TBErrorEvent ErrorEvent, int& ErrorCode)>;
/// A client socket component's notification handler.
using TSocketNotifyEvent = std::function<void(TBClientSocket& Sender, TBCustomWinSocket& Socket)>;
/// A client socket component's error handler; setting ErrorCode to 0 cancels the exception.
using TClientSocketErrorEvent = std::function<void(
    TBClientSocket& Sender, TBCustomWinSocket& Socket, TBErrorEvent ErrorEvent, int& ErrorCode)>;

}  // namespace marlox
