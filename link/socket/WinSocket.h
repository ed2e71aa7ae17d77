// A TCP client socket object over POSIX sockets: it owns one socket handle, connects blocking
// or non-blocking, sends and receives without ever raising SIGPIPE, and reports what happens as
// socket events and error events.
//
// Threads: the object belongs to the thread of its event queue (its owner), which makes it,
// opens it and destroys it. Notifications of a non-blocking socket (connect, read, write, close)
// and completed name lookups run there, and socket events always fire there: an event caused on
// another thread (a failing send on a worker thread that disconnects) is posted to the owner.
// Error events fire on the thread whose call failed, because their code decides whether that
// call throws. SendBuf, ReceiveBuf, Disconnect, stream sending, the address properties and the
// claim hold the socket's (re-entrant) lock for their run, so one thread's send, another's
// receive and the owner's close never overlap; no handler is ever called with that lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <netinet/in.h>

#include "link/socket/SocketErrors.h"
#include "link/socket/SocketEventQueue.h"
#include "link/socket/SocketTypes.h"

namespace marlox {

class TSocketNotifier;

class TBCustomWinSocket {
public:
    /// The handle of no socket.
    static constexpr int kInvalidSocket = -1;
    /// Bytes read from a pending stream per send.
    static constexpr int kStreamPiece = 4096;

    /// An object for `ASocket` (kInvalidSocket: none yet; a valid handle counts as connected)
    /// whose events run on `Queue`'s thread; without a queue, on the user-interface thread of
    /// link/core/UiServices.h (made on the calling thread, which must be that thread).
    explicit TBCustomWinSocket(int ASocket = kInvalidSocket,
                               std::shared_ptr<TSocketEventQueue> Queue = {});
    /// Disconnects (firing seDisconnect) when connected, closes any handle, stops the poll
    /// thread. Destroy the object on its owner thread.
    virtual ~TBCustomWinSocket();
    TBCustomWinSocket(const TBCustomWinSocket&) = delete;
    TBCustomWinSocket& operator=(const TBCustomWinSocket&) = delete;

    /// Opens a client connection to `Name` (resolved), else the dotted `Address`, at the port of
    /// `Service`, else `Port`. Block: resolves and connects now; otherwise the name and service
    /// are looked up off the owner thread and the connect ends with a notification. Throws
    /// ESocketError ("Socket already open", "Can't create new socket", "No address specified",
    /// or the failing call).
    void Open(std::string_view Name, std::string_view Address, std::string_view Service, int Port,
              bool Block);
    /// Disconnect of the own handle.
    void Close();
    /// Cancels a pending lookup; when `Socket` is this object's handle, closes it, forgets the
    /// address and a pending stream, and fires seDisconnect.
    virtual void Disconnect(int Socket);

    void Lock() { FSocketLock.lock(); }
    void Unlock() { FSocketLock.unlock(); }

    /// One send of up to `Count` bytes: the bytes sent; -1 when the buffer is full; -2 when not
    /// connected or on an error (after OnErrorEvent and a disconnect; throws ESocketError
    /// naming "send" unless the handler set the code to 0).
    int SendBuf(const void* Buf, int Count);
    /// SendBuf of the bytes of `S`.
    int SendText(std::string_view S);
    /// Takes the stream and sends it in pieces of 4096 bytes as the socket takes them; false
    /// (the stream not taken) when one is pending already.
    bool SendStream(std::unique_ptr<std::istream> AStream);
    /// SendStream, then disconnects once the stream is sent.
    bool SendStreamThenDrop(std::unique_ptr<std::istream> AStream);
    /// Count -1: ReceiveLength. Otherwise one receive of at most `Count` bytes: the bytes read,
    /// 0 when not connected or the peer has closed, -1 when nothing waits or on an error (after
    /// OnErrorEvent and a disconnect; throws ESocketError naming "recv" unless the handler set
    /// the code to 0).
    int ReceiveBuf(void* Buf, int Count);
    /// Bytes waiting to be read; 0 when not connected, -1/-2 when the query fails.
    int ReceiveLength();
    /// Every waiting byte as one text.
    std::string ReceiveText();

    /// Claims the socket: true when it was free (it is then in use).
    bool TryToUse();
    bool InUse() const;
    void SetInUse(bool Value);

    /// Blocking host lookup: the first IPv4 address; 0.0.0.0 when the name does not resolve.
    static in_addr LookupName(std::string_view Name);
    /// Blocking lookup of a TCP service's port; 0 when it does not resolve.
    static int LookupService(std::string_view Service);

    /// The socket's own address in dotted form; empty without a socket.
    std::string LocalAddress() const;
    /// The machine's name; empty without a socket.
    std::string LocalHost() const;
    /// The socket's own port; -1 without a socket.
    int LocalPort() const;
    /// The peer's address in dotted form; empty when not connected. Throws ESocketError naming
    /// "getpeername" when the peer cannot be read.
    std::string RemoteAddress() const;
    /// The peer's port; 0 when not connected.
    int RemotePort() const;
    /// The peer's name by reverse lookup; empty when not connected or it has none.
    std::string RemoteHost() const;
    /// The peer's address; zeroed when not connected or it cannot be read.
    sockaddr_in RemoteAddr() const;

    bool Connected() const noexcept { return FConnected.load(); }
    sockaddr_in Addr() const;
    TAsyncStyles ASyncStyles() const;
    /// Takes the new set and applies it at once to an open socket (empty: blocking mode).
    void SetASyncStyles(TAsyncStyles Value);
    int SocketHandle() const;
    TLookupState LookupState() const;

    TSocketEventEvent OnSocketEvent() const;
    void SetOnSocketEvent(TSocketEventEvent Handler);
    TSocketErrorEvent OnErrorEvent() const;
    void SetOnErrorEvent(TSocketErrorEvent Handler);

    /// Free for the owner.
    void* Data = nullptr;

    /// The queue the object's events run on.
    const std::shared_ptr<TSocketEventQueue>& Queue() const noexcept { return FQueue; }

protected:
    virtual void Accept(int Socket);
    virtual void Connect(int Socket);
    virtual void Read(int Socket);
    virtual void Write(int Socket);

    /// Fires OnSocketEvent on the owner thread: at once there, posted from any other thread.
    void FireSocketEvent(TSocketEvent SocketEvent);
    /// Fires OnErrorEvent on the calling thread; the handler may change the code.
    void FireErrorEvent(TBErrorEvent ErrorEvent, int& ErrorCode);

    /// Marks the object connected.
    void SetConnected(bool Value) noexcept { FConnected.store(Value); }

private:
    struct LookupAnswer;

    void ApplyStyles(bool connecting);
    void ContinueLookup();
    void StartLookup(bool host, std::string name);
    void LookupDone(std::uint64_t id, const LookupAnswer& answer);
    void DoOpen();
    void HandleNotification(int socket, TAsyncStyle event, int errorCode);
    bool SendPendingStream();
    bool ValidSocket() const;  // with FSocketLock held
    // Throws for a failed call unless it only would have blocked.
    void CheckResult(int result, int error, std::string_view api);

    mutable std::recursive_mutex FSocketLock;
    int FSocket = kInvalidSocket;
    std::atomic<bool> FConnected{false};
    std::unique_ptr<std::istream> FSendStream;
    bool FDropAfterSend = false;
    sockaddr_in FAddr{};
    TAsyncStyles FAsyncStyles = kDefaultAsyncStyles;
    TLookupState FLookupState = TLookupState::lsIdle;
    std::uint64_t FLookupHandle = 0;  // the pending lookup, 0 when none
    std::uint64_t FLastLookup = 0;
    std::string FService;
    int FPort = 0;
    bool FClient = true;
    bool FInUse = false;

    mutable std::mutex FEventLock;  // guards the two handlers
    TSocketEventEvent FOnSocketEvent;
    TSocketErrorEvent FOnErrorEvent;

    std::shared_ptr<TSocketEventQueue> FQueue;
    std::unique_ptr<TSocketNotifier> FNotifier;  // made on first need, under FSocketLock
    // Tasks posted to the owner run only while this lives.
    std::shared_ptr<int> FAlive = std::make_shared<int>(0);
};

/// The client variant: a connect notification marks it connected and fires seConnect.
class TBClientWinSocket : public TBCustomWinSocket {
public:
    using TBCustomWinSocket::TBCustomWinSocket;

    TClientType ClientType() const;
    /// Throws ESocketError "Can't change value while socket is active" while connected;
    /// otherwise the type, with the empty set (blocking) or the default set (non-blocking).
    void SetClientType(TClientType Value);

protected:
    void Connect(int Socket) override;

private:
    std::atomic<TClientType> FClientType{TClientType::ctNonBlocking};
};

}  // namespace marlox
