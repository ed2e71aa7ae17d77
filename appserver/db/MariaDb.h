#pragma once
// One MariaDB session through Connector/C, set up the way every part of the server relies on:
// sql_mode STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES,NO_ENGINE_SUBSTITUTION,NO_DIR_IN_CREATE and
// utf8mb4.
// Connector/C's own header stays inside appserver/db: here its handles are only declared.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "appserver/config/ServerConfig.h"
#include "link/net/AnswerSpin.h"

struct st_mysql;       // Connector/C's MYSQL
struct st_mysql_stmt;  // Connector/C's MYSQL_STMT

namespace marlox {

/// The session settings of every connection.
inline constexpr std::string_view kSessionSqlMode =
    "STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES,NO_ENGINE_SUBSTITUTION,NO_DIR_IN_CREATE";
inline constexpr std::string_view kSessionCharset = "utf8mb4";

/// A failed database call: the MariaDB error number (0 when none) and its message.
class DbError : public std::runtime_error {
public:
    DbError(unsigned code, const std::string& message) : std::runtime_error(message), code_(code) {}
    /// MariaDB's error number (1062 duplicate key, 2002/2003 cannot connect ...), or 0.
    unsigned Code() const noexcept { return code_; }

private:
    unsigned code_;
};

/// A name back-quoted for SQL text, a back-quote inside doubled. Only names from the catalogue or
/// the configuration go here, never a request's text.
std::string QuoteName(std::string_view name);

/// Whether an error number comes from Connector/C itself (2000 to 2999): the link is lost or
/// cannot be made. The server's own errors start again at 3000.
constexpr bool IsClientError(unsigned code) noexcept
{
    return code >= 2000 && code < 3000;
}

/// MariaDB's error number for a duplicate key.
inline constexpr unsigned kDuplicateKeyError = 1062;

/// MariaDB's error number for a write refused to a read-only statement or transaction.
inline constexpr unsigned kReadOnlyRefusedError = 1792;

using DbValue = std::optional<std::string>;  ///< one field; nothing for SQL NULL
using DbRow = std::vector<DbValue>;

struct DbResult {
    std::vector<std::string> columns;  ///< column names of the result set (empty without one)
    std::vector<DbRow> rows;
    std::uint64_t affectedRows = 0;  ///< rows changed by a write
    std::uint64_t insertId = 0;      ///< AUTO_INCREMENT value of the last insert
};

class DbConnection {
public:
    struct Options {
        /// Lets one call run several statements (schema files with procedure bodies).
        bool multiStatements = false;
    };

    /// Connects and sets up the session. Throws DbError naming the database (never its password).
    static std::unique_ptr<DbConnection> Open(const DatabaseSettings& settings, Options options);
    static std::unique_ptr<DbConnection> Open(const DatabaseSettings& settings)
    {
        return Open(settings, {});
    }

    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;
    ~DbConnection();

    /// Runs SQL text and returns its (first) result set, with the statement time limit attached.
    /// Throws DbError.
    DbResult Query(std::string_view sql);

    /// Runs SQL text that may hold several statements (needs Options::multiStatements) and
    /// discards their results. No time limit applies. Throws DbError naming the failing
    /// statement's error.
    void ExecuteScript(std::string_view sql);

    /// Runs one statement with '?' placeholders bound to `params` (text or NULL) as a prepared
    /// statement, so values never become SQL text, with the statement time limit attached. Result
    /// fields come back as text. Throws DbError.
    DbResult Execute(std::string_view sql, std::span<const DbValue> params = {});
    DbResult Execute(std::string_view sql, std::initializer_list<DbValue> params)
    {
        return Execute(sql, std::span<const DbValue>(params.begin(), params.size()));
    }

    /// True when the server still answers.
    bool Ping();

    /// True when nothing has arrived on the idle session's socket: a session that the server
    /// closed meanwhile (a restart, a kill, its idle time-out) shows its end there. Costs no
    /// round trip; false marks nothing, Ping decides.
    bool Quiet() const;

    /// Makes `schema` the session's current schema. Throws DbError.
    void Use(const std::string& schema);

    /// Readies a session that holds no state of its holder (MayHoldState false) for the next:
    /// its statement time limit goes, and nothing is sent. True.
    bool Tidy() noexcept
    {
        statementLimit_ = 0;
        readOnly_ = false;
        return true;
    }

    /// Clears everything a holder may have left in the session (its transaction, autocommit,
    /// temporary tables, user variables, table and named locks, prepared statements, session
    /// variables, character sets, current schema and role) and applies the session settings
    /// again: MariaDB's connection reset and one statement that sets the sql_mode while it checks
    /// that schema, role and character sets are as the session began; only when they are not,
    /// further statements set them (in Settle). The statement is sent without waiting for its
    /// answer, which Settle takes. False, with the session marked broken, when that fails.
    bool Reset();

    /// Takes the answer of the statement Reset sent (every call that talks to the server does
    /// this first; the pool does it before a lease, since Native() bypasses it) and sets again
    /// what the check found changed. True when nothing waits or the settings hold; false, with
    /// the session marked broken, when they cannot be restored.
    bool Settle();

    /// Limits every statement sent through this object from now on to `seconds` (0 or less: no
    /// limit). The limit travels with each statement ("SET STATEMENT max_statement_time=N FOR
    /// ..."), so it costs no round trip and never stays in the session; Reset removes it.
    void SetStatementLimit(int seconds) noexcept { statementLimit_ = seconds > 0 ? seconds : 0; }
    int StatementLimit() const noexcept { return statementLimit_; }

    /// Runs every statement sent through this object from now on read-only, until turned off
    /// (Reset and Tidy turn it off). The setting travels with each statement as the time limit
    /// does ("SET STATEMENT tx_read_only=1 FOR ...", transaction_read_only from MariaDB 11.1 on),
    /// so it costs no round trip, opens no transaction and never stays in the session. MariaDB
    /// then refuses, with kReadOnlyRefusedError and before the statement writes anything, a write
    /// to any table but a temporary one (also one a stored function makes that the statement or a
    /// view it reads calls) and a read that locks rows for a write (FOR UPDATE). It does nothing
    /// inside an open transaction.
    void SetReadOnly(bool on) noexcept { readOnly_ = on; }
    bool ReadOnly() const noexcept { return readOnly_; }

    /// One statement's text as this object sends it: with the time limit and the read-only mark
    /// attached when they are set and the text holds more than blanks (which MariaDB answers with
    /// its own error).
    std::string Limited(std::string_view sql) const;

    /// Sends SQL text as it is and reads the server's first answer, as mysql_real_query does;
    /// with an answer spin set, the socket is watched a moment before the thread sleeps on it,
    /// and the thread sleeps until the answer comes before it reads (a short while at most,
    /// then the connector's own wait). Connector/C's status: 0 on success.
    int RealQuery(std::string_view text);

    /// The short wait for the server's answers (null: none); it must outlive its use here.
    void SetAnswerSpin(TAnswerSpin* spin) noexcept { answerSpin_ = spin; }

    /// MariaDB's id of this session (for KILL QUERY from another session).
    unsigned long ThreadId() const noexcept { return threadId_; }

    /// True while a transaction the session began is open.
    bool InTransaction() const;

    /// Whether statements since the session began or was last reset may have left something in
    /// it that a later holder could see (variables, settings, temporary tables, locks, an open
    /// transaction, warnings, an insert id ...). Every statement sent through Query, Execute,
    /// ExecuteScript and Use counts; the statement runner marks the others but for the queries
    /// it knows left nothing. The pool resets such a session before its next lease, and only
    /// such a session.
    bool MayHoldState() const noexcept { return mayHoldState_; }
    void MarkStateful() noexcept { mayHoldState_ = true; }

    /// True after an error that left the session unusable (connection lost); the pool drops it.
    bool Broken() const noexcept { return broken_; }

    /// The Connector/C handle (MYSQL*), for the code that reads result metadata itself (the data
    /// tasks' statement runner). The session stays owned by this object.
    st_mysql* Native() const noexcept { return handle_; }

    /// Marks the session unusable so that the pool closes it instead of reusing it.
    void MarkBroken() noexcept { broken_ = true; }

    /// Bytes of the session's receive buffer, which grows to the largest row or packet it has
    /// received and never shrinks.
    std::size_t ReceiveBufferBytes() const noexcept;

    /// Refuses packets longer than `bytes` from now on: a longer row breaks the session (a
    /// client error) before its receive buffer grows for it. Writes are not limited.
    void LimitReceive(std::size_t bytes) noexcept;

    /// Calls `watch` with the bytes the receive buffer grew by whenever NoteReceived finds it
    /// larger than when it was last seen (from now on); null stops watching. `watch` may throw,
    /// which leaves the call of NoteReceived.
    void WatchReceiveBuffer(std::function<void(std::size_t grown)> watch);
    /// Tells the watch of a growth of the receive buffer since it was last seen; called by the
    /// readers of results after each row.
    void NoteReceived();

private:
    DbConnection(st_mysql* handle, std::string schema) : handle_(handle), schema_(std::move(schema))
    {}
    [[noreturn]] void Fail(std::string_view what);
    [[noreturn]] void FailStatement(st_mysql_stmt* stmt, std::string_view what);
    /// The statement that restores the settings after a reset and checks what a reset keeps.
    std::string RestoreCheck() const;
    void Settled();  // Settle, or throws DbError

    st_mysql* handle_;
    std::string schema_;               // the schema the session starts in; empty: none
    std::optional<std::string> role_;  // the role the session starts with; none: no role
    std::string restoreCheck_;         // RestoreCheck() of this session
    unsigned long threadId_ = 0;
    TAnswerSpin* answerSpin_ = nullptr;
    int statementLimit_ = 0;  // seconds; 0: none
    bool readOnly_ = false;   // see SetReadOnly
    bool broken_ = false;
    bool checkPending_ = false;  // Reset's statement was sent, its answer not yet taken
    bool mayHoldState_ = true;   // see MayHoldState
    std::function<void(std::size_t)> receiveWatch_;
    std::size_t receiveSeen_ = 0;  // the receive buffer's bytes the watch was told of
};

}  // namespace marlox
