#include "appserver/task/TaskPortServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <sys/socket.h>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include "appserver/task/ChargedSend.h"
#include "appserver/task/ListenSocket.h"
#include "link/net/AddressGroup.h"
#include "link/task/HttpTaskFrame.h"
#include "link/task/TaskFrame.h"

namespace marlox {
namespace {

using Clock = std::chrono::steady_clock;

// epoll user data of the fixed descriptors; connections count up from kFirstConnectionId.
constexpr std::uint64_t kWakeId = 0;
constexpr std::uint64_t kTaskListenerId = 1;
constexpr std::uint64_t kAddressingListenerId = 2;
constexpr std::uint64_t kStopId = 3;
constexpr std::uint64_t kTimerId = 4;
constexpr std::uint64_t kFirstConnectionId = 16;

/// Events one thread takes per epoll_wait (the others take the rest).
constexpr int kMaxEvents = 16;

/// Freed request bytes after which the loop hands free heap pages back to the system.
constexpr std::size_t kGiveBackAfterBytes = 16u << 20;

std::string ErrnoText(int error)
{
    return std::strerror(error);
}

TSpinSettings SpinSettings(const std::optional<TProcessorShare>& processors)
{
    TSpinSettings settings;
    settings.processors = processors;
    return settings;
}

std::span<const std::uint8_t> Bytes(const std::string& s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// What the loop and a worker answering on a connection share, under `mutex`: the worker sends its
// answer itself when the socket takes it, and the loop closes the descriptor only under the lock,
// so a worker never writes to a descriptor number that was closed and handed out again.
struct TaskPortServer::Link {
    std::mutex mutex;
    std::uint64_t id = 0;
    int fd = -1;        // -1 once closed; set and closed by the loop only
    bool busy = false;  // a request is in a worker's hands
    // A client the server knows: a request on the connection was accepted under a login,
    // credentials or a session. Closed to make room for another only while its account holds
    // more than its share of a full port. A task that needs no login (the addressing task)
    // makes no connection known: anyone may ask it.
    bool known = false;
    std::string account;  // the account of the last request accepted on it
    // Its account held its limit of connections when it joined: it closes once its answer is
    // out.
    bool surplus = false;
    std::uint32_t events = 0;  // current epoll interest
    Clock::time_point lastActivity;
    // When the answer went out, while a worker's watch for the next request gave up and the loop
    // watches: how long the request took teaches the spin.
    std::optional<Clock::time_point> awaitedSince;
    // The peer ended its side while a request was in the server's hands: a request of it that is
    // set aside is dropped, not kept for an answer nobody may read. Set under the resume queue's
    // mutex.
    std::atomic<bool> peerEnded{false};

    Link() = default;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link()
    {
        if (fd >= 0)
            ::close(fd);
    }

    void CloseFd()
    {
        std::lock_guard lock(mutex);
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

struct TaskPortServer::Connection {
    std::uint64_t id = 0;
    int fd = -1;  // the link's descriptor, for the loop (valid until Close)
    std::shared_ptr<Link> link = std::make_shared<Link>();
    TaskPortKind kind = TaskPortKind::Task;
    std::string peer;
    std::string address;  // the peer's address group (AddressGroup), the key of its limits
    std::string account;  // as counted in perAccount_ (the link's, once the loop took its join)
    std::string in;       // received bytes not yet taken by a request
    std::optional<Clock::time_point> requestStart;  // first byte of the request being read
    Clock::time_point inSince;  // when the first of the bytes now in `in` came (or earlier)
    std::size_t charged = 0;    // bytes charged to the in-flight budget
    std::string out;            // answer bytes not yet sent
    std::size_t outPos = 0;
    std::size_t outCharged = 0;    // of the in-flight budget, for `out`
    bool closeAfterWrite = false;  // close once `out` is sent
    // Past its account's limit: when its answer must be out, however slowly its client reads.
    Clock::time_point graceEnds;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { link->CloseFd(); }

    bool Busy() const
    {
        std::lock_guard lock(link->mutex);
        return link->busy;
    }
    bool Surplus() const
    {
        std::lock_guard lock(link->mutex);
        return link->surplus;
    }
    Clock::time_point LastActivity() const
    {
        std::lock_guard lock(link->mutex);
        return link->lastActivity;
    }
    /// Notes activity at `when`; a time taken before another thread's later note never hides it.
    void Touch(Clock::time_point when = Clock::now())
    {
        std::lock_guard lock(link->mutex);
        link->lastActivity = std::max(link->lastActivity, when);
    }
};

// A request read whole, from its submission until it is answered; set aside (parked) while it
// waits for a database session or a turn of the password hashes.
struct TaskPortServer::Pending {
    std::uint64_t id = 0;
    bool http = false;
    std::size_t bodyOffset = 0;
    std::size_t bodyLength = 0;
    bool sendDirect = false;
    std::shared_ptr<Link> link;
    std::shared_ptr<RequestMemory> memory;
    std::string request;
    TaskRequestContext context;
    Clock::time_point expires;  // set aside past this, nobody waits for its answer any more
    Clock::time_point taken;    // when the loop took it whole: requests come in this order
    // Guarded by the resume queue's mutex.
    bool resumed = false;  // resumed before its worker set it aside
    std::shared_ptr<void> resumeWith;
};

// The requests set aside, shared with the callbacks that bring them back (which may outlive the
// server: once closed they do nothing).
struct TaskPortServer::ResumeQueue {
    std::mutex mutex;
    int wakeFd = -1;
    bool closed = false;
    std::unordered_map<std::uint64_t, std::shared_ptr<Pending>> parked;  // by connection
    std::vector<std::shared_ptr<Pending>> ready;                         // to run again
    // Connections whose request is set aside without an accepted login (a password check
    // waiting for its turn), by id, and since when (its request was taken, so that two set aside
    // by two workers at once keep the order they came in): the first to make room for a new
    // connection.
    std::unordered_map<std::uint64_t, Clock::time_point> unchecked;
};

struct TaskPortServer::Completion {
    std::uint64_t id;
    std::string bytes;  // the framed answer; empty with `close` when answering failed
    bool close = false;
    std::size_t charged = 0;  // of the in-flight budget, until the answer is sent
    std::size_t sent = 0;     // bytes of it already out
};

TaskPortServer::TaskPortServer(TaskPortOptions options, const TaskService& service, Logger& log)
    : options_(std::move(options)), service_(service), log_(log),
      budget_(std::make_shared<MemoryBudget>(options_.inFlightBytes)),
      requestSpin_(kRequestSpinCap, kRequestSpinners, SpinSettings(options_.processors)),
      lookForRequest_(WholeProcessors(options_.processors.value_or(OwnProcessorShare())) <= 1)
{}

TaskPortServer::~TaskPortServer()
{
    Stop();
}

void TaskPortServer::Start()
{
    if (started_)
        throw std::logic_error("the task port server is already started");
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    stop_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (epoll_ < 0 || wake_ < 0 || stop_ < 0 || timer_ < 0)
        throw std::runtime_error("cannot create the task port's event loop: " + ErrnoText(errno));
    auto add = [this](int fd, std::uint64_t id, std::uint32_t events = EPOLLIN | EPOLLONESHOT) {
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = id;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0)
            throw std::runtime_error("cannot watch a task port socket: " + ErrnoText(errno));
    };
    add(wake_, kWakeId);
    add(stop_, kStopId, EPOLLIN);  // level-triggered: once written, every waiter sees it
    add(timer_, kTimerId);
    // The sweep runs a few times per idle time-out and request deadline.
    const auto tick = std::clamp<std::chrono::milliseconds>(
        std::min(options_.idleTimeout, options_.requestDeadline) / 4, std::chrono::milliseconds(10),
        std::chrono::milliseconds(1000));
    itimerspec every{};
    every.it_interval.tv_sec = static_cast<time_t>(tick.count() / 1000);
    every.it_interval.tv_nsec = static_cast<long>(tick.count() % 1000) * 1'000'000;
    every.it_value = every.it_interval;
    ::timerfd_settime(timer_, 0, &every, nullptr);

    taskListener_ = ListenOn(options_.listenAddress, options_.taskPort, boundTaskPort_);
    add(taskListener_, kTaskListenerId);
    if (options_.addressingPort && *options_.addressingPort == options_.taskPort &&
        options_.taskPort != 0) {
        boundAddressingPort_ = boundTaskPort_;
    } else if (options_.addressingPort) {
        addressingListener_ =
            ListenOn(options_.listenAddress, *options_.addressingPort, boundAddressingPort_);
        add(addressingListener_, kAddressingListenerId);
    }

    readBuffer_ = std::make_unique<char[]>(kReadChunk);
    resumeQueue_ = std::make_shared<ResumeQueue>();
    resumeQueue_->wakeFd = wake_;
    stopping_ = false;
    options_.workers = std::max<std::size_t>(options_.workers, 1);
    // One thread more than may answer at once: one is always free to watch the set.
    const std::size_t threads = options_.workers + 1;
    workers_ = std::make_unique<WorkerPool>(threads);
    for (std::size_t i = 0; i < threads; ++i)
        workers_->Post([this] { Serve(); });
    started_ = true;
}

void TaskPortServer::Stop()
{
    if (started_ && workers_ && !stopping_)
        Drain();
    stopping_ = true;
    if (stop_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(stop_, &one, sizeof one);
    }
    if (resumeQueue_) {
        // Requests set aside are dropped (their sessions' grants go back to the pools outside
        // the queue's lock).
        std::unordered_map<std::uint64_t, std::shared_ptr<Pending>> parked;
        std::vector<std::shared_ptr<Pending>> ready;
        {
            std::lock_guard lock(resumeQueue_->mutex);
            resumeQueue_->closed = true;
            parked.swap(resumeQueue_->parked);
            ready.swap(resumeQueue_->ready);
        }
    }
    if (workers_) {
        {
            // What the drain left closes; a task still running finishes, its answer dropped.
            std::lock_guard lock(loopMutex_);
            CloseAll();
        }
        workers_->Stop();
    }
    workers_.reset();
    CloseAll();
    {
        std::lock_guard lock(completionMutex_);
        completions_.clear();
    }
    for (int* fd : {&taskListener_, &addressingListener_, &wake_, &stop_, &timer_, &epoll_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void TaskPortServer::Drain()
{
    draining_ = true;
    {
        std::lock_guard lock(loopMutex_);
        for (int* fd : {&taskListener_, &addressingListener_}) {
            if (*fd < 0)
                continue;
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, *fd, nullptr);
            ::close(*fd);
            *fd = -1;
        }
    }
    const auto until = Clock::now() + options_.drainTimeout;
    for (;;) {
        std::size_t left = 0;
        {
            std::lock_guard lock(loopMutex_);
            if (CloseAnswered())
                return;
            left = connections_.size();
        }
        if (Clock::now() >= until) {
            log_.Warning("stopping with " + std::to_string(left) +
                         " connection(s) whose requests were not answered within " +
                         std::to_string(options_.drainTimeout.count()) + " ms");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool TaskPortServer::CloseAnswered()
{
    std::vector<std::uint64_t> done;
    for (const auto& [id, c] : connections_)
        if (!c->Busy() && c->outPos >= c->out.size())
            done.push_back(id);
    for (const std::uint64_t id : done)
        if (auto it = connections_.find(id); it != connections_.end())
            Close(*it->second);
    return connections_.empty() && running_ == 0 && jobs_.empty();
}

TaskPortStats TaskPortServer::Stats() const
{
    std::lock_guard lock(statsMutex_);
    TaskPortStats stats = stats_;
    stats.heldBytes = budget_->Used();
    return stats;
}

void TaskPortServer::Count(std::uint64_t TaskPortStats::*counter)
{
    std::lock_guard lock(statsMutex_);
    ++(stats_.*counter);
    stats_.open = connections_.size();
}

void TaskPortServer::Wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
}

void TaskPortServer::Serve()
{
    epoll_event events[kMaxEvents];
    std::unique_lock lock(loopMutex_);
    while (!stopping_) {
        if (!jobs_.empty() && running_ < options_.workers) {
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            ++running_;
            const bool more = !jobs_.empty() && running_ < options_.workers;
            lock.unlock();
            if (more)
                Wake();  // a waiting thread takes the next
            const Follow follow = job();
            job = nullptr;  // the job's captures end outside the lock: its session goes back
            if (follow.link)
                AwaitRequest(follow);
            lock.lock();
            --running_;
            continue;
        }
        lock.unlock();
        const int n = ::epoll_wait(epoll_, events, kMaxEvents, -1);
        const int error = errno;
        lock.lock();
        if (n < 0 && error != EINTR) {
            log_.Error("task port event loop: " + ErrnoText(error));
            break;
        }
        for (int i = 0; i < n && !stopping_; ++i)
            Handle(events[i].data.u64, events[i].events);
    }
}

void TaskPortServer::Handle(std::uint64_t id, std::uint32_t ev)
{
    std::uint64_t count = 0;
    switch (id) {
    case kStopId:
        return;
    case kWakeId:
        if (::read(wake_, &count, sizeof count) < 0)
            count = 0;  // another thread took the count
        Rearm(wake_, kWakeId);
        TakeCompletions();
        return;
    case kTimerId:
        if (::read(timer_, &count, sizeof count) < 0)
            count = 0;
        Rearm(timer_, kTimerId);
        SweepIdle();
        return;
    case kTaskListenerId:
        if (taskListener_ < 0)
            return;  // closed by the stop
        Accept(taskListener_, TaskPortKind::Task);
        if (!listenersPaused_)
            Rearm(taskListener_, kTaskListenerId);
        return;
    case kAddressingListenerId:
        if (addressingListener_ < 0)
            return;
        Accept(addressingListener_, TaskPortKind::Addressing);
        if (!listenersPaused_)
            Rearm(addressingListener_, kAddressingListenerId);
        return;
    default:
        break;
    }
    auto it = connections_.find(id);
    if (it == connections_.end())
        return;  // closed meanwhile
    Connection& c = *it->second;
    {
        std::lock_guard lock(c.link->mutex);
        c.link->events = 0;  // the event disarmed the descriptor
    }
    if ((ev & EPOLLERR) || ((ev & EPOLLHUP) && !(ev & EPOLLIN))) {
        Close(c);
        return;
    }
    if ((ev & EPOLLRDHUP) && c.Busy() && PeerEnded(c)) {
        log_.Debug("the client at " + c.peer + " went while its request was set aside");
        Close(c);
        return;
    }
    if ((ev & EPOLLOUT) && !Flush(c))
        return;
    if ((ev & EPOLLIN) && !OnReadable(c))
        return;
    Watch(c);  // armed again for what the connection waits for next
}

void TaskPortServer::Rearm(int fd, std::uint64_t id)
{
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.u64 = id;
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);
}

void TaskPortServer::CloseAll()
{
    jobs_.clear();
    connections_.clear();
    perSource_.clear();
    std::lock_guard lock(statsMutex_);
    stats_.open = 0;
}

void TaskPortServer::PauseListeners(bool paused)
{
    if (paused == listenersPaused_)
        return;
    listenersPaused_ = paused;
    for (auto [fd, id] : {std::pair{taskListener_, kTaskListenerId},
                          std::pair{addressingListener_, kAddressingListenerId}}) {
        if (fd < 0)
            continue;
        epoll_event ev{};
        ev.events = paused ? 0u : static_cast<std::uint32_t>(EPOLLIN | EPOLLONESHOT);
        ev.data.u64 = id;
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);
    }
}

void TaskPortServer::Accept(int listener, TaskPortKind kind)
{
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
                return;
            // Out of descriptors or memory: stop accepting until the next sweep instead of spinning.
            log_.Warning("task port cannot accept connections: " + ErrnoText(errno));
            PauseListeners(true);
            return;
        }
        // Counted by its group: an IPv6 client by its /64, which one line holds whole.
        const std::string address = AddressGroup(AddressOf(peer));
        const bool sourceFull = perSource_[address] >= options_.maxConnectionsPerSource;
        if ((sourceFull && !MakeRoom(address, true)) ||
            (connections_.size() >= options_.maxConnections && !MakeRoom(address, false))) {
            Count(&TaskPortStats::refused);
            ::close(fd);
            log_.WriteWithoutLogin(
                LogLevel::Warning, address,
                "connection from " + PeerName(peer) + " refused: " +
                    (sourceFull
                         ? "its address holds " + std::to_string(options_.maxConnectionsPerSource)
                         : "the port holds " + std::to_string(options_.maxConnections)) +
                    " connections and none of them may go");
            if (perSource_[address] == 0)
                perSource_.erase(address);
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

        auto c = std::make_unique<Connection>();
        c->id = kFirstConnectionId + nextId_++;
        c->fd = fd;
        c->link->id = c->id;
        c->link->fd = fd;
        c->kind = kind;
        c->peer = PeerName(peer);
        c->address = address;
        c->Touch();
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLONESHOT;
        ev.data.u64 = c->id;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
            log_.Warning("cannot watch the connection from " + c->peer + ": " + ErrnoText(errno));
            continue;  // the Connection closes the descriptor
        }
        c->link->events = EPOLLIN;
        log_.Debug("connection from " + c->peer);
        ++perSource_[address];
        connections_.emplace(c->id, std::move(c));
        Count(&TaskPortStats::accepted);
    }
}

bool TaskPortServer::OnReadable(Connection& c)
{
    const ssize_t n = ::recv(c.fd, readBuffer_.get(), kReadChunk, 0);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return true;
        Close(c);
        return false;
    }
    if (n == 0) {  // the peer closed: an unfinished request is dropped
        Close(c);
        return false;
    }
    if (c.in.empty()) {
        c.requestStart = Clock::now();  // the deadline runs from a request's first byte
        c.inSince = *c.requestStart;
    }
    {
        std::lock_guard lock(c.link->mutex);
        if (c.link->awaitedSince) {
            requestSpin_.Learn(Clock::now() - *c.link->awaitedSince);
            c.link->awaitedSince.reset();
        }
    }
    // Once half a frame has come, room for the whole of it: the buffer holds what the request
    // needs instead of growing to twice that.
    const std::size_t whole = AnnouncedRequestLength(Bytes(c.in), options_.maxFrameBytes);
    if (whole > c.in.capacity() && 2 * (c.in.size() + static_cast<std::size_t>(n)) >= whole) {
        // A fresh string gets exactly that room; reserve() on a grown one may round it up to
        // twice the old capacity, and the budget would then count bytes no request needs.
        std::string room;
        room.reserve(whole);
        room.append(c.in);
        c.in.swap(room);
    }
    c.in.append(readBuffer_.get(), static_cast<std::size_t>(n));
    c.Touch();
    if (!Charge(c)) {
        log_.Warning("closing the connection from " + c.peer +
                     ": requests hold the whole in-flight budget");
        Count(&TaskPortStats::rejected);
        Close(c);
        return false;
    }
    return Parse(c);
}

bool TaskPortServer::Parse(Connection& c)
{
    if (draining_)
        return true;  // stopping: no request is taken any more
    if (c.closeAfterWrite || c.outPos < c.out.size() || c.in.empty() || c.Busy())
        return true;
    if (c.Surplus()) {
        // Its account holds its limit of connections: its answer is out, and it takes no
        // further request, whatever its client has begun to send.
        log_.Info("closing the connection from " + c.peer + ": " + c.account + " holds " +
                  std::to_string(options_.maxConnectionsPerAccount) +
                  " connections, and its answer is out");
        Count(&TaskPortStats::evicted);
        Close(c);
        return false;
    }
    TaskPortRequest request;
    RequestRejection rejection;
    switch (ReadTaskRequest(Bytes(c.in), options_.maxFrameBytes, request, rejection)) {
    case RequestReadStatus::NeedMore:
        return true;
    case RequestReadStatus::Invalid:
        Count(&TaskPortStats::rejected);
        if (rejection.httpStatus == 0) {
            log_.WriteWithoutLogin(LogLevel::Warning, c.address,
                                   "closing the connection from " + c.peer + ": " + rejection.text);
            Close(c);
            return false;
        }
        return RejectHttp(c, rejection);
    case RequestReadStatus::Complete:
        break;
    }
    TaskRequestContext context;
    context.peer = c.peer;
    context.port = c.kind;
    context.transport = request.transport;
    context.enciphered = request.enciphered;
    context.timeoutSeconds = request.timeoutSeconds;
    context.received = c.inSince;
    return Submit(c, request, std::move(context));
}

bool TaskPortServer::RejectHttp(Connection& c, const RequestRejection& rejection)
{
    log_.WriteWithoutLogin(LogLevel::Warning, c.address,
                           "closing the connection from " + c.peer + " after HTTP " +
                               std::to_string(rejection.httpStatus) + ": " + rejection.text);
    c.in.clear();
    c.out = BuildHttpTaskAnswer(rejection.httpStatus, rejection.reason, {});
    c.outPos = 0;
    c.closeAfterWrite = true;
    return Flush(c);
}

bool TaskPortServer::Submit(Connection& c, const TaskPortRequest& read, TaskRequestContext context)
{
    // Answering copies the body: deciphered, and loaded into a parcel. Those copies count from
    // now on, beside the request's own bytes, until it is answered.
    const std::size_t working = AnswerWorkingBytes(read.bodyLength, read.enciphered);
    if (!budget_->TakeOrReclaim(working)) {
        log_.Warning("closing the connection from " + c.peer + ": its request of " +
                     std::to_string(read.consumed) +
                     " bytes does not fit into the in-flight budget while it is answered");
        Count(&TaskPortStats::rejected);
        Close(c);
        return false;
    }
    std::string request;
    if (read.consumed == c.in.size()) {
        request = std::move(c.in);
        c.in.clear();
    } else {
        request = c.in.substr(0, read.consumed);
        c.in.erase(0, read.consumed);
    }
    c.requestStart.reset();
    if (!c.in.empty())
        c.requestStart = Clock::now();
    if (c.in.capacity() > 2 * c.in.size() + kReadChunk)
        c.in.shrink_to_fit();  // what waits behind a large request keeps no room of its own
    // The request's bytes stay counted while a worker holds them, in the request's own account.
    // Its task stops building, and leaves the line for memory, once its client has gone.
    auto memory = std::make_shared<RequestMemory>(
        budget_.get(), options_.maxRequestBytes,
        std::shared_ptr<const std::atomic<bool>>(c.link, &c.link->peerEnded));
    budget_->Add(request.capacity());
    memory->Adopt(request.capacity() + working);
    Charge(c);  // gives back what the connection held of the taken request
    const std::size_t bodyOffset = read.bodyOffset;
    const std::size_t bodyLength = read.bodyLength;
    {
        std::lock_guard lock(c.link->mutex);
        c.link->busy = true;
    }
    auto pending = std::make_shared<Pending>();
    pending->id = c.id;
    pending->http = context.transport == TaskTransport::Http;
    pending->bodyOffset = bodyOffset;
    pending->bodyLength = bodyLength;
    // With a request already waiting behind this one the loop must see the answer go out, to
    // read that request next; otherwise the worker may send the answer itself.
    // A connection past its account's limit closes once its answer is out, which the loop does.
    pending->sendDirect = c.in.empty() && !c.Surplus();
    pending->link = c.link;
    pending->memory = std::move(memory);
    pending->request = std::move(request);
    pending->context = std::move(context);
    pending->context.memory = pending->memory;
    pending->taken = Clock::now();
    pending->expires =
        pending->taken + (pending->context.timeoutSeconds > 0
                              ? std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::seconds(pending->context.timeoutSeconds))
                              : std::chrono::duration_cast<Clock::duration>(options_.idleTimeout));
    // Its connection counts for the request's account from the moment its login is accepted,
    // while its task runs, not only once it is answered.
    pending->context.accepted = [this, link = c.link](const TaskPrincipal& principal) {
        NoteClient(*link, principal);
    };
    // A request that waits for a database session is set aside and comes back here.
    pending->context.resume = [queue = std::weak_ptr<ResumeQueue>(resumeQueue_),
                               weak =
                                   std::weak_ptr<Pending>(pending)](std::shared_ptr<void> value) {
        auto q = queue.lock();
        auto p = weak.lock();
        if (!q || !p)
            return;                      // the server stopped
        std::shared_ptr<void> replaced;  // released after the lock, as it may resume another
        std::lock_guard lock(q->mutex);
        if (q->closed)
            return;
        replaced = std::exchange(p->resumeWith, std::move(value));
        auto it = q->parked.find(p->id);
        if (it == q->parked.end() || it->second != p) {
            p->resumed = true;  // its worker has not set it aside yet: it does so at once
            return;
        }
        q->ready.push_back(std::move(it->second));
        q->parked.erase(it);
        q->unchecked.erase(p->id);
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(q->wakeFd, &one, sizeof one);
    };
    jobs_.emplace_back([this, pending = std::move(pending)]() { return Answer(pending); });
    // Stops reading while a worker has the request.
    Watch(c);
    return true;
}

TaskPortServer::Follow TaskPortServer::Answer(const std::shared_ptr<Pending>& pending)
{
    Pending& p = *pending;
    Completion done{p.id, {}, false};
    // What an earlier run left unclaimed (a grant it was given before it set itself aside for
    // something else) goes back outside the lock: handing it on may resume another request.
    std::shared_ptr<void> unclaimed;
    {
        std::lock_guard lock(resumeQueue_->mutex);
        unclaimed = std::exchange(p.context.parked, std::move(p.resumeWith));
        p.resumed = false;
    }
    unclaimed.reset();
    if (p.link->peerEnded) {
        // Its client went while it waited for a worker: nobody reads the answer.
        done.close = true;
        budget_->Give(p.memory->Release());
        {
            std::lock_guard lock(completionMutex_);
            completions_.push_back(std::move(done));
        }
        Wake();
        return {};
    }
    try {
        const auto body = Bytes(p.request).subspan(p.bodyOffset, p.bodyLength);
        std::string answer = service_.Answer(body, p.context);
        if (p.context.principal)
            NoteClient(*p.link, *p.context.principal);  // before the client can see the answer
        done.bytes =
            p.http ? BuildHttpTaskAnswer(200, "OK", Bytes(answer).subspan(kAnswerFrameHeadSize))
                   : PlaceTaskAnswerFrame(std::move(answer));
    } catch (const TaskParked&) {
        // It waits for a database session or a hash turn without holding this worker; the
        // request keeps its bytes and its connection stays busy until it runs again. Unless its
        // client has ended its side meanwhile: then it leaves the queue it joined, and the
        // connection closes.
        std::function<void()> leave;
        // What it was given goes back outside the queue's lock: handing a hash turn on resumes
        // the next request, which takes that lock.
        std::shared_ptr<void> given;
        // A turn of the password hashes that none of its checks needed goes on (outside the
        // queue's lock) rather than wait with it.
        std::shared_ptr<void> spare = std::move(p.context.spareHashTurn);
        bool setAside = false;
        // Read before it is set aside: once there, another worker may run it again.
        const std::optional<TaskPrincipal> principal = p.context.principal;
        {
            std::lock_guard lock(resumeQueue_->mutex);
            if (resumeQueue_->closed)
                return {};
            if (!p.link->peerEnded) {
                if (p.resumed) {
                    resumeQueue_->ready.push_back(pending);
                    Wake();
                } else {
                    resumeQueue_->parked.emplace(p.id, pending);
                    if (!principal)
                        resumeQueue_->unchecked.emplace(p.id, p.taken);
                }
                setAside = true;
            } else {
                leave = std::exchange(p.context.leave, nullptr);
                given = std::exchange(p.resumeWith, nullptr);
            }
        }
        spare.reset();
        // Joined to its account (if its login was not counted yet) once it is set aside, so
        // that the account's share finds it there; past the account's limit it closes now.
        if (principal)
            NoteClient(*p.link, *principal, setAside);
        if (setAside)
            return {};
        given.reset();
        if (leave)
            leave();
        done.close = true;
        std::size_t held = p.memory->Release();
        budget_->Give(held);
        {
            std::lock_guard lock(completionMutex_);
            completions_.push_back(std::move(done));
        }
        Wake();
        return {};
    } catch (const std::exception& e) {
        log_.Error("answering a request from " + p.context.peer + " failed: " + e.what());
    }
    // The answer counts against the budget until it is sent: a client that does not read holds
    // its answer in the server's memory. It takes over what the request held (its task counted
    // the answer's copies before it built them), and what the request held beyond it goes back
    // before the answer can arrive, so that the client's next request finds it free.
    std::size_t held = p.memory->Release();
    p.request = std::string();
    p.context.memory.reset();
    p.memory.reset();
    p.context.resume = nullptr;
    if (!done.bytes.empty() && !budget_->Retake(held, done.bytes.capacity())) {
        log_.Warning("closing the connection from " + p.context.peer + ": its answer of " +
                     std::to_string(done.bytes.size()) +
                     " bytes does not fit into the in-flight budget");
        done.bytes = std::string();
    }
    if (done.bytes.empty())
        budget_->Give(std::exchange(held, 0));
    done.charged = held;
    done.close = done.bytes.empty();
    if (!done.close) {
        std::lock_guard lock(statsMutex_);
        ++stats_.answered;  // before the peer can see the answer
    }
    // An HTTP client waits for nothing more on its connection. The charge goes back once the
    // buffer is freed, before the peer can see the answer's last byte (SendCharged).
    bool surplus = false;
    {
        std::lock_guard lock(p.link->mutex);
        surplus = p.link->surplus;
    }
    if (!done.close && p.sendDirect && !surplus &&
        SendDirect(*p.link, done.bytes, done.sent, done.charged, p.http))
        return p.http ? Follow{} : Follow{p.id, p.link, Clock::now()};
    {
        std::lock_guard lock(completionMutex_);
        completions_.push_back(std::move(done));
    }
    Wake();
    return {};
}

void TaskPortServer::TakeCompletions()
{
    std::vector<std::shared_ptr<Pending>> resumed;
    {
        std::lock_guard lock(resumeQueue_->mutex);
        resumed.swap(resumeQueue_->ready);
    }
    for (auto& pending : resumed)
        jobs_.emplace_back([this, pending = std::move(pending)]() { return Answer(pending); });
    TakeJoins();
    std::vector<Completion> done;
    {
        std::lock_guard lock(completionMutex_);
        done.swap(completions_);
    }
    for (Completion& item : done) {
        auto it = connections_.find(item.id);
        if (it == connections_.end()) {
            budget_->Give(item.charged);  // closed meanwhile
            continue;
        }
        Connection& c = *it->second;
        const auto now = Clock::now();
        {
            std::lock_guard lock(c.link->mutex);
            c.link->busy = false;
            c.link->lastActivity = std::max(c.link->lastActivity, now);
        }
        if (!c.in.empty())
            c.requestStart = now;  // the next request's time starts now
        if (item.close) {
            Close(c);
            continue;
        }
        c.out = std::move(item.bytes);
        c.outPos = item.sent;
        c.outCharged = item.charged;
        if (c.Surplus()) {
            c.closeAfterWrite = true;
            c.graceEnds = now + options_.surplusGrace;  // progress does not move it
        }
        Flush(c);
    }
}

bool TaskPortServer::Flush(Connection& c)
{
    // Stamped before the bytes go: once they are out, the client may already be busy on another
    // connection, and that activity must count as later than this one.
    const auto sending = Clock::now();
    const std::size_t left = c.out.size() - c.outPos;
    // The charge stays counted while the buffer holds the answer (SendCharged).
    const ChargedSendStatus status = SendCharged(c.fd, c.out, c.outPos, c.outCharged, *budget_);
    if (c.out.size() - c.outPos != left)
        c.Touch(sending);
    if (status == ChargedSendStatus::Failed) {
        Close(c);
        return false;
    }
    if (status == ChargedSendStatus::Blocked) {
        Watch(c);
        return true;
    }
    c.out = std::string();  // its memory goes with the charge
    c.outPos = 0;
    if (c.closeAfterWrite) {
        Close(c);
        return false;
    }
    Watch(c);
    return Parse(c);  // a request that came in behind the answered one
}

void TaskPortServer::Watch(Connection& c)
{
    std::lock_guard lock(c.link->mutex);
    std::uint32_t wanted = 0;
    if (c.outPos < c.out.size())
        wanted = EPOLLOUT;
    else if (!c.link->busy && !c.closeAfterWrite)
        wanted = EPOLLIN;
    else if (c.link->busy && !c.link->peerEnded)
        wanted = EPOLLRDHUP;  // a client that goes while its request waits drops the request
    SetInterest(*c.link, wanted);
}

void TaskPortServer::SetInterest(Link& link, std::uint32_t wanted)
{
    if (wanted == link.events || link.fd < 0)
        return;
    epoll_event ev{};
    ev.events = wanted != 0 ? wanted | EPOLLONESHOT : 0;
    ev.data.u64 = link.id;
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, link.fd, &ev);
    link.events = wanted;
}

bool TaskPortServer::SendDirect(Link& link, std::string& bytes, std::size_t& sent,
                                std::size_t& charged, bool watch)
{
    std::lock_guard lock(link.mutex);
    if (link.fd < 0) {
        // Closed meanwhile: nobody to answer.
        bytes = std::string();
        budget_->Give(std::exchange(charged, 0));
        return true;
    }
    // Stamped before the bytes go, as in Flush.
    const auto now = Clock::now();
    // Would block or failed: the loop sends the rest or closes.
    const std::size_t left = bytes.size() - sent;
    const bool done = SendCharged(link.fd, bytes, sent, charged, *budget_, MSG_DONTWAIT) ==
                      ChargedSendStatus::Done;
    if (bytes.size() - sent != left)
        link.lastActivity = std::max(link.lastActivity, now);
    if (!done)
        return false;
    link.busy = false;
    link.lastActivity = std::max(link.lastActivity, now);
    if (watch)
        SetInterest(link, EPOLLIN);
    return true;
}

void TaskPortServer::AwaitRequest(const Follow& follow)
{
    int fd = -1;
    {
        std::lock_guard lock(follow.link->mutex);
        fd = follow.link->fd;
    }
    // The descriptor may be closed (and its number reused) meanwhile: what the spin sees only
    // decides who reads next; the connection is found again by its id.
    bool arrived = fd >= 0 && !stopping_ && requestSpin_.Await(fd, follow.answered);
    // On a single processor, one look instead: a client there has often sent its next request
    // by now (the answer woke it, and it ran before this thread had the processor back). Read
    // here, the request needs no re-arm, and no other thread wakes only to wait for the locks
    // this one holds. With more processors the client is seldom that quick, and the look would
    // only cost a call.
    if (!arrived && lookForRequest_ && fd >= 0 && !stopping_) {
        pollfd watched{fd, POLLIN, 0};
        arrived = ::poll(&watched, 1, 0) > 0;
    }
    if (arrived) {
        std::lock_guard lock(loopMutex_);
        if (!stopping_ && connections_.count(follow.id))
            Handle(follow.id, EPOLLIN);  // reads and submits it, and watches as it needs
        return;
    }
    std::lock_guard lock(follow.link->mutex);
    follow.link->awaitedSince = follow.answered;
    SetInterest(*follow.link, EPOLLIN);  // a request that came meanwhile raises the event now
}

bool TaskPortServer::PeerEnded(Connection& c)
{
    std::lock_guard lock(resumeQueue_->mutex);
    c.link->peerEnded = true;
    if (resumeQueue_->parked.contains(c.id))
        return true;
    return std::any_of(resumeQueue_->ready.begin(), resumeQueue_->ready.end(),
                       [&](const auto& p) { return p->id == c.id; });
}

void TaskPortServer::DropSetAside(std::uint64_t id)
{
    std::shared_ptr<Pending> dropped;
    {
        std::lock_guard lock(resumeQueue_->mutex);
        resumeQueue_->unchecked.erase(id);
        if (auto it = resumeQueue_->parked.find(id); it != resumeQueue_->parked.end()) {
            dropped = std::move(it->second);
            resumeQueue_->parked.erase(it);
        } else {
            auto& ready = resumeQueue_->ready;
            auto it2 = std::find_if(ready.begin(), ready.end(),
                                    [&](const auto& p) { return p->id == id; });
            if (it2 == ready.end())
                return;
            dropped = std::move(*it2);
            ready.erase(it2);
        }
    }
    // Out of the queue it waits in, and its bytes and whatever it was given go back (outside
    // the lock: handing a turn on may resume another request).
    if (dropped->context.leave)
        dropped->context.leave();
    budget_->Give(dropped->memory->Release());
}

void TaskPortServer::Close(Connection& c)
{
    log_.Debug("connection from " + c.peer + " closed");
    // A request of this connection that is still being served, or waits for memory, builds no
    // answer: nobody can receive it any more (also after a reset, which brings no end of stream).
    c.link->peerEnded = true;
    DropSetAside(c.id);
    {
        std::lock_guard lock(c.link->mutex);
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
        ::close(c.link->fd);
        c.link->fd = -1;
    }
    budget_->Give(c.charged + c.outCharged);
    if (auto it = perSource_.find(c.address); it != perSource_.end() && --it->second == 0)
        perSource_.erase(it);
    if (auto it = perAccount_.find(c.account); it != perAccount_.end() && --it->second == 0)
        perAccount_.erase(it);
    const std::uint64_t id = c.id;
    connections_.erase(id);  // closes the descriptor; `c` is gone
    std::lock_guard lock(statsMutex_);
    stats_.open = connections_.size();
}

bool TaskPortServer::MakeRoom(const std::string& address, bool ownAddress)
{
    std::unordered_map<std::uint64_t, Clock::time_point> waiting;
    {
        std::lock_guard lock(resumeQueue_->mutex);
        waiting = resumeQueue_->unchecked;
    }
    // The connections that might go, and whether their clients have gone or sent bytes the loop
    // has not read yet, asked of the kernel at once.
    struct Candidate {
        Connection* c;
        Clock::time_point when;  // since when it waits for its check, else its last activity
        bool waits;              // its password waits for a check
        bool known;
        bool surplus;
        bool arriving = false;  // its request has begun to arrive
    };
    std::vector<Candidate> candidates;
    std::vector<pollfd> polled;
    std::unordered_map<std::string_view, std::size_t> strangers;  // by address
    for (const auto& [id, c] : connections_) {
        if (ownAddress && c->address != address)
            continue;
        Candidate candidate{c.get(), {}, false, false, false};
        bool busy = false;
        {
            std::lock_guard lock(c->link->mutex);
            busy = c->link->busy;
            candidate.known = c->link->known;
            candidate.surplus = c->link->surplus;
            candidate.when = c->link->lastActivity;
        }
        if (!candidate.known)
            ++strangers[c->address];
        if (c->outPos < c->out.size() && !candidate.surplus)
            continue;  // its answer is going out, and its account is within its limit
        if (busy) {
            const auto it = waiting.find(id);
            if (candidate.known || it == waiting.end())
                continue;  // a worker holds its request, or it waits after its login
            candidate.waits = true;
            candidate.when = it->second;
        }
        candidates.push_back(candidate);
        polled.push_back(pollfd{c->fd, POLLIN | POLLRDHUP, 0});
    }
    if (!polled.empty() && ::poll(polled.data(), polled.size(), 0) < 0)
        return false;

    // Connections whose clients have gone are room at once, however many: no answer of theirs
    // is read by anyone.
    std::vector<Connection*> gone;
    std::vector<Candidate> left;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const Candidate& candidate = candidates[i];
        if (polled[i].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))
            gone.push_back(candidate.c);
        else {
            left.push_back(candidate);
            left.back().arriving =
                !candidate.waits && (!candidate.c->in.empty() || (polled[i].revents & POLLIN));
        }
    }
    if (!gone.empty()) {
        for (Connection* c : gone) {
            log_.WriteWithoutLogin(LogLevel::Info, c->address,
                                   "closing the connection from " + c->peer +
                                       " to make room: its client has gone");
            Count(&TaskPortStats::evicted);
            Close(*c);
        }
        return true;
    }

    // A stranger's connection from the address that holds the most of them; there the one that
    // sent nothing idle longest, else the request begun to arrive longest ago, else the check
    // waiting longest (it has held its place in the hash turns the longest). A request that has
    // begun to arrive goes only for a newcomer from an address that holds fewer, when its own
    // holds more than that one stranger: a half-sent request holds its place unless its address
    // floods the port. A waiting check never goes when it is its address's one connection; else
    // for a newcomer from its own address, or from one that holds fewer when its own address
    // holds more than that one stranger.
    const auto count = [&](std::string_view of) {
        const auto it = strangers.find(of);
        return it == strangers.end() ? std::size_t{0} : it->second;
    };
    const std::size_t newcomer = count(address);
    const Candidate* chosen = nullptr;
    const auto before = [&](const Candidate& a, const Candidate& b) {
        const std::size_t ca = count(a.c->address), cb = count(b.c->address);
        if (ca != cb)
            return ca > cb;
        const auto rank = [](const Candidate& x) { return x.waits ? 2 : x.arriving ? 1 : 0; };
        if (rank(a) != rank(b))
            return rank(a) < rank(b);
        return a.when < b.when;
    };
    for (const Candidate& candidate : left) {
        if (candidate.known)
            continue;
        const std::size_t held = count(candidate.c->address);
        if (candidate.arriving && (held < 2 || held <= newcomer))
            continue;
        if (candidate.waits) {
            const auto source = perSource_.find(candidate.c->address);
            const bool alone = source == perSource_.end() || source->second < 2;
            if (alone || (candidate.c->address != address && (held < 2 || held <= newcomer)))
                continue;
        }
        if (!chosen || before(candidate, *chosen))
            chosen = &candidate;
    }
    // For the port, an idle connection of the account that holds the most, past an even share
    // of the port among the accounts it serves and a newcomer; one past its account's limit
    // first, whatever it is doing, its answer going out or its next request arriving included.
    const std::size_t share =
        std::max<std::size_t>(1, options_.maxConnections / (perAccount_.size() + 1));
    const auto holds = [&](const Connection& c) {
        const auto it = perAccount_.find(c.account);
        return it == perAccount_.end() ? std::size_t{0} : it->second;
    };
    for (const Candidate& candidate : left) {
        if (chosen && !chosen->known)
            break;
        if (ownAddress || !candidate.known || candidate.waits ||
            (!candidate.surplus && (candidate.arriving || holds(*candidate.c) <= share)))
            continue;
        if (!chosen || candidate.surplus > chosen->surplus ||
            (candidate.surplus == chosen->surplus &&
             (holds(*candidate.c) > holds(*chosen->c) ||
              (holds(*candidate.c) == holds(*chosen->c) && candidate.when < chosen->when))))
            chosen = &candidate;
    }
    if (!chosen)
        return false;
    Connection& victim = *chosen->c;
    const char* why =
        chosen->surplus    ? "its account holds more than its limit of connections"
        : chosen->known    ? "its account holds the most connections"
        : chosen->waits    ? "its password waits for a check, and its address holds the most "
                             "connections without login"
        : chosen->arriving ? "its request has not come whole, and its address holds the most "
                             "connections without login"
                           : "it is idle and no login was accepted on it";
    if (chosen->known)
        log_.Info("closing the connection from " + victim.peer + " of " + victim.account +
                  " to make room: " + why);
    else
        log_.WriteWithoutLogin(LogLevel::Info, victim.address,
                               "closing the connection from " + victim.peer +
                                   " to make room: " + why);
    Count(&TaskPortStats::evicted);
    Close(victim);
    return true;
}

void TaskPortServer::NoteClient(Link& link, const TaskPrincipal& principal, bool setAside)
{
    {
        std::lock_guard lock(link.mutex);
        link.known = true;
        if (link.account == principal.userId && !(setAside && link.surplus))
            return;
        link.account = principal.userId;
    }
    {
        std::lock_guard lock(completionMutex_);
        joins_.push_back(link.id);
    }
    Wake();
}

void TaskPortServer::TakeJoins()
{
    std::vector<std::uint64_t> joins;
    {
        std::lock_guard lock(completionMutex_);
        joins.swap(joins_);
    }
    for (std::uint64_t id : joins) {
        auto it = connections_.find(id);
        if (it == connections_.end())
            continue;  // closed meanwhile
        Connection& c = *it->second;
        std::string account;
        {
            std::lock_guard lock(c.link->mutex);
            account = c.link->account;
        }
        if (account == c.account) {
            // Counted already: past its account's limit, its request went aside since.
            if (c.Surplus())
                CloseIfSetAside(c);
            continue;
        }
        if (auto old = perAccount_.find(c.account); old != perAccount_.end() && --old->second == 0)
            perAccount_.erase(old);
        c.account = account;
        if (++perAccount_[account] > options_.maxConnectionsPerAccount)
            KeepAccountShare(account, id);
    }
}

void TaskPortServer::KeepAccountShare(const std::string& account, std::uint64_t joined)
{
    // Its connections that no worker holds, nor whose answer is going out, nor marked already.
    std::vector<Connection*> own;
    std::vector<pollfd> polled;
    for (const auto& [id, c] : connections_) {
        if (c->account != account || c->outPos < c->out.size() || c->Busy() || c->Surplus())
            continue;
        own.push_back(c.get());
        polled.push_back(pollfd{c->fd, POLLIN | POLLRDHUP, 0});
    }
    if (!polled.empty() && ::poll(polled.data(), polled.size(), 0) < 0)
        polled.clear();
    Connection* chosen = nullptr;
    bool gone = false;
    for (std::size_t i = 0; i < polled.size(); ++i) {
        Connection* c = own[i];
        const bool ended = polled[i].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL);
        if (!ended && (!c->in.empty() || (polled[i].revents & POLLIN)))
            continue;  // its next request is arriving
        if (!chosen || (ended && !gone) ||
            (ended == gone && c->LastActivity() < chosen->LastActivity())) {
            chosen = c;
            gone = ended;
        }
    }
    const std::string limit = std::to_string(options_.maxConnectionsPerAccount);
    if (chosen) {
        log_.Info("closing the connection from " + chosen->peer + ": " + account + " holds " +
                  limit + " connections" + (gone ? " and its client has gone" : ""));
        Count(&TaskPortStats::evicted);
        Close(*chosen);
        return;
    }
    auto it = connections_.find(joined);
    if (it == connections_.end())
        return;
    if (!it->second->Busy() && it->second->outPos >= it->second->out.size()) {
        // Its answer is out already (its worker sent it before the loop took the join): it goes
        // now, also when its client has begun its next request.
        log_.Info("closing the connection from " + it->second->peer + ": " + account + " holds " +
                  limit + " connections, all in use, and its answer is out");
        Count(&TaskPortStats::evicted);
        Close(*it->second);
        return;
    }
    if (CloseIfSetAside(*it->second))
        return;
    log_.Info("the connection from " + it->second->peer + " closes after its answer: " + account +
              " holds " + limit + " connections");
    Connection& surplus = *it->second;
    // An answer already going out has the grace from now; one still in a worker's hands from
    // when it begins to go out.
    surplus.graceEnds = Clock::now() + options_.surplusGrace;
    if (surplus.outPos < surplus.out.size())
        surplus.closeAfterWrite = true;
    std::lock_guard lock(surplus.link->mutex);
    surplus.link->surplus = true;
}

bool TaskPortServer::CloseIfSetAside(Connection& c)
{
    bool setAside = false;
    {
        std::lock_guard lock(resumeQueue_->mutex);
        setAside = resumeQueue_->parked.contains(c.id) ||
                   std::any_of(resumeQueue_->ready.begin(), resumeQueue_->ready.end(),
                               [&](const auto& p) { return p->id == c.id; });
    }
    if (!setAside)
        return false;
    // Its request waits without a worker (for a database session): it goes unanswered now
    // rather than hold a place of the port for as long as the account's others run.
    log_.Info("closing the connection from " + c.peer + ": " + c.account + " holds " +
              std::to_string(options_.maxConnectionsPerAccount) +
              " connections, all in use, and its request waits");
    Count(&TaskPortStats::evicted);
    Close(c);
    return true;
}

bool TaskPortServer::Charge(Connection& c)
{
    // What the buffer holds, not what it shows.
    return budget_->Retake(c.charged, c.in.capacity());
}

void TaskPortServer::GiveMemoryBack()
{
    // The heap keeps freed small blocks below its top (and up to 4 MiB at it, HeapTuning.h): after a
    // flood of requests that held much, hand the free pages back.
    const std::size_t used = budget_->Used();
    if (budget_->TakePeak() < used + kGiveBackAfterBytes)
        return;
    ::malloc_trim(0);
    log_.Debug("request memory given back: " + std::to_string(used) + " bytes held now");
}

void TaskPortServer::SweepIdle()
{
    PauseListeners(false);
    GiveMemoryBack();
    {
        // A request set aside for a connection closed meanwhile no longer waits for room.
        std::lock_guard lock(resumeQueue_->mutex);
        std::erase_if(resumeQueue_->unchecked,
                      [&](const auto& entry) { return !connections_.contains(entry.first); });
    }
    const auto now = Clock::now();
    std::vector<std::uint64_t> idle;
    {
        // Requests set aside past their client's time-out: nobody waits for them any more.
        std::lock_guard lock(resumeQueue_->mutex);
        for (const auto& [id, p] : resumeQueue_->parked)
            if (now > p->expires)
                idle.push_back(id);
    }
    for (const auto& [id, c] : connections_)
        if (!c->Busy() && (now - c->LastActivity() > options_.idleTimeout ||
                           (c->requestStart && now - *c->requestStart > options_.requestDeadline) ||
                           (c->Surplus() && (c->outPos >= c->out.size() || now > c->graceEnds))))
            idle.push_back(id);
    for (std::uint64_t id : idle) {
        auto it = connections_.find(id);
        if (it == connections_.end())
            continue;
        log_.Debug("connection from " + it->second->peer + " idle or too slow: closing it");
        Count(&TaskPortStats::timedOut);
        Close(*it->second);
    }
}

}  // namespace marlox
