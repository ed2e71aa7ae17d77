#pragma once
// The task port and the addressing port: one epoll set takes connections and reads requests, a
// bounded pool of workers answers them. The pool's threads wait on the epoll set themselves, one
// more than may answer at once: a thread that reads a request answers it itself, so a request
// waits for no other thread to wake, while the others go on watching the set. Every descriptor is
// watched one event at a time (EPOLLONESHOT) and handled under one lock. A worker sends its answer
// itself when the socket takes it whole and no further request waits on the connection;
// otherwise it hands the answer back, and the answer goes out as the peer reads. A connection has
// one request in a worker's hands at a time, so its answers go out in the order of its requests.
// A request that must wait for a database session is set aside without its worker (the pool
// hands sessions to the waiting accounts in turn) and runs again from the start once it has one.
// A worker that sent its answer itself watches the connection a moment longer without sleeping
// (AnswerSpin.h: bounded, and learning from the gaps between a connection's requests): a client
// that sends its next request at once has it read by a thread that is awake, with no wake-up.
//
// On the task port every connection carries any number of requests, one after the other:
// socket frames (plain, enciphered or through the user node) and HTTP task posts, told apart by
// their first bytes. The addressing port reads the same forms but answers addressing requests
// only; when both ports are the same number, one listener serves both.
//
// Every byte a request holds counts against one in-flight budget: its bytes as they arrive (the
// room the receive buffer takes), then, while a worker answers it, its bytes, the copies that
// answering makes of its body (deciphered, and the parcel loaded from it), the goods it
// decompresses and the blocks its task builds (RequestMemory.h), and then its answer until it is
// sent. A connection whose bytes would pass the budget is closed; a goods that would pass it,
// or the request's own cap, is refused by its task.
//
// Bad input never crashes or blocks the loop: a frame whose length is below 1 or above the cap,
// an HTTP head that is malformed, too long or without Content-Length closes the connection
// (HTTP gets an error status first); a body that is no parcel gets a refusal reply. A connection
// that stays idle (no request in progress, nothing read or written) longer than the idle
// time-out is closed. Past the connection limits a new connection takes the place of one that
// may go (MakeRoom), or is closed at once. An account holds at most its own limit of connections:
// past it one of its idle connections goes, or the newest closes once its answer is out.
//
// Stop() (also run by the destructor) first stops taking requests: it closes the listeners and
// every connection that has no request in the server's hands, and reads no further request. The
// requests taken are answered and each connection closes once its answer is sent, within the
// drain time-out; then every connection left closes and every thread the server started is joined.
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "appserver/config/TaskLimits.h"
#include "appserver/log/Logger.h"
#include "appserver/task/RequestMemory.h"
#include "appserver/task/RequestReader.h"
#include "appserver/task/TaskService.h"
#include "appserver/task/WorkerPool.h"
#include "link/net/AnswerSpin.h"

namespace marlox {

struct TaskPortOptions {
    std::string listenAddress = "127.0.0.1";  ///< IPv4 or IPv6 address to bind
    std::uint16_t taskPort = 0;               ///< 0: any free port (see TaskPort())
    /// Addressing port; nothing: no addressing listener; the task port's number: one listener.
    std::optional<std::uint16_t> addressingPort;
    std::chrono::milliseconds idleTimeout = kDefaultIdleTimeout;
    std::size_t workers = kDefaultTaskWorkers;
    std::size_t maxConnections = kDefaultMaxConnections;
    std::size_t maxFrameBytes = kDefaultMaxFrameBytes;
    /// A request must arrive whole within this time from its first byte.
    std::chrono::milliseconds requestDeadline = kDefaultRequestDeadline;
    /// Open connections from one address; past it, or past maxConnections, a new connection
    /// takes the place of a stranger's (see MakeRoom), or is closed at once.
    std::size_t maxConnectionsPerSource = kDefaultMaxConnectionsPerSource;
    /// Open connections on which requests of one account were accepted (KeepAccountShare).
    std::size_t maxConnectionsPerAccount = kDefaultMaxConnectionsPerAccount;
    /// How long a connection past its account's limit has to send its answer out, from when the
    /// answer begins to go out or the connection went past the limit, whichever is later.
    std::chrono::milliseconds surplusGrace = std::chrono::seconds(10);
    /// Bytes requests may hold over all connections: what arrived of them, and while they are
    /// answered, what they hold and the goods decompressed from them.
    std::size_t inFlightBytes = kDefaultInFlightBytes;
    /// Bytes of goods one request may decompress, all together.
    std::size_t maxRequestBytes = kDefaultMaxRequestBytes;
    /// On a stop, how long the requests already taken may take to be answered and their answers
    /// to go out before the connections that still wait for them are closed.
    std::chrono::milliseconds drainTimeout = std::chrono::seconds(15);
    /// The processors the server counts on (whether its workers spin or look for a client's
    /// next request, AnswerSpin.h); by default its own.
    std::optional<TProcessorShare> processors;
};

/// Counters of a running server (for the log and for tests).
struct TaskPortStats {
    std::uint64_t accepted = 0;  ///< connections taken
    std::uint64_t refused = 0;   ///< connections closed at once (connection limit)
    std::uint64_t answered = 0;  ///< requests answered
    std::uint64_t rejected = 0;  ///< connections closed for bad input
    std::uint64_t timedOut = 0;  ///< connections closed by the idle time-out or request deadline
    std::uint64_t evicted = 0;   ///< strangers' connections closed to make room for a new one
    std::size_t open = 0;        ///< connections open now
    std::size_t heldBytes = 0;   ///< bytes requests hold now (the in-flight budget's use)
};

class TaskPortServer {
public:
    TaskPortServer(TaskPortOptions options, const TaskService& service, Logger& log);
    ~TaskPortServer();
    TaskPortServer(const TaskPortServer&) = delete;
    TaskPortServer& operator=(const TaskPortServer&) = delete;

    /// Binds the ports and starts the loop and the workers. Throws std::runtime_error with a
    /// message naming the address and port when a port cannot be bound.
    void Start();

    /// Stops taking requests, answers those taken (within the drain time-out), closes every
    /// connection and joins every thread; safe to call twice.
    void Stop();

    /// The bound task port (after Start).
    std::uint16_t TaskPort() const noexcept { return boundTaskPort_; }
    /// The bound addressing port (after Start); the task port when they share one listener, 0
    /// without an addressing listener.
    std::uint16_t AddressingPort() const noexcept { return boundAddressingPort_; }

    TaskPortStats Stats() const;

    /// The in-flight budget of the port's requests, for what keeps bytes for clients between
    /// requests (the paged queries' kept pages) to count in the same budget.
    std::shared_ptr<MemoryBudget> Budget() const noexcept { return budget_; }

private:
    struct Link;
    struct Connection;
    struct Completion;
    struct Pending;
    struct ResumeQueue;
    /// A connection whose answer a worker sent itself, to be watched for its next request.
    struct Follow {
        std::uint64_t id = 0;
        std::shared_ptr<Link> link;  // none: nothing to watch
        std::chrono::steady_clock::time_point answered;
    };
    using Job = std::function<Follow()>;

    /// The longest a worker watches a connection for its next request, and how many do so at
    /// once.
    static constexpr std::chrono::microseconds kRequestSpinCap{200};
    static constexpr unsigned kRequestSpinners = 2;

    // Run by every thread of the pool until the stop: answers requests and handles events.
    void Serve();
    // With loopMutex_ held. Those that take a Connection& return false once they have closed it
    // (the reference is then dangling).
    void Handle(std::uint64_t id, std::uint32_t events);
    void Accept(int listener, TaskPortKind kind);
    bool OnReadable(Connection& c);
    bool Parse(Connection& c);
    bool RejectHttp(Connection& c, const RequestRejection& rejection);
    bool Submit(Connection& c, const TaskPortRequest& request, TaskRequestContext context);
    // Worker, without loopMutex_: answers a request, or sets it aside while it waits.
    Follow Answer(const std::shared_ptr<Pending>& pending);
    bool Flush(Connection& c);
    void Watch(Connection& c);
    void SetInterest(Link& link, std::uint32_t wanted);  // with link.mutex held
    // Worker: sends a whole answer without blocking, its `charged` bytes of the budget given
    // back as SendCharged says; false, with the unsent rest left in `bytes` from `sent`, when the
    // socket does not take it all. Once it is sent the connection is watched
    // for its next request, by the loop when `watch`, else by the worker (AwaitRequest).
    bool SendDirect(Link& link, std::string& bytes, std::size_t& sent, std::size_t& charged,
                    bool watch);
    // Worker, without loopMutex_: reads the connection's next request when it comes within the
    // spin, else hands the connection back to the loop's watch.
    void AwaitRequest(const Follow& follow);
    void Close(Connection& c);  // drops its request set aside, if any
    // With loopMutex_ held: the peer ended its side while c's request was in the server's
    // hands; true when that request is set aside (it is to be dropped).
    bool PeerEnded(Connection& c);
    void DropSetAside(std::uint64_t id);  // takes the connection's request out of the waits
    // Closes what goes first to make room for a new connection from `address` (among that
    // address's connections only when `ownAddress`): every connection whose client has gone and
    // whose request no worker holds; else a stranger's connection that sent nothing or whose
    // password waits for a check, from the address holding the most strangers' connections;
    // else, for the port, an idle connection of the account holding the most past its share.
    // Never one whose request a worker holds, or has begun to arrive, or whose answer is going
    // out, nor a waiting check for a newcomer from another address that holds as many, nor one
    // that is its address's only one. False when none may go.
    bool MakeRoom(const std::string& address, bool ownAddress);
    // Marks the request's connection as its principal's client, and tells the loop when it
    // joined an account, or, with `setAside`, when its request was set aside while the
    // connection is past its account's limit (worker, without loopMutex_).
    void NoteClient(Link& link, const TaskPrincipal& principal, bool setAside = false);
    // Counts the connections that joined an account since the last call against its limit.
    void TakeJoins();
    // With the account past its limit: closes its connection idle longest (or one whose client
    // has gone), else marks `joined` to close once its answer is out.
    void KeepAccountShare(const std::string& account, std::uint64_t joined);
    // Closes c, past its account's limit, when its request waits set aside; false when it does
    // not.
    bool CloseIfSetAside(Connection& c);
    bool Charge(Connection& c);  // in-flight budget of c's buffered bytes
    void TakeCompletions();
    void SweepIdle();
    void GiveMemoryBack();  // hands freed heap pages back after a peak of request bytes
    void PauseListeners(bool paused);
    void Rearm(int fd, std::uint64_t id);  // watches fd for its next readable event
    void CloseAll();
    // Stop's first step: no new connection or request, and each connection closes once its
    // request is answered; returns when none is left or the drain time-out has passed.
    void Drain();
    // With loopMutex_ held, while draining: closes the connections with no request in the
    // server's hands and no answer going out; true when none is left and no task runs.
    bool CloseAnswered();
    void Wake();
    void Count(std::uint64_t TaskPortStats::*counter);

    TaskPortOptions options_;
    const TaskService& service_;
    Logger& log_;

    int epoll_ = -1;
    int wake_ = -1;  // eventfd: completions and stop
    int taskListener_ = -1;
    int addressingListener_ = -1;
    std::uint16_t boundTaskPort_ = 0;
    std::uint16_t boundAddressingPort_ = 0;

    int stop_ = -1;   // eventfd, never read: wakes every waiting thread for the stop
    int timer_ = -1;  // timerfd: the idle and deadline sweep
    std::unique_ptr<WorkerPool> workers_;  // the threads that serve
    std::atomic<bool> stopping_{false};
    std::atomic<bool> draining_{false};  // no further request is read
    bool started_ = false;

    // Guarded by loopMutex_ (the workers' answers touch none of it).
    std::mutex loopMutex_;
    static constexpr std::size_t kReadChunk = 64 * 1024;  ///< bytes read per readiness event
    std::unique_ptr<char[]> readBuffer_;
    std::deque<Job> jobs_;     // answers of requests read, waiting for a thread
    std::size_t running_ = 0;  // jobs being answered (at most options_.workers)
    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections_;
    std::unordered_map<std::string, std::size_t> perSource_;   // open connections by address
    std::unordered_map<std::string, std::size_t> perAccount_;  // known connections by account
    // Shared with the workers' requests and with what keeps answers' bytes between requests.
    const std::shared_ptr<MemoryBudget> budget_;
    std::uint64_t nextId_ = 0;
    bool listenersPaused_ = false;

    TAnswerSpin requestSpin_;
    // On a single processor a worker that sent its answer looks once for the next request.
    bool lookForRequest_ = false;

    std::shared_ptr<ResumeQueue> resumeQueue_;

    std::mutex completionMutex_;  // guards completions_ and joins_
    std::vector<Completion> completions_;
    std::vector<std::uint64_t> joins_;  // connections that joined an account, for the loop

    mutable std::mutex statsMutex_;  // guards stats_
    TaskPortStats stats_;
};

}  // namespace marlox
