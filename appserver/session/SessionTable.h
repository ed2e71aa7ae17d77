#pragma once
// The live login sessions of this server process, in memory: one per successful login (task
// 999), identified by a connection id and a public session id, both random, positive and
// unguessable. A session lapses when nothing refreshed it for the expiry time; lapsed sessions
// are dropped on the next access. A restart forgets every session.
//
// Accounts are named by the account row's own id as the database returned it (never by the id as
// a request spelt it), so that every spelling the account table takes for one id is one account
// here: one cap, one removal.
//
// Thread-safe: the task workers use one table at once.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace marlox {

/// How long a session lives without a login, heartbeat or request under its session id. Well
/// above twice the clients' heartbeat interval (280 s by default, 150 s in the desktop client).
inline constexpr std::chrono::seconds kDefaultSessionExpiry{900};
/// Most sessions the table holds at once; a login beyond it is refused.
inline constexpr std::size_t kMaxSessions = 65536;
/// Most sessions of one account by default; its next login ends the one idle longest.
inline constexpr std::size_t kDefaultMaxSessionsPerAccount = 64;

/// The monotonic clock of session expiry; tests supply their own.
using SessionClock = std::function<std::chrono::steady_clock::time_point()>;

/// Most bytes of a text a client binds to its session ("StrProp", "RoleId"), so that the
/// properties of all the sessions an account may hold stay small.
inline constexpr std::size_t kMaxSessionPropertyBytes = 1024;

/// Values a client binds to its session (tasks 115, 116, 150 and their clear forms).
struct SessionProperties {
    std::optional<std::int32_t> intProp;  ///< "IntProp"
    std::optional<std::string> strProp;   ///< "StrProp"
    std::optional<std::string> roleId;    ///< "RoleId"
};

/// One live session (a copy: the table keeps its own).
struct Session {
    std::int64_t connectionId = 0;     ///< "ConnectionId": names the session in property tasks
    std::int64_t publicSessionId = 0;  ///< "PublicSessionId": stands for the credentials
    std::string userId;                ///< the account row's own id
    std::string peerAddress;           ///< client address (without port) at login
    SessionProperties properties;
    std::chrono::steady_clock::time_point lastActive{};  ///< login or last refresh
    double loginTime = 0;  ///< wall-clock time of the login (TDateTime, local time)
};

/// The table is full (kMaxSessions).
class SessionLimitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The account's sessions were ended while the credentials of a new one were being checked.
class SessionRevokedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SessionTable {
public:
    /// `clock` defaults to the steady clock. Throws std::runtime_error when libsodium cannot
    /// start.
    explicit SessionTable(std::chrono::steady_clock::duration expiry = kDefaultSessionExpiry,
                          SessionClock clock = {},
                          std::size_t maxPerAccount = kDefaultMaxSessionsPerAccount);

    /// Opens a session for the account `userId` with fresh random ids. When the account holds its
    /// most sessions already, the one idle longest ends first, so one account can never fill the
    /// table. With `checkedAt`, an Epoch read before the credentials were checked, it throws
    /// SessionRevokedError when the account's sessions were ended since (it was removed or got a
    /// new password meanwhile). Throws SessionLimitError when the table is full.
    Session Open(std::string_view userId, std::string_view peerAddress,
                 std::optional<std::uint64_t> checkedAt = std::nullopt);

    /// A number that grows whenever CloseAccount runs; read it before checking the credentials a
    /// new session will rest on.
    std::uint64_t Epoch() const;

    /// The live session of a public session id, refreshed; nothing when unknown or lapsed.
    std::optional<Session> UseSessionId(std::int64_t publicSessionId);

    /// The live session of a connection id owned by the account `userId`, refreshed; nothing when
    /// unknown, lapsed or another account's.
    std::optional<Session> UseConnection(std::int64_t connectionId, std::string_view userId);

    /// The most recently active live session of `userId` opened from `peerAddress`, refreshed;
    /// nothing when there is none.
    std::optional<Session> UseLatest(std::string_view userId, std::string_view peerAddress);

    /// Changes the properties of the connection's session when `userId` owns it, and refreshes
    /// it. False when there is no such live session.
    bool UpdateProperties(std::int64_t connectionId, std::string_view userId,
                          const std::function<void(SessionProperties&)>& change);

    /// A copy of the live session of a connection id, not refreshed (diagnostics and tests).
    std::optional<Session> Find(std::int64_t connectionId) const;

    /// Ends a session; false when it was not there.
    bool Close(std::int64_t connectionId);

    /// Ends every session of the account `userId` but the one of the public session id `keep`
    /// (0: none kept); returns how many ended.
    std::size_t CloseAccount(std::string_view userId, std::int64_t keep = 0);

    /// Copies of the live sessions in connection id order (not refreshed).
    std::vector<Session> Live() const;

    /// Live sessions now.
    std::size_t Count() const;

    std::chrono::steady_clock::duration Expiry() const noexcept { return expiry_; }

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    TimePoint Now() const;
    bool Lapsed(const Session& s, TimePoint now) const;
    // The helpers below run with mutex_ held.
    void DropLapsed(TimePoint now);
    void Touch(Session& s, TimePoint now);  // refreshes s and its place in byActivity_
    void Erase(std::int64_t connectionId);
    std::int64_t FreshId(bool forSession) const;

    std::chrono::steady_clock::duration expiry_;
    SessionClock clock_;
    std::size_t maxPerAccount_;
    mutable std::mutex mutex_;
    std::map<std::int64_t, Session> byConnection_;
    std::map<std::int64_t, std::int64_t> bySessionId_;  // public session id -> connection id
    std::map<std::string, std::set<std::int64_t>, std::less<>> byAccount_;  // account -> sessions
    std::set<std::pair<TimePoint, std::int64_t>> byActivity_;  // least recently active first
    // The epoch of the last CloseAccount of the accounts closed most recently, and the last epoch
    // that fell out of this bounded record (an older check is taken as revoked).
    static constexpr std::size_t kMaxClosedAccounts = 1024;
    std::uint64_t epoch_ = 0;
    std::map<std::string, std::uint64_t, std::less<>> closedAt_;
    std::map<std::uint64_t, std::string> closedOrder_;
    std::uint64_t forgottenEpoch_ = 0;
};

}  // namespace marlox
