// SQL execution of the accessor: statements (task 54), commands (107), batches (55), value and
// table checks (156, 158) and stored procedures (56).
#include "services/accessor/CallSupport.h"
#include "services/accessor/DBAccessor.h"

#include "link/connection/UserConnection.h"
#include "link/connection/TaskCommon.h"
#include "link/task/LzGoods.h"
#include "link/task/TaskEnvelope.h"

namespace marlox {

using detail::PutTaskHead;
using detail::Require;
using detail::TaskReplyCodes;

namespace {

constexpr int kTaskExecuteSql = 54;
constexpr int kTaskBatchSql = 55;
constexpr int kTaskStoredProc = 56;
constexpr int kTaskExecuteCommand = 107;
constexpr int kTaskCheckValue = 156;
constexpr int kTaskTableExists = 158;

/// Stored-procedure calls report their reply failures under task 62's codes.
constexpr std::string_view kProcInvalidCode = "0206207";
constexpr std::string_view kProcCommCode = "0206208";
constexpr std::string_view kDecompressParamsText = "Decompress the return parameters fail.";

}  // namespace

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
    return runSql(kTaskExecuteSql, SqlCommand, HasResult, &RetValue, nullptr);
}

bool TDBAccessor::ExecuteSql(bool HasResult, std::string& RetValue)
{
    return ExecuteSql(ListText(SQL()), HasResult, RetValue);
}

bool TDBAccessor::ExecuteCommand(std::string_view SqlCommand, int& RecordsAffected)
{
    return runSql(kTaskExecuteCommand, SqlCommand, false, nullptr, &RecordsAffected);
}

bool TDBAccessor::ExecuteCommand(int& RecordsAffected)
{
    return ExecuteCommand(ListText(SQL()), RecordsAffected);
}

bool TDBAccessor::ExecuteCommand(std::string_view SqlCommand)
{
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
    const bool command = task == kTaskExecuteCommand;
    if (!Ready())
        return WriteNotReady(TaskErrorCode(task, 5));
    TUserConnection& conn = *UserConnection();

    std::string node = TargetNodeId();
    std::string database = TargetDatabaseId();
    if (hasResult)
        GetTargetId(node, database, false);

    auto request = NewRequest();
    try {
        if (command) {
            PutRequestHeader(*request, conn, node);
            Require(request->PutIntegerGoods("TaskId", task));
        } else {
            Require(request->PutIntegerGoods("TaskId", task));
            PutRequestHeader(*request, conn, node);
        }
        Require(request->PutEncryptStringGoods("DatabaseId", database));
        Require(request->PutStringGoods("SQLCommand", sql));
        if (!command)
            Require(request->PutBooleanGoods("HasResult", hasResult));
        Require(request->PutIntegerGoods("CommandTimeout", TaskTimeout()));
        Require(request->PutBooleanGoods("EnableBCD", EnableBCD()));
        Require(request->PutBooleanGoods("EnableFMTBCD", EnableFMTBCD()));
        if (!command)
            Require(request->PutIntegerGoods("DBServerCodePage", DBServerCodePage()));
    } catch (const std::exception&) {
        return WriteBuildFailed();
    }

    bool parametersPut = false;
    try {
        parametersPut = PutStatementParameters(*request, sql);
    } catch (const std::exception&) {
    }
    if (!parametersPut) {
        const std::string code = TaskErrorCode(task, command ? 9 : 6);
        SetError(code, kZipParametersText);
        ParamParcel().Clear2();
        if (InMerging())
            throw EDBAccessorError(std::string(kZipParametersText));
        return false;
    }

    if (InMerging()) {
        QueueMergeTask(std::move(request));
        EmptyParamParcel();
        if (retValue != nullptr)
            retValue->clear();
        return true;
    }

    const bool processed = CommitAndCheck(*request, node, TaskReplyCodes(task, 7).Codes());
    EmptyParamParcel();
    if (!processed) {
        FireCommandFail();
        return false;
    }
    if (retValue != nullptr)
        *retValue = request->GetStringGoods("ReturnValue");
    if (recordsAffected != nullptr)
        *recordsAffected = request->GetIntegerGoods("RecordsAffected");
    FireCommandSuccess();
    return true;
}

// ---- Batches -----------------------------------------------------------------------------------

bool TDBAccessor::ExecuteBatchSql(const TStringList& BatchSqlCommand, bool EscapingCRLF)
{
    constexpr int task = kTaskBatchSql;
    if (!Ready())
        return WriteNotReady(TaskErrorCode(task, 5));
    TUserConnection& conn = *UserConnection();
    const std::string node = TargetNodeId();

    auto request = NewRequest();
    try {
        PutTaskHead(*request, conn, node, task, TargetDatabaseId());
        Require(request->PutStringGoods("BatchSQLCommand", ListText(BatchSqlCommand)));
        Require(request->PutIntegerGoods("CommandTimeout", TaskTimeout()));
        Require(request->PutBooleanGoods("AutoEscaping", EscapingCRLF));
    } catch (const std::exception&) {
        return WriteBuildFailed();
    }

    if (InMerging()) {
        QueueMergeTask(std::move(request));
        EmptyParamParcel();
        return true;
    }

    if (!CommitAndCheck(*request, node, TaskReplyCodes(task, 7).Codes())) {
        FireCommandFail();
        return false;
    }
    FireCommandSuccess();
    return true;
}

bool TDBAccessor::ExecuteBatchSql(bool EscapingCRLF)
{
    return ExecuteBatchSql(SQL(), EscapingCRLF);
}

// ---- Checks --------------------------------------------------------------------------------------

bool TDBAccessor::CheckValueExists(const TStringList& BatchSqlToCheck, bool& ValueExists)
{
    return checkRead(kTaskCheckValue, "SQLCommandList", ListText(BatchSqlToCheck), "ValueExists",
                     ValueExists, true);
}

bool TDBAccessor::CheckValueExists(bool& ValueExists)
{
    return CheckValueExists(SQL(), ValueExists);
}

bool TDBAccessor::TableExists(std::string_view aTableName, bool& Exists)
{
    return checkRead(kTaskTableExists, "TableName", aTableName, "TableExists", Exists, false);
}

bool TDBAccessor::checkRead(int task, std::string_view goodsName, std::string_view text,
                            std::string_view resultName, bool& result, bool withTimeout)
{
    // A read: never queued, never throws, also inside a merge session.
    if (!Ready()) {
        SetError(TaskErrorCode(task, 5), kNotReadyText);
        return false;
    }
    TUserConnection& conn = *UserConnection();
    std::string node;
    std::string database;
    GetTargetId(node, database, false);

    auto request = NewRequest();
    try {
        Require(request->PutIntegerGoods("TaskId", task));
        PutRequestHeader(*request, conn, node);
        Require(request->PutEncryptStringGoods("DatabaseId", database));
        Require(request->PutStringGoods(goodsName, text));
        if (withTimeout)
            Require(request->PutIntegerGoods("CommandTimeout", TaskTimeout()));
    } catch (const std::exception&) {
        return false;  // the error pair stays as it was
    }

    if (!CommitAndCheck(*request, node, TaskReplyCodes(task, 7).Codes())) {
        FireCommandFail();
        return false;
    }
    result = request->GetBooleanGoods(resultName);
    FireCommandSuccess();
    return true;
}

// ---- Stored procedures ---------------------------------------------------------------------------

bool TDBAccessor::ExecuteStoredProc(std::string_view StoredProcName, TVelParcel* Parameters)
{
    return storedProc(StoredProcName, Parameters, nullptr, false);
}

bool TDBAccessor::ReadStoredProcDataset(std::string_view StoredProcName, TVelParcel* Parameters,
                                        int& DatasetCount, bool UseFDMem)
{
    return storedProc(StoredProcName, Parameters, &DatasetCount, UseFDMem);
}

// One body for both forms of task 56: ExecuteStoredProc (a write, queued in a session) and
// ReadStoredProcDataset (datasetCount set: a read that keeps the result sets).
bool TDBAccessor::storedProc(std::string_view name, TVelParcel* parameters, int* datasetCount,
                             bool useFDMem)
{
    constexpr int task = kTaskStoredProc;
    const bool read = datasetCount != nullptr;
    if (!Ready() || TrimControls(name).empty()) {
        if (read) {
            SetError(TaskErrorCode(task, 5), kNotReadyText);
            return false;
        }
        return WriteNotReady(TaskErrorCode(task, 5));
    }
    if (read)
        ClearStoredProcDatasets();
    TUserConnection& conn = *UserConnection();

    // The write form sends its parameters only when there are some; the read form always
    // sends a given parcel.
    TMemoryStream packed;
    const bool sendParameters = parameters != nullptr && (read || parameters->GoodsCount() > 0);
    if (sendParameters) {
        bool compressed = false;
        try {
            compressed = CompressParcel(*parameters, packed);
        } catch (const std::exception&) {
        }
        if (!compressed) {
            const std::string_view text =
                read ? std::string_view("Compress parameters failed.") : kZipParametersText;
            SetError(TaskErrorCode(task, 9), text);
            if (!read && InMerging())
                throw EDBAccessorError(std::string(text));
            return false;
        }
    }

    std::string node = TargetNodeId();
    std::string database = TargetDatabaseId();
    if (read)
        GetTargetId(node, database, false);

    auto request = NewRequest();
    try {
        PutTaskHead(*request, conn, node, task, database);
        Require(request->PutStringGoods("StoredProcName", name));
        if (sendParameters)
            Require(request->PutStreamGoods("Parameters", packed));
        if (read)
            Require(request->PutBooleanGoods("_HasResultDataset", true));
        if (!read)
            Require(request->PutIntegerGoods("CommandTimeout", TaskTimeout()));
        Require(request->PutBooleanGoods("EnableBCD", EnableBCD()));
        Require(request->PutBooleanGoods("EnableFMTBCD", EnableFMTBCD()));
        if (read) {
            Require(request->PutIntegerGoods("CommandTimeout", TaskTimeout()));
            Require(request->PutBooleanGoods("UseFDMem", useFDMem));
        }
    } catch (const std::exception&) {
        return read ? false : WriteBuildFailed();
    }
    packed.Clear();

    if (!read && InMerging()) {
        QueueMergeTask(std::move(request));
        EmptyParamParcel();
        return true;
    }

    const TCommitOutcome outcome = Commit(*request, node);
    ResponseBody.clear();
    switch (outcome) {
    case TCommitOutcome::CommitFailed:
        SetError(kProcCommCode, kCommunicationErrorText);
        return false;
    case TCommitOutcome::InvalidReply:
        SetError(kProcInvalidCode, kInvalidResponseText);
        return false;
    case TCommitOutcome::Refused:
        TakeServerError(*request, true);
        return false;
    case TCommitOutcome::Processed:
        break;
    }

    if (request->GoodsExists("Parameters")) {
        bool loaded = false;
        if (parameters != nullptr) {
            try {
                TMemoryStream image;
                if (DecompressGoods(*request, "Parameters", image)) {
                    TVelParcel values{std::string_view(parameters->EncryptKey())};
                    if (values.LoadFromMemory(image.Memory(), image.Size())) {
                        *parameters = std::move(values);
                        loaded = true;
                    }
                }
            } catch (const std::exception&) {
            }
        }
        if (!loaded) {
            SetError(TaskErrorCode(task, 11), kDecompressParamsText);
            return false;
        }
    } else {
        TakeServerError(*request, true);  // a successful reply holds no pair: it becomes empty
    }
    if (!read)
        return true;

    // The result sets stay compressed until GetStoredProcDataset asks for one.
    const int count = request->GetIntegerGoods("DatasetCount");
    *datasetCount = count;
    for (int i = 0; i < count; ++i) {
        const std::string goods = "ResultDataset_" + std::to_string(i);
        TMemoryStream kept;
        if (!request->GoodsExists(goods) || !request->GetStreamGoods(goods, kept)) {
            ClearStoredProcDatasets();
            SetError(TaskErrorCode(task, 12), kDecompressDatasetText);
            return false;
        }
        DSS.push_back(std::move(kept));
    }
    return true;
}

}  // namespace marlox
