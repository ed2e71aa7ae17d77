#pragma once
// Writes that the connection may lose midway: what tells a lost link from a refusal, and how a
// writer finds out afterwards whether its writes went in, so that nobody is told "not written"
// of a write the database holds (and writes it twice).

#include <chrono>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include <vector>

namespace marlox {

class TDBAccessor;

/// The MariaDB error number of a database refusal ("SQL error <n>: ..." at step 54), or 0.
int SqlErrorNumber(std::string_view code, std::string_view text);

/// Whether the accessor's error is the application server's answer that its database is not
/// available (a data task's step 53, or its refusal 90025 when it could not check the request's
/// credentials against that database).
bool IsDatabaseDown(std::string_view code);

/// Whether the accessor's error is the application server's refusal 90025: it could not check the
/// request's credentials against its database and answered before the task ran, so nothing of a
/// write was done.
bool IsRefusedUnchecked(std::string_view code);

/// Whether the accessor's error is no answer of the database to what was sent (the server or its
/// database out of reach, the link lost): a write may or may not have gone in.
bool IsConnectionLoss(std::string_view code, std::string_view text);

/// What a connection loss (IsConnectionLoss) was, in plain words: the application server out of
/// reach, or its database (unavailable, or with the error's number); never the error's own text.
std::string LostConnectionText(std::string_view code, std::string_view text);

/// What joins the loss's words (LostConnectionText) to the news that a batch was not written:
/// "，恢复后已核对：" after a read-back, "，" when the server refused it unchecked.
std::string NotWrittenJoint(std::string_view code);

/// How long a writer waits for the server to answer again after its connection was lost.
inline constexpr std::chrono::seconds kAnswerAgainWait{60};

/// Which of `conditions` hold (SQL conditions, each true once its write is in the table; make
/// each a locking read, so that a write still being committed is waited for), read once the
/// server answers again: it is asked again and again for `wait`, with the wait window up. Nothing
/// when it does not answer by then or refuses the read.
std::optional<std::set<std::size_t>>
HeldAfterLoss(TDBAccessor& dba, std::span<const std::string> conditions,
              std::chrono::milliseconds wait = kAnswerAgainWait);

/// "EXISTS (SELECT 1 FROM <table> WHERE <condition> LOCK IN SHARE MODE)": the read-back condition
/// of a write into `table` where `condition` holds.
std::string WrittenIn(std::string_view table, std::string_view condition);

/// What became of a batch written in one transaction.
enum class TBatchFate {
    Written,     ///< the database holds it
    Refused,     ///< the database answered with a refusal: nothing of it was written
    NotWritten,  ///< the connection was lost, and the read-back found it absent for good
    NotKnown,    ///< the connection was lost, and the server did not answer again in time
    NotSent,     ///< not sent: an earlier batch's fate is still not known (nothing written)
};

struct TBatchWrite {
    TBatchFate Fate = TBatchFate::Written;
    /// The accessor's error when the batch did not go through at once (a refusal, or the loss).
    std::string Code;
    std::string Text;
    /// The batch's fence token (see SettleLostBatch).
    std::string Fence;
};

/// A new fence token: 128 random bits in hex.
std::string NewFenceToken();

/// Runs `batch` in one transaction whose first statement writes a fence token into
/// `write_fence` (`fence`, a token of NewFenceToken that no batch has carried, or a new one when
/// empty); when the connection is lost on the way, settles the batch by its token (see
/// SettleLostBatch), so that a batch called not written can never commit afterwards. A batch
/// the server refused unchecked (IsRefusedUnchecked) is not written at once. The token is kept
/// in the accessor's store (FenceStore) before the batch is sent and dropped once its fate is
/// known; a batch whose fate stays not known keeps its token with the accessor (PendingFences);
/// every later WriteBatch, HeldAfterLoss and SettleLostBatch through it settles those tokens
/// first, and while one stays unknown a new batch is not sent (NotSent, with the read-back's
/// error).
TBatchWrite WriteBatch(TDBAccessor& dba, const std::vector<std::string>& batch,
                       std::chrono::milliseconds wait = kAnswerAgainWait, std::string fence = {});

/// What became of the batch that carries `fence`, once the server answers again (asked again and
/// again for `wait`, with the wait window up): the read-back writes the token itself, which waits
/// for the batch while it runs; the batch's own row means written, else the token is taken and
/// the batch, should it still come, refuses itself: not written. Not known when the server does
/// not answer by then.
TBatchFate SettleLostBatch(TDBAccessor& dba, const std::string& fence,
                           std::chrono::milliseconds wait = kAnswerAgainWait);

/// How many of the newest fence tokens are never cleared, however old the database's clock
/// makes them look.
inline constexpr long long kFenceRowsKept = 1'000'000;

/// Deletes fence tokens older than a week that are also more than kFenceRowsKept tokens behind
/// the newest, a bounded number at a time (at login).
void ClearOldFences(TDBAccessor& dba);

}  // namespace marlox
