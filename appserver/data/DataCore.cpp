#include "appserver/data/DataCore.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "appserver/data/CursorStore.h"
#include "appserver/data/SqlText.h"
#include "link/core/CodePage.h"
#include "link/core/VelStrUtils.h"
#include "link/task/LzGoods.h"

namespace marlox {

ConnectionPool::Lease AcquireSession(ConnectionPool& pool, const std::string& holder,
                                     TaskRequestContext* context)
{
    // The request's password checks are over: a turn of the hashes that none of them needed
    // goes on to the checks that wait for one, rather than wait here with the request.
    if (context)
        context->spareHashTurn.reset();
    try {
        if (context) {
            if (auto grant = pool.TakeGrant(context->parked))
                return pool.Claim(grant);
        }
        if (context && context->resume) {
            // The request waits without its worker: the port runs it again with the grant.
            auto lease = pool.AcquireOrQueue(
                holder, [resume = context->resume](std::shared_ptr<ConnectionPool::Grant> grant) {
                    resume(std::move(grant));
                });
            if (!lease)
                throw TaskParked{};
            return std::move(*lease);
        }
        return pool.Acquire(holder);
    } catch (const PoolBusyError& e) {
        if (e.ShareSpent())
            throw DataError(DataStep::DatabaseDown,
                            "The database is not available: your account's other requests hold "
                            "every session it may use; try again.");
        throw DataError(DataStep::DatabaseDown,
                        "The database is not available: every session is busy; try again.");
    } catch (const DbError&) {
        throw DataError(DataStep::DatabaseDown, "The database is not available.");
    }
}

// ---- Goods --------------------------------------------------------------------------------

std::string OptionalString(const TVelParcel& parcel, std::string_view name)
{
    const int type = parcel.GetGoodsType(name);
    if (type == gtAnsiString) {
        std::string why;
        auto text = TryFromCodePage(parcel.GetAnsiStringGoods(name), parcel.CodePage(), &why);
        if (!text)
            throw DataError(DataStep::BadRequest, "Goods " + std::string(name) + ": " + why);
        return std::move(*text);
    }
    if (type == gtString || type == gtBinary)
        return parcel.GetStringGoods(name);
    if (type < 0 || type == gtNull)
        return {};
    throw DataError(DataStep::BadRequest, "Goods " + std::string(name) + " holds no text.");
}

std::string RequireString(const TVelParcel& parcel, std::string_view name)
{
    if (!parcel.GoodsExists(name))
        throw DataError(DataStep::BadRequest, "Goods " + std::string(name) + " is missing.");
    return OptionalString(parcel, name);
}

namespace {

[[noreturn]] void ThrowBudgetInUse()
{
    throw DataError(DataStep::TooLarge,
                    "The server's memory for requests is in use by other requests; try again.");
}

/// Throws the refusal of room in the request's memory: "try again" only where other requests
/// hold the room it lacks, which comes back once they end.
[[noreturn]] void ThrowRefused(const RequestMemory& memory, RequestMemory::Refusal why)
{
    switch (why) {
    case RequestMemory::Refusal::ClientGone:
        throw DataError(DataStep::TooLarge,
                        "The request's client has gone; its answer is not built.");
    case RequestMemory::Refusal::NeverFits:
        throw DataError(DataStep::TooLarge,
                        "The answer needs more than the whole of the server's memory for "
                        "requests (" +
                            std::to_string(memory.Limit()) +
                            " bytes); ask for less at once, or read it in pages.");
    case RequestMemory::Refusal::OverCap:
    case RequestMemory::Refusal::OverBudget:
    case RequestMemory::Refusal::GaveWay:
    case RequestMemory::Refusal::None:
        break;
    }
    ThrowBudgetInUse();
}

}  // namespace

void ChargeBuilt(const TaskRequestContext& context, std::size_t bytes)
{
    if (!context.memory)
        return;
    if (const auto why = context.memory->Hold(bytes); why != RequestMemory::Refusal::None)
        ThrowRefused(*context.memory, why);
}

MemoryGiveWay::MemoryGiveWay()
    : DataError(DataStep::TooLarge,
                "The server's memory for requests is in use by other requests; try again.")
{}

std::chrono::steady_clock::time_point MemoryDeadline(const TaskRequestContext& context)
{
    auto deadline = std::chrono::steady_clock::now() + kMemoryWait;
    if (context.timeoutSeconds > 0)
        deadline =
            std::min(deadline, context.received + std::chrono::seconds(context.timeoutSeconds));
    return deadline;
}

void ChargeGrowth(const TaskRequestContext& context, std::size_t bytes)
{
    if (!context.memory)
        return;
    const auto why = context.memory->HoldWaiting(bytes, MemoryDeadline(context));
    if (why == RequestMemory::Refusal::GaveWay)
        throw MemoryGiveWay();
    if (why != RequestMemory::Refusal::None)
        ThrowRefused(*context.memory, why);
}

std::size_t StatementCopyBytes(const TVelParcel& request)
{
    struct TextGoods {
        std::string_view name;
        std::size_t copies;  // besides the one a ':' adds
    };
    // A batch's text is read, cut into its lines, and each line copied as a statement is.
    static constexpr TextGoods kTexts[] = {
        {"SQLCommand", 2}, {"BatchSQLCommand", 3}, {"SQLCommandList", 3}};
    std::size_t bytes = 0;
    for (const TextGoods& goods : kTexts) {
        const std::uint8_t* body = nullptr;
        int size = 0;
        if (!request.GetGoodsAddress(goods.name, body, size) || size <= 0)
            continue;
        const std::string_view text(reinterpret_cast<const char*>(body),
                                    static_cast<std::size_t>(size));
        const std::size_t copies = goods.copies + (text.find(':') != std::string_view::npos);
        const std::size_t widen = request.GetGoodsType(goods.name) == gtAnsiString ? 3 : 1;
        bytes += copies * widen * text.size();
    }
    return bytes;
}

void ChargeRequestCopies(const TaskRequestContext& context, std::size_t bytes)
{
    if (!context.memory || bytes == 0)
        return;
    if (bytes > context.memory->Limit() || context.memory->Held() > context.memory->Limit() - bytes)
        throw DataError(DataStep::TooLarge,
                        "The request needs more than the whole of the server's memory for "
                        "requests (" +
                            std::to_string(context.memory->Limit()) +
                            " bytes) while it runs; send less at once.");
    try {
        ChargeGrowth(context, bytes);
    } catch (MemoryGiveWay& giving) {
        giving.rerun = true;  // nothing has run yet
        throw;
    }
}

void StopWhenClientGone(const TaskRequestContext& context)
{
    if (context.memory && context.memory->ClientGone())
        ThrowRefused(*context.memory, RequestMemory::Refusal::ClientGone);
}

void ChargeDecompressed(const TaskRequestContext& context, const TVelParcel& parcel,
                        std::string_view name)
{
    if (!context.memory)
        return;
    const std::size_t bytes = DecompressedSizeOf(parcel, name);
    switch (context.memory->Decompress(bytes)) {
    case RequestMemory::Refusal::None:
        return;
    case RequestMemory::Refusal::OverCap:
        throw DataError(DataStep::TooLarge,
                        "The goods " + std::string(name) + " decompresses to " +
                            std::to_string(bytes) + " bytes, past the server's limit of " +
                            std::to_string(context.memory->Cap()) + " bytes for one request.");
    case RequestMemory::Refusal::OverBudget:
    case RequestMemory::Refusal::NeverFits:
    case RequestMemory::Refusal::ClientGone:
    case RequestMemory::Refusal::GaveWay:
        ThrowRefused(*context.memory, RequestMemory::Refusal::OverBudget);
    }
}

std::string ReadDatabaseId(TVelParcel& request)
{
    if (!request.GoodsExists("DatabaseId"))
        return {};
    try {
        return request.GetEncryptStringGoods("DatabaseId");
    } catch (const std::exception&) {
        throw DataError(DataStep::BadRequest, "Goods DatabaseId does not decipher.");
    }
}

DataGoods ReadDataGoods(TVelParcel& request)
{
    DataGoods goods;
    goods.databaseId = ReadDatabaseId(request);
    goods.commandTimeout = request.GetIntegerGoods("CommandTimeout");
    goods.columns.enableBCD = request.GetBooleanGoods("EnableBCD");
    goods.columns.enableFMTBCD = request.GetBooleanGoods("EnableFMTBCD");
    goods.useFDMem = request.GetBooleanGoods("UseFDMem");
    if (request.GetGoodsSize("Parameters") > 0) {
        TMemoryStream image;
        auto params = std::make_unique<TVelParcel>(request.EncryptKey());
        if (!DecompressGoods(request, "Parameters", image) || !params->LoadFromStream(image))
            throw DataError(DataStep::BadRequest, "Goods Parameters is no compressed parcel.");
        params->SetCodePage(request.CodePage());
        goods.parameters = std::move(params);
    }
    return goods;
}

int StatementTimeout(const DataGoods& goods, const TaskRequestContext& context, int defaultSeconds)
{
    int seconds = goods.commandTimeout > 0     ? goods.commandTimeout
                  : context.timeoutSeconds > 0 ? context.timeoutSeconds
                                               : defaultSeconds;
    return std::clamp(seconds, 1, kMaxStatementSeconds);
}

// ---- Sources and sessions ------------------------------------------------------------------

void DataSources::Add(std::string databaseId, ConnectionPool& pool, ConnectionPool* serverPool)
{
    pools_[AsciiLowerText(databaseId)] = Pools{&pool, serverPool};
}

ConnectionPool& DataSources::Resolve(std::string_view databaseId) const
{
    if (databaseId.empty())
        throw DataError(DataStep::UnknownDatabase, "No database id given.");
    if (auto it = pools_.find(AsciiLowerText(databaseId)); it != pools_.end())
        return *it->second.app;
    if (lookup_)
        if (ConnectionPool* pool = lookup_(databaseId))
            return *pool;
    throw DataError(DataStep::UnknownDatabase, "Unknown database id: " + std::string(databaseId));
}

ConnectionPool& DataSources::ResolveServer(std::string_view databaseId) const
{
    Resolve(databaseId);  // the same refusals for an empty or unknown id
    if (auto it = pools_.find(AsciiLowerText(databaseId)); it != pools_.end() && it->second.server)
        return *it->second.server;
    if (serverLookup_)
        if (ConnectionPool* pool = serverLookup_(databaseId))
            return *pool;
    throw DataError(DataStep::Internal, "The database has no server session.");
}

DataSession::DataSession(ConnectionPool& pool, int timeoutSeconds, const std::string& holder)
    : DataSession(AcquireSession(pool, holder), timeoutSeconds)
{}

DataSession::DataSession(ConnectionPool::Lease lease, int timeoutSeconds) : lease_(std::move(lease))
{
    // Each statement carries the limit itself; the pool's reset removes it with the lease.
    lease_->SetStatementLimit(timeoutSeconds);
}

DataSession::~DataSession() = default;

void DataSession::Transaction(const std::function<void()>& body)
{
    if (inBatch_) {
        body();
        return;
    }
    lease_->Query("START TRANSACTION");
    try {
        body();
    } catch (...) {
        try {
            lease_->Query("ROLLBACK");
        } catch (const DbError&) {
            lease_->MarkBroken();
        }
        throw;
    }
    lease_->Query("COMMIT");
}

DbConnection& DataCall::Conn() const
{
    if (!session)
        throw DataError(DataStep::Internal, "The task has no database session.");
    return session->Conn();
}

void DataCall::Transaction(const std::function<void()>& body) const
{
    if (!session)
        throw DataError(DataStep::Internal, "The task has no database session.");
    session->Transaction(body);
}

void RefuseImplicitCommit(const DataCall& call, std::string_view sql, bool ownTransaction)
{
    if (!call.InBatch() && !ownTransaction)
        return;
    const SqlStatementInfo statement = ClassifyStatement(sql, DialectOf(call.Conn()));
    if (StatementAllowed(statement, true))
        return;
    if (call.InBatch())
        throw DataError(DataStep::NotAllowed,
                        "Statement not allowed in a merged batch (only statements that cannot end "
                        "its transaction may run there): " +
                            statement.keyword);
    throw DataError(DataStep::NotAllowed,
                    "Statement not allowed in a batch of statements, which runs in one "
                    "transaction (only statements that cannot end it may run there): " +
                        statement.keyword);
}

// ---- Registration -----------------------------------------------------------------------------

DataCore::DataCore(DataSources sources, DataCoreSettings settings, Logger* log)
    : sources_(std::move(sources)), settings_(std::move(settings)), log_(log),
      longRows_(settings_.longRowBytes),
      cursors_(std::make_unique<CursorStore>(
          settings_.cursorIdleTimeout, settings_.maxCursors, settings_.clock,
          settings_.maxCursorBytes, settings_.cursorBudget, settings_.maxCursorAccountBytes))
{
    if (settings_.cursorSweep <= std::chrono::steady_clock::duration::zero())
        return;
    sweeper_ = std::jthread([this](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        while (!wake.wait_for(lock, stop, settings_.cursorSweep, [] { return false; }) &&
               !stop.stop_requested())
            cursors_->SweepExpired();
    });
}

DataCore::~DataCore() = default;

void DataCore::Register(TaskDispatcher& dispatcher, std::int32_t taskId, DataTaskOptions options,
                        DataHandler handler)
{
    if (!handler)
        throw std::logic_error("data task " + std::to_string(taskId) + " without a handler");
    if (tasks_.count(taskId))
        throw std::logic_error("data task " + std::to_string(taskId) + " registered twice");
    dispatcher.Register(
        kTaskRequestFlag, taskId, TaskAccess::Checked,
        [this, taskId](TVelParcel& request, TaskRequestContext& context, TVelParcel& reply) {
            return Run(taskId, tasks_.at(taskId), request, context, reply);
        });
    tasks_.emplace(taskId, Entry{options, std::move(handler)});
}

bool DataCore::IsMergeable(std::int32_t taskId) const
{
    auto it = tasks_.find(taskId);
    return it != tasks_.end() && it->second.options.mergeable;
}

namespace {

/// Gives back the count of a request's statement copies once its task no longer holds them.
struct CopiesGiven {
    CopiesGiven(const TaskRequestContext& context, std::size_t bytes) noexcept
        : context(context), bytes(bytes)
    {}
    CopiesGiven(const CopiesGiven&) = delete;
    CopiesGiven& operator=(const CopiesGiven&) = delete;
    ~CopiesGiven()
    {
        if (context.memory && bytes != 0)
            context.memory->Give(bytes);
    }

    const TaskRequestContext& context;
    const std::size_t bytes;
};

/// Why a session that broke while it read rows of at most a given length could not read on.
enum class LongRow {
    Never,       // the row is longer than its pool ever reads
    PlainQuery,  // the read may not run again with longer rows
    RoomInUse,   // the room for long rows stayed in use until the request's time ran out
};

/// The refusal of a task whose session broke while it read rows of at most `rowLimit` bytes:
/// the database went, or a row was longer.
TaskRefusal LongRowRefusal(std::int32_t taskId, std::size_t rowLimit, LongRow why)
{
    const std::string mib = std::to_string(rowLimit >> 20) + " MiB";
    const std::string head =
        "The database is not available, or a row of the result is longer than the " + mib;
    switch (why) {
    case LongRow::RoomInUse:
        return DataRefusal(taskId, DataStep::DatabaseDown,
                           head + " the server reads while other requests read long rows; try "
                                  "again.");
    case LongRow::PlainQuery:
        return DataRefusal(taskId, DataStep::DatabaseDown,
                           head + " the server reads in a batch, after other results of the "
                                  "same request, or in a statement that changes the session; "
                                  "read it with a plain query.");
    case LongRow::Never:
        break;
    }
    return DataRefusal(taskId, DataStep::DatabaseDown,
                       head + " the server reads (the database's max_allowed_packet, at most a "
                              "quarter of the server's memory for requests).");
}

/// Tells a refusal for a broken session as one for a row longer than the session reads, when
/// it may be that.
TaskOutcome TellLongRow(std::int32_t taskId, TaskOutcome outcome, const DataSession& session)
{
    if (outcome && session.RowLimit() != 0 && session.Conn().Broken() &&
        outcome->code == DataErrorCode(taskId, DataStep::DatabaseDown))
        return LongRowRefusal(taskId, session.RowLimit(),
                              session.RowLimit() < session.LongestRow() ? LongRow::PlainQuery
                                                                        : LongRow::Never);
    return outcome;
}

/// Gives back on leaving what a request holds of the long-row room.
struct LongRowHold {
    explicit LongRowHold(LongRowRoom& room) : room(room) {}
    LongRowHold(const LongRowHold&) = delete;
    LongRowHold& operator=(const LongRowHold&) = delete;
    ~LongRowHold() { Release(); }
    void Release()
    {
        room.Give(bytes);
        bytes = 0;
    }

    LongRowRoom& room;
    std::size_t bytes = 0;
};

}  // namespace

TaskOutcome DataCore::Guard(std::int32_t taskId, const std::function<void()>& body)
{
    try {
        body();
        return std::nullopt;
    } catch (const TaskParked&) {
        throw;
    } catch (...) {
        std::string detail;
        TaskRefusal refusal = RefusalFromCurrentException(taskId, &detail);
        if (log_ && !detail.empty())
            log_->Error("task " + std::to_string(taskId) + " failed: " + detail);
        return refusal;
    }
}

TaskOutcome DataCore::Run(std::int32_t taskId, const Entry& entry, TVelParcel& request,
                          TaskRequestContext& context, TVelParcel& reply)
{
    LongRowHold longRows(longRows_);  // taken once a read met a row past what idle sessions keep
    for (;;) {
        const RequestMemory::Mark mark =
            context.memory ? context.memory->Now() : RequestMemory::Mark{};
        bool again = false;  // gave way to an older request, and runs again once it has ended
        std::shared_ptr<DataSession> session;
        std::size_t receiveCounted = 0;  // the growth of the session's receive buffer, counted
        std::size_t rowLimit = 0;        // the longest row the session reads; 0: not limited
        const ConnectionPool* pool = nullptr;
        TaskOutcome outcome = Guard(taskId, [&] {
            try {
                // The session first: a request that waits for it is run again, and has taken
                // nothing yet.
                std::optional<ConnectionPool::Lease> lease;
                if (entry.options.needsDatabase) {
                    ConnectionPool& leasedFrom = sources_.Resolve(ReadDatabaseId(request));
                    pool = &leasedFrom;
                    lease.emplace(AcquireSession(
                        leasedFrom, context.principal ? context.principal->userId : std::string(),
                        &context));
                    // The connector grows the receive buffer to a row before it can be counted,
                    // so the session reads rows only as long as that growth is allowed for beside
                    // the budget: what an idle session keeps, or the pool's longest row once the
                    // request holds that much of the server's long-row room.
                    rowLimit = leasedFrom.LongestRow();
                    if (rowLimit > kKeptReceiveBufferBytes && longRows.bytes < rowLimit)
                        rowLimit = kKeptReceiveBufferBytes;
                    if (rowLimit != 0)
                        (*lease)->LimitReceive(rowLimit);
                }
                ChargeDecompressed(context, request, "Parameters");
                const std::size_t copies = StatementCopyBytes(request);
                ChargeRequestCopies(context, copies);
                const CopiesGiven given{context, copies};
                DataGoods goods = ReadDataGoods(request);
                if (lease) {
                    session = std::make_shared<DataSession>(
                        std::move(*lease),
                        StatementTimeout(goods, context, settings_.defaultStatementSeconds));
                    session->SetRowLimits(rowLimit, pool->LongestRow());
                }
                DataCall call{taskId, request,       context, reply,
                              goods,  session.get(), *this,   reply.GoodsCount()};
                // The session's receive buffer grows to the largest row it reads: the growth
                // counts against the request as soon as the row has come. Past what an idle
                // session keeps it does not wait for room, so that no request waits while it holds
                // a large row nobody counts: one that finds no room gives up, and its session, with
                // the row, is closed.
                if (session)
                    session->Conn().WatchReceiveBuffer(
                        [&context, &receiveCounted, conn = &session->Conn()](std::size_t grown) {
                            if (conn->ReceiveBufferBytes() <= kKeptReceiveBufferBytes)
                                ChargeGrowth(context, grown);
                            else
                                ChargeBuilt(context, grown);
                            receiveCounted += grown;
                        });
                entry.handler(call);
            } catch (const MemoryGiveWay& giving) {
                if (!giving.rerun || !context.memory)
                    throw;
                again = true;
            }
        });
        if (again) {
            // What it built is gone: its session (broken mid-result, and closed with its buffer)
            // first, then its long-row room and its count; it waits for the request it gave way
            // to, then starts again.
            if (session)
                session->Conn().WatchReceiveBuffer(nullptr);
            session.reset();
            longRows.Release();
            context.memory->Rewind(mark);
            if (context.memory->AwaitTurn(MemoryDeadline(context)))
                continue;
            return Guard(taskId, [&] {
                StopWhenClientGone(context);
                throw MemoryGiveWay();
            });
        }
        if (!session)
            return outcome;
        session->Conn().WatchReceiveBuffer(nullptr);
        // A row longer than the session reads breaks it as a lost database would. A read that
        // may run again and read longer rows waits for the room for them instead of failing.
        const bool longRowMet = outcome && rowLimit != 0 && session->Conn().Broken() &&
                                outcome->code == DataErrorCode(taskId, DataStep::DatabaseDown);
        const bool runLonger = longRowMet && longRows.bytes == 0 && rowLimit < pool->LongestRow() &&
                               session->ReadMayRunAgain();
        if (!runLonger)
            outcome = TellLongRow(taskId, std::move(outcome), *session);
        // A session whose buffer grew past what an idle one keeps, or that broke, goes back at
        // once and is closed there, so its buffer is freed before its count is given back; another
        // stays leased until the answer has gone out (and is reset then), holding at most what an
        // idle one keeps.
        if (session->Conn().Broken() ||
            session->Conn().ReceiveBufferBytes() > kKeptReceiveBufferBytes) {
            session.reset();
        } else {
            if (rowLimit > kKeptReceiveBufferBytes)
                session->Conn().LimitReceive(kKeptReceiveBufferBytes);
            context.heldUntilAnswered.push_back(std::move(session));
        }
        if (runLonger) {
            // What the first run built is gone with its session; the request runs again from the
            // start once it holds room for its pool's longest row.
            if (context.memory)
                context.memory->Rewind(mark);
            const std::size_t longest = pool->LongestRow();
            if (longRows_.Take(longest, MemoryDeadline(context), [&context] {
                    return context.memory && context.memory->ClientGone();
                })) {
                longRows.bytes = longest;
                continue;
            }
            if (TaskOutcome gone = Guard(taskId, [&] { StopWhenClientGone(context); }))
                return gone;
            return LongRowRefusal(taskId, rowLimit, LongRow::RoomInUse);
        }
        longRows.Release();
        if (context.memory && receiveCounted != 0)
            context.memory->Give(receiveCounted);
        return outcome;
    }
}

TaskOutcome DataCore::RunOnSession(std::int32_t taskId, TVelParcel& request,
                                   TaskRequestContext& context, TVelParcel& reply,
                                   DataSession& session)
{
    auto it = tasks_.find(taskId);
    if (it == tasks_.end())
        return DataRefusal(taskId, DataStep::NotAllowed,
                           "Task " + std::to_string(taskId) + " is not a data task.");
    TaskOutcome outcome = Guard(taskId, [&] {
        ChargeDecompressed(context, request, "Parameters");
        const std::size_t copies = StatementCopyBytes(request);
        ChargeRequestCopies(context, copies);
        const CopiesGiven given{context, copies};
        DataGoods goods = ReadDataGoods(request);
        DataCall call{taskId, request, context, reply, goods, &session, *this, reply.GoodsCount()};
        it->second.handler(call);
    });
    return TellLongRow(taskId, std::move(outcome), session);
}

}  // namespace marlox
