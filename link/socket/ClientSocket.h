// The client socket component: one TBClientWinSocket with a host, address, service and port,
// switched on and off through Active, whose socket events become the component's events.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "link/socket/WinSocket.h"

namespace marlox {

class TBClientSocket {
public:
    /// A component whose socket's events run on `Queue`'s thread (see TBCustomWinSocket).
    explicit TBClientSocket(std::shared_ptr<TSocketEventQueue> Queue = {});
    /// Clears the handlers first: no event of the component fires while it goes away.
    virtual ~TBClientSocket();
    TBClientSocket(const TBClientSocket&) = delete;
    TBClientSocket& operator=(const TBClientSocket&) = delete;

    /// True from seConnect to seDisconnect.
    bool Active() const noexcept { return FActive.load(); }
    /// Equal value: nothing; otherwise Activate(Value).
    void SetActive(bool Value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }

    // A text equal without regard to case (an equal number) changes nothing; another value
    // while active throws ESocketError "Can't change value while socket is active".
    std::string Host() const;
    void SetHost(std::string_view Value);
    std::string Address() const;
    void SetAddress(std::string_view Value);
    std::string Service() const;
    void SetService(std::string_view Value);
    int Port() const;
    void SetPort(int Value);

    TClientType ClientType() const { return FClientSocket->ClientType(); }
    void SetClientType(TClientType Value) { FClientSocket->SetClientType(Value); }

    /// The owned socket object.
    TBClientWinSocket& Socket() noexcept { return *FClientSocket; }

    // Events (set them before opening; each runs on the owner thread, OnError on the thread
    // whose call failed).
    TSocketNotifyEvent OnLookup, OnConnecting, OnConnect, OnDisconnect, OnRead, OnWrite;
    TClientSocketErrorEvent OnError;

protected:
    /// True: opens the socket when it is not connected; False: closes it.
    virtual void Activate(bool Value);
    virtual void HandleEvent(TBCustomWinSocket& Socket, TSocketEvent SocketEvent);
    virtual void HandleError(TBCustomWinSocket& Socket, TBErrorEvent ErrorEvent, int& ErrorCode);

private:
    void SetText(std::string& field, std::string_view value);

    std::atomic<bool> FActive{false};
    mutable std::mutex FLock;  // guards the texts and the port
    int FPort = 0;
    std::string FAddress;
    std::string FHost;
    std::string FService;
    std::unique_ptr<TBClientWinSocket> FClientSocket;
};

}  // namespace marlox
