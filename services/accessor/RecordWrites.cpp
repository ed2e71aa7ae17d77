// Writes of the accessor without SQL text: whole datasets (tasks 62, 145), single records (63,
// 64), key values (66, 67) and change logs (68, 157).
#include "services/accessor/CallSupport.h"
#include "services/accessor/DBAccessor.h"

#include "link/connection/UserConnection.h"
#include "link/dataset/ClientDataSet.h"
#include "link/connection/TaskCommon.h"
#include "link/task/LzGoods.h"
#include "link/task/TaskEnvelope.h"

namespace marlox {

using detail::PutTaskHead;
using detail::Require;
using detail::TaskReplyCodes;

namespace {

constexpr int kTaskWriteDataset = 62;
constexpr int kTaskAppendRecord = 63;
constexpr int kTaskUpdateRecord = 64;
constexpr int kTaskGenerateId = 66;
constexpr int kTaskFreeId = 67;
constexpr int kTaskCommitDelta = 68;
constexpr int kTaskUpdateDataset = 145;
constexpr int kTaskCommitSqlDelta = 157;

constexpr std::string_view kInvalidParametersText = "Invalid parameters.";

/// The dataset's packet, LZ-compressed.
bool ZipDataset(const TDataSetCore& dataset, TMemoryStream& target) noexcept
{
    try {
        TMemoryStream packet;
        dataset.SaveToStream(packet);
        return CompressStream(packet, target);
    } catch (const std::exception&) {
        return false;
    }
}

bool Blank(std::string_view text)
{
    return TrimControls(text).empty();
}

/// The full current rows of the modified records: a copy of the data whose other records are
/// deleted and whose change log is then merged.
TClientDataSet ModifiedRows(const TDataSetCore& source)
{
    TClientDataSet rows;
    source.CopyInto(rows);
    rows.First();
    while (!rows.Eof()) {
        if (rows.UpdateStatus() == TUpdateStatus::usModified)
            rows.Next();
        else
            rows.Delete();
    }
    rows.MergeChangeLog();
    return rows;
}

/// The change log as a client-dataset packet.
std::vector<std::uint8_t> DeltaPacket(const TDataSetCore& source)
{
    TClientDataSet delta;
    source.BuildDeltaInto(delta);
    return delta.SaveToBytes();
}

}  // namespace

bool CdsToZipStream(const TClientDataSet& Cds, TMemoryStream& Target) noexcept
{
    return ZipDataset(Cds, Target);
}

bool FDMemToZipStream(const TFDMemTable& FDMem, TMemoryStream& Target) noexcept
{
    return ZipDataset(FDMem, Target);
}

// ---- Whole datasets ------------------------------------------------------------------------------

bool TDBAccessor::WriteDataset(const TClientDataSet& Cds, std::string_view TableName,
                               std::string_view Condition)
{
    return writeDataset(kTaskWriteDataset, Cds, false, TableName, {}, Condition);
}

bool TDBAccessor::WriteDataset(const TFDMemTable& FDMem, std::string_view TableName,
                               std::string_view Condition)
{
    return writeDataset(kTaskWriteDataset, FDMem, true, TableName, {}, Condition);
}

bool TDBAccessor::UpdateDataset(const TClientDataSet& Cds, std::string_view TableName,
                                std::string_view KeyFieldList, std::string_view FilterCondition)
{
    return writeDataset(kTaskUpdateDataset, Cds, false, TableName, KeyFieldList, FilterCondition);
}

bool TDBAccessor::UpdateDataset(const TFDMemTable& FDMem, std::string_view TableName,
                                std::string_view KeyFieldList, std::string_view FilterCondition)
{
    return writeDataset(kTaskUpdateDataset, FDMem, true, TableName, KeyFieldList, FilterCondition);
}

bool TDBAccessor::writeDataset(int task, const TDataSetCore& dataset, bool memTable,
                               std::string_view tableName, std::string_view keyFieldList,
                               std::string_view condition)
{
    const bool update = task == kTaskUpdateDataset;
    if (!Ready() || !dataset.Active() || (update && (Blank(tableName) || Blank(keyFieldList))))
        return WriteNotReady(TaskErrorCode(task, 5));

    TMemoryStream packed;
    if (!ZipDataset(dataset, packed)) {
        SetError(TaskErrorCode(task, 9), "Zip source dataset failed.");
        return WriteBuildFailed("Zip source dataset failed.");
    }

    const std::string node = TargetNodeId();
    auto request = NewRequest();
    try {
        PutTaskHead(*request, *UserConnection(), node, task, TargetDatabaseId());
        Require(request->PutStringGoods("TableName", tableName));
        Require(request->PutStreamGoods("Dataset", packed));
        if (!Blank(condition))
            Require(request->PutStringGoods("Condition", condition));
        if (update) {
            Require(request->PutStringGoods("KeyFieldList", keyFieldList));
        } else {
            Require(request->PutIntegerGoods("CommandTimeout", TaskTimeout()));
        }
        Require(request->PutBooleanGoods("EnableBCD", EnableBCD()));
        Require(request->PutBooleanGoods("EnableFMTBCD", EnableFMTBCD()));
        Require(memTable ? request->PutBooleanGoods("UseFDMem", true)
                         : request->PutBooleanGoods("IsAdoFormat", false));
        if (update)
            Require(request->PutIntegerGoods("CommandTimeout", TaskTimeout()));
    } catch (const std::exception&) {
        return WriteBuildFailed();
    }
    packed.Clear();

    if (InMerging()) {
        QueueMergeTask(std::move(request));
        return true;
    }
    return CommitAndCheck(*request, node, TaskReplyCodes(task, 7).Codes());
}

// ---- Single records ------------------------------------------------------------------------------

bool TDBAccessor::AppendRecord(std::string_view TableName, TVelParcel& RecordParcel,
                               std::string_view ReadAfterAppend)
{
    return appendRecord(TableName, nullptr, &RecordParcel, false, ReadAfterAppend);
}

bool TDBAccessor::AppendRecord(std::string_view TableName, const TClientDataSet& RecordCds,
                               std::string_view ReadAfterAppend)
{
    return appendRecord(TableName, &RecordCds, nullptr, false, ReadAfterAppend);
}

bool TDBAccessor::AppendRecord(std::string_view TableName, const TFDMemTable& RecordFDMem,
                               std::string_view ReadAfterAppend)
{
    return appendRecord(TableName, &RecordFDMem, nullptr, true, ReadAfterAppend);
}

namespace {

/// The record travels as a compressed parcel image or as a compressed one-record packet.
bool PackRecord(const TDataSetCore* dataset, TVelParcel* parcel, TMemoryStream& packed) noexcept
{
    if (dataset != nullptr)
        return ZipDataset(*dataset, packed);
    try {
        return CompressParcel(*parcel, packed);
    } catch (const std::exception&) {
        return false;
    }
}

/// A record parcel holds goods; a record dataset is open with exactly one record.
bool RecordGiven(const TDataSetCore* dataset, const TVelParcel* parcel)
{
    if (dataset != nullptr)
        return dataset->Active() && dataset->RecordCount() == 1;
    return parcel->GoodsCount() > 0;
}

}  // namespace

bool TDBAccessor::appendRecord(std::string_view tableName, const TDataSetCore* dataset,
                               TVelParcel* parcel, bool memTable, std::string_view readAfterAppend)
{
    constexpr int task = kTaskAppendRecord;
    if (!Ready() || !RecordGiven(dataset, parcel))
        return WriteNotReady(TaskErrorCode(task, 5));
    SetAppendResults(AutoIncFieldValue(), {});

    TMemoryStream packed;
    if (!PackRecord(dataset, parcel, packed)) {
        const std::string_view text =
            dataset != nullptr ? "Zip record data failed." : "Compress record data failed.";
        SetError(TaskErrorCode(task, 9), text);
        return WriteBuildFailed(text);
    }

    const std::string node = TargetNodeId();
    auto request = NewRequest();
    try {
        PutTaskHead(*request, *UserConnection(), node, task, TargetDatabaseId());
        Require(request->PutStringGoods("TableName", tableName));
        Require(request->PutStreamGoods("RecordData", packed));
        if (dataset != nullptr)
            Require(request->PutBooleanGoods("OldMethodFlag", true));
        Require(request->PutBooleanGoods("EnableBCD", EnableBCD()));
        Require(request->PutBooleanGoods("EnableFMTBCD", EnableFMTBCD()));
        if (!readAfterAppend.empty())
            Require(request->PutStringGoods("ReadAfterAppend", readAfterAppend));
        Require(request->PutIntegerGoods("CommandTimeout", TaskTimeout()));
        if (memTable)
            Require(request->PutBooleanGoods("UseFDMem", true));
    } catch (const std::exception&) {
        return WriteBuildFailed();
    }
    packed.Clear();

    if (InMerging()) {
        QueueMergeTask(std::move(request));
        return true;
    }
    if (!CommitAndCheck(*request, node, TaskReplyCodes(task, 7).Codes()))
        return false;
    SetAppendResults(
        request->GoodsExists("AutoIncFieldValue") ? request->GetInt64Goods("AutoIncFieldValue") : 0,
        request->GetStringGoods("AfterAppendValue"));
    return true;
}

bool TDBAccessor::UpdateRecord(std::string_view TableName, std::string_view FilterCondition,
                               TVelParcel& RecordParcel)
{
    return updateRecord(TableName, FilterCondition, nullptr, &RecordParcel, false, false);
}

bool TDBAccessor::UpdateRecord(std::string_view TableName, std::string_view FilterCondition,
                               const TClientDataSet& RecordCds, bool IgnoreNull)
{
    return updateRecord(TableName, FilterCondition, &RecordCds, nullptr, false, IgnoreNull);
}

bool TDBAccessor::UpdateRecord(std::string_view TableName, std::string_view FilterCondition,
                               const TFDMemTable& RecordFDMem, bool IgnoreNull)
{
    return updateRecord(TableName, FilterCondition, &RecordFDMem, nullptr, true, IgnoreNull);
}

bool TDBAccessor::updateRecord(std::string_view tableName, std::string_view filter,
                               const TDataSetCore* dataset, TVelParcel* parcel, bool memTable,
                               bool ignoreNull)
{
    constexpr int task = kTaskUpdateRecord;
    if (!Ready() || !RecordGiven(dataset, parcel))
        return WriteNotReady(TaskErrorCode(task, 5));

    TMemoryStream packed;
    if (!PackRecord(dataset, parcel, packed)) {
        SetError(TaskErrorCode(task, 9), "Zip record data failed.");
        return WriteBuildFailed("Zip record data failed.");
    }

    const std::string node = TargetNodeId();
    auto request = NewRequest();
    try {
        PutTaskHead(*request, *UserConnection(), node, task, TargetDatabaseId());
        Require(request->PutStringGoods("TableName", tableName));
        Require(request->PutStringGoods("FilterCondition", filter));
        Require(request->PutStreamGoods("RecordData", packed));
        if (dataset != nullptr)
            Require(request->PutBooleanGoods("OldMethodFlag", true));
        Require(request->PutBooleanGoods("EnableBCD", EnableBCD()));
        Require(request->PutBooleanGoods("EnableFMTBCD", EnableFMTBCD()));
        if (dataset != nullptr) {
            Require(request->PutBooleanGoods("IgnoreNull", ignoreNull));
            if (memTable)
                Require(request->PutBooleanGoods("UseFDMem", true));
        }
        Require(request->PutIntegerGoods("CommandTimeout", TaskTimeout()));
    } catch (const std::exception&) {
        return WriteBuildFailed();
    }
    packed.Clear();

    if (InMerging()) {
        QueueMergeTask(std::move(request));
        return true;
    }
    return CommitAndCheck(*request, node, TaskReplyCodes(task, 7).Codes());
}

// ---- Key values ----------------------------------------------------------------------------------

bool TDBAccessor::GenerateId(std::string_view TableName, std::string_view KeyFieldName,
                             std::string_view FilterCondition, std::string_view FieldMask,
                             std::string_view ConstList, std::string& NewId)
{
    // An id request: sent at once, also inside a merge session, and never throws.
    constexpr int task = kTaskGenerateId;
    if (!Ready()) {
        SetError(TaskErrorCode(task, 4), kNotReadyText);
        return false;
    }
    if (Blank(TableName) || Blank(KeyFieldName) || Blank(FieldMask)) {
        SetError(TaskErrorCode(task, 1), kInvalidParametersText);
        return false;
    }

    std::string node;
    std::string database;
    auto request = NewRequest();
    try {
        GetTargetId(node, database, true);
        PutTaskHead(*request, *UserConnection(), node, task, database);
        Require(request->PutStringGoods("TableName", TableName));
        Require(request->PutStringGoods("KeyFieldName", KeyFieldName));
        Require(request->PutStringGoods("FilterCondition", FilterCondition));
        Require(request->PutEncryptStringGoods("FieldMask", FieldMask));
        Require(request->PutEncryptStringGoods("ConstList", ConstList));
        Require(request->PutBooleanGoods("EnableBCD", EnableBCD()));
        Require(request->PutBooleanGoods("EnableFMTBCD", EnableFMTBCD()));
        Require(request->PutIntegerGoods("CommandTimeout", TaskTimeout()));
        Require(request->PutIntegerGoods("DBServerCodePage", DBServerCodePage()));
    } catch (const std::exception&) {
        return false;
    }

    if (!CommitAndCheck(*request, node, TaskReplyCodes(task, 5).Codes()))
        return false;
    // Our code page is UTF-8, so the server's UTF-8 text is taken as it comes.
    try {
        NewId = request->GetEncryptStringGoods("NewKeyFieldId");
    } catch (const std::exception&) {
        NewId.clear();
    }
    return true;
}

bool TDBAccessor::FreeUnusedId(std::string_view TableName, std::string_view KeyFieldName,
                               std::string_view FilterCondition, std::string_view IdToFree)
{
    constexpr int task = kTaskFreeId;
    if (!Ready()) {
        SetError(TaskErrorCode(task, 4), kNotReadyText);
        return false;
    }
    if (Blank(TableName) || Blank(KeyFieldName) || Blank(IdToFree)) {
        SetError(TaskErrorCode(task, 1), kInvalidParametersText);
        return false;
    }

    std::string node;
    std::string database;
    auto request = NewRequest();
    try {
        GetTargetId(node, database, true);
        PutTaskHead(*request, *UserConnection(), node, task, database);
        Require(request->PutStringGoods("TableName", TableName));
        Require(request->PutStringGoods("KeyFieldName", KeyFieldName));
        Require(request->PutStringGoods("FilterCondition", FilterCondition));
        Require(request->PutEncryptStringGoods("IdToFree", IdToFree));
    } catch (const std::exception&) {
        return false;
    }

    return CommitAndCheck(*request, node, TaskReplyCodes(task, 5).Codes());
}

// ---- Change logs ---------------------------------------------------------------------------------

bool TDBAccessor::CommitCdsDelta(std::string_view TableName, std::string_view KeyFieldList,
                                 TClientDataSet& Cds, bool UpdateNull)
{
    return commitDelta(TableName, KeyFieldList, Cds, false, UpdateNull, false);
}

bool TDBAccessor::CommitCdsDelta(std::string_view TableName, std::string_view KeyFieldList,
                                 TFDMemTable& FDMem, bool UpdateNull)
{
    return commitDelta(TableName, KeyFieldList, FDMem, true, UpdateNull, false);
}

bool TDBAccessor::CommitStrictDelta(std::string_view TableName, std::string_view KeyFieldList,
                                    TClientDataSet& Cds, bool UpdateNull)
{
    return commitDelta(TableName, KeyFieldList, Cds, false, UpdateNull, true);
}

bool TDBAccessor::CommitStrictDelta(std::string_view TableName, std::string_view KeyFieldList,
                                    TFDMemTable& FDMem, bool UpdateNull)
{
    return commitDelta(TableName, KeyFieldList, FDMem, true, UpdateNull, true);
}

bool TDBAccessor::commitDelta(std::string_view tableName, std::string_view keyFieldList,
                              TDataSetCore& dataset, bool memTable, bool updateNull, bool strict)
{
    constexpr int task = kTaskCommitDelta;
    if (!Ready())
        return WriteNotReady(TaskErrorCode(task, 6));
    if (!dataset.Active() || dataset.ChangeCount() == 0)
        return true;  // nothing to send

    TMemoryStream deltaData;
    TMemoryStream modifiedData;
    bool packed = false;
    try {
        packed = CompressStream(TMemoryStream(DeltaPacket(dataset)), deltaData);
        if (packed && updateNull) {
            const TClientDataSet rows = ModifiedRows(dataset);
            if (rows.RecordCount() > 0)
                packed = CompressStream(TMemoryStream(rows.SaveToBytes()), modifiedData);
        }
    } catch (const std::exception&) {
        packed = false;
    }
    if (!packed) {
        SetError(TaskErrorCode(task, 10), "Zip delta data failed.");
        return WriteBuildFailed("Zip delta data failed.");
    }

    const std::string node = TargetNodeId();
    auto request = NewRequest();
    try {
        PutTaskHead(*request, *UserConnection(), node, task, TargetDatabaseId());
        Require(request->PutStringGoods("TableName", tableName));
        Require(request->PutStringGoods("KeyFieldList", keyFieldList));
        Require(request->PutStreamGoods("DeltaData", deltaData));
        if (updateNull && modifiedData.Size() > 0)
            Require(request->PutStreamGoods("ModifiedData", modifiedData));
        Require(request->PutBooleanGoods("EnableBCD", EnableBCD()));
        Require(request->PutBooleanGoods("EnableFMTBCD", EnableFMTBCD()));
        Require(request->PutBooleanGoods("MatchStrictly", strict));
        Require(request->PutIntegerGoods("CommandTimeout", TaskTimeout()));
        if (memTable)
            Require(request->PutBooleanGoods("UseFDMem", true));
    } catch (const std::exception&) {
        if (!strict)
            SetError(TaskErrorCode(task, 6), kCreateRequestText);
        return WriteBuildFailed(kCreateRequestText);
    }

    if (InMerging()) {
        QueueMergeTask(std::move(request));  // the change log stays pending
        return true;
    }
    if (!CommitAndCheck(*request, node, TaskReplyCodes(task, 8).Codes()))
        return false;
    dataset.MergeChangeLog();  // CommitUpdates for a memory table
    return true;
}

bool TDBAccessor::CommitCdsDelta(std::string_view aSql, TClientDataSet& Cds)
{
    return commitSqlDelta(aSql, Cds, false);
}

bool TDBAccessor::CommitCdsDelta(std::string_view aSql, TFDMemTable& FDMem)
{
    return commitSqlDelta(aSql, FDMem, true);
}

bool TDBAccessor::CommitCdsDelta(TClientDataSet& Cds)
{
    return CommitCdsDelta(ListText(SQL()), Cds);
}

bool TDBAccessor::CommitCdsDelta(TFDMemTable& FDMem)
{
    return CommitCdsDelta(ListText(SQL()), FDMem);
}

bool TDBAccessor::commitSqlDelta(std::string_view sql, TDataSetCore& dataset, bool memTable)
{
    constexpr int task = kTaskCommitSqlDelta;
    if (!Ready())
        return WriteNotReady(TaskErrorCode(task, 6));
    if (!dataset.Active() || dataset.ChangeCount() == 0)
        return true;

    TMemoryStream deltaData;
    try {
        deltaData = TMemoryStream(DeltaPacket(dataset));
    } catch (const std::exception&) {
        SetError(TaskErrorCode(task, 10), "dump delta data failed.");
        return WriteBuildFailed("dump delta data failed.");
    }

    const std::string node = TargetNodeId();
    auto request = NewRequest();
    try {
        PutTaskHead(*request, *UserConnection(), node, task, TargetDatabaseId());
        Require(request->PutStringGoods("SQLCommand", sql));
        Require(request->PutStreamGoods("DeltaData", deltaData));
        Require(request->PutBooleanGoods("EnableBCD", EnableBCD()));
        Require(request->PutBooleanGoods("EnableFMTBCD", EnableFMTBCD()));
        Require(request->PutIntegerGoods("CommandTimeout", TaskTimeout()));
        if (memTable)
            Require(request->PutBooleanGoods("UseFDMem", true));
    } catch (const std::exception&) {
        return WriteBuildFailed(kCreateRequestText);
    }

    if (InMerging()) {
        QueueMergeTask(std::move(request));
        return true;
    }
    if (!CommitAndCheck(*request, node, TaskReplyCodes(task, 8).Codes()))
        return false;
    dataset.MergeChangeLog();
    return true;
}

}  // namespace marlox
