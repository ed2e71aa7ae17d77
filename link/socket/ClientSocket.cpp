/*
 * Wraps one owned TBClientWinSocket and turns its socket and error callbacks into this component's
 * On* handlers. Active is not set by the caller: it follows the socket, turning true on seConnect
 * or seListen and false on seDisconnect. Activate opens the socket with the stored host, address,
 * service and port, or disconnects it. The setters share FLock with the getters and refuse a real
 * change while Active is true.
 */
#include "link/socket/ClientSocket.h"

#include <utility>

#include "link/core/VelStrUtils.h"

namespace marlox {

TBClientSocket::TBClientSocket(std::shared_ptr<TSocketEventQueue> Queue)
    : FClientSocket(
          std::make_unique<TBClientWinSocket>(TBCustomWinSocket::kInvalidSocket, std::move(Queue)))
{
    // Both lambdas capture this, which is why the destructor detaches them before the component
    // goes.
    FClientSocket->SetOnSocketEvent(
        [this](TBCustomWinSocket& socket, TSocketEvent event) { HandleEvent(socket, event); });
    FClientSocket->SetOnErrorEvent([this](TBCustomWinSocket& socket, TBErrorEvent event,
                                          int& code) { HandleError(socket, event, code); });
}

TBClientSocket::~TBClientSocket()
{
    OnLookup = OnConnecting = OnConnect = OnDisconnect = OnRead = OnWrite = nullptr;
    OnError = nullptr;
    // FClientSocket is the last declared member, so it is destroyed first among the members, right
    // after this body has cut its callbacks.
    FClientSocket->SetOnSocketEvent(nullptr);
    FClientSocket->SetOnErrorEvent(nullptr);
}

void TBClientSocket::SetActive(bool Value)
{
    // Active() only turns true on seConnect, so Open() during a connect that has not been reported
    // yet still reaches Activate, where the Connected() check applies.
    if (Value == Active())
        return;
    Activate(Value);
}

void TBClientSocket::Activate(bool Value)
{
    if (Value) {
        // The last argument is true only for ctBlocking. Active is not set here; it waits for the
        // socket's seConnect.
        if (!FClientSocket->Connected())
            FClientSocket->Open(Host(), Address(), Service(), Port(),
                                ClientType() == TClientType::ctBlocking);
        return;
    }
    // Also a connect still under way is given up.
    if (FClientSocket->SocketHandle() != TBCustomWinSocket::kInvalidSocket)
        FClientSocket->Disconnect(FClientSocket->SocketHandle());
}

// FActive is stored before the handler runs, so OnConnect and OnDisconnect already see the new
// state. seListen changes Active but has no handler, and seAccept has none either.
void TBClientSocket::HandleEvent(TBCustomWinSocket& Socket, TSocketEvent SocketEvent)
{
    TSocketNotifyEvent handler;
    switch (SocketEvent) {
    case TSocketEvent::seLookup:
        handler = OnLookup;
        break;
    case TSocketEvent::seConnecting:
        handler = OnConnecting;
        break;
    case TSocketEvent::seConnect:
        FActive.store(true);
        handler = OnConnect;
        break;
    case TSocketEvent::seDisconnect:
        FActive.store(false);
        handler = OnDisconnect;
        break;
    case TSocketEvent::seListen:
        FActive.store(true);
        break;
    case TSocketEvent::seAccept:
        break;
    case TSocketEvent::seWrite:
        handler = OnWrite;
        break;
    case TSocketEvent::seRead:
        handler = OnRead;
        break;
    }
    if (handler)
        handler(*this, Socket);
}

void TBClientSocket::HandleError(TBCustomWinSocket& Socket, TBErrorEvent ErrorEvent, int& ErrorCode)
{
    // Copies OnError into a local and calls the copy only when it is set; with no handler the
    // error code is left as the socket gave it.
    if (const TClientSocketErrorEvent handler = OnError)
        handler(*this, Socket, ErrorEvent, ErrorCode);
}

// The check and the store happen under one hold of FLock. Because SameText ignores case, setting
// "HOST" over "host" is a no-op and keeps the old spelling, even while active. A real change while
// active throws and leaves the field as it was.
void TBClientSocket::SetText(std::string& field, std::string_view value)
{
    std::lock_guard lock(FLock);
    if (SameText(field, value))
        return;
    if (Active())
        throw ESocketError(std::string(kCannotChangeWhileActive));
    field = std::string(value);
}

std::string TBClientSocket::Host() const
{
    std::lock_guard lock(FLock);
    return FHost;
}
void TBClientSocket::SetHost(std::string_view Value)
{
    SetText(FHost, Value);
}
std::string TBClientSocket::Address() const
{
    std::lock_guard lock(FLock);
    return FAddress;
}
void TBClientSocket::SetAddress(std::string_view Value)
{
    SetText(FAddress, Value);
}
std::string TBClientSocket::Service() const
{
    std::lock_guard lock(FLock);
    return FService;
}
void TBClientSocket::SetService(std::string_view Value)
{
    SetText(FService, Value);
}
int TBClientSocket::Port() const
{
    std::lock_guard lock(FLock);
    return FPort;
}
// Same rules as SetText with plain integer equality: setting 80 again while active returns
// quietly, while 81 throws.
void TBClientSocket::SetPort(int Value)
{
    std::lock_guard lock(FLock);
    if (FPort == Value)
        return;
    if (Active())
        throw ESocketError(std::string(kCannotChangeWhileActive));
    FPort = Value;
}

}  // namespace marlox
