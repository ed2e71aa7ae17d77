#include "shell/util/LostWrites.h"

#include <QScopeGuard>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "link/core/UiServices.h"
#include "link/dataset/ClientDataSet.h"
#include "services/accessor/DBAccessor.h"
#include "shell/util/TWaitForm.h"

namespace marlox {
namespace {

/// Conditions one read-back asks about.
constexpr std::size_t kConditionsPerRead = 500;

}  // namespace

int SqlErrorNumber(std::string_view code, std::string_view text)
{
    static constexpr std::string_view kHead = "SQL error ";
    if (!code.ends_with("54") || !text.starts_with(kHead))
        return 0;
    int number = 0;
    const char* at = text.data() + kHead.size();
    const auto [end, failed] = std::from_chars(at, text.data() + text.size(), number);
    return failed == std::errc() && end != at && end < text.data() + text.size() && *end == ':'
               ? number
               : 0;
}

bool IsDatabaseDown(std::string_view code)
{
    // A data task's step 53: the server answered, but could not reach its database (or had no
    // free session of it); 90025: the server could not check the request's credentials against
    // its database and refused it before the task ran.
    return (code.size() == 7 && code.starts_with("02") && code.ends_with("53")) || code == "90025";
}

bool IsRefusedUnchecked(std::string_view code)
{
    return code == "90025";
}

namespace {

/// The step of a task's error code ("02" + task in three digits + step in two), or -1.
int TaskStep(std::string_view code)
{
    if (code.size() != 7 || !code.starts_with("02"))
        return -1;
    int step = -1;
    const auto [end, failed] = std::from_chars(code.data() + 5, code.data() + 7, step);
    return failed == std::errc() && end == code.data() + 7 ? step : -1;
}

/// The server's own refusal code of a request it could not hand on to the node it names.
constexpr std::string_view kTargetUnreachable = "90007";

/// Whether `code` is one of the server's own refusal codes ("900" + two digits).
bool IsServerRefusalCode(std::string_view code)
{
    return code.size() == 5 && code.starts_with("900");
}

}  // namespace

bool IsConnectionLoss(std::string_view code, std::string_view text)
{
    // The server answers with its own codes (900xx) or a task's steps from 51 on; a lower step is
    // the client's own (not connected, no or no valid answer). Of the server's answers only these
    // leave a write undecided: another node out of reach, the database out of reach (53), a
    // statement stopped at the request's time-out (55), and the SQL errors below.
    if (IsServerRefusalCode(code))
        return code == kTargetUnreachable || IsDatabaseDown(code);
    const int step = TaskStep(code);
    if (step < 50)
        return true;
    if (step == 53 || step == 55)
        return true;
    // Numbers 2000 to 2999 are the database client's own: the server was not reached or went
    // away (2006, 2013); 1053 is the server shutting down, 1927 a connection killed, 1317 a
    // statement ended by a stopping server.
    const int number = SqlErrorNumber(code, text);
    return (number >= 2000 && number < 3000) || number == 1053 || number == 1927 || number == 1317;
}

std::string LostConnectionText(std::string_view code, std::string_view text)
{
    const int number = SqlErrorNumber(code, text);
    if (number == 0) {
        if (IsDatabaseDown(code))
            return "应用服务器的数据库不可用";
        return TaskStep(code) == 55 ? "应用服务器的数据库执行超时" : "与应用服务器的连接中断";
    }
    return std::string(number == 1317 || number == 1053 ? "服务器停止，正在执行的语句被中止"
                                                        : "应用服务器与数据库的连接中断") +
           "（数据库错误" + std::to_string(number) + "）";
}

std::string NotWrittenJoint(std::string_view code)
{
    return IsRefusedUnchecked(code) ? "，" : "，恢复后已核对：";
}

namespace {

/// Runs `read` until the server answers it (true), while the connection is lost, for `wait`,
/// with the wait window up; a read that waited out a lock or its time at the server is asked
/// again too. False when it refuses or does not answer by then.
bool UntilAnswered(TDBAccessor& dba, std::chrono::milliseconds wait,
                   const std::function<bool()>& read)
{
    const auto until = std::chrono::steady_clock::now() + wait;
    bool waiting = false;
    const auto closeWait = qScopeGuard([&] {
        if (waiting)
            CloseWaitForm();
    });
    for (;;) {
        if (read())
            return true;
        std::string code;
        std::string text;
        dba.GetLastError(code, text);
        const int number = SqlErrorNumber(code, text);
        // 1205: a lock wait, 1969: the statement's time, both ended while a write still ran;
        // 1213: a deadlock, which rolled the read back.
        const bool stillRunning = number == 1205 || number == 1969 || number == 1213;
        if ((!stillRunning && !IsConnectionLoss(code, text)) ||
            std::chrono::steady_clock::now() >= until)
            return false;
        if (stillRunning)
            continue;
        // Names what failed: the app server, or its database.
        if (!waiting)
            ShowWaitForm(QString::fromStdString(LostConnectionText(code, text)) +
                         QStringLiteral("，正在等待恢复，以核对哪些数据已经写入..."));
        waiting = true;
        for (int i = 0; i < 20; ++i) {
            CurrentUi()->ProcessMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
}

}  // namespace

std::string NewFenceToken()
{
    std::random_device random;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
        token += part;
    }
    return token;
}

namespace {

std::string FenceInsert(std::string_view verb, const std::string& fence, int batch)
{
    return std::string(verb) + " INTO write_fence(token, batch, written) VALUES('" + fence + "', " +
           std::to_string(batch) + ", NOW())";
}

/// The fates of the batches that carry `fences` (SettleLostBatch without the pending tokens), in
/// their order, read with one request each way; nothing when the server does not answer in time.
std::optional<std::vector<TBatchFate>>
SettleMany(TDBAccessor& dba, std::span<const std::string> fences, std::chrono::milliseconds wait)
{
    // In one order, so that two programs settling the same tokens take their rows alike.
    std::vector<std::string> sorted(fences.begin(), fences.end());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::string rows;
    std::string list;
    for (const std::string& fence : sorted) {
        rows += (rows.empty() ? "('" : ", ('") + fence + "', 0, NOW())";
        list += (list.empty() ? "'" : ", '") + fence + "'";
    }
    std::map<std::string, TBatchFate, std::less<>> found;
    const bool answered = UntilAnswered(dba, wait, [&] {
        // Waits on each batch's row while the batch runs; taken, the batch can never commit.
        found.clear();
        std::string ignored;
        if (!dba.ExecuteSql("INSERT IGNORE INTO write_fence(token, batch, written) VALUES " + rows,
                            false, ignored))
            return false;
        TClientDataSet read;
        if (!dba.ReadDataset("SELECT token, batch FROM write_fence WHERE token IN (" + list + ")",
                             read))
            return false;
        for (read.First(); !read.Eof(); read.Next())
            found[read.FieldByName("token").AsString()] = read.FieldByName("batch").AsInteger()
                                                              ? TBatchFate::Written
                                                              : TBatchFate::NotWritten;
        return true;
    });
    if (!answered)
        return std::nullopt;
    std::vector<TBatchFate> fates;
    fates.reserve(fences.size());
    for (const std::string& fence : fences) {
        const auto at = found.find(fence);
        fates.push_back(at == found.end() ? TBatchFate::NotKnown : at->second);
    }
    return fates;
}

/// The fate of the batch that carries `fence` (SettleLostBatch without the pending tokens).
TBatchFate SettleOne(TDBAccessor& dba, const std::string& fence, std::chrono::milliseconds wait)
{
    const auto fates = SettleMany(dba, std::span(&fence, 1), wait);
    return fates ? fates->front() : TBatchFate::NotKnown;
}

/// Drops `fence` from the accessor's store once its batch's fate is known.
void Forget(TDBAccessor& dba, const std::string& fence)
{
    if (TFenceStore* store = dba.FenceStore())
        store->Drop(fence);
}

/// Settles the tokens of the accessor's batches of unknown fate, many with one request, dropping
/// each whose fate is found; false (with the accessor's error) when one stays unknown.
bool SettlePending(TDBAccessor& dba, std::chrono::milliseconds wait)
{
    std::vector<std::string>& pending = dba.PendingFences();
    while (!pending.empty()) {
        const std::size_t count = std::min(pending.size(), kConditionsPerRead);
        const auto fates = SettleMany(dba, std::span(pending.data(), count), wait);
        if (!fates)
            return false;
        std::vector<std::string> unknown;
        for (std::size_t i = 0; i < count; ++i) {
            if ((*fates)[i] == TBatchFate::NotKnown)
                unknown.push_back(pending[i]);
            else
                Forget(dba, pending[i]);
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(count));
        if (!unknown.empty()) {
            pending.insert(pending.begin(), unknown.begin(), unknown.end());
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::set<std::size_t>> HeldAfterLoss(TDBAccessor& dba,
                                                   std::span<const std::string> conditions,
                                                   std::chrono::milliseconds wait)
{
    // A batch of unknown fate could still change what the conditions read.
    if (!SettlePending(dba, wait))
        return std::nullopt;
    std::set<std::size_t> held;
    const bool answered = UntilAnswered(dba, wait, [&] {
        held.clear();
        for (std::size_t at = 0; at < conditions.size(); at += kConditionsPerRead) {
            std::string sql;
            for (std::size_t i = at; i < std::min(conditions.size(), at + kConditionsPerRead); ++i)
                sql += (sql.empty() ? "SELECT " : " UNION ALL SELECT ") + std::to_string(i) +
                       " AS k FROM DUAL WHERE " + conditions[i];
            TClientDataSet found;
            if (!dba.ReadDataset(sql, found))
                return false;
            for (found.First(); !found.Eof(); found.Next())
                held.insert(static_cast<std::size_t>(found.FieldByName("k").AsLargeInt()));
        }
        return true;
    });
    return answered ? std::optional(std::move(held)) : std::nullopt;
}

std::string WrittenIn(std::string_view table, std::string_view condition)
{
    return "EXISTS (SELECT 1 FROM " + std::string(table) + " WHERE " + std::string(condition) +
           " LOCK IN SHARE MODE)";
}

TBatchWrite WriteBatch(TDBAccessor& dba, const std::vector<std::string>& batch,
                       std::chrono::milliseconds wait, std::string fence)
{
    TBatchWrite result;
    // An earlier batch of unknown fate could land after this one (a redo done twice): it is
    // settled first, and while it stays unknown this batch is not sent.
    if (!SettlePending(dba, wait)) {
        dba.GetLastError(result.Code, result.Text);
        result.Fate = TBatchFate::NotSent;
        result.Fence = fence.empty() ? NewFenceToken() : std::move(fence);
        return result;
    }
    // Kept before it is sent: should the program end before the fate is known, the next run
    // settles it before its own first batch. A token that cannot be kept is sent all the same.
    result.Fence = std::move(fence);
    if (TFenceStore* store = dba.FenceStore()) {
        if (result.Fence.empty())
            result.Fence = store->NewToken();
        else
            store->Keep(result.Fence);
    }
    if (result.Fence.empty())
        result.Fence = NewFenceToken();
    std::vector<std::string> fenced;
    fenced.reserve(batch.size() + 1);
    fenced.push_back(FenceInsert("INSERT", result.Fence, 1));
    fenced.insert(fenced.end(), batch.begin(), batch.end());
    if (dba.ExecuteBatchSql(fenced, false)) {
        Forget(dba, result.Fence);
        return result;
    }
    dba.GetLastError(result.Code, result.Text);
    if (IsRefusedUnchecked(result.Code) || !IsConnectionLoss(result.Code, result.Text)) {
        // Answered before the task ran, or refused by the database: nothing of it was written.
        result.Fate =
            IsRefusedUnchecked(result.Code) ? TBatchFate::NotWritten : TBatchFate::Refused;
        Forget(dba, result.Fence);
        return result;
    }
    result.Fate = SettleOne(dba, result.Fence, wait);
    // Kept with the accessor until settled, before any later batch or read-back.
    if (result.Fate == TBatchFate::NotKnown)
        dba.PendingFences().push_back(result.Fence);
    else
        Forget(dba, result.Fence);
    return result;
}

TBatchFate SettleLostBatch(TDBAccessor& dba, const std::string& fence,
                           std::chrono::milliseconds wait)
{
    if (!SettlePending(dba, wait))
        return TBatchFate::NotKnown;
    return SettleOne(dba, fence, wait);
}

void ClearOldFences(TDBAccessor& dba)
{
    // Only rows a week old by the database's clock and kFenceRowsKept rows behind the newest: a
    // clock that jumps ahead alone never clears the token of a batch still queued, nor that of a
    // batch a read-back still asks about.
    std::string ignored;
    dba.ExecuteSql("DELETE FROM write_fence WHERE written < NOW() - INTERVAL 7 DAY AND seq < "
                   "(SELECT newest FROM (SELECT MAX(seq) - " +
                       std::to_string(kFenceRowsKept) +
                       " AS newest FROM write_fence) AS last) LIMIT 10000",
                   false, ignored);
}

}  // namespace marlox
