// A pool of connected TCP sockets to IPv4 addresses, reused between exchanges.
//
// A holder takes a socket with AllocSocket, uses it alone for one exchange and then either
// gives it back (FreeSocket: it stays open, idle in the pool) or closes it (the FreeAndClose
// forms). A cleaner thread, started by the first allocation and ended by the destructor,
// closes sockets that stay idle for KeepAliveSeconds or longer.
//
// Sockets handed out are blocking, with SO_SNDTIMEO/SO_RCVTIMEO set to the RWTimeout of the
// allocation; use the helpers of link/net/SocketIo.h to exchange bytes on them.
//
// All members may be called from any thread. The pool must outlive every socket it handed out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "link/net/AnswerSpin.h"

namespace marlox {

/// A socket handle (a file descriptor).
using TSocketHandle = int;
/// The handle value that means "no socket".
inline constexpr TSocketHandle kNoSocket = -1;

/// The monotonic clock the pool measures idle times with; tests may supply their own.
using TPoolClock = std::function<std::chrono::steady_clock::time_point()>;

/// One slot of the pool.
struct TSocketRecord {
    /// A holder owns the socket now.
    bool Allocated = false;
    /// `Socket` is open and connected.
    bool Connected = false;
    /// Dotted IPv4 address the slot connects to; empty once the slot is retired.
    std::string IPAddress;
    /// TCP port.
    int Port = 0;
    /// The socket, kNoSocket when none.
    TSocketHandle Socket = kNoSocket;
    /// When the slot was last allocated or returned.
    std::chrono::steady_clock::time_point LastActiveTime{};
};

class TSocketPool;

/// The cleaner thread of one pool: about every CleanerPeriod it closes idle sockets that
/// have outlived the keep-alive time. It stops promptly when destroyed.
class TFreeThread {
public:
    explicit TFreeThread(TSocketPool& aPool);
    ~TFreeThread();
    TFreeThread(const TFreeThread&) = delete;
    TFreeThread& operator=(const TFreeThread&) = delete;

    /// Number of passes completed so far.
    std::uint64_t Passes() const { return passes_.load(); }

private:
    void Execute();

    TSocketPool& fPool;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::atomic<std::uint64_t> passes_{0};
    std::thread thread_;
};

class TSocketPool {
public:
    /// Default keep-alive time of idle sockets, in seconds.
    static constexpr int kDefaultKeepAliveSeconds = 60;
    /// Default SO_SNDBUF and SO_RCVBUF of new sockets.
    static constexpr int kDefaultBufferSize = 65536;
    /// Default wait for a connect to complete.
    static constexpr std::chrono::milliseconds kDefaultConnectTimeout{5000};
    /// Default time between two passes of the cleaner.
    static constexpr std::chrono::milliseconds kDefaultCleanerPeriod{5000};

    /// An empty pool with default options; `clock` defaults to std::chrono::steady_clock.
    explicit TSocketPool(TPoolClock clock = {});
    /// Stops the cleaner thread, closes every socket and drops every slot.
    ~TSocketPool();
    TSocketPool(const TSocketPool&) = delete;
    TSocketPool& operator=(const TSocketPool&) = delete;

    // Options; changing one affects sockets opened afterwards (and, for the keep-alive
    // time, the cleaner's next pass).

    /// Seconds an idle connected socket stays open; default 60.
    int KeepAliveSeconds() const { return fKeepAliveSeconds.load(); }
    void SetKeepAliveSeconds(int value) { fKeepAliveSeconds.store(value); }
    /// TCP_NODELAY on new sockets; default true.
    bool NoDelay() const { return fNoDelay.load(); }
    void SetNoDelay(bool value) { fNoDelay.store(value); }
    /// Abortive close (SO_LINGER on, linger time 0) on new sockets; default true.
    bool ForcedClose() const { return fForcedClose.load(); }
    void SetForcedClose(bool value) { fForcedClose.store(value); }
    /// SO_SNDBUF of new sockets; default 65536.
    int SendBufferSize() const { return fSendBufferSize.load(); }
    void SetSendBufferSize(int value) { fSendBufferSize.store(value); }
    /// SO_RCVBUF of new sockets; default 65536.
    int ReceiveBufferSize() const { return fReceiveBufferSize.load(); }
    void SetReceiveBufferSize(int value) { fReceiveBufferSize.store(value); }
    /// How long a connect may take before it fails; default 5 s.
    std::chrono::milliseconds ConnectTimeout() const { return connectTimeout_.load(); }
    void SetConnectTimeout(std::chrono::milliseconds value) { connectTimeout_.store(value); }
    /// Time between two cleaner passes; default 5 s. Read by the cleaner before each wait.
    std::chrono::milliseconds CleanerPeriod() const { return cleanerPeriod_.load(); }
    void SetCleanerPeriod(std::chrono::milliseconds value) { cleanerPeriod_.store(value); }

    /// A connected socket to HostIP:HostPort, owned by the caller until it frees it:
    /// an idle pooled one when a healthy one exists, else a new connection.
    /// HostIP must be a dotted IPv4 address ("127.0.0.1") and HostPort 1..65535.
    /// RWTimeout (seconds) becomes SO_SNDTIMEO/SO_RCVTIMEO of a new socket.
    /// Returns kNoSocket on failure (bad address, refused, unreachable, connect time-out).
    TSocketHandle AllocSocket(std::string_view HostIP, int HostPort, int RWTimeout);
    /// The same; `IsNew` is false when a pooled socket was handed out, true otherwise
    /// (also on failure).
    TSocketHandle AllocSocket(std::string_view HostIP, int HostPort, int RWTimeout, bool& IsNew);

    /// Gives an allocated socket back: it stays open and idle. Unknown sockets are ignored.
    void FreeSocket(TSocketHandle aSocket);
    /// Closes the allocated slot holding `aSocket` and every idle socket to the same address
    /// and port (after a failed exchange with that server); `aSocket` := kNoSocket.
    void FreeAndCloseSocket(TSocketHandle& aSocket);
    /// Closes only the allocated slot holding `aSocket`; `aSocket` := kNoSocket.
    void FreeAndCloseMe(TSocketHandle& aSocket);
    /// Gives an allocated socket back so that no allocation gets it again and the cleaner
    /// closes it once `DelaySeconds` have passed.
    void FreeAndDelayCloseSocket(TSocketHandle aSocket, int DelaySeconds);
    /// Closes every socket and removes every slot. Sockets a holder still uses are shut down
    /// (its next send or receive fails) and closed when the holder frees them.
    void FreeAndCloseAll();
    /// Closes every connected socket to ip:port; sockets a holder still uses are shut down
    /// and closed when the holder frees them. The slots stay.
    void FreeAndCloseSockets(std::string_view ip, int port);
    /// Number of slots, whatever their state.
    int ActiveSocketCount() const;

    /// A new connected socket with the pool's options, not entered in any slot;
    /// kNoSocket on failure. Close it with ReleaseSocket.
    TSocketHandle CreateSocket(std::string_view HostIP, int HostPort, int RWTimeout) const;
    /// Shuts down and closes a socket from CreateSocket; `aSocket` := kNoSocket.
    static void ReleaseSocket(TSocketHandle& aSocket);

    /// One pass of the cleaner: closes idle sockets whose idle time, rounded to whole
    /// seconds, reaches KeepAliveSeconds, then trims free slots from the end of the table.
    void SweepIdleSockets();
    /// The short wait for answers on the pool's sockets (see AnswerSpin.h): one thread at a
    /// time watches its socket for up to kAnswerSpinCap before it sleeps. Off until a program
    /// allows it: a desktop client's waits are for people, and it keeps its processors idle.
    TAnswerSpin& AnswerSpin() noexcept { return answerSpin_; }
    static constexpr std::chrono::microseconds kAnswerSpinCap{300};

    /// A copy of the slot table, for diagnostics.
    std::vector<TSocketRecord> SocketRecords() const;
    /// True once the cleaner thread has been started.
    bool HasCleanerThread() const;
    /// Passes the cleaner thread has completed (0 while there is none).
    std::uint64_t CleanerPasses() const;

private:
    struct Slot {
        TSocketRecord record;
        std::uint64_t id = 0;  // stable identity while the holder connects outside the lock
    };

    std::chrono::steady_clock::time_point Now() const;
    void StartCleaner();
    Slot* FindAllocated(TSocketHandle aSocket);
    Slot* FindById(std::uint64_t id);
    void CloseSlot(Slot& slot, bool shutdownFirst);
    void CloseHeldSlot(TSocketHandle& aSocket, bool closeIdleSiblings);

    TPoolClock clock_;
    std::atomic<int> fKeepAliveSeconds{kDefaultKeepAliveSeconds};
    std::atomic<bool> fNoDelay{true};
    std::atomic<bool> fForcedClose{true};
    std::atomic<int> fSendBufferSize{kDefaultBufferSize};
    std::atomic<int> fReceiveBufferSize{kDefaultBufferSize};
    std::atomic<std::chrono::milliseconds> connectTimeout_{kDefaultConnectTimeout};
    std::atomic<std::chrono::milliseconds> cleanerPeriod_{kDefaultCleanerPeriod};

    mutable std::mutex SocketCS;  // guards Sockets and nextId_
    std::vector<Slot> Sockets;
    std::uint64_t nextId_ = 1;

    TAnswerSpin answerSpin_{kAnswerSpinCap, 1, {.allowed = false}};

    mutable std::mutex threadMutex_;  // guards FreeThread
    std::unique_ptr<TFreeThread> FreeThread;
};

/// The process-wide pool of the task commits, created on first use and destroyed at exit.
TSocketPool& GlobalSocketPool();

}  // namespace marlox
