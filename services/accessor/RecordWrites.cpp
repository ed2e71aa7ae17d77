// Writes of the accessor without SQL text: whole datasets (tasks 62, 145), single records (63,
// 64), key values (66, 67) and change logs (68, 157).
#include "services/accessor/DBAccessor.h"

#include "link/connection/UserConnection.h"
#include "link/dataset/ClientDataSet.h"
#include "link/connection/TaskCommon.h"
#include "link/task/LzGoods.h"
#include "link/task/TaskEnvelope.h"
#include "link/task/TaskNumbers.h"

namespace marlox {

namespace {

// Error text for step 1 of the id tasks, used when a required argument is blank or an id count is
// out of range.
constexpr std::string_view kInvalidParametersText = "Invalid parameters.";

/// The dataset's packet, LZ-compressed.
bool ZipDataset(const TDataSetCore& dataset, TMemoryStream& target) noexcept
{
    // Saves the dataset's packet into a scratch stream and compresses that into target; any
    // exception is turned into false.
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
    // Text counts as blank when nothing is left after TrimControls; an empty string is always
    // blank.
    return TrimControls(text).empty();
}

/// The full current rows of the modified records: a copy of the data whose other records are
/// deleted and whose change log is then merged.
TClientDataSet ModifiedRows(const TDataSetCore& source)
{
    // Works on a copy, so the source dataset and its change log are untouched.
    TClientDataSet rows;
    source.CopyInto(rows);
    rows.First();
    // Delete leaves the cursor on the following record, so only a kept row advances with Next;
    // calling Next after a Delete would skip the next row. Rows with any other status, such as
    // inserted ones, are removed.
    while (!rows.Eof()) {
        if (rows.UpdateStatus() == TUpdateStatus::usModified)
            rows.Next();
        else
            rows.Delete();
    }
    // Merging makes the deletions final in the copy, so the saved packet holds only the current
    // values of the modified rows.
    rows.MergeChangeLog();
    return rows;
}

/// The change log as a client-dataset packet.
std::vector<std::uint8_t> DeltaPacket(const TDataSetCore& source)
{
    TClientDataSet delta;
    // The delta holds the source's pending changes only, not its unchanged rows.
    source.BuildDeltaInto(delta);
    return delta.SaveToBytes();
}

}  // namespace

// Public wrappers over ZipDataset, used by AddWriteDataset to pack a dataset before it is queued.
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
    return writeDataset(tasks::kWriteDataset, Cds, false, TableName, {}, Condition);
}

bool TDBAccessor::WriteDataset(const TFDMemTable& FDMem, std::string_view TableName,
                               std::string_view Condition)
{
    return writeDataset(tasks::kWriteDataset, FDMem, true, TableName, {}, Condition);
}

bool TDBAccessor::UpdateDataset(const TClientDataSet& Cds, std::string_view TableName,
                                std::string_view KeyFieldList, std::string_view FilterCondition)
{
    return writeDataset(tasks::kUpdateDataset, Cds, false, TableName, KeyFieldList,
                        FilterCondition);
}

bool TDBAccessor::UpdateDataset(const TFDMemTable& FDMem, std::string_view TableName,
                                std::string_view KeyFieldList, std::string_view FilterCondition)
{
    return writeDataset(tasks::kUpdateDataset, FDMem, true, TableName, KeyFieldList,
                        FilterCondition);
}

// Shared by WriteDataset and UpdateDataset, chosen by task. An update needs a table name and a key
// field list that are not blank; a plain write checks neither. An inactive dataset fails as not
// ready at step 5.
bool TDBAccessor::writeDataset(int task, const TDataSetCore& dataset, bool memTable,
                               std::string_view tableName, std::string_view keyFieldList,
                               std::string_view condition)
{
    const bool update = task == tasks::kUpdateDataset;
    if (!Ready() || !dataset.Active() || (update && (Blank(tableName) || Blank(keyFieldList))))
        return WriteNotReady(TaskErrorCode(task, 5));

    TMemoryStream packed;
    // A zip failure records step 9 with its text and also reports a build failure with the same
    // text.
    if (!ZipDataset(dataset, packed)) {
        SetError(TaskErrorCode(task, 9), "Zip source dataset failed.");
        return WriteBuildFailed("Zip source dataset failed.");
    }

    return SendRequest({.Task = task, .Rule = TRequestRule::Write},
                       [&](TGoodsWriter& goods) {
                           goods.String("TableName", tableName).Stream("Dataset", packed);
                           if (!Blank(condition))
                               goods.String("Condition", condition);
                           // The goods order differs by task. A write sends CommandTimeout right
                           // after the condition, while an update sends KeyFieldList there and
                           // CommandTimeout at the very end.
                           if (update)
                               goods.String("KeyFieldList", keyFieldList);
                           else
                               goods.Integer("CommandTimeout", TaskTimeout());
                           PutColumnOptions(goods);
                           // A client dataset is marked with IsAdoFormat false; a memory table is
                           // marked with UseFDMem instead.
                           if (memTable)
                               goods.Boolean("UseFDMem", true);
                           else
                               goods.Boolean("IsAdoFormat", false);
                           if (update)
                               goods.Integer("CommandTimeout", TaskTimeout());
                       })
        .Ok();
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
    // A dataset takes precedence when both are given. When dataset is null, parcel must not be
    // null; the public overloads always pass exactly one of the two.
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
    // For example, a closed dataset or one holding two records is rejected, and so is a parcel
    // with no goods.
    if (dataset != nullptr)
        return dataset->Active() && dataset->RecordCount() == 1;
    return parcel->GoodsCount() > 0;
}

}  // namespace

// Sends one record, given either as a parcel or as a one-record dataset. The append results are
// reset before the send: the current auto-increment value is kept and the after-append text is
// emptied. A failed or queued append therefore never shows the previous append's text.
bool TDBAccessor::appendRecord(std::string_view tableName, const TDataSetCore* dataset,
                               TVelParcel* parcel, bool memTable, std::string_view readAfterAppend)
{
    constexpr int task = tasks::kAppendRecord;
    if (!Ready() || !RecordGiven(dataset, parcel))
        return WriteNotReady(TaskErrorCode(task, 5));
    SetAppendResults(AutoIncFieldValue(), {});

    TMemoryStream packed;
    if (!PackRecord(dataset, parcel, packed)) {
        // The two packings report different texts, so the error shows which packing failed.
        const std::string_view text =
            dataset != nullptr ? "Zip record data failed." : "Compress record data failed.";
        SetError(TaskErrorCode(task, 9), text);
        return WriteBuildFailed(text);
    }

    const auto sent =
        SendRequest({.Task = task, .Rule = TRequestRule::Write}, [&](TGoodsWriter& goods) {
            goods.String("TableName", tableName).Stream("RecordData", packed);
            // OldMethodFlag goes out only with a dataset packet; a parcel record is sent without
            // it.
            if (dataset != nullptr)
                goods.Boolean("OldMethodFlag", true);
            PutColumnOptions(goods);
            if (!readAfterAppend.empty())
                goods.String("ReadAfterAppend", readAfterAppend);
            goods.Integer("CommandTimeout", TaskTimeout());
            if (memTable)
                goods.Boolean("UseFDMem", true);
        });
    if (!sent.Reply)
        return sent.Ok();
    const TVelParcel& reply = *sent.Reply;
    // A reply without AutoIncFieldValue stores 0. Either way the after-append value comes from the
    // reply.
    SetAppendResults(
        reply.GoodsExists("AutoIncFieldValue") ? reply.GetInt64Goods("AutoIncFieldValue") : 0,
        reply.GetStringGoods("AfterAppendValue"));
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

// Same checks and packing as appendRecord. IgnoreNull and UseFDMem go out only with a dataset
// record; the parcel overload passes false for both and sends neither.
bool TDBAccessor::updateRecord(std::string_view tableName, std::string_view filter,
                               const TDataSetCore* dataset, TVelParcel* parcel, bool memTable,
                               bool ignoreNull)
{
    constexpr int task = tasks::kUpdateRecord;
    if (!Ready() || !RecordGiven(dataset, parcel))
        return WriteNotReady(TaskErrorCode(task, 5));

    TMemoryStream packed;
    if (!PackRecord(dataset, parcel, packed)) {
        // Unlike appendRecord, both packings report the same text here.
        SetError(TaskErrorCode(task, 9), "Zip record data failed.");
        return WriteBuildFailed("Zip record data failed.");
    }

    return SendRequest({.Task = task, .Rule = TRequestRule::Write},
                       [&](TGoodsWriter& goods) {
                           goods.String("TableName", tableName)
                               .String("FilterCondition", filter)
                               .Stream("RecordData", packed);
                           if (dataset != nullptr)
                               goods.Boolean("OldMethodFlag", true);
                           PutColumnOptions(goods);
                           if (dataset != nullptr) {
                               goods.Boolean("IgnoreNull", ignoreNull);
                               if (memTable)
                                   goods.Boolean("UseFDMem", true);
                           }
                           goods.Integer("CommandTimeout", TaskTimeout());
                       })
        .Ok();
}

// ---- Key values ----------------------------------------------------------------------------------

bool TDBAccessor::GenerateId(std::string_view TableName, std::string_view KeyFieldName,
                             std::string_view FilterCondition, std::string_view FieldMask,
                             std::string_view ConstList, std::string& NewId)
{
    // Count 0 with no list asks for a single id, which is returned in NewId.
    return RequestIds(TableName, KeyFieldName, FilterCondition, FieldMask, ConstList, 0, NewId,
                      nullptr);
}

bool TDBAccessor::GenerateIds(std::string_view TableName, std::string_view KeyFieldName,
                              std::string_view FilterCondition, std::string_view FieldMask,
                              int Count, std::vector<std::string>& NewIds)
{
    // NewIds is emptied before the request, so every failure leaves it empty. The first id the
    // reply names goes into a local string that is thrown away.
    std::string first;
    NewIds.clear();
    return RequestIds(TableName, KeyFieldName, FilterCondition, FieldMask, {}, Count, first,
                      &NewIds);
}

// Shared by GenerateId and GenerateIds; a non-null NewIds selects the list form. Count is checked
// against 1..kMaxIdsPerRequest only in the list form, and only then is IdCount sent.
bool TDBAccessor::RequestIds(std::string_view TableName, std::string_view KeyFieldName,
                             std::string_view FilterCondition, std::string_view FieldMask,
                             std::string_view ConstList, int Count, std::string& NewId,
                             std::vector<std::string>* NewIds)
{
    // An id request: sent at once, also inside a merge session, and never throws.
    constexpr int task = tasks::kGenerateId;
    if (!Ready()) {
        SetError(TaskErrorCode(task, 4), kNotReadyText);
        return false;
    }
    if (Blank(TableName) || Blank(KeyFieldName) || Blank(FieldMask) ||
        (NewIds && (Count < 1 || Count > kMaxIdsPerRequest))) {
        SetError(TaskErrorCode(task, 1), kInvalidParametersText);
        return false;
    }

    const auto sent =
        SendRequest({.Task = task, .Target = TRequestTarget::FirstReplica, .InvalidStep = 5},
                    [&](TGoodsWriter& goods) {
                        goods.String("TableName", TableName)
                            .String("KeyFieldName", KeyFieldName)
                            .String("FilterCondition", FilterCondition)
                            .EncryptString("FieldMask", FieldMask)
                            .EncryptString("ConstList", ConstList);
                        PutColumnOptions(goods);
                        goods.Integer("CommandTimeout", TaskTimeout())
                            .Integer("DBServerCodePage", DBServerCodePage());
                        if (NewIds)
                            goods.Integer("IdCount", Count);
                    });
    if (!sent.Reply)
        return false;
    // Our code page is UTF-8, so the server's UTF-8 text is taken as it comes.
    try {
        NewId = sent.Reply->GetEncryptStringGoods("NewKeyFieldId");
        if (NewIds) {
            const std::string lines = sent.Reply->GetEncryptStringGoods("NewKeyFieldIds");
            // Each id must end with '\n', and text after the last newline is ignored. For example,
            // "A1\nA2\nA3" yields A1 and A2 only, so a request for 3 ids then fails the count
            // check. "A\n\nB\n" yields "A", "" and "B".
            for (std::size_t at = 0; at < lines.size();) {
                const std::size_t end = lines.find('\n', at);
                if (end == std::string::npos)
                    break;
                NewIds->push_back(lines.substr(at, end - at));
                at = end + 1;
            }
            // A short or long list is discarded as a whole, so the caller gets either exactly
            // Count ids or none.
            if (NewIds->size() != static_cast<std::size_t>(Count)) {
                SetError(TaskErrorCode(task, 6), "The server handed out " +
                                                     std::to_string(NewIds->size()) + " of " +
                                                     std::to_string(Count) + " ids.");
                NewIds->clear();
                return false;
            }
        }
    } catch (const std::exception&) {
        // When reading the reply throws, a single-id request still returns true, but with an empty
        // NewId.
        NewId.clear();
        if (NewIds) {
            // A server that sends no list hands out one id only.
            NewIds->clear();
            SetError(TaskErrorCode(task, 6), "The server sent no list of ids.");
            return false;
        }
    }
    return true;
}

bool TDBAccessor::FreeUnusedId(std::string_view TableName, std::string_view KeyFieldName,
                               std::string_view FilterCondition, std::string_view IdToFree)
{
    // A single id is returned without column options, a timeout or a code page, unlike the request
    // that handed it out.
    constexpr int task = tasks::kFreeUnusedId;
    if (!Ready()) {
        SetError(TaskErrorCode(task, 4), kNotReadyText);
        return false;
    }
    if (Blank(TableName) || Blank(KeyFieldName) || Blank(IdToFree)) {
        SetError(TaskErrorCode(task, 1), kInvalidParametersText);
        return false;
    }

    return SendRequest({.Task = task, .Target = TRequestTarget::FirstReplica, .InvalidStep = 5},
                       [&](TGoodsWriter& goods) {
                           goods.String("TableName", TableName)
                               .String("KeyFieldName", KeyFieldName)
                               .String("FilterCondition", FilterCondition)
                               .EncryptString("IdToFree", IdToFree);
                       })
        .Ok();
}

// Returns a batch of ids in one request and reports in TakenBack the ids the reply names.
// TakenBack is emptied first, so every failure leaves it empty.
bool TDBAccessor::FreeUnusedIds(std::string_view TableName, std::string_view KeyFieldName,
                                const std::vector<std::string>& IdsToFree,
                                std::vector<std::string>& TakenBack)
{
    constexpr int task = tasks::kFreeUnusedId;
    TakenBack.clear();
    if (!Ready()) {
        SetError(TaskErrorCode(task, 4), kNotReadyText);
        return false;
    }
    std::string lines;
    // Blank ids and ids containing a newline are skipped without an error, since the list is
    // newline-terminated.
    for (const std::string& id : IdsToFree)
        if (!Blank(id) && id.find('\n') == std::string::npos)
            (lines += id) += '\n';
    // The size limit counts every given id, skipped ones included. When every id is skipped the
    // list is empty, and the call fails as invalid parameters. For example, {"", "x\ny"} fails
    // here.
    if (Blank(TableName) || Blank(KeyFieldName) || lines.empty() ||
        IdsToFree.size() > static_cast<std::size_t>(kMaxIdsPerRequest)) {
        SetError(TaskErrorCode(task, 1), kInvalidParametersText);
        return false;
    }
    const auto sent =
        SendRequest({.Task = task, .Target = TRequestTarget::FirstReplica, .InvalidStep = 5},
                    [&](TGoodsWriter& goods) {
                        // The filter condition is always sent empty for a batch.
                        goods.String("TableName", TableName)
                            .String("KeyFieldName", KeyFieldName)
                            .String("FilterCondition", "")
                            .EncryptString("IdsToFree", lines);
                    });
    if (!sent.Reply)
        return false;
    try {
        const std::string back = sent.Reply->GetEncryptStringGoods("IdsTakenBack");
        // Parsed like the id list in RequestIds: only newline-terminated ids are taken, and text
        // after the last newline is dropped.
        for (std::size_t at = 0; at < back.size();) {
            const std::size_t end = back.find('\n', at);
            if (end == std::string::npos)
                break;
            TakenBack.push_back(back.substr(at, end - at));
            at = end + 1;
        }
    } catch (const std::exception&) {
        // The ids went back; which of them the answer does not say.
        TakenBack.clear();
    }
    // True after any reply, even when TakenBack stayed empty.
    return true;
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

// Shared by the four delta commits; strict sends MatchStrictly and also changes the build-failure
// step. A dataset that is inactive or has no changes returns true without sending and without
// touching the error state.
bool TDBAccessor::commitDelta(std::string_view tableName, std::string_view keyFieldList,
                              TDataSetCore& dataset, bool memTable, bool updateNull, bool strict)
{
    constexpr int task = tasks::kCommitDelta;
    // The change-log tasks report not ready at step 6, not step 5 as the record writes do.
    if (!Ready())
        return WriteNotReady(TaskErrorCode(task, 6));
    if (!dataset.Active() || dataset.ChangeCount() == 0)
        return true;  // nothing to send

    TMemoryStream deltaData;
    TMemoryStream modifiedData;
    bool packed = false;
    try {
        // The delta is always compressed. ModifiedData is built only with updateNull and only when
        // at least one row is modified, so a change log with only inserts and deletes sends no
        // ModifiedData.
        packed = CompressStream(TMemoryStream(DeltaPacket(dataset)), deltaData);
        if (packed && updateNull) {
            const TClientDataSet rows = ModifiedRows(dataset);
            // When no row is modified, packed keeps the delta's result and modifiedData stays
            // empty, which the request builder checks.
            if (rows.RecordCount() > 0)
                packed = CompressStream(TMemoryStream(rows.SaveToBytes()), modifiedData);
        }
    } catch (const std::exception&) {
        // A throw from either step also lands in the zip failure at step 10.
        packed = false;
    }
    if (!packed) {
        SetError(TaskErrorCode(task, 10), "Zip delta data failed.");
        return WriteBuildFailed("Zip delta data failed.");
    }

    const auto sent = SendRequest(
        {.Task = task,
         .Rule = TRequestRule::Write,
         .InvalidStep = 8,
         .BuildFailedStep = strict ? 0 : 6,
         .BuildFailedError = kCreateRequestText,
         .BuildFailedText = kCreateRequestText},
        [&](TGoodsWriter& goods) {
            goods.String("TableName", tableName)
                .String("KeyFieldList", keyFieldList)
                .Stream("DeltaData", deltaData);
            if (updateNull && modifiedData.Size() > 0)
                goods.Stream("ModifiedData", modifiedData);
            PutColumnOptions(goods);
            goods.Boolean("MatchStrictly", strict).Integer("CommandTimeout", TaskTimeout());
            if (memTable)
                goods.Boolean("UseFDMem", true);
        });
    if (!sent.Reply)
        return sent.Ok();      // a queued request leaves the change log pending
    // The change log is merged only after a reply. A failed or queued commit keeps the changes
    // pending in the dataset, so they can be sent again.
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
    // The accessor's SQL text, joined into one string, serves as the statement.
    return CommitCdsDelta(ListText(SQL()), Cds);
}

bool TDBAccessor::CommitCdsDelta(TFDMemTable& FDMem)
{
    return CommitCdsDelta(ListText(SQL()), FDMem);
}

// Sends the change log with an SQL statement. Unlike commitDelta, the delta packet goes out
// uncompressed and no modified rows are sent.
bool TDBAccessor::commitSqlDelta(std::string_view sql, TDataSetCore& dataset, bool memTable)
{
    constexpr int task = tasks::kCommitSqlDelta;
    if (!Ready())
        return WriteNotReady(TaskErrorCode(task, 6));
    if (!dataset.Active() || dataset.ChangeCount() == 0)
        return true;

    TMemoryStream deltaData;
    try {
        // Only building the packet can fail here; such a failure is reported at step 10 as both
        // the error and a build failure.
        deltaData = TMemoryStream(DeltaPacket(dataset));
    } catch (const std::exception&) {
        SetError(TaskErrorCode(task, 10), "dump delta data failed.");
        return WriteBuildFailed("dump delta data failed.");
    }

    const auto sent =
        SendRequest({.Task = task,
                     .Rule = TRequestRule::Write,
                     .InvalidStep = 8,
                     .BuildFailedText = kCreateRequestText},
                    [&](TGoodsWriter& goods) {
                        goods.String("SQLCommand", sql).Stream("DeltaData", deltaData);
                        PutColumnOptions(goods);
                        goods.Integer("CommandTimeout", TaskTimeout());
                        if (memTable)
                            goods.Boolean("UseFDMem", true);
                    });
    if (!sent.Reply)
        return sent.Ok();
    // As in commitDelta, the log is merged only once the server has replied.
    dataset.MergeChangeLog();
    return true;
}

}  // namespace marlox
