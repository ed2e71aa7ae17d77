#include "appserver/message/MessagePortServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sodium.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <utility>

#include "appserver/message/MessageRequests.h"
#include "appserver/session/SessionAuthenticator.h"
#include "appserver/task/ListenSocket.h"
#include "link/net/AddressGroup.h"
#include "link/parcel/VelParcel.h"
#include "link/task/MessageFrame.h"

namespace marlox {
namespace {

using Clock = std::chrono::steady_clock;

/// Bytes read per readiness event.
constexpr std::size_t kReadChunk = 64 * 1024;
/// Longest wait of the loop when nothing happens, so the time limits are checked.
constexpr int kSweepMilliseconds = 200;
/// A push frame waiting to be sent `repeat` times (the answers of heartbeats that came one after
/// the other are the same bytes: they wait as one frame).
struct QueuedFrame {
    std::string bytes;
    std::size_t repeat = 1;
    bool heartbeat = false;  ///< a heartbeat's answer
};

/// What a queued frame takes beside its bytes: its place in the queue and the heap's own header.
constexpr std::size_t kFrameOverhead = sizeof(QueuedFrame) + 16;
/// Once the connections hold this much less than they did, the freed heap pages go back.
constexpr std::size_t kGiveBackAfterBytes = 16u << 20;
/// Addresses that may bear marks of closed unbound connections at once; past it no unbound
/// connection is closed to make room (a new one is refused instead), and any other such close
/// marks every address left out of the table.
constexpr std::size_t kMaxShadowedSources = 65536;
/// Greeting ids of closed connections a mark remembers, so that their own logins end it.
constexpr std::size_t kMarkIds = 8;

/// The heap room a queued frame takes.
std::size_t FrameRoom(const std::string& frame)
{
    return frame.capacity() + kFrameOverhead;
}

/// A random positive 63-bit id.
std::int64_t FreshPushedId()
{
    std::uint64_t raw = 0;
    do {
        randombytes_buf(&raw, sizeof raw);
        raw &= 0x7FFF'FFFF'FFFF'FFFFull;
    } while (raw == 0);
    return static_cast<std::int64_t>(raw);
}

}  // namespace

struct MessagePortServer::Connection {
    std::uint64_t key = 0;
    UniqueFd fd;
    std::string peer;     // address and port, for the log
    std::string address;  // address alone: a login must come from it
    std::string source;   // its address group (AddressGroup), the key of its address's limits
    std::int64_t pushedId = 0;
    bool bound = false;
    // Another unbound connection from its address group was open at some time while it waited:
    // a login that names no connection never binds it.
    bool crowded = false;
    std::int64_t sessionConnectionId = 0;
    std::string userId;
    Clock::time_point acceptedAt;
    Clock::time_point lastHeard;
    std::optional<Clock::time_point> frameStarted;  // first byte of an unfinished frame
    TAnswerFrameReader reader{kMessageFrameBytes};
    // Push frames not yet sent, each in its own block of its own size: a queue that grows by
    // reallocation would leave the blocks it grew out of behind in the heap, uncounted.
    std::deque<QueuedFrame> out;
    std::size_t outSent = 0;   // bytes of the first frame's current repetition sent already
    std::size_t outBytes = 0;  // bytes not yet sent
    std::size_t outRoom = 0;   // the heap room the frames take
    std::size_t charged = 0;   // of the budget, for the reader's and the frames' room
    bool doomed = false;       // holds more unsent pushes than allowed: closed by the loop
};

MessagePortServer::MessagePortServer(MessagePortOptions options, const NodeDirectory& nodes,
                                     SessionTable& sessions, std::string transferKey, Logger& log)
    : options_(std::move(options)), nodes_(nodes), sessions_(sessions),
      transferKey_(std::move(transferKey)), log_(log), budget_(options_.inFlightBytes)
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
}

MessagePortServer::~MessagePortServer()
{
    Stop();
}

void MessagePortServer::Start()
{
    if (loop_.joinable())
        return;
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_)
        throw std::runtime_error(std::string("cannot create the message port's wake-up: ") +
                                 std::strerror(errno));
    listener_.reset(ListenOn(options_.listenAddress, options_.port, boundPort_));
    loop_ = std::thread([this] { Loop(); });
}

void MessagePortServer::Stop()
{
    stopping_.store(true);
    Wake();
    if (loop_.joinable())
        loop_.join();
    // The answers and pushes queued before the stop go out as far as the sockets take them now.
    FlushAll();
    for (const auto& [key, c] : connections_)
        budget_.Give(c->charged);
    connections_.clear();
    sources_.clear();
    shadowed_.clear();
    shadowedAll_ = {};
    listener_.reset();
    std::lock_guard lock(statsLock_);
    stats_.open = 0;
}

void MessagePortServer::Wake()
{
    if (!wake_)
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
}

void MessagePortServer::Count(std::uint64_t MessagePortStats::*counter)
{
    std::lock_guard lock(statsLock_);
    ++(stats_.*counter);
}

void MessagePortServer::Log(const Connection& c, LogLevel level, std::string_view message)
{
    if (c.bound)
        log_.Write(level, message);
    else
        log_.WriteWithoutLogin(level, c.peer, message);
}

MessagePortStats MessagePortServer::Stats() const
{
    std::lock_guard lock(statsLock_);
    MessagePortStats stats = stats_;
    stats.heldBytes = budget_.Used();
    return stats;
}

// ---- Commands from other threads ----------------------------------------------------------

void MessagePortServer::BindLogin(std::int64_t pushedConnectionId, const Session& session,
                                  std::chrono::steady_clock::time_point loginBegan)
{
    {
        std::lock_guard lock(commandLock_);
        Command command;
        command.bind = true;
        command.id = pushedConnectionId;
        command.session = session;
        command.loginBegan = loginBegan;
        commands_.push_back(std::move(command));
    }
    Wake();
}

bool MessagePortServer::Push(std::int64_t connectionId, TVelParcel& parcel)
{
    std::string frame = PushFrame(parcel);
    if (frame.empty())
        return false;
    {
        std::lock_guard lock(commandLock_);
        if (!boundSessions_.contains(connectionId))
            return false;
        Command command;
        command.id = connectionId;
        command.frame = std::move(frame);
        commands_.push_back(std::move(command));
    }
    Wake();
    return true;
}

std::string MessagePortServer::SessionAnswer(const Session& session)
{
    const NodeEntry& self = nodes_.Self();
    TVelParcel push(transferKey_);
    push.PutIntegerGoods("ResponseId", kKeepAliveHeartbeatId);
    push.PutBooleanGoods("ProcessResult", true);
    push.PutInt64Goods("ConnectionId", session.connectionId);
    push.PutInt64Goods("PublicSessionId", session.publicSessionId);
    push.PutIntegerGoods("RootNodeMsgPort", self.messagePort);
    push.PutIntegerGoods("RootNodeTaskPort", self.taskPort);
    push.PutIntegerGoods("RootWebPort", self.webPort);
    push.PutIntegerGoods("RootWsPort", self.wsPort);
    push.PutByteGoods("RootServerType", self.serverType);
    push.PutIntegerGoods("ThisWebPort", self.webPort);
    push.PutIntegerGoods("ThisWsPort", self.wsPort);
    nodes_.PutNodeAddressBook(push);
    return PushFrame(push);
}

void MessagePortServer::KeepAccountShare(const std::string& userId)
{
    std::size_t held = 0;
    Connection* oldest = nullptr;
    for (auto& [key, c] : connections_)
        if (c->bound && c->userId == userId) {
            ++held;
            if (!oldest || c->lastHeard < oldest->lastHeard)
                oldest = c.get();
        }
    if (!oldest || held < std::max<std::size_t>(options_.maxConnectionsPerAccount, 1))
        return;
    log_.Info("message connection " + oldest->peer + " of \"" + userId +
              "\" closed: a further login of that account came, and it holds " +
              std::to_string(held) + " message connections");
    Close(oldest->key, &MessagePortStats::evicted);
}

void MessagePortServer::Bind(Connection& c, const Session& session)
{
    // One account never holds the port: its logins past its limit take the places of its own.
    KeepAccountShare(session.userId);
    c.bound = true;
    if (auto source = sources_.find(c.source); source != sources_.end())
        --source->second.unbound;
    c.sessionConnectionId = session.connectionId;
    c.userId = session.userId;
    c.lastHeard = Clock::now();
    {
        std::lock_guard lock(commandLock_);
        ++boundSessions_[c.sessionConnectionId];
    }
    Count(&MessagePortStats::bound);
    log_.Info("message connection " + c.peer + " bound to connection " +
              std::to_string(c.sessionConnectionId) + " of \"" + c.userId + "\"");
    Queue(c, SessionAnswer(session));
}

void MessagePortServer::RunCommands()
{
    std::vector<Command> commands;
    {
        std::lock_guard lock(commandLock_);
        commands.swap(commands_);
    }
    for (Command& command : commands) {
        if (command.bind) {
            Connection* target = nullptr;
            if (command.id == 0 && !options_.bindByAddress) {
                // A login without the greeting's id: nothing tells which program on its address
                // sent it, so it binds none.
                log_.Warning("login of \"" + command.session.userId + "\" from " +
                             command.session.peerAddress +
                             " named no message connection; none is bound (logins bind by the "
                             "greeting's id only)");
            } else if (command.id == 0) {
                // A login without the greeting's id, where the setting lets such logins bind:
                // nothing tells which program it came from, so it binds only a connection that
                // nothing else could be. That is the one
                // unbound connection from the login's address, open before the login began and
                // alone there all the while it waited, and only while the address bears no mark
                // of a connection the server closed unbound (to make room, for the memory budget,
                // for an error, for its lapsed login time): the program of such a connection may
                // be the one logging in now, however late.
                std::size_t waiting = 0;
                for (auto& [key, c] : connections_)
                    if (!c->bound && c->address == command.session.peerAddress) {
                        ++waiting;
                        target = c.get();
                    }
                const auto shadow = shadowed_.find(command.session.peerAddress);
                Mark* mark = shadow != shadowed_.end() ? &shadow->second : nullptr;
                const bool marked =
                    (mark && (mark->pending > 0 || command.loginBegan < mark->until)) ||
                    shadowedAll_.pending > 0 || command.loginBegan < shadowedAll_.until;
                std::string why;
                if (waiting > 1)
                    why = std::to_string(waiting) + " unbound ones from that address are waiting";
                else if (target && target->crowded)
                    why = "the one waiting there was not alone there all the while it waited";
                else if (target && target->acceptedAt >= command.loginBegan)
                    why = "the one waiting there came after the login began";
                else if (target && marked)
                    why = "the server closed an unbound one from there whose login has not come";
                if (!why.empty()) {
                    log_.Warning("login of \"" + command.session.userId + "\" from " +
                                 command.session.peerAddress + " named no message connection and " +
                                 why + "; none is bound");
                    target = nullptr;
                }
                // It binds nothing: it may be the login of a closed connection, which comes no
                // more.
                if (!target && marked)
                    TakeMark(mark && mark->pending > 0 ? *mark : shadowedAll_);
            } else {
                for (auto& [key, c] : connections_) {
                    if (c->bound || c->pushedId != command.id)
                        continue;
                    // The login must come from where the message connection came from.
                    if (c->address != command.session.peerAddress)
                        log_.Warning("message connection " + c->peer + ": a login from " +
                                     command.session.peerAddress + " named it; not bound");
                    else
                        target = c.get();
                    break;
                }
                // The login of a connection the server closed unbound: that one's login has come.
                if (!target)
                    if (auto shadow = shadowed_.find(command.session.peerAddress);
                        shadow != shadowed_.end()) {
                        Mark& mark = shadow->second;
                        if (auto id = std::find(mark.ids.begin(), mark.ids.end(), command.id);
                            id != mark.ids.end()) {
                            mark.ids.erase(id);
                            --mark.pending;
                        }
                    }
            }
            if (target)
                Bind(*target, command.session);
            continue;
        }
        for (auto& [key, c] : connections_) {
            if (c->bound && c->sessionConnectionId == command.id) {
                Count(&MessagePortStats::pushed);
                Queue(*c, command.frame);
            }
        }
    }
}

// ---- Loop ---------------------------------------------------------------------------------

void MessagePortServer::Loop()
{
    std::vector<pollfd> polled;
    std::vector<std::uint64_t> keys;
    while (!stopping_.load()) {
        polled.clear();
        keys.clear();
        polled.push_back({wake_.get(), POLLIN, 0});
        polled.push_back({listener_.get(), POLLIN, 0});
        for (const auto& [key, c] : connections_) {
            polled.push_back(
                {c->fd.get(), static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
            keys.push_back(key);
        }
        if (::poll(polled.data(), polled.size(), kSweepMilliseconds) < 0) {
            if (errno == EINTR)
                continue;
            log_.Error(std::string("message port loop: ") + std::strerror(errno));
            return;
        }
        if (stopping_.load())
            return;
        if ((polled[0].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = ::read(wake_.get(), &count, sizeof count);
        }
        RunCommands();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const short revents = polled[i + 2].revents;
            if (revents == 0)
                continue;
            auto it = connections_.find(keys[i]);
            if (it == connections_.end())
                continue;
            Connection& c = *it->second;
            if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !OnReadable(c))
                continue;
            if ((revents & POLLOUT) != 0)
                Flush(c);
        }
        if ((polled[1].revents & POLLIN) != 0)
            Accept();
        Sweep();
        FlushAll();
    }
}

void MessagePortServer::Accept()
{
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        UniqueFd owned(fd);
        const std::string address = AddressOf(peer);
        // Counted by its group: an IPv6 client by its /64, which one line holds whole.
        const std::string group = AddressGroup(address);
        const auto source = sources_.find(group);
        // A full address takes no more: none of its connections is closed for a newcomer of its
        // own, so that none can push a waiting program's connection out and take its place.
        const bool sourceFull =
            source != sources_.end() && source->second.open >= options_.maxConnectionsPerSource;
        if (sourceFull || (connections_.size() >= options_.maxConnections && !MakeRoom(group))) {
            Count(&MessagePortStats::refused);
            log_.WriteWithoutLogin(LogLevel::Warning, group,
                                   "message connection from " + PeerName(peer) + " refused: " +
                                       (sourceFull ? "its address holds the most connections"
                                                   : "the port holds the most connections, and "
                                                     "none of another address may make room"));
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto c = std::make_unique<Connection>();
        c->key = ++nextKey_;
        c->fd = std::move(owned);
        c->peer = PeerName(peer);
        c->address = address;
        c->source = group;
        c->pushedId = FreshPushedId();
        c->acceptedAt = c->lastHeard = Clock::now();
        Source& counts = sources_[group];
        if (counts.unbound > 0) {
            c->crowded = true;
            if (counts.unbound == 1)  // the one that waited alone there is alone no more
                for (auto& [key, other] : connections_)
                    if (!other->bound && other->source == group)
                        other->crowded = true;
        }
        ++counts.open;
        ++counts.unbound;
        Count(&MessagePortStats::accepted);
        {
            std::lock_guard lock(statsLock_);
            ++stats_.open;
        }
        // Only the id that the login names: nothing of the node or a session before that.
        TVelParcel greeting(transferKey_);
        greeting.PutIntegerGoods("ResponseId", kKeepAliveHeartbeatId);
        greeting.PutBooleanGoods("ProcessResult", true);
        greeting.PutInt64Goods("ConnectionId", c->pushedId);
        Connection& added = *c;
        connections_.emplace(c->key, std::move(c));
        Queue(added, PushFrame(greeting));
    }
}

bool MessagePortServer::MakeRoom(const std::string& newcomer)
{
    // The oldest unbound connection of each other source, and how many unbound connections it
    // holds.
    struct Unbound {
        std::size_t count = 0;
        Connection* oldest = nullptr;
    };
    std::unordered_map<std::string_view, Unbound> bySource;
    for (const auto& [key, c] : connections_) {
        if (c->bound || c->source == newcomer)
            continue;
        Unbound& u = bySource[c->source];
        ++u.count;
        if (!u.oldest || c->acceptedAt < u.oldest->acceptedAt)
            u.oldest = c.get();
    }
    const Unbound* chosen = nullptr;
    for (const auto& [source, u] : bySource)
        if (!chosen || u.count > chosen->count ||
            (u.count == chosen->count && u.oldest->acceptedAt < chosen->oldest->acceptedAt))
            chosen = &u;
    if (!chosen)
        return false;
    Connection& victim = *chosen->oldest;
    // Closing it marks its address when logins bind by address (see Close); with no room left
    // for the mark, none is closed.
    if (options_.bindByAddress && shadowed_.size() >= kMaxShadowedSources &&
        !shadowed_.contains(victim.address))
        return false;
    Log(victim, LogLevel::Debug,
        "message connection " + victim.peer + " closed to make room: no login has named it");
    Close(victim.key, &MessagePortStats::evicted);
    return true;
}

bool MessagePortServer::Charge(Connection& c)
{
    return budget_.Retake(c.charged, c.reader.Data().capacity() + c.outRoom);
}

bool MessagePortServer::OnReadable(Connection& c)
{
    char buffer[kReadChunk];
    const ssize_t got = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
    if (got == 0) {
        Close(c.key, nullptr, ClosedBy::Peer);
        return false;
    }
    if (got < 0 && errno != EAGAIN && errno != EINTR) {
        Close(c.key, nullptr);
        return false;
    }
    if (got < 0)
        return true;
    const auto now = Clock::now();
    c.lastHeard = now;
    if (!c.frameStarted)
        c.frameStarted = now;
    c.reader.Data().append(buffer, static_cast<std::size_t>(got));
    if (!Charge(c)) {
        Log(c, LogLevel::Warning,
            "message connection " + c.peer +
                " closed: the message port's connections hold its whole memory budget");
        Close(c.key, &MessagePortStats::rejected);
        return false;
    }
    std::vector<MessageRequestKind> requests;
    std::string error;
    const bool good = ReadMessageRequests(c.reader, transferKey_, requests, error);
    for (MessageRequestKind request : requests) {
        if (request != MessageRequestKind::Heartbeat || !c.bound)
            continue;  // nothing is answered before the login binds the connection
        std::optional<Session> session = sessions_.UseConnection(c.sessionConnectionId, c.userId);
        if (!session) {
            log_.Info("message connection " + c.peer + ": connection " +
                      std::to_string(c.sessionConnectionId) + " has lapsed; closed");
            Close(c.key, &MessagePortStats::rejected);
            return false;
        }
        Count(&MessagePortStats::heartbeats);
        Queue(c, SessionAnswer(*session), true);
    }
    if (!good) {
        Log(c, LogLevel::Warning, "message connection " + c.peer + " closed: " + error);
        Close(c.key, &MessagePortStats::rejected);
        return false;
    }
    if (c.reader.Data().empty() && c.reader.Length() < 0) {
        c.frameStarted.reset();
        c.reader.Data() = std::string();  // an idle connection keeps no room
    }
    Charge(c);  // gives back what the frames taken held
    return true;
}

void MessagePortServer::Queue(Connection& c, std::string frame, bool heartbeat)
{
    if (c.doomed || frame.empty())
        return;
    if (c.outBytes + frame.size() > options_.maxQueuedBytes) {
        c.doomed = true;
        return;
    }
    // The answer of a heartbeat right behind another's is the same push: it is sent once more
    // and takes no room of its own, so a peer that sends heartbeats without reading their
    // answers holds one of them, however many it sends.
    if (heartbeat && !c.out.empty() && c.out.back().heartbeat && c.out.back().bytes == frame) {
        ++c.out.back().repeat;
        c.outBytes += frame.size();
        return;
    }
    // Counted before it is queued.
    const std::size_t room = FrameRoom(frame);
    if (!budget_.Retake(c.charged, c.charged + room)) {
        Log(c, LogLevel::Warning,
            "message connection " + c.peer +
                ": its pushes do not fit into the message port's memory budget");
        c.doomed = true;
        return;
    }
    c.outBytes += frame.size();
    c.outRoom += room;
    c.out.push_back({std::move(frame), 1, heartbeat});
}

void MessagePortServer::FlushAll()
{
    std::vector<std::uint64_t> keys;
    for (const auto& [key, c] : connections_)
        if (c->doomed || !c->out.empty())
            keys.push_back(key);
    for (std::uint64_t key : keys) {
        auto it = connections_.find(key);
        if (it == connections_.end())
            continue;
        if (it->second->doomed) {
            Log(*it->second, LogLevel::Warning,
                "message connection " + it->second->peer + " closed: it does not read its pushes");
            Close(key, &MessagePortStats::rejected);
            continue;
        }
        Flush(*it->second);
    }
}

bool MessagePortServer::Flush(Connection& c)
{
    bool more = true;
    while (more && !c.out.empty()) {
        QueuedFrame& queued = c.out.front();
        const std::string& frame = queued.bytes;
        const ssize_t sent =
            ::send(c.fd.get(), frame.data() + c.outSent, frame.size() - c.outSent, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno != EAGAIN && errno != EINTR) {
                Close(c.key, nullptr);
                return false;
            }
            more = false;
            continue;
        }
        c.outSent += static_cast<std::size_t>(sent);
        c.outBytes -= static_cast<std::size_t>(sent);
        if (c.outSent == frame.size()) {
            c.outSent = 0;
            if (--queued.repeat == 0) {
                c.outRoom -= FrameRoom(frame);
                c.out.pop_front();
            }
        }
    }
    if (c.out.empty())
        std::deque<QueuedFrame>().swap(c.out);  // the queue's own blocks go too
    Charge(c);                                  // the room of the frames sent goes back
    return true;
}

void MessagePortServer::Close(std::uint64_t key, std::uint64_t MessagePortStats::*counter,
                              ClosedBy by)
{
    auto it = connections_.find(key);
    if (it == connections_.end())
        return;
    Connection& c = *it->second;
    if (options_.bindByAddress && !c.bound && by == ClosedBy::Server) {
        auto shadow = shadowed_.find(c.address);
        if (shadow == shadowed_.end() && shadowed_.size() < kMaxShadowedSources)
            shadow = shadowed_.emplace(c.address, Mark{}).first;
        Mark& mark = shadow != shadowed_.end() ? shadow->second : shadowedAll_;
        mark.until = std::max(mark.until, c.acceptedAt + options_.requestDeadline);
        ++mark.pending;
        mark.ids.push_back(c.pushedId);
        if (mark.ids.size() > kMarkIds)
            mark.ids.erase(mark.ids.begin());
    }
    budget_.Give(c.charged);
    if (auto source = sources_.find(c.source); source != sources_.end()) {
        if (!c.bound)
            --source->second.unbound;
        if (--source->second.open == 0)
            sources_.erase(source);
    }
    if (c.bound) {
        std::lock_guard lock(commandLock_);
        if (auto bound = boundSessions_.find(c.sessionConnectionId);
            bound != boundSessions_.end() && --bound->second == 0)
            boundSessions_.erase(bound);
    }
    {
        // Counted before the socket closes, so whoever sees the end sees the count.
        std::lock_guard lock(statsLock_);
        --stats_.open;
        if (counter != nullptr)
            ++(stats_.*counter);
    }
    connections_.erase(it);
}

void MessagePortServer::TakeMark(Mark& mark)
{
    if (mark.pending == 0)
        return;
    --mark.pending;
    if (mark.ids.size() > mark.pending)  // which connection's login it was, nothing tells
        mark.ids.erase(mark.ids.begin());
}

void MessagePortServer::GiveMemoryBack()
{
    // The heap keeps freed small blocks below its top (and up to 4 MiB at it, HeapTuning.h): once the
    // connections hold much less than they did, hand the free pages back.
    const std::size_t used = budget_.Used();
    heldMost_ = std::max(heldMost_, budget_.TakePeak());
    if (heldMost_ < used + kGiveBackAfterBytes)
        return;
    heldMost_ = used;
    ::malloc_trim(0);
    log_.Debug("message port memory given back: " + std::to_string(used) + " bytes held now");
}

void MessagePortServer::Sweep()
{
    const auto now = Clock::now();
    GiveMemoryBack();
    std::erase_if(shadowed_, [&](const auto& shadow) {
        return shadow.second.pending == 0 && shadow.second.until <= now;
    });
    std::vector<std::uint64_t> late;
    for (const auto& [key, c] : connections_) {
        const bool unbound = !c->bound && now - c->acceptedAt > options_.requestDeadline;
        const bool slowFrame = c->frameStarted && now - *c->frameStarted > options_.requestDeadline;
        const bool silent = c->bound && now - c->lastHeard > options_.idleTimeout;
        if (unbound || slowFrame || silent) {
            Log(*c, LogLevel::Info,
                "message connection " + c->peer + " closed: " +
                    (unbound     ? "no login named it in time"
                     : slowFrame ? "a frame did not arrive in time"
                                 : "silent too long"));
            late.push_back(key);
        }
    }
    for (std::uint64_t key : late)
        Close(key, &MessagePortStats::timedOut);
}

}  // namespace marlox
