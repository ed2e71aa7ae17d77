#pragma once
// The shared plumbing of the data tasks: what every data request carries, the database it names,
// a leased session with the request's statement time-out, and the registration that runs a
// handler on that session (also inside a merged batch, task 128, where every sub-task runs on
// the batch's one session and transaction).
//
// Writing a data task:
//
//     core.Register(dispatcher, tasks::kReadDataset, {}, [](DataCall& call) {
//         // call.goods: "DatabaseId", "CommandTimeout", "EnableBCD", "EnableFMTBCD", "UseFDMem",
//         //             the decompressed "Parameters" parcel
//         // call.Conn(): the leased MariaDB session (its statements carry the time-out)
//         std::string sql = RequireString(call.request, "SqlCommand");
//         PutQueryPacket(call, sql, "Dataset");           // appserver/data/DataPackets.h
//     });
//
// A handler puts its result goods into `call.reply` and returns; to refuse it throws DataError
// (the code becomes "02" + task + step, or the code given in full) or lets a DbError through
// (SQL error: step 54, statement time-out: step 55). Anything else becomes step 59 with a fixed
// text, its message going to the log only. The dispatcher writes "ProcessResult" around it.
//
// Writes that span several statements use call.Transaction(...): its own transaction normally,
// nothing extra inside a merged batch (the batch's transaction holds everything). A handler
// registered as mergeable runs inside task 128 with call.InBatch() true; it must then not
// commit, and statements that could end the transaction are refused by RefuseImplicitCommit.
//
// Everything is thread-safe once registration is over: workers run handlers at once, each on a
// session of its own.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "appserver/data/DataErrors.h"
#include "appserver/data/SqlRunner.h"
#include "appserver/db/ConnectionPool.h"
#include "appserver/log/Logger.h"
#include "appserver/task/TaskDispatcher.h"

namespace marlox {

class CursorStore;
class MemoryBudget;

/// Longest statement time-out a request may ask for, in seconds (the client accepts 1..900).
inline constexpr int kMaxStatementSeconds = 900;

/// The goods that data requests share (each task reads only those it needs).
struct DataGoods {
    std::string databaseId;  ///< "DatabaseId", deciphered; empty when not sent
    int commandTimeout = 0;  ///< "CommandTimeout" in seconds; 0 when not sent
    ColumnOptions columns;   ///< "EnableBCD", "EnableFMTBCD"
    bool useFDMem = false;   ///< "UseFDMem": datasets in the memory-table form
    /// "Parameters": the decompressed parameter parcel; null when not sent. Keyed like the
    /// request, with the request's code page.
    std::unique_ptr<TVelParcel> parameters;
};

/// Counts the bytes the LZ goods `name` of `parcel` decompresses to against the request's memory
/// (the context's RequestMemory, when it has one), before it is decompressed. Throws
/// DataError(TooLarge) when the request may not hold that much more.
void ChargeDecompressed(const TaskRequestContext& context, const TVelParcel& parcel,
                        std::string_view name);

/// Counts `bytes` that the task is about to build against the request's memory (when the context
/// has one). Throws DataError(TooLarge) when the server's requests hold the whole budget.
///
/// A task whose answer can pass a MiB counts it so before building it, with the copies answering
/// makes: a goods put into the reply is copied there, and the reply's image into the answer
/// frame while the reply still holds the goods (the frame then takes over the count). A result
/// read whole counts twice its size before it is read: itself and its copy in the reply, the
/// frame's copy being made once the result is gone. A compressed result counts as
/// PutCompressedGoods says (appserver/data/DataPackets.h), a packet built row by row as
/// ResultCharge says.
void ChargeBuilt(const TaskRequestContext& context, std::size_t bytes);

/// As ChargeBuilt, for a task that already holds part of its answer and builds on (a buffer of
/// rows about to grow): when the budget is full it waits for room, at most kMemoryWait and never
/// past the request's own time-out, in line with the other requests that wait (the oldest first,
/// the youngest giving its room up while the oldest cannot go on; MemoryBudget::TakeWaiting).
/// A request that gives its room up throws MemoryGiveWay.
void ChargeGrowth(const TaskRequestContext& context, std::size_t bytes);

/// Thrown by ChargeGrowth when an older request needs the room this one holds. Uncaught it is the
/// refusal "in use by other requests; try again". A task whose work so far can be done again
/// without a trace (one query that changes nothing, the first goods of its reply) sets `rerun`:
/// the request then gives back what it built, waits for the older one to end and runs again
/// from the start (DataCore), so that it learns whether it fits once the room is there.
struct MemoryGiveWay : DataError {
    MemoryGiveWay();
    bool rerun = false;
};

/// The latest a request waits for room in the budget: kMemoryWait from now, never past the
/// request's own time-out.
std::chrono::steady_clock::time_point MemoryDeadline(const TaskRequestContext& context);

/// The bytes the copies of a request's statement text take while its task runs them, beside the
/// request's own bytes: the text read from the parcel (three bytes a character for an
/// AnsiString converted from its code page), its form sent with the time limit, its placeholder
/// form when it may name parameters (it holds a ':'), and for a batch its lines.
std::size_t StatementCopyBytes(const TVelParcel& request);

/// Counts `bytes` that the request's task is about to copy of the request itself, waiting for
/// room as ChargeGrowth does; a request whose copies alone pass the whole budget is refused as
/// such at once.
void ChargeRequestCopies(const TaskRequestContext& context, std::size_t bytes);

/// Stops building an answer whose client has closed its connection: throws
/// DataError(TooLarge) then, so that the task gives back what it holds.
void StopWhenClientGone(const TaskRequestContext& context);

/// Longest a request waits for room in the in-flight budget while it builds its answer.
inline constexpr std::chrono::seconds kMemoryWait{30};

/// The request's "DatabaseId", deciphered; empty when it has none. Throws
/// DataError(BadRequest) when it does not decipher.
std::string ReadDatabaseId(TVelParcel& request);
/// Reads the shared goods. Throws DataError(BadRequest) when "DatabaseId" does not decipher or
/// "Parameters" is no compressed parcel.
DataGoods ReadDataGoods(TVelParcel& request);

/// The string goods (UTF-8) or, for an AnsiString goods, its text converted from the parcel's
/// code page. Throws DataError(BadRequest) when the goods is missing or does not convert.
std::string RequireString(const TVelParcel& parcel, std::string_view name);
/// As RequireString; empty when the goods is missing.
std::string OptionalString(const TVelParcel& parcel, std::string_view name);

/// Database ids (matched without regard to ASCII case) and their pools: the application pool,
/// whose sessions run the client's SQL under the application account, and the pool of the
/// server's own account for the id reservations of that database.
class DataSources {
public:
    using Lookup = std::function<ConnectionPool*(std::string_view databaseId)>;
    DataSources() = default;
    /// Pools found through lookups (AppServer::Pool, AppServer::ServerPool).
    DataSources(Lookup lookup, Lookup serverLookup)
        : lookup_(std::move(lookup)), serverLookup_(std::move(serverLookup))
    {}
    /// Adds the pools of an id (tests, or a fixed set); they must outlive this object.
    /// `serverPool` may be null for a database without id generation.
    void Add(std::string databaseId, ConnectionPool& pool, ConnectionPool* serverPool = nullptr);
    /// The application pool of the id. Throws DataError(UnknownDatabase) for an empty or unknown
    /// id.
    ConnectionPool& Resolve(std::string_view databaseId) const;
    /// The server-account pool of the id. Throws as Resolve.
    ConnectionPool& ResolveServer(std::string_view databaseId) const;

private:
    struct Pools {
        ConnectionPool* app = nullptr;
        ConnectionPool* server = nullptr;
    };
    Lookup lookup_;
    Lookup serverLookup_;
    std::map<std::string, Pools> pools_;  // by lower-case id
};

/// A session of `pool`, counted against the share of the login account `holder` (none when
/// empty). Throws DataError(DatabaseDown) when none can be had. With a `context` whose port can
/// put the request aside, a request that must wait throws TaskParked instead and gets its
/// session when it runs again.
ConnectionPool::Lease AcquireSession(ConnectionPool& pool, const std::string& holder = {},
                                     TaskRequestContext* context = nullptr);

/// A leased session whose statements carry the request's time-out (max_statement_time), removed
/// when the session goes back to the pool. A time-out of 0 means no limit.
class DataSession {
public:
    /// Leases a session for a request of the login account `holder`. Throws
    /// DataError(DatabaseDown) when none can be opened.
    DataSession(ConnectionPool& pool, int timeoutSeconds, const std::string& holder = {});
    /// Takes over a leased session.
    DataSession(ConnectionPool::Lease lease, int timeoutSeconds);
    ~DataSession();
    DataSession(const DataSession&) = delete;
    DataSession& operator=(const DataSession&) = delete;

    DbConnection& Conn() const noexcept { return *lease_; }
    /// Whether the session runs the sub-tasks of a merged batch inside its transaction.
    bool InBatch() const noexcept { return inBatch_; }
    void SetInBatch(bool on) noexcept { inBatch_ = on; }
    /// Whether the statement being read may run again from the start should it meet a row
    /// longer than the session reads (see MayRunAgain); set by the handler around the read. Such
    /// a read runs read-only (DbConnection::SetReadOnly), so that nothing it reaches can write
    /// what a second run would write again.
    bool ReadMayRunAgain() const noexcept { return readMayRunAgain_; }
    void SetReadMayRunAgain(bool on) noexcept
    {
        readMayRunAgain_ = on;
        lease_->SetReadOnly(on);
    }
    /// The longest row the session reads (0: not limited), and the longest its pool allows.
    std::size_t RowLimit() const noexcept { return rowLimit_; }
    std::size_t LongestRow() const noexcept { return longestRow_; }
    void SetRowLimits(std::size_t limit, std::size_t longest) noexcept
    {
        rowLimit_ = limit;
        longestRow_ = longest;
    }

    /// Runs `body` in a transaction: START TRANSACTION, body, COMMIT; ROLLBACK and rethrow when
    /// body throws. Inside a batch only `body` runs.
    void Transaction(const std::function<void()>& body);

private:
    ConnectionPool::Lease lease_;
    bool inBatch_ = false;
    bool readMayRunAgain_ = false;
    std::size_t rowLimit_ = 0;
    std::size_t longestRow_ = 0;
};

/// The time-out to apply: "CommandTimeout" when sent, else the frame's time-out, else
/// `defaultSeconds`; at most kMaxStatementSeconds.
int StatementTimeout(const DataGoods& goods, const TaskRequestContext& context, int defaultSeconds);

class DataCore;

/// One run of a data task's handler.
struct DataCall {
    std::int32_t taskId;          ///< the task being run (a sub-task's own number in a batch)
    TVelParcel& request;          ///< keyed with the transfer key
    TaskRequestContext& context;  ///< header goods and the checked principal
    TVelParcel& reply;            ///< keyed with the transfer key; the handler's result goods
    DataGoods& goods;             ///< the shared goods of the request
    DataSession* session;         ///< the leased session; null for tasks without a database
    DataCore& core;
    int replyGoodsAtStart = 0;  ///< goods the reply held when the handler began

    /// The session's connection. Throws DataError(Internal) for a task without a database.
    DbConnection& Conn() const;
    bool InBatch() const noexcept { return session && session->InBatch(); }
    /// See DataSession::Transaction.
    void Transaction(const std::function<void()>& body) const;
    /// The request's dataset form.
    bool UseFDMem() const noexcept { return goods.useFDMem; }
};

using DataHandler = std::function<void(DataCall& call)>;

struct DataTaskOptions {
    /// The task names a database ("DatabaseId") and gets a leased session.
    bool needsDatabase = true;
    /// The task may be a sub-task of a merged batch (task 128): the client's write operations.
    bool mergeable = false;
};

/// Settings of the data tasks.
struct DataCoreSettings {
    /// Root of every file a request names (task 166 and the file tasks).
    std::filesystem::path fileRoot;
    /// A paged query not used for this long is freed.
    std::chrono::steady_clock::duration cursorIdleTimeout = std::chrono::minutes(10);
    /// Most paged queries open at once over all clients; opening one more frees the one idle
    /// longest.
    std::size_t maxCursors = 256;
    /// Most bytes the open paged queries' pages not yet handed out hold together, a part of
    /// `cursorBudget`; opening one more frees queries as CursorStore::Open says.
    std::size_t maxCursorBytes = 256u << 20;
    /// Most bytes one account's open paged queries keep beside its newest one; opening one more
    /// frees that account's query idle longest first.
    std::size_t maxCursorAccountBytes = static_cast<std::size_t>(-1);
    /// The budget the kept pages count in: the task port's, which the requests count in too;
    /// none (tests): nothing is counted.
    std::shared_ptr<MemoryBudget> cursorBudget;
    /// How often a thread of its own frees the paged queries idle past their time-out, so that
    /// their pages leave the budget also while no paged query is used; zero: only when queries
    /// are used (tests step the clock by hand).
    std::chrono::steady_clock::duration cursorSweep{};
    /// Largest file one request reads or writes whole (166, 167, 57, 100).
    std::size_t maxWholeFileBytes = 64u << 20;
    /// Largest file a request may make or write into (34's size, 36's blocks, 167, 58, 59).
    std::uint64_t maxFileBytes = std::uint64_t{8} << 30;
    /// Statement limit in seconds when a request gives none.
    int defaultStatementSeconds = 300;
    /// Receive buffer over the whole server that sessions reading rows longer than
    /// kKeptReceiveBufferBytes may take (each its pool's LongestRow) beside the budget. Every
    /// session reads rows of at most kKeptReceiveBufferBytes; a read that meets a longer one and
    /// may run again waits for its pool's LongestRow of this room, then runs again with it.
    /// Pools without a LongestRow (tests) read rows of any length.
    std::size_t longRowBytes = 0;
    /// Largest result (dataset packet, paged query, value) one request may build.
    std::size_t maxResultBytes = 128u << 20;
    /// The clock of the cursor time-outs (tests step it by hand).
    std::function<std::chrono::steady_clock::time_point()> clock = [] {
        return std::chrono::steady_clock::now();
    };
};

class DataCore {
public:
    /// `log` may be null.
    DataCore(DataSources sources, DataCoreSettings settings, Logger* log = nullptr);
    ~DataCore();
    DataCore(const DataCore&) = delete;
    DataCore& operator=(const DataCore&) = delete;

    /// Registers a data task with the dispatcher (as TaskAccess::Checked: it runs only for an
    /// accepted principal) and keeps it for the merged batch. Throws std::logic_error when the
    /// task is taken. Register everything before the ports start.
    void Register(TaskDispatcher& dispatcher, std::int32_t taskId, DataTaskOptions options,
                  DataHandler handler);

    /// Whether a task is registered here and may run inside a merged batch.
    bool IsMergeable(std::int32_t taskId) const;

    /// Runs a registered task's handler on an open session (the merged batch): reads the
    /// request's goods, runs the handler and turns a failure into a refusal. Nothing is leased
    /// and the time-out is the session's.
    TaskOutcome RunOnSession(std::int32_t taskId, TVelParcel& request, TaskRequestContext& context,
                             TVelParcel& reply, DataSession& session);

    const DataSources& Sources() const noexcept { return sources_; }
    const DataCoreSettings& Settings() const noexcept { return settings_; }
    CursorStore& Cursors() noexcept { return *cursors_; }
    Logger* Log() const noexcept { return log_; }

private:
    struct Entry {
        DataTaskOptions options;
        DataHandler handler;
    };
    TaskOutcome Run(std::int32_t taskId, const Entry& entry, TVelParcel& request,
                    TaskRequestContext& context, TVelParcel& reply);
    TaskOutcome Guard(std::int32_t taskId, const std::function<void()>& body);

    DataSources sources_;
    DataCoreSettings settings_;
    Logger* log_;
    std::map<std::int32_t, Entry> tasks_;  // filled before the ports start, read-only afterwards
    LongRowRoom longRows_;                 // the sessions that read rows past what idle ones keep
    std::unique_ptr<CursorStore> cursors_;
    std::jthread sweeper_;  // frees idle paged queries every cursorSweep; stopped first
};

/// Throws DataError(NotAllowed) when the session runs a merged batch, or `ownTransaction` says
/// that the statement runs in the request's own transaction, and the statement is not of a kind
/// that may run inside a transaction (see StatementAllowed).
void RefuseImplicitCommit(const DataCall& call, std::string_view sql, bool ownTransaction = false);

}  // namespace marlox
