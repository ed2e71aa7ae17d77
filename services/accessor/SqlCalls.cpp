// SQL execution of the accessor: statements (task 54), commands (107), batches (55), value and
// table checks (156, 158) and stored procedures (56).
#include "services/accessor/DBAccessor.h"

#include "link/connection/UserConnection.h"
#include "link/connection/TaskCommon.h"
#include "link/task/LzGoods.h"
#include "link/task/TaskEnvelope.h"
#include "link/task/TaskNumbers.h"

namespace marlox {

namespace {

/// Stored-procedure calls report their reply failures under task 62's codes.
constexpr int kProcCodeTask = tasks::kWriteDataset;
// Text of the step 11 error that takeProcOutput sets when a reply carries "Parameters" but they
// cannot be loaded into the caller's parcel.
constexpr std::string_view kDecompressParamsText = "Decompress the return parameters fail.";

}  // namespace

// Joins the lines and puts CRLF after each one, including the last. For example {"select 1", "go"}
// gives "select 1\r\ngo\r\n", and an empty list gives an empty string.
std::string ListText(const TStringList& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

// ---- Statements and commands -------------------------------------------------------------------

bool TDBAccessor::ExecuteSql(std::string_view SqlCommand, bool HasResult, std::string& RetValue)
{
    // Statements pass a return-value slot and no records counter, so runSql fills only
    // ReturnValue.
    return runSql(tasks::kExecuteSql, SqlCommand, HasResult, &RetValue, nullptr);
}

bool TDBAccessor::ExecuteSql(bool HasResult, std::string& RetValue)
{
    // The overloads without SQL text send the accessor's own SQL() list, joined by ListText.
    return ExecuteSql(ListText(SQL()), HasResult, RetValue);
}

bool TDBAccessor::ExecuteCommand(std::string_view SqlCommand, int& RecordsAffected)
{
    // Commands never ask for a result and pass no return-value slot, so runSql reads only
    // RecordsAffected.
    return runSql(tasks::kExecuteCommand, SqlCommand, false, nullptr, &RecordsAffected);
}

bool TDBAccessor::ExecuteCommand(int& RecordsAffected)
{
    return ExecuteCommand(ListText(SQL()), RecordsAffected);
}

bool TDBAccessor::ExecuteCommand(std::string_view SqlCommand)
{
    // Receives the affected count, which is then discarded; only the success flag reaches the
    // caller.
    int dropped = 0;
    return ExecuteCommand(SqlCommand, dropped);
}

bool TDBAccessor::ExecuteCommand()
{
    int dropped = 0;
    return ExecuteCommand(ListText(SQL()), dropped);
}

bool TDBAccessor::runSql(int task, std::string_view sql, bool hasResult, std::string* retValue,
                         int* recordsAffected)
{
    // The task number alone decides the request's shape: commands leave out HasResult and
    // DBServerCodePage, set TaskIdFirst to false and use a different ParametersStep.
    const bool command = task == tasks::kExecuteCommand;
    // When not ready, the result is whatever WriteNotReady returns for the step 5 code of this
    // task.
    if (!Ready())
        return WriteNotReady(TaskErrorCode(task, 5));

    // Queued in a session like every write, also with a result: then only the node and
    // database follow the replica rule.
    const auto sent =
        SendRequest({.Task = task,
                     .Rule = TRequestRule::Write,
                     .Target = hasResult ? TRequestTarget::Replica : TRequestTarget::Stored,
                     .TaskIdFirst = !command,
                     .Statement = sql,
                     .ParametersStep = command ? 9 : 6},
                    [&](TGoodsWriter& goods) {
                        // The goods go in a fixed order: the SQL text, then HasResult for
                        // statements only, then the timeout, the column options and, for
                        // statements only, the server code page.
                        goods.String("SQLCommand", sql);
                        if (!command)
                            goods.Boolean("HasResult", hasResult);
                        goods.Integer("CommandTimeout", TaskTimeout());
                        PutColumnOptions(goods);
                        if (!command)
                            goods.Integer("DBServerCodePage", DBServerCodePage());
                    });
    // A queued request has no reply yet, so the return text is cleared to keep a stale value from
    // looking like a result. RecordsAffected is left as it was, and neither event fires.
    if (sent.Queued) {
        if (retValue != nullptr)
            retValue->clear();
        return true;
    }
    // Without a reply, the fail event fires only if the request actually went out. A request that
    // never left returns false silently.
    if (!sent.Reply) {
        if (sent.Sent)
            FireCommandFail();
        return false;
    }
    // ReturnValue is copied whenever a slot was given, also when HasResult was false.
    if (retValue != nullptr)
        *retValue = sent.Reply->GetStringGoods("ReturnValue");
    if (recordsAffected != nullptr)
        *recordsAffected = sent.Reply->GetIntegerGoods("RecordsAffected");
    FireCommandSuccess();
    return true;
}

// ---- Batches -----------------------------------------------------------------------------------

bool TDBAccessor::ExecuteBatchSql(const TStringList& BatchSqlCommand, bool EscapingCRLF)
{
    // A batch is a write with no Target set, unlike runSql, and it passes QueueEmptiesParameters.
    constexpr int task = tasks::kExecuteBatchSql;
    if (!Ready())
        return WriteNotReady(TaskErrorCode(task, 5));
    const auto sent =
        SendRequest({.Task = task, .Rule = TRequestRule::Write, .QueueEmptiesParameters = true},
                    [&](TGoodsWriter& goods) {
                        // The whole list travels as one CRLF-joined string. EscapingCRLF goes to
                        // the server as AutoEscaping.
                        goods.String("BatchSQLCommand", ListText(BatchSqlCommand))
                            .Integer("CommandTimeout", TaskTimeout())
                            .Boolean("AutoEscaping", EscapingCRLF);
                    });
    // Reported turns the queued, replied and sent flags into the return value and the matching
    // event.
    return Reported(sent);
}

bool TDBAccessor::ExecuteBatchSql(bool EscapingCRLF)
{
    // Passes SQL() unjoined, because the list overload does the joining itself.
    return ExecuteBatchSql(SQL(), EscapingCRLF);
}

// ---- Checks --------------------------------------------------------------------------------------

bool TDBAccessor::CheckValueExists(const TStringList& BatchSqlToCheck, bool& ValueExists)
{
    // Sends all check statements as one CRLF-joined text under "SQLCommandList" and reads the flag
    // from "ValueExists". This check sends a timeout.
    return checkRead(tasks::kCheckValueExists, "SQLCommandList", ListText(BatchSqlToCheck),
                     "ValueExists", ValueExists, true);
}

bool TDBAccessor::CheckValueExists(bool& ValueExists)
{
    return CheckValueExists(SQL(), ValueExists);
}

bool TDBAccessor::TableExists(std::string_view aTableName, bool& Exists)
{
    // The table check sends only the name, with no CommandTimeout, and reads "TableExists".
    return checkRead(tasks::kTableExists, "TableName", aTableName, "TableExists", Exists, false);
}

bool TDBAccessor::checkRead(int task, std::string_view goodsName, std::string_view text,
                            std::string_view resultName, bool& result, bool withTimeout)
{
    // A read: never queued, never throws, also inside a merge session.
    if (!Ready()) {
        // Not ready only records the step 5 error; unlike the writes, it goes through no
        // WriteNotReady.
        SetError(TaskErrorCode(task, 5), kNotReadyText);
        return false;
    }
    // Only Task and TaskIdFirst are set, so the request carries no write rule.
    const auto sent = SendRequest({.Task = task, .TaskIdFirst = true}, [&](TGoodsWriter& goods) {
        goods.String(goodsName, text);
        if (withTimeout)
            goods.Integer("CommandTimeout", TaskTimeout());
    });
    // The caller's flag changes only when a reply arrived; on failure it keeps its old value.
    if (sent.Reply)
        result = sent.Reply->GetBooleanGoods(resultName);
    return Reported(sent);
}

// Maps a request's outcome to the result. Queued returns true with no event, a reply fires success
// and returns true, and anything else returns false, firing the fail event only when the request
// was sent.
bool TDBAccessor::Reported(const TRequestResult& sent)
{
    if (sent.Queued)
        return true;
    if (sent.Reply) {
        FireCommandSuccess();
        return true;
    }
    if (sent.Sent)
        FireCommandFail();
    return false;
}

// ---- Stored procedures ---------------------------------------------------------------------------

namespace {

/// Compresses a procedure's parameter parcel; false when it does not compress.
bool PackParameters(TVelParcel& parameters, TMemoryStream& packed) noexcept
{
    // Any std::exception thrown during compression is turned into false, so the noexcept promise
    // holds for those.
    try {
        return CompressParcel(parameters, packed);
    } catch (const std::exception&) {
        return false;
    }
}

/// Loads the reply's compressed "Parameters" into the caller's parcel; false when it does not
/// decompress or load (the caller's parcel then stays as it was).
bool TakeParameters(const TVelParcel& reply, TVelParcel& parameters) noexcept
{
    // Decompresses into a scratch stream and loads a fresh parcel. The caller's parcel is replaced
    // only after both steps succeed, so a half-loaded parcel never reaches it.
    try {
        TMemoryStream image;
        if (!DecompressGoods(reply, "Parameters", image))
            return false;
        // The fresh parcel takes the caller's encryption key, so encrypted returned values load
        // the same way the sent ones were packed.
        TVelParcel values{std::string_view(parameters.EncryptKey())};
        if (!values.LoadFromMemory(image.Memory(), image.Size()))
            return false;
        parameters = std::move(values);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

bool TDBAccessor::ExecuteStoredProc(std::string_view StoredProcName, TVelParcel* Parameters)
{
    constexpr int task = tasks::kStoredProc;
    // An empty name, or one made only of control characters, is refused with the same step 5 path
    // as a connection that is not ready.
    if (!Ready() || TrimControls(StoredProcName).empty())
        return WriteNotReady(TaskErrorCode(task, 5));

    // The parameters go along only when there are some.
    TMemoryStream packed;
    // A null or empty parcel sends no "Parameters" goods at all.
    const bool sendParameters = Parameters != nullptr && Parameters->GoodsCount() > 0;
    // A compression failure sets the step 9 error. Inside a merge session it also throws
    // EDBAccessorError instead of returning false.
    if (sendParameters && !PackParameters(*Parameters, packed)) {
        SetError(TaskErrorCode(task, 9), kZipParametersText);
        if (InMerging())
            throw EDBAccessorError(std::string(kZipParametersText));
        return false;
    }

    const auto sent = SendRequest({.Task = task,
                                   .Rule = TRequestRule::Write,
                                   .CodeTask = kProcCodeTask,
                                   .QueueEmptiesParameters = true},
                                  [&](TGoodsWriter& goods) {
                                      goods.String("StoredProcName", StoredProcName);
                                      if (sendParameters)
                                          goods.Stream("Parameters", packed);
                                      goods.Integer("CommandTimeout", TaskTimeout());
                                      PutColumnOptions(goods);
                                  });
    // Without a reply there are no parameters to take back, so the result is left to sent.Ok().
    if (!sent.Reply)
        return sent.Ok();
    // With a reply, the result depends on loading the returned parameters back into the caller's
    // parcel.
    return takeProcOutput(*sent.Reply, Parameters);
}

bool TDBAccessor::ReadStoredProcDataset(std::string_view StoredProcName, TVelParcel* Parameters,
                                        int& DatasetCount, bool UseFDMem)
{
    constexpr int task = tasks::kStoredProc;
    // Not ready, or a blank name, only sets the step 5 error. This read never goes through
    // WriteNotReady or throws.
    if (!Ready() || TrimControls(StoredProcName).empty()) {
        SetError(TaskErrorCode(task, 5), kNotReadyText);
        return false;
    }
    // Earlier result sets are dropped before sending, so they are gone even when this call fails.
    ClearStoredProcDatasets();

    // A given parameter parcel always goes along.
    TMemoryStream packed;
    // Unlike ExecuteStoredProc, a non-null parcel is packed and sent even when it holds no goods.
    if (Parameters != nullptr && !PackParameters(*Parameters, packed)) {
        SetError(TaskErrorCode(task, 9), "Compress parameters failed.");
        return false;
    }

    // No Rule is given, so this goes out as a read, not a session write.
    const auto sent =
        SendRequest({.Task = task, .CodeTask = kProcCodeTask}, [&](TGoodsWriter& goods) {
            goods.String("StoredProcName", StoredProcName);
            if (Parameters != nullptr)
                goods.Stream("Parameters", packed);
            // Asks the server for result datasets alongside the output parameters.
            goods.Boolean("_HasResultDataset", true);
            PutColumnOptions(goods);
            goods.Integer("CommandTimeout", TaskTimeout()).Boolean("UseFDMem", UseFDMem);
        });
    // If the reply or its parameters fail, DSS stays empty and DatasetCount keeps its old value.
    if (!sent.Reply || !takeProcOutput(*sent.Reply, Parameters))
        return false;

    // The result sets stay compressed until GetStoredProcDataset asks for one.
    const TVelParcel& reply = *sent.Reply;
    // The sets arrive as goods numbered from zero. For example, a count of 2 reads
    // "ResultDataset_0" and "ResultDataset_1".
    const int count = reply.GetIntegerGoods("DatasetCount");
    DatasetCount = count;
    for (int i = 0; i < count; ++i) {
        const std::string goods = "ResultDataset_" + std::to_string(i);
        TMemoryStream kept;
        // One missing or unreadable set clears every set kept so far, so DSS is never left partly
        // filled, and sets the step 12 error.
        if (!reply.GoodsExists(goods) || !reply.GetStreamGoods(goods, kept)) {
            ClearStoredProcDatasets();
            SetError(TaskErrorCode(task, 12), kDecompressDatasetText);
            return false;
        }
        // Sets are appended in index order, so DSS[i] holds ResultDataset_i.
        DSS.push_back(std::move(kept));
    }
    return true;
}

// A reply with no "Parameters" is a success; TakeServerError is then called with true. When they
// are present, a parcel must have been given and must load; returned parameters with a null parcel
// also give the step 11 error.
bool TDBAccessor::takeProcOutput(TVelParcel& reply, TVelParcel* parameters)
{
    if (!reply.GoodsExists("Parameters")) {
        TakeServerError(reply, true);  // a successful reply holds no pair: it becomes empty
        return true;
    }
    if (parameters != nullptr && TakeParameters(reply, *parameters))
        return true;
    SetError(TaskErrorCode(tasks::kStoredProc, 11), kDecompressParamsText);
    return false;
}

}  // namespace marlox
