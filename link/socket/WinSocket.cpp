/*
 * Implements a socket object with Windows Sockets style events on top of POSIX sockets. Open
 * either resolves and connects at once on the caller's thread, or runs name and service lookups on
 * detached threads whose answers are posted back to the owner queue and drive ContinueLookup until
 * DoOpen connects. ApplyStyles registers the handle with a TSocketNotifier whose poll-thread
 * callbacks only post to the queue, so HandleNotification and the Read, Write, Connect and
 * Disconnect steps run on the owner thread. FSocketLock guards the handle, address, lookup state
 * and pending send stream, and FEventLock guards the handlers. Posted tasks hold a weak pointer to
 * FAlive and do nothing once the object is gone, and FLookupHandle ids make stale lookup answers
 * drop out.
 */
#include "link/socket/WinSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "link/socket/SocketNotifier.h"

namespace marlox {
namespace {

// IPv4 wildcard with port 0, used as the "no address yet" value: DoOpen refuses to connect to it,
// and Disconnect resets FAddr to it.
sockaddr_in AnyAddress()
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    return address;
}

// EINPROGRESS counts as well, so a non-blocking connect that is still under way is not treated as
// a failure by CheckResult or DoOpen.
bool WouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS;
}

// If inet_ntop fails, the zeroed buffer turns into an empty string.
std::string Dotted(in_addr address)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

}  // namespace

// The result of a lookup run off the owner thread.
struct TBCustomWinSocket::LookupAnswer {
    // LookupDone reads a nonzero Code as a failed lookup; address and port are then ignored.
    TSocketFault fault;  // Code 0 when it succeeded
    in_addr address{};
    int port = 0;
};

// A handle passed in counts as connected at once. Without a queue, a TUiEventQueue is made,
// because FireSocketEvent and the notifier callbacks dereference FQueue.
TBCustomWinSocket::TBCustomWinSocket(int ASocket, std::shared_ptr<TSocketEventQueue> Queue)
    : FSocket(ASocket), FAddr(AnyAddress()), FQueue(std::move(Queue))
{
    if (!FQueue)
        FQueue = std::make_shared<TUiEventQueue>();
    FConnected.store(ASocket != kInvalidSocket);
}

// The order matters. Disconnect fires seDisconnect while the handlers are still set. The handlers
// are then cleared, and FAlive is dropped so queued tasks become no-ops. The handle is unwatched
// before it is closed. The notifier is moved out so it is destroyed when the function returns,
// after FSocketLock is released.
TBCustomWinSocket::~TBCustomWinSocket()
{
    if (Connected())
        Disconnect(SocketHandle());
    {
        std::lock_guard lock(FEventLock);
        FOnSocketEvent = nullptr;
        FOnErrorEvent = nullptr;
    }
    // Every posted notification or lookup answer holds a weak_ptr to this, and its lock() fails
    // from here on.
    FAlive.reset();
    std::unique_ptr<TSocketNotifier> notifier;
    {
        std::lock_guard lock(FSocketLock);
        // Cancels any pending lookup: LookupDone drops answers whose id no longer matches.
        FLookupHandle = 0;
        if (FSocket != kInvalidSocket) {
            if (FNotifier)
                FNotifier->Unwatch(FSocket);
            ::close(FSocket);
            FSocket = kInvalidSocket;
        }
        notifier = std::move(FNotifier);
    }
}

// ---- Events -------------------------------------------------------------------------------

TSocketEventEvent TBCustomWinSocket::OnSocketEvent() const
{
    std::lock_guard lock(FEventLock);
    return FOnSocketEvent;
}

void TBCustomWinSocket::SetOnSocketEvent(TSocketEventEvent Handler)
{
    std::lock_guard lock(FEventLock);
    FOnSocketEvent = std::move(Handler);
}

TSocketErrorEvent TBCustomWinSocket::OnErrorEvent() const
{
    std::lock_guard lock(FEventLock);
    return FOnErrorEvent;
}

void TBCustomWinSocket::SetOnErrorEvent(TSocketErrorEvent Handler)
{
    std::lock_guard lock(FEventLock);
    FOnErrorEvent = std::move(Handler);
}

void TBCustomWinSocket::FireSocketEvent(TSocketEvent SocketEvent)
{
    // On the owner thread the handler runs at once. It is copied under FEventLock and called
    // outside it, so the handler may replace handlers without deadlocking.
    if (FQueue->OnOwnerThread()) {
        if (const TSocketEventEvent handler = OnSocketEvent())
            handler(*this, SocketEvent);
        return;
    }
    // From other threads the event is posted, and it is dropped if the object is destroyed before
    // the task runs.
    FQueue->Post([alive = std::weak_ptr<int>(FAlive), this, SocketEvent] {
        if (alive.lock())
            if (const TSocketEventEvent handler = OnSocketEvent())
                handler(*this, SocketEvent);
    });
}

void TBCustomWinSocket::FireErrorEvent(TBErrorEvent ErrorEvent, int& ErrorCode)
{
    // Runs on the calling thread. Callers throw only if the code is still nonzero afterwards, so a
    // handler that sets it to 0 silences the error. With no handler, the code stays as it was.
    if (const TSocketErrorEvent handler = OnErrorEvent())
        handler(*this, ErrorEvent, ErrorCode);
}

// ---- Opening ------------------------------------------------------------------------------

void TBCustomWinSocket::CheckResult(int result, int error, std::string_view api)
{
    // Example: a non-blocking connect returns -1 with EINPROGRESS, so nothing is thrown;
    // ECONNREFUSED throws with the api name in the text.
    if (result == 0 || WouldBlock(error))
        return;
    throw ESocketError(WinSocketErrorText(FaultOfErrno(error), api));
}

bool TBCustomWinSocket::ValidSocket() const
{
    return FSocket != kInvalidSocket;
}

// With Block, resolution and connect happen synchronously. Name beats Address, and Service beats
// Port. Without Block, a Name starts an async host lookup, an Address goes straight to
// ContinueLookup, and neither raises an eeLookup error.
void TBCustomWinSocket::Open(std::string_view Name, std::string_view Address,
                             std::string_view Service, int Port, bool Block)
{
    if (Connected())
        throw ESocketError(std::string(kSocketAlreadyOpen));
    {
        std::lock_guard lock(FSocketLock);
        // The old handle is unwatched before close, so the notifier never reports for a closed
        // descriptor.
        if (ValidSocket()) {
            // The handle of an open that failed or is still under way: dropped quietly.
            if (FNotifier)
                FNotifier->Unwatch(FSocket);
            ::close(FSocket);
        }
        FLookupHandle = 0;
        FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (!ValidSocket())
            throw ESocketError(std::string(kCannotCreateSocket));
        // The result of setsockopt is ignored; the socket works without TCP_NODELAY.
        const int one = 1;
        ::setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    FireSocketEvent(TSocketEvent::seLookup);
    if (Block) {
        sockaddr_in address = AnyAddress();
        if (!Name.empty())
            address.sin_addr = LookupName(Name);
        else if (!Address.empty())
            address.sin_addr.s_addr = ::inet_addr(std::string(Address).c_str());
        else
            throw ESocketError(std::string(kNoAddressSpecified));
        // An unknown service makes LookupService return 0, so the port becomes 0.
        const int port = Service.empty() ? Port : LookupService(Service);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        {
            std::lock_guard lock(FSocketLock);
            FAddr = address;
        }
        DoOpen();
        return;
    }
    {
        std::lock_guard lock(FSocketLock);
        FClient = true;
        FService = std::string(Service);
        FPort = Port;
        FLookupState = TLookupState::lsIdle;
    }
    if (!Name.empty()) {
        {
            std::lock_guard lock(FSocketLock);
            FLookupState = TLookupState::lsLookupAddress;
        }
        StartLookup(true, std::string(Name));
        return;
    }
    // If the error handler zeroes the code, the fresh handle is closed quietly and Open returns
    // without throwing.
    if (Address.empty()) {
        int code = wsa::kNoAddress;
        FireErrorEvent(TBErrorEvent::eeLookup, code);
        Disconnect(SocketHandle());
        if (code != 0)
            throw ESocketError(std::string(kNoAddressSpecified));
        return;
    }
    {
        std::lock_guard lock(FSocketLock);
        // A literal address needs no host lookup, so the state jumps to the point after it and
        // ContinueLookup handles the port.
        FAddr.sin_addr.s_addr = ::inet_addr(std::string(Address).c_str());
        FLookupState = TLookupState::lsLookupAddress;
    }
    ContinueLookup();
}

void TBCustomWinSocket::ContinueLookup()
{
    std::string service;
    {
        std::lock_guard lock(FSocketLock);
        if (FLookupState == TLookupState::lsLookupAddress) {
            if (!FService.empty()) {
                service = FService;
                FLookupState = TLookupState::lsLookupService;
            } else {
                FAddr.sin_port = htons(static_cast<std::uint16_t>(FPort));
                FLookupState = TLookupState::lsLookupService;
            }
        }
    }
    // Started outside FSocketLock; StartLookup takes the lock itself.
    if (!service.empty()) {
        StartLookup(false, std::move(service));
        return;
    }
    {
        std::lock_guard lock(FSocketLock);
        // Only a state that has reached lsLookupService proceeds to connect; any other state
        // leaves the socket as it is.
        if (FLookupState != TLookupState::lsLookupService)
            return;
        FLookupState = TLookupState::lsIdle;
    }
    DoOpen();
}

void TBCustomWinSocket::StartLookup(bool host, std::string name)
{
    // Each lookup gets a new id. A later lookup, or any reset of FLookupHandle to 0 by Open,
    // Disconnect or the destructor, makes this answer stale.
    std::uint64_t id = 0;
    {
        std::lock_guard lock(FSocketLock);
        id = ++FLastLookup;
        FLookupHandle = id;
    }
    // The lookup may take long: it runs on a thread of its own and posts its answer, which is
    // dropped when the lookup was cancelled or the object has gone meanwhile.
    std::thread([queue = FQueue, alive = std::weak_ptr<int>(FAlive), this, id, host,
                 name = std::move(name)] {
        // The thread builds the answer without touching the object; `this` is used only inside the
        // posted task, after the alive check.
        LookupAnswer answer;
        if (host) {
            addrinfo hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* found = nullptr;
            const int result = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
            if (result != 0 || found == nullptr) {
                // A success with no entries is reported as EAI_NONAME. errno is passed as well for
                // system-level lookup failures.
                answer.fault = FaultOfLookup(result == 0 ? EAI_NONAME : result, errno);
            } else {
                // Only the first IPv4 result is used.
                answer.address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
            }
            if (found != nullptr)
                ::freeaddrinfo(found);
        } else {
            answer.port = LookupService(name);
            // A port of 0 is LookupService's failure value, so it becomes an EAI_SERVICE fault.
            if (answer.port == 0)
                answer.fault = FaultOfLookup(EAI_SERVICE, 0);
        }
        queue->Post([alive, this, id, answer] {
            if (alive.lock())
                LookupDone(id, answer);
        });
    }).detach();
}

// Runs on the owner thread through the queue. A failed lookup fires eeLookup, closes the handle,
// and throws unless the handler zeroed the code.
void TBCustomWinSocket::LookupDone(std::uint64_t id, const LookupAnswer& answer)
{
    TLookupState state = TLookupState::lsIdle;
    {
        std::lock_guard lock(FSocketLock);
        if (id != FLookupHandle)
            return;
        FLookupHandle = 0;
        state = FLookupState;
    }
    if (answer.fault.Code != 0) {
        int code = answer.fault.Code;
        FireErrorEvent(TBErrorEvent::eeLookup, code);
        Disconnect(SocketHandle());
        if (code != 0)
            throw ESocketError(WinSocketErrorText({code, answer.fault.Text}, "ASync Lookup"));
        return;
    }
    {
        std::lock_guard lock(FSocketLock);
        if (state == TLookupState::lsLookupAddress) {
            FAddr.sin_addr = answer.address;
        } else if (state == TLookupState::lsLookupService) {
            FAddr.sin_port = htons(static_cast<std::uint16_t>(answer.port));
            // FService is cleared so that ContinueLookup does not start another service lookup and
            // goes on to connect.
            FPort = 0;
            FService.clear();
            FLookupState = TLookupState::lsLookupService;
        }
    }
    ContinueLookup();
}

void TBCustomWinSocket::DoOpen()
{
    // seConnecting fires before the lock is taken. If the handle was closed meanwhile, the method
    // returns without connecting.
    FireSocketEvent(TSocketEvent::seConnecting);
    int result = 0;
    int error = 0;
    TAsyncStyles styles = 0;
    {
        std::lock_guard lock(FSocketLock);
        if (!ValidSocket())
            return;
        styles = FAsyncStyles;
        const int flags = ::fcntl(FSocket, F_GETFL);
        ::fcntl(FSocket, F_SETFL, styles == 0 ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
        const sockaddr_in address = FAddr;
        if (address.sin_addr.s_addr == htonl(INADDR_ANY)) {
            // A name that did not resolve: no connect to this machine by accident.
            result = -1;
            error = EADDRNOTAVAIL;
        } else {
            // Only a blocking connect is retried after EINTR.
            do {
                result =
                    ::connect(FSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
                error = result == 0 ? 0 : errno;
            } while (error == EINTR && styles == 0);
        }
        // The handle is registered before CheckResult may throw, with connecting=true, so the end
        // of a pending connect is reported as asConnect first.
        if (result == 0 || WouldBlock(error))
            ApplyStyles(true);
        FLookupState = TLookupState::lsIdle;
    }
    CheckResult(result, error, "connect");
    // Without asConnect in the set, the socket counts as connected here and seConnect fires at
    // once, even while a non-blocking connect is still under way.
    if (!HasStyle(styles, TAsyncStyle::asConnect)) {
        {
            std::lock_guard lock(FSocketLock);
            if (ValidSocket())
                FConnected.store(true);
        }
        FireSocketEvent(TSocketEvent::seConnect);
    }
}

// Asks the poll thread for the notifications of the set, or switches to blocking mode when it
// is empty; with FSocketLock held.
void TBCustomWinSocket::ApplyStyles(bool connecting)
{
    // The notifier is created lazily, one per object. Watch replaces an earlier watch, so
    // SetASyncStyles can call this again with connecting=false. The callback runs on the poll
    // thread and only posts, which keeps to the notifier's rule against calling back into it.
    if (!ValidSocket())
        return;
    const int flags = ::fcntl(FSocket, F_GETFL);
    if (FAsyncStyles == 0) {
        if (FNotifier)
            FNotifier->Unwatch(FSocket);
        ::fcntl(FSocket, F_SETFL, flags & ~O_NONBLOCK);
        return;
    }
    ::fcntl(FSocket, F_SETFL, flags | O_NONBLOCK);
    if (!FNotifier)
        FNotifier = std::make_unique<TSocketNotifier>();
    FNotifier->Watch(FSocket, FAsyncStyles, connecting,
                     [queue = FQueue, alive = std::weak_ptr<int>(FAlive),
                      this](int socket, TAsyncStyle event, int code) {
                         queue->Post([alive, this, socket, event, code] {
                             if (alive.lock())
                                 HandleNotification(socket, event, code);
                         });
                     });
}

void TBCustomWinSocket::HandleNotification(int socket, TAsyncStyle event, int errorCode)
{
    // A nonzero code becomes an error event whose kind depends on the notification; out-of-band
    // errors fall back to eeGeneral.
    if (errorCode != 0) {
        TBErrorEvent kind = TBErrorEvent::eeGeneral;
        switch (event) {
        case TAsyncStyle::asConnect:
            kind = TBErrorEvent::eeConnect;
            break;
        case TAsyncStyle::asClose:
            kind = TBErrorEvent::eeDisconnect;
            break;
        case TAsyncStyle::asRead:
            kind = TBErrorEvent::eeReceive;
            break;
        case TAsyncStyle::asWrite:
            kind = TBErrorEvent::eeSend;
            break;
        case TAsyncStyle::asAccept:
            kind = TBErrorEvent::eeAccept;
            break;
        default:
            break;
        }
        int code = errorCode;
        FireErrorEvent(kind, code);
        if (code != 0)
            throw ESocketError(AsyncSocketErrorText(code));
        // Reached only when the handler zeroed the code. The socket is closed only if it is still
        // the current, connected handle.
        if (socket == SocketHandle() && Connected())
            Disconnect(socket);
        return;
    }
    // Each handler below compares the socket with the current handle, so notifications for a
    // replaced handle have no effect.
    switch (event) {
    case TAsyncStyle::asRead:
        Read(socket);
        break;
    case TAsyncStyle::asWrite:
        Write(socket);
        break;
    case TAsyncStyle::asAccept:
        Accept(socket);
        break;
    case TAsyncStyle::asConnect:
        Connect(socket);
        break;
    case TAsyncStyle::asClose:
        Disconnect(socket);
        break;
    default:
        break;
    }
}

void TBCustomWinSocket::Close()
{
    Disconnect(SocketHandle());
}

void TBCustomWinSocket::Disconnect(int Socket)
{
    // Acts only when Socket is the current handle, so stale or repeated calls do nothing and
    // seDisconnect fires once per handle. It also drops a pending send stream and cancels any
    // lookup.
    bool closed = false;
    {
        std::lock_guard lock(FSocketLock);
        FLookupHandle = 0;
        if (Socket != kInvalidSocket && Socket == FSocket) {
            if (FNotifier)
                FNotifier->Unwatch(FSocket);
            ::close(FSocket);
            FSocket = kInvalidSocket;
            FAddr = AnyAddress();
            FConnected.store(false);
            FSendStream.reset();
            FDropAfterSend = false;
            FLookupState = TLookupState::lsIdle;
            closed = true;
        }
    }
    // Fired after the handle is closed and the lock left, so a handler may do anything.
    if (closed)
        FireSocketEvent(TSocketEvent::seDisconnect);
}

// ---- Transfers ----------------------------------------------------------------------------

int TBCustomWinSocket::SendBuf(const void* Buf, int Count)
{
    // Returns the bytes sent, -1 when the buffer is full, or -2 when not connected or after a
    // failure. A negative Count sends 0 bytes. MSG_NOSIGNAL turns a broken pipe into an EPIPE
    // error instead of a signal.
    TSocketFault fault;
    int handle = kInvalidSocket;
    {
        std::lock_guard lock(FSocketLock);
        if (!Connected() || !ValidSocket())
            return -2;
        const ssize_t sent =
            ::send(FSocket, Buf, static_cast<std::size_t>(Count < 0 ? 0 : Count), MSG_NOSIGNAL);
        if (sent >= 0)
            return static_cast<int>(sent);
        const int error = errno;
        if (WouldBlock(error)) {
            // Rearming write means one more asWrite arrives once the buffer drains, so the owner
            // gets seWrite and can retry.
            if (FNotifier)
                FNotifier->Rearm(FSocket, TAsyncStyle::asWrite);
            return -1;
        }
        fault = FaultOfErrno(error);
        handle = FSocket;
    }
    int code = fault.Code;
    FireErrorEvent(TBErrorEvent::eeSend, code);
    Disconnect(handle);
    if (code != 0)
        throw ESocketError(WinSocketErrorText({code, fault.Text}, "send"));
    return -2;
}

int TBCustomWinSocket::SendText(std::string_view S)
{
    return SendBuf(S.data(), static_cast<int>(S.size()));
}

// Count -1 returns the byte count waiting, via FIONREAD, without reading. Otherwise it returns the
// bytes read, 0 when not connected or when the peer has closed, and -1 for would-block, EINTR or
// after a handled failure.
int TBCustomWinSocket::ReceiveBuf(void* Buf, int Count)
{
    TSocketFault fault;
    int handle = kInvalidSocket;
    {
        std::lock_guard lock(FSocketLock);
        if (!Connected() || !ValidSocket())
            return 0;
        if (Count == -1) {
            int waiting = 0;
            if (::ioctl(FSocket, FIONREAD, &waiting) != 0)
                return WouldBlock(errno) ? -1 : -2;
            return waiting;
        }
        const ssize_t got =
            ::recv(FSocket, Buf, static_cast<std::size_t>(Count < 0 ? 0 : Count), 0);
        const int error = got < 0 ? errno : 0;
        // Read is rearmed after every recv attempt, so the next asRead comes only once the owner
        // has received again and more bytes wait.
        if (FNotifier)
            FNotifier->Rearm(FSocket, TAsyncStyle::asRead);
        if (got >= 0)
            return static_cast<int>(got);
        if (WouldBlock(error) || error == EINTR)
            return -1;
        fault = FaultOfErrno(error);
        handle = FSocket;
    }
    int code = fault.Code;
    FireErrorEvent(TBErrorEvent::eeReceive, code);
    Disconnect(handle);
    if (code != 0)
        throw ESocketError(WinSocketErrorText({code, fault.Text}, "recv"));
    return -1;
}

int TBCustomWinSocket::ReceiveLength()
{
    return ReceiveBuf(nullptr, -1);
}

// Example: 12 bytes waiting gives a 12-byte buffer. If recv returns 7, the text shrinks to 7; on
// -1 it becomes empty.
std::string TBCustomWinSocket::ReceiveText()
{
    const int waiting = ReceiveLength();
    if (waiting <= 0)
        return {};
    std::string text(static_cast<std::size_t>(waiting), '\0');
    const int got = ReceiveBuf(text.data(), waiting);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

// Only one stream may be pending. A refused stream stays in the parameter and is destroyed on
// return. An accepted stream is sent at once, as far as the socket buffer allows.
bool TBCustomWinSocket::SendStream(std::unique_ptr<std::istream> AStream)
{
    {
        std::lock_guard lock(FSocketLock);
        if (FSendStream)
            return false;
        FSendStream = std::move(AStream);
    }
    SendPendingStream();
    return true;
}

// The drop flag is set before sending, so a stream that finishes inside the first
// SendPendingStream still closes the socket.
bool TBCustomWinSocket::SendStreamThenDrop(std::unique_ptr<std::istream> AStream)
{
    {
        std::lock_guard lock(FSocketLock);
        if (FSendStream)
            return false;
        FDropAfterSend = true;
    }
    if (!SendStream(std::move(AStream))) {
        std::lock_guard lock(FSocketLock);
        FDropAfterSend = false;
        return false;
    }
    return true;
}

// Returns false only when no stream is pending, which is how Write knows to give the owner
// seWrite. Each piece is sent from its recorded start position. Example: a piece read at offset 0
// of which only 1000 bytes go out is re-read from offset 1000.
bool TBCustomWinSocket::SendPendingStream()
{
    TSocketFault fault;
    int handle = kInvalidSocket;
    bool drop = false;
    {
        std::lock_guard lock(FSocketLock);
        if (!FSendStream)
            return false;
        if (!Connected() || !ValidSocket())
            return true;
        std::istream& stream = *FSendStream;
        char piece[kStreamPiece];
        auto finish = [&] {
            drop = FDropAfterSend;
            FDropAfterSend = false;
            FSendStream.reset();
        };
        for (;;) {
            const std::streampos start = stream.tellg();
            stream.read(piece, sizeof piece);
            const std::streamsize got = stream.gcount();
            if (got <= 0) {
                finish();
                break;
            }
            const ssize_t sent =
                ::send(FSocket, piece, static_cast<std::size_t>(got), MSG_NOSIGNAL);
            if (sent < 0) {
                const int error = errno;
                // A short final read sets eof and fail bits; without clear() the seekg back would
                // fail.
                stream.clear();
                stream.seekg(start);
                // On a full buffer the piece is rewound and write rearmed. The next asWrite
                // reaches Write, which calls this method again to resume.
                if (WouldBlock(error) || error == EINTR) {
                    if (FNotifier)
                        FNotifier->Rearm(FSocket, TAsyncStyle::asWrite);
                    break;
                }
                fault = FaultOfErrno(error);
                handle = FSocket;
                break;
            }
            if (sent < got) {
                stream.clear();
                stream.seekg(start + static_cast<std::streamoff>(sent));
                continue;
            }
            // Ends the stream after a fully sent piece that reached the end, without one more
            // empty read.
            if (stream.peek() == std::char_traits<char>::eof()) {
                finish();
                break;
            }
        }
    }
    // Disconnect and the handler run outside FSocketLock because Disconnect takes the lock itself.
    if (handle != kInvalidSocket) {
        // A failed stream send is reported through the error event only; nothing is thrown.
        int code = fault.Code;
        FireErrorEvent(TBErrorEvent::eeSend, code);
        Disconnect(handle);
        return true;
    }
    if (drop)
        Disconnect(SocketHandle());
    return true;
}

// ---- Notifications ------------------------------------------------------------------------

void TBCustomWinSocket::Accept(int) {}

// The base object does nothing when a connect ends.
void TBCustomWinSocket::Connect(int) {}

void TBCustomWinSocket::Read(int Socket)
{
    // Notifications for a handle that is no longer current are ignored.
    if (Socket == SocketHandle())
        FireSocketEvent(TSocketEvent::seRead);
}

void TBCustomWinSocket::Write(int Socket)
{
    if (Socket != SocketHandle())
        return;
    // A pending stream takes every write notification until it is done; only then does the owner
    // see seWrite.
    if (!SendPendingStream())
        FireSocketEvent(TSocketEvent::seWrite);
}

// ---- Claim, lookups, addresses ------------------------------------------------------------

bool TBCustomWinSocket::TryToUse()
{
    // A test-and-set under FSocketLock, so at most one caller claims the object until
    // SetInUse(false).
    std::lock_guard lock(FSocketLock);
    if (FInUse)
        return false;
    FInUse = true;
    return true;
}

bool TBCustomWinSocket::InUse() const
{
    std::lock_guard lock(FSocketLock);
    return FInUse;
}

void TBCustomWinSocket::SetInUse(bool Value)
{
    std::lock_guard lock(FSocketLock);
    FInUse = Value;
}

in_addr TBCustomWinSocket::LookupName(std::string_view Name)
{
    in_addr address{};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(std::string(Name).c_str(), nullptr, &hints, &found) == 0 && found != nullptr)
        address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    if (found != nullptr)
        ::freeaddrinfo(found);
    return address;
}

int TBCustomWinSocket::LookupService(std::string_view Service)
{
    servent entry{};
    servent* found = nullptr;
    // The reentrant variant lets the lookup threads call this concurrently. It returns the
    // host-order port, or 0 for an unknown service.
    char buffer[1024];
    if (::getservbyname_r(std::string(Service).c_str(), "tcp", &entry, buffer, sizeof buffer,
                          &found) != 0 ||
        found == nullptr)
        return 0;
    return ntohs(static_cast<std::uint16_t>(found->s_port));
}

std::string TBCustomWinSocket::LocalAddress() const
{
    std::lock_guard lock(FSocketLock);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (!ValidSocket() ||
        ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    return Dotted(address.sin_addr);
}

std::string TBCustomWinSocket::LocalHost() const
{
    std::lock_guard lock(FSocketLock);
    if (!ValidSocket())
        return {};
    // 256 bytes are offered to gethostname, leaving the zeroed last byte as a terminator.
    char name[257] = {};
    if (::gethostname(name, 256) != 0)
        return {};
    return name;
}

int TBCustomWinSocket::LocalPort() const
{
    std::lock_guard lock(FSocketLock);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // Returns -1 without a handle or when getsockname fails.
    if (!ValidSocket() ||
        ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    return ntohs(address.sin_port);
}

sockaddr_in TBCustomWinSocket::RemoteAddr() const
{
    std::lock_guard lock(FSocketLock);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // Returns a zeroed address, with family 0, when not connected; RemoteHost relies on that.
    if (!Connected() || !ValidSocket() ||
        ::getpeername(FSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return sockaddr_in{};
    return address;
}

std::string TBCustomWinSocket::RemoteAddress() const
{
    std::lock_guard lock(FSocketLock);
    if (!Connected() || !ValidSocket())
        return {};
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // Unlike RemoteAddr, a getpeername failure here throws.
    if (::getpeername(FSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw ESocketError(WinSocketErrorText(FaultOfErrno(errno), "getpeername"));
    return Dotted(address.sin_addr);
}

int TBCustomWinSocket::RemotePort() const
{
    std::lock_guard lock(FSocketLock);
    if (!Connected() || !ValidSocket())
        return 0;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getpeername(FSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw ESocketError(WinSocketErrorText(FaultOfErrno(errno), "getpeername"));
    return ntohs(address.sin_port);
}

std::string TBCustomWinSocket::RemoteHost() const
{
    const sockaddr_in address = RemoteAddr();
    if (address.sin_family != AF_INET)
        return {};
    char host[NI_MAXHOST] = {};
    // NI_NAMEREQD gives an empty string when the address has no name, rather than the dotted form.
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host,
                      sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
        return {};
    return host;
}

sockaddr_in TBCustomWinSocket::Addr() const
{
    std::lock_guard lock(FSocketLock);
    return FAddr;
}

TAsyncStyles TBCustomWinSocket::ASyncStyles() const
{
    std::lock_guard lock(FSocketLock);
    return FAsyncStyles;
}

// Applied at once only on a connected socket; otherwise the set is stored and used by the next
// DoOpen.
void TBCustomWinSocket::SetASyncStyles(TAsyncStyles Value)
{
    std::lock_guard lock(FSocketLock);
    FAsyncStyles = Value;
    if (ValidSocket() && Connected())
        ApplyStyles(false);
}

int TBCustomWinSocket::SocketHandle() const
{
    std::lock_guard lock(FSocketLock);
    return FSocket;
}

TLookupState TBCustomWinSocket::LookupState() const
{
    std::lock_guard lock(FSocketLock);
    return FLookupState;
}

// ---- Client variant -----------------------------------------------------------------------

TClientType TBClientWinSocket::ClientType() const
{
    return FClientType.load();
}

void TBClientWinSocket::SetClientType(TClientType Value)
{
    // Refused while connected. Blocking maps to the empty style set and non-blocking to
    // kDefaultAsyncStyles (51).
    if (Value == FClientType.load())
        return;
    if (Connected())
        throw ESocketError(std::string(kCannotChangeWhileActive));
    FClientType.store(Value);
    SetASyncStyles(Value == TClientType::ctBlocking ? 0 : kDefaultAsyncStyles);
}

// Runs on an error-free asConnect notification for the current handle, and only then marks the
// socket connected and fires seConnect.
void TBClientWinSocket::Connect(int Socket)
{
    if (Socket != SocketHandle())
        return;
    SetConnected(true);
    FireSocketEvent(TSocketEvent::seConnect);
}

}  // namespace marlox
