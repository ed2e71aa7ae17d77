#pragma once
// The message port: the keep-alive message connections of the clients, on one poll loop thread.
//
// A new connection is greeted with a login push that carries only a fresh random connection id
// (no session, no node address book). The client then logs in on the task port naming that id
// ("ConnectionId" of task 999); the login binds the connection to its session, and only then
// is anything else pushed: the login confirmation with the session's ids and the node address
// book, answers to the client's heartbeats (each refreshes the session) and the parcels pushed
// to the session. A login binds only the connection its greeting's id names, from the address
// that connection came from: a login without that id binds none, unless the server lets such
// logins bind the one connection waiting alone from their address (bindByAddress, for clients
// that cannot send the id). A connection that is not bound within the request deadline, a frame that does
// not arrive whole within it, a length below 1 or above the cap, a frame that is no parcel, a
// heartbeat for a session that has lapsed, silence for the idle time-out and a peer that does
// not read its pushes all close the connection. A client sends only heartbeats here, so a frame
// may hold a few KiB at most (kMessageFrameBytes). What the connections hold, received bytes and
// unsent pushes (their buffers' room), counts against one budget; a connection whose bytes would
// pass it is closed. Past one source's cap a new connection from it is closed at once: no
// connection is ever closed for another from its own address, so that none can push a waiting
// program's connection out and take its place. Past the cap of all connections a new one takes
// the place of the oldest connection that no login has bound yet of the other source that holds
// the most of them (a source is an address group: an IPv6 client counts by its /64), so a flood of connects without login from other addresses never keeps a
// client from its login; only when every other source's connections are bound is it closed at
// once.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "appserver/config/TaskLimits.h"
#include "appserver/log/Logger.h"
#include "appserver/session/SessionTable.h"
#include "appserver/task/RequestMemory.h"
#include "appserver/task/NodeDirectory.h"
#include "link/core/UniqueFd.h"

namespace marlox {

class TVelParcel;

struct MessagePortOptions {
    std::string listenAddress = "127.0.0.1";  ///< IPv4 or IPv6 address to bind
    std::uint16_t port = 0;                   ///< 0: any free port (see Port())
    std::size_t maxConnections = kDefaultMaxConnections;
    std::size_t maxConnectionsPerSource = kDefaultMaxConnectionsPerSource;
    /// Connections bound to sessions of one account; a further login of it closes the one of
    /// them heard from longest ago.
    std::size_t maxConnectionsPerAccount = kDefaultMaxConnectionsPerAccount;
    /// Bytes all connections may hold together: what they received of a frame and the pushes
    /// not yet sent, as room taken in their buffers.
    std::size_t inFlightBytes = kDefaultMessageInFlightBytes;
    /// A keep-alive login that names no connection binds the one waiting alone from its address
    /// (see BindLogin). Off: such a login binds nothing, since nothing in it tells which program
    /// on the address sent it.
    bool bindByAddress = false;
    /// Time from the connect to the binding login, and from a frame's first byte to its last.
    std::chrono::milliseconds requestDeadline = kDefaultRequestDeadline;
    /// A bound connection that sends nothing this long is closed (its session lapses too).
    std::chrono::milliseconds idleTimeout{900'000};
    /// Unsent push bytes a connection may hold before it is closed.
    std::size_t maxQueuedBytes = 16u << 20;
};

/// Cap of a frame's length: a heartbeat is a parcel of two goods, far below it.
inline constexpr std::size_t kMessageFrameBytes = 64u << 10;

struct MessagePortStats {
    std::uint64_t accepted = 0;    ///< connections taken
    std::uint64_t refused = 0;     ///< connections closed at once (connection caps)
    std::uint64_t evicted = 0;     ///< closed to make room for a new one or an account's login
    std::uint64_t bound = 0;       ///< connections bound to a session by a login
    std::uint64_t heartbeats = 0;  ///< heartbeats answered
    std::uint64_t pushed = 0;      ///< parcels pushed to bound connections
    std::uint64_t rejected = 0;    ///< connections closed for bad input or a lapsed session
    std::uint64_t timedOut = 0;    ///< closed by the deadline or the idle time-out
    std::size_t open = 0;          ///< connections open now
    std::size_t heldBytes = 0;     ///< bytes the connections hold now (the budget's use)
};

class MessagePortServer {
public:
    /// `sessions` must outlive the server; it keeps a copy of `nodes` (the task ports that own
    /// them stop before it).
    MessagePortServer(MessagePortOptions options, const NodeDirectory& nodes,
                      SessionTable& sessions, std::string transferKey, Logger& log);
    ~MessagePortServer();
    MessagePortServer(const MessagePortServer&) = delete;
    MessagePortServer& operator=(const MessagePortServer&) = delete;

    /// Binds the port and starts the loop. Throws std::runtime_error naming the address and port
    /// when it cannot be bound.
    void Start();
    /// Closes the listener and every connection and joins the loop; safe to call twice.
    void Stop();

    /// The bound port (after Start).
    std::uint16_t Port() const noexcept { return boundPort_; }

    /// From any thread: a verified login from `peerAddress` named the message connection
    /// `pushedConnectionId`; binds that connection (when it is waiting and came from the same
    /// address) to the session and pushes the login confirmation. `pushedConnectionId` 0: a
    /// keep-alive login that did not name its connection binds none (and says so in the log),
    /// unless bindByAddress is on: then it binds the unbound connection from its address only
    /// when that one was open before `loginBegan` (when the login's request reached the server)
    /// and was the only unbound one from there all the while it waited, and the address bears
    /// no mark of a connection the server closed unbound; else none. Such a login that binds
    /// nothing takes one mark off its address.
    void BindLogin(std::int64_t pushedConnectionId, const Session& session,
                   std::chrono::steady_clock::time_point loginBegan);

    /// From any thread: pushes the parcel to every connection bound to the session of
    /// `connectionId`. False when none is bound now.
    bool Push(std::int64_t connectionId, TVelParcel& parcel);

    MessagePortStats Stats() const;

private:
    struct Connection;
    struct Command {
        bool bind = false;
        std::int64_t id = 0;  // bind: the pushed id; push: the session's connection id
        Session session;
        std::chrono::steady_clock::time_point loginBegan;  // bind without an id: see BindLogin
        std::string frame;
    };
    struct Source {
        std::size_t open = 0;     // connections from the address
        std::size_t unbound = 0;  // of them, not bound yet
    };
    // What the server's closes of unbound connections left on an address (with bindByAddress
    // only).
    struct Mark {
        // Logins without the greeting's id that began before bind nothing there.
        std::chrono::steady_clock::time_point until{};
        // Closed connections whose login may still come: each login from there that binds
        // nothing takes one off.
        std::size_t pending = 0;
        // The greeting ids of the latest of them: a login naming one is that connection's own.
        std::vector<std::int64_t> ids;
    };

    void Loop();
    void Accept();
    // Closes the oldest unbound connection of the source, other than `newcomer`'s address, that
    // holds the most unbound connections; false when there is none.
    bool MakeRoom(const std::string& newcomer);
    // Counts what `c`'s buffers hold against the budget; false when that would pass it.
    bool Charge(Connection& c);
    bool OnReadable(Connection& c);
    bool Flush(Connection& c);
    // Appends a frame (a heartbeat's answer: `heartbeat`) to the connection's unsent bytes;
    // FlushAll sends them (and closes a connection that holds too many).
    void Queue(Connection& c, std::string frame, bool heartbeat = false);
    void FlushAll();
    // Closes a connection. With bindByAddress, whoever closes an unbound one (anything but its
    // peer's own end) leaves a mark on its address: a login without the greeting's id binds nothing there while
    // the mark lasts, since the closed connection's program may be the one logging in. The mark
    // lasts until a login from that address has bound nothing for it (one for each connection
    // closed), and never ends before the time the connection had for its login is over.
    enum class ClosedBy {
        Server,
        Peer
    };
    void Close(std::uint64_t key, std::uint64_t MessagePortStats::*counter,
               ClosedBy by = ClosedBy::Server);
    void RunCommands();
    // Takes one closed connection's login off the mark: a login from there has bound nothing.
    static void TakeMark(Mark& mark);
    void Bind(Connection& c, const Session& session);
    // Closes the bound connection of `userId` heard from longest ago while the account holds its
    // limit of them (loop thread).
    void KeepAccountShare(const std::string& userId);  // loop thread
    void Sweep();
    // Hands freed heap pages back to the system once the connections hold much less than they
    // held at the most since the last time.
    void GiveMemoryBack();
    std::string SessionAnswer(const Session& session);
    void Wake();
    void Count(std::uint64_t MessagePortStats::*counter);
    // A line about `c`: while no login has bound it, through the log's limit on lines without
    // login; a bound connection's lines are all written.
    void Log(const Connection& c, LogLevel level, std::string_view message);

    MessagePortOptions options_;
    const NodeDirectory nodes_;
    SessionTable& sessions_;
    std::string transferKey_;
    Logger& log_;

    UniqueFd listener_;
    UniqueFd wake_;
    std::uint16_t boundPort_ = 0;
    std::thread loop_;
    std::atomic<bool> stopping_{false};

    // Owned by the loop thread.
    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections_;
    std::unordered_map<std::string, Source> sources_;  // by address group
    // Addresses the server closed an unbound connection from, with their marks (see Close; only
    // with bindByAddress).
    // Past the table's size `shadowedAll_` holds the marks of the addresses left out, for every
    // address not in the table.
    std::unordered_map<std::string, Mark> shadowed_;
    Mark shadowedAll_;
    std::uint64_t nextKey_ = 0;
    MemoryBudget budget_;
    std::size_t heldMost_ = 0;  // the most the connections held since memory was last given back

    std::mutex commandLock_;  // guards commands_ and boundSessions_
    std::vector<Command> commands_;
    std::unordered_map<std::int64_t, std::size_t> boundSessions_;  // session -> bound connections

    mutable std::mutex statsLock_;
    MessagePortStats stats_;
};

}  // namespace marlox
