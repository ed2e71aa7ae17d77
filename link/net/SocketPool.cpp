/*
 * Keeps a table of slots, one per pooled TCP connection, keyed by IPv4 address and port and
 * guarded by SocketCS. AllocSocket claims a free slot under the lock, then checks the pooled
 * socket's health or connects a new one outside the lock, and finds the slot again by its id to
 * install the socket. Freeing either leaves the socket idle in its slot or closes it. A socket
 * another thread still holds is only shut down, and it is closed when that holder frees it. A
 * cleaner thread, started by the first allocation with a valid endpoint, calls SweepIdleSockets to
 * close sockets idle past the keep-alive time.
 */
#include "link/net/SocketPool.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace marlox {

namespace {

// Closes its descriptor unless released; keeps a half-built socket from leaking.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd()
    {
        // A descriptor of -1 from a failed socket() call, or one already released, is not closed.
        if (fd_ >= 0)
            ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    // After Release the destructor closes nothing, so ownership passes to the caller.
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// The parsed form of HostIP:HostPort, or nothing when either is not acceptable.
std::optional<sockaddr_in> ParseEndpoint(std::string_view hostIp, int port)
{
    if (port < 1 || port > 65535 || hostIp.empty() || hostIp.size() > INET_ADDRSTRLEN - 1)
        return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    // The zeroed buffer keeps the copy terminated for inet_pton. An embedded NUL would make
    // inet_pton see a shorter string, which is why the check below rejects it.
    std::copy(hostIp.begin(), hostIp.end(), text);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // Only the strict dotted-quad form: no host names, no short forms such as "127.1".
    if (hostIp.find('\0') != std::string_view::npos ||
        ::inet_pton(AF_INET, text, &address.sin_addr) != 1)
        return std::nullopt;
    return address;
}

bool SetNonBlocking(int fd, bool on)
{
    // Reads the file status flags and changes only O_NONBLOCK, keeping the others.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

// Waits for a non-blocking connect to finish; true when it connected.
bool FinishConnect(int fd, std::chrono::milliseconds timeout)
{
    // Remaining time is recomputed on every pass, so a poll interrupted by EINTR resumes with what
    // is left rather than the full timeout.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero())
            return false;
        pollfd entry{fd, POLLOUT, 0};
        // The cap keeps the millisecond count within poll's int argument.
        int ready =
            ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
        if (ready < 0 && errno == EINTR)
            continue;
        // A poll timeout (0) or any error other than EINTR counts as a failed connect.
        if (ready <= 0)
            return false;
        break;
    }
    // A refused or failed connect also wakes poll(); its outcome is in SO_ERROR.
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// A pooled socket may be handed out again only while nothing is waiting on it: a readable
// idle socket holds either an end of stream / reset from the peer or stray bytes that would
// be taken for the start of the next answer.
bool IsHealthyIdle(int fd)
{
    // POLLRDHUP also reports a peer's half-close, and the zero timeout means the check never
    // blocks.
    pollfd entry{fd, POLLIN | POLLRDHUP, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    // Any event, error or poll failure makes the socket unhealthy; only a quiet socket (ready ==
    // 0) passes.
    return ready == 0;
}

}  // namespace

// ---- TFreeThread -------------------------------------------------------------------------

TFreeThread::TFreeThread(TSocketPool& aPool) : fPool(aPool), thread_([this] { Execute(); }) {}

TFreeThread::~TFreeThread()
{
    {
        // stop_ is set under the mutex so the cleaner cannot check the predicate and then miss the
        // notification.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void TFreeThread::Execute()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // The 1 ms floor keeps a zero or negative period from turning the wait into a busy loop.
        auto period = std::max(fPool.CleanerPeriod(), std::chrono::milliseconds(1));
        // The predicate form returns true only once stop_ is set; on a plain timeout it returns
        // false and a pass runs.
        if (wake_.wait_for(lock, period, [this] { return stop_; }))
            return;
        // The mutex is released during the sweep so the destructor can set stop_ without waiting
        // for SocketCS.
        lock.unlock();
        try {
            fPool.SweepIdleSockets();
        } catch (...) {
            return;  // a failing pass ends the cleaner; the pool keeps working without it
        }
        passes_.fetch_add(1);
        lock.lock();
    }
}

// ---- TSocketPool -------------------------------------------------------------------------

TSocketPool::TSocketPool(TPoolClock clock) : clock_(std::move(clock)) {}

TSocketPool::~TSocketPool()
{
    // The cleaner is moved out under threadMutex_ and joined outside it, so HasCleanerThread and
    // CleanerPasses are not held up by the join. It must be joined before the table below is
    // cleared, because a sweep walks Sockets.
    std::unique_ptr<TFreeThread> cleaner;
    {
        std::lock_guard lock(threadMutex_);
        cleaner = std::move(FreeThread);
    }
    cleaner.reset();  // joins

    std::lock_guard lock(SocketCS);
    for (Slot& slot : Sockets)
        if (slot.record.Socket != kNoSocket)
            ::close(slot.record.Socket);
    Sockets.clear();
}

std::chrono::steady_clock::time_point TSocketPool::Now() const
{
    // An empty clock function falls back to steady_clock.
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void TSocketPool::StartCleaner()
{
    std::lock_guard lock(threadMutex_);
    // Only the first call creates the thread; later calls do nothing.
    if (!FreeThread)
        FreeThread = std::make_unique<TFreeThread>(*this);
}

bool TSocketPool::HasCleanerThread() const
{
    std::lock_guard lock(threadMutex_);
    return FreeThread != nullptr;
}

std::uint64_t TSocketPool::CleanerPasses() const
{
    std::lock_guard lock(threadMutex_);
    return FreeThread ? FreeThread->Passes() : 0;
}

TSocketPool::Slot* TSocketPool::FindAllocated(TSocketHandle aSocket)
{
    // Only allocated slots match, so a free slot is never found through a stale handle.
    if (aSocket == kNoSocket)
        return nullptr;
    auto it = std::find_if(Sockets.begin(), Sockets.end(), [&](const Slot& slot) {
        return slot.record.Allocated && slot.record.Socket == aSocket;
    });
    return it == Sockets.end() ? nullptr : &*it;
}

// nextId_ only grows, so an id keeps naming the same slot even after other threads have pushed
// into or erased from the vector and moved it.
TSocketPool::Slot* TSocketPool::FindById(std::uint64_t id)
{
    auto it = std::find_if(Sockets.begin(), Sockets.end(),
                           [&](const Slot& slot) { return slot.id == id; });
    return it == Sockets.end() ? nullptr : &*it;
}

void TSocketPool::CloseSlot(Slot& slot, bool shutdownFirst)
{
    // The address, port and Allocated flag are kept, so a free slot closed here can be reconnected
    // by a later AllocSocket.
    TSocketRecord& record = slot.record;
    if (record.Socket != kNoSocket) {
        if (shutdownFirst)
            ::shutdown(record.Socket, SHUT_RDWR);
        ::close(record.Socket);
    }
    record.Socket = kNoSocket;
    record.Connected = false;
}

TSocketHandle TSocketPool::AllocSocket(std::string_view HostIP, int HostPort, int RWTimeout)
{
    bool isNew = false;
    return AllocSocket(HostIP, HostPort, RWTimeout, isNew);
}

TSocketHandle TSocketPool::AllocSocket(std::string_view HostIP, int HostPort, int RWTimeout,
                                       bool& IsNew)
{
    // Set up front so that every failure path reports true.
    IsNew = true;
    if (!ParseEndpoint(HostIP, HostPort))
        return kNoSocket;

    // Claim a free slot for this address, or a new one.
    std::uint64_t id = 0;
    TSocketHandle pooled = kNoSocket;
    {
        std::lock_guard lock(SocketCS);
        // A slot retired by FreeAndDelayCloseSocket has an empty address, and ParseEndpoint
        // rejects empty input, so such a slot never matches.
        auto it = std::find_if(Sockets.begin(), Sockets.end(), [&](const Slot& slot) {
            return !slot.record.Allocated && slot.record.Port == HostPort &&
                   slot.record.IPAddress == HostIP;
        });
        if (it == Sockets.end()) {
            Slot fresh;
            fresh.record.IPAddress = std::string(HostIP);
            fresh.record.Port = HostPort;
            fresh.id = nextId_++;
            Sockets.push_back(std::move(fresh));
            it = std::prev(Sockets.end());
        }
        // Marking the slot allocated under the lock keeps other allocations and the cleaner, which
        // skips allocated slots, away from it.
        it->record.Allocated = true;
        it->record.LastActiveTime = Now();
        id = it->id;
        if (it->record.Connected)
            pooled = it->record.Socket;
    }
    StartCleaner();

    // The slot is ours now: nobody else closes its socket, so it can be checked outside the lock.
    if (pooled != kNoSocket) {
        if (IsHealthyIdle(pooled)) {
            IsNew = false;
            return pooled;
        }
        // An unhealthy socket is closed without shutdown, and the same slot is then reconnected
        // below.
        std::lock_guard lock(SocketCS);
        if (Slot* slot = FindById(id))
            CloseSlot(*slot, false);
    }

    // The connect runs outside the lock because it may wait up to ConnectTimeout.
    TSocketHandle fresh = CreateSocket(HostIP, HostPort, RWTimeout);

    std::lock_guard lock(SocketCS);
    // The slot is found again by id because pointers taken under the earlier lock may have been
    // invalidated since.
    Slot* slot = FindById(id);
    if (!slot) {  // the pool was emptied under us
        if (fresh != kNoSocket)
            ::close(fresh);
        return kNoSocket;
    }
    // After a failed connect the slot is freed and stays in the table without a socket, for a
    // later allocation or the cleaner's trim.
    if (fresh == kNoSocket) {
        slot->record.Allocated = false;
        return kNoSocket;
    }
    slot->record.Socket = fresh;
    slot->record.Connected = true;
    return fresh;
}

TSocketHandle TSocketPool::CreateSocket(std::string_view HostIP, int HostPort, int RWTimeout) const
{
    auto endpoint = ParseEndpoint(HostIP, HostPort);
    // A negative RWTimeout is rejected; timeval carries it as whole seconds.
    if (!endpoint || RWTimeout < 0)
        return kNoSocket;

    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (fd.Get() < 0)
        return kNoSocket;

    auto set = [&](int level, int name, const auto& value) {
        return ::setsockopt(fd.Get(), level, name, &value, sizeof value) == 0;
    };
    const timeval rw{RWTimeout, 0};
    const int noDelay = NoDelay() ? 1 : 0;
    // Linger on with time 0 makes close() reset the connection instead of closing it gracefully.
    if (ForcedClose() && !set(SOL_SOCKET, SO_LINGER, linger{1, 0}))
        return kNoSocket;
    // Non-blocking mode is set before connect so that the connect returns EINPROGRESS and the wait
    // is bounded by ConnectTimeout.
    if (!set(IPPROTO_TCP, TCP_NODELAY, noDelay) || !set(SOL_SOCKET, SO_SNDBUF, SendBufferSize()) ||
        !set(SOL_SOCKET, SO_RCVBUF, ReceiveBufferSize()) || !SetNonBlocking(fd.Get(), true) ||
        !set(SOL_SOCKET, SO_SNDTIMEO, rw) || !set(SOL_SOCKET, SO_RCVTIMEO, rw))
        return kNoSocket;

    int rc = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&*endpoint), sizeof *endpoint);
    // EINTR is treated like EINPROGRESS: the connect goes on and FinishConnect waits for its
    // outcome.
    if (rc != 0 && errno != EINPROGRESS && errno != EINTR)
        return kNoSocket;
    if (rc != 0 && !FinishConnect(fd.Get(), ConnectTimeout()))
        return kNoSocket;
    // The socket is switched back to blocking mode before it is handed out, with
    // SO_SNDTIMEO/SO_RCVTIMEO bounding each call.
    if (!SetNonBlocking(fd.Get(), false))
        return kNoSocket;
    return fd.Release();
}

void TSocketPool::ReleaseSocket(TSocketHandle& aSocket)
{
    if (aSocket != kNoSocket) {
        ::shutdown(aSocket, SHUT_RDWR);
        ::close(aSocket);
    }
    aSocket = kNoSocket;
}

void TSocketPool::FreeSocket(TSocketHandle aSocket)
{
    std::lock_guard lock(SocketCS);
    Slot* slot = FindAllocated(aSocket);
    if (!slot)
        return;
    // Restarts the idle clock the cleaner measures against KeepAliveSeconds.
    slot->record.LastActiveTime = Now();
    slot->record.Allocated = false;
    if (!slot->record.Connected)  // shut down by a closing form while held
        CloseSlot(*slot, false);
}

void TSocketPool::CloseHeldSlot(TSocketHandle& aSocket, bool closeIdleSiblings)
{
    std::lock_guard lock(SocketCS);
    Slot* slot = FindAllocated(aSocket);
    // Cleared even when no allocated slot holds the handle.
    aSocket = kNoSocket;
    if (!slot)
        return;
    // The slot stays in the table, free and unconnected, with its address, so the next allocation
    // for that address reconnects it.
    CloseSlot(*slot, true);
    slot->record.Allocated = false;
    slot->record.LastActiveTime = Now();
    if (!closeIdleSiblings)
        return;
    const std::string ip = slot->record.IPAddress;
    const int port = slot->record.Port;
    // Only free, connected siblings are closed; sockets other holders use are left alone.
    for (Slot& other : Sockets)
        if (!other.record.Allocated && other.record.Connected && other.record.Port == port &&
            other.record.IPAddress == ip) {
            CloseSlot(other, true);
            other.record.LastActiveTime = Now();
        }
}

void TSocketPool::FreeAndCloseSocket(TSocketHandle& aSocket)
{
    CloseHeldSlot(aSocket, true);
}

void TSocketPool::FreeAndCloseMe(TSocketHandle& aSocket)
{
    CloseHeldSlot(aSocket, false);
}

void TSocketPool::FreeAndDelayCloseSocket(TSocketHandle aSocket, int DelaySeconds)
{
    std::lock_guard lock(SocketCS);
    Slot* slot = FindAllocated(aSocket);
    if (!slot)
        return;
    slot->record.Allocated = false;
    // An empty address keeps every allocation from matching this slot again.
    slot->record.IPAddress.clear();
    // Backdating makes the idle time reach KeepAliveSeconds after DelaySeconds: with 60 and 10 it
    // is set to now minus 50 s, so a sweep about 10 s later closes it, within one cleaner period.
    slot->record.LastActiveTime = Now() - std::chrono::seconds(KeepAliveSeconds() - DelaySeconds);
    if (!slot->record.Connected)
        CloseSlot(*slot, false);
}

void TSocketPool::FreeAndCloseAll()
{
    std::lock_guard lock(SocketCS);
    for (Slot& slot : Sockets) {
        if (!slot.record.Allocated)
            CloseSlot(slot, true);
        else if (slot.record.Connected) {
            // Closing a descriptor another thread still uses would let the number be reused
            // under it; shut it down now and close it when the holder frees it.
            ::shutdown(slot.record.Socket, SHUT_RDWR);
            slot.record.Connected = false;
        }
    }
    // Allocated slots survive, so their holders' FreeSocket still finds them and closes the
    // socket, since Connected is now false.
    std::erase_if(Sockets, [](const Slot& slot) { return !slot.record.Allocated; });
}

void TSocketPool::FreeAndCloseSockets(std::string_view ip, int port)
{
    std::lock_guard lock(SocketCS);
    for (Slot& slot : Sockets) {
        TSocketRecord& record = slot.record;
        // Disconnected slots are skipped, including sockets already shut down while held.
        if (!record.Connected || record.Port != port || record.IPAddress != ip)
            continue;
        if (record.Allocated) {  // see FreeAndCloseAll
            ::shutdown(record.Socket, SHUT_RDWR);
            record.Connected = false;
        } else {
            CloseSlot(slot, true);
        }
    }
}

int TSocketPool::ActiveSocketCount() const
{
    std::lock_guard lock(SocketCS);
    // Counts every slot, including free and unconnected ones.
    return static_cast<int>(Sockets.size());
}

std::vector<TSocketRecord> TSocketPool::SocketRecords() const
{
    std::lock_guard lock(SocketCS);
    std::vector<TSocketRecord> records;
    records.reserve(Sockets.size());
    for (const Slot& slot : Sockets)
        records.push_back(slot.record);
    return records;
}

void TSocketPool::SweepIdleSockets()
{
    // Time and keep-alive are read before the lock is taken.
    const auto now = Now();
    const auto keepAlive = std::chrono::seconds(KeepAliveSeconds());
    std::lock_guard lock(SocketCS);
    for (Slot& slot : Sockets) {
        TSocketRecord& record = slot.record;
        if (!record.Connected || record.Allocated)
            continue;
        // Idle time rounded to whole seconds.
        auto idle = std::chrono::round<std::chrono::seconds>(now - record.LastActiveTime);
        if (idle >= keepAlive)
            CloseSlot(slot, true);
    }
    // Only trailing slots that are free and unconnected are dropped; an allocated or connected
    // slot at the end stops the trim, and gaps earlier in the table stay.
    while (!Sockets.empty() && !Sockets.back().record.Allocated && !Sockets.back().record.Connected)
        Sockets.pop_back();
}

TSocketPool& GlobalSocketPool()
{
    // A function-local static is initialised once, even under concurrent first calls, and
    // destroyed at exit.
    static TSocketPool pool;
    return pool;
}

}  // namespace marlox
